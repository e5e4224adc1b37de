// An INI text kept line by line, so that writing it back changes only what
// was written: the files are shared with other programs that keep their own
// lines, comments, odd bytes and duplicates in them. Reading follows those
// programs: sections and keys compare case-insensitively, the first section
// of a name and the first key of a name in it count, lines before the first
// section and lines that are neither a section, a comment (";") nor a
// "key=value" are kept but never read. A NUL or any other byte is a byte.
//
// Lines end in CR LF or LF as they came; new lines end as the file's first
// line does (CR LF for a new Windows-1252 file, LF for a new UTF-8 one).
//
// Every operation takes time in proportion to what it reads or writes, not
// to the file: the sections and their keys are found through maps, and a
// deleted line is only marked, so that files of many thousand keys load,
// read and write in linear time.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace zarvo {

class TIniDoc {
  public:
    enum class Encoding { Cp1252, Utf8 };

    // quoted: one pair of double quotes around a value is not part of it
    // (the registry files); values that need them are written quoted.
    explicit TIniDoc(Encoding encoding = Encoding::Cp1252, bool quoted = false);

    void Load(const QByteArray& bytes);
    QByteArray Bytes() const;

    bool Read(const QString& section, const QString& key, QString& value) const;
    // The value's bytes as they stand (without the quotes of the quoted
    // form): a byte the encoding cannot show survives a copy.
    bool ReadBytes(const QString& section, const QString& key, QByteArray& value) const;
    // Changes the line of the key in place (nothing when the value is the
    // same), or adds one after the section's last line, or the section at
    // the end of the file.
    void Write(const QString& section, const QString& key, const QString& value);
    void WriteBytes(const QString& section, const QString& key, const QByteArray& value);
    // Removes every line of the key in the section that counts.
    void DeleteKey(const QString& section, const QString& key);
    // Empties the body of the section that counts (the blank lines that end
    // it stay, so the next section keeps its distance).
    void EraseSection(const QString& section);
    // Removes the section that counts, header included, when its body holds
    // nothing but blank lines.
    void DropSectionIfEmpty(const QString& section);
    bool SectionExists(const QString& section) const;
    QStringList Sections() const;  // each name once, in file order
    QStringList Keys(const QString& section) const;

    struct Entry {
        QString section;
        QString key;
        QString value;
        QByteArray bytes;  // the value as stored
    };
    // Every value that counts, in file order; `decode`: with the values as
    // text (otherwise only their bytes).
    std::vector<Entry> Entries(bool decode = true) const;

  private:
    enum class Kind { Other, Header, Key };
    struct Line {
        QByteArray text;  // without the line end
        QByteArray eol;   // "\r\n", "\n" or "" (last line)
        Kind kind = Kind::Other;
        QString name;           // section name or key
        QString folded;         // the name as names compare
        qsizetype valueAt = 0;  // Key: offset of the value's first byte
        bool removed = false;
    };
    struct Section {
        Line header;  // Kind::Other for the lines before the first section
        std::vector<Line> body;
        // Each key's first line in the body (the one that counts), and the
        // later lines of keys that stand more than once.
        QHash<QString, int> keys;
        QHash<QString, std::vector<int>> repeats;
        bool removed = false;
    };

    void Classify(Line& line) const;
    Line MakeLine(const QByteArray& text, const QByteArray& eol) const;
    QString Decode(const QByteArray& bytes) const;
    QByteArray Encode(const QString& text) const;
    QByteArray RawValue(const Line& line) const;
    QString ValueOf(const Line& line) const;
    QByteArray StoredValue(const QByteArray& value) const;
    // The section that counts; -1 when absent.
    int Find(const QString& section) const;
    const Line* KeyLine(const QString& section, const QString& key) const;
    void IndexFirst(const QString& folded);
    void EnsureLastLineEnds();

    Encoding encoding_;
    bool quoted_;
    QByteArray newline_;
    std::vector<Section> sections_;     // [0]: the lines before the first section
    QHash<QString, int> firstSection_;  // folded name -> the section that counts
};

}  // namespace zarvo
