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
#pragma once

#include <QByteArray>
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
    // Changes the line of the key in place (nothing when the value is the
    // same), or adds one after the section's last line, or the section at
    // the end of the file.
    void Write(const QString& section, const QString& key, const QString& value);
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
    };
    // Every value that counts, in file order.
    std::vector<Entry> Entries() const;

    // True when a value is quoted although it needs no quotes (only with
    // `quoted`): a file in an older writer's form.
    bool HasNeedlessQuotes() const;

  private:
    enum class Kind { Other, Header, Key };
    struct Line {
        QByteArray text;  // without the line end
        QByteArray eol;   // "\r\n", "\n" or "" (last line)
        Kind kind = Kind::Other;
        QString name;           // section name or key
        qsizetype valueAt = 0;  // Key: offset of the value's first byte
    };

    void Classify(Line& line) const;
    Line MakeLine(const QByteArray& text, const QByteArray& eol) const;
    QString Decode(const QByteArray& bytes) const;
    QByteArray Encode(const QString& text) const;
    QString ValueOf(const Line& line) const;
    QByteArray StoredValue(const QString& value) const;
    // [first body line, end) of the section that counts; false when absent.
    bool Range(const QString& section, int& from, int& to) const;
    void EnsureLastLineEnds();

    Encoding encoding_;
    bool quoted_;
    QByteArray newline_;
    std::vector<Line> lines_;
};

}  // namespace zarvo
