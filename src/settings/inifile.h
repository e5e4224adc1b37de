// KORVALIS.INI in memory. The file is shared with the installation's other
// programs, so it is read whole as bytes (Windows-1252) and written back so
// that every line this program does not change stays as it was: comments,
// unknown and malformed lines, duplicate keys and sections (the first one
// counts, as for the other programs), and their order. Sections and keys
// compare case-insensitively.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace zarvo {

class TIniDoc;

class TIniFile {
  public:
    TIniFile();
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    // Reads the file; a missing file gives an empty INI bound to that name.
    // Throws TError when the file exists but is no regular file or cannot be
    // read.
    static std::unique_ptr<TIniFile> Open(const QString& path);
    void LoadFromBytes(const QByteArray& bytes);

    const QString& FileName() const { return fileName_; }
    // Changes the target file name without reloading.
    void SetFileName(const QString& path) { fileName_ = path; }

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);
    bool ValueExists(const QString& section, const QString& key) const;
    void DeleteKey(const QString& section, const QString& key);
    void EraseSection(const QString& section);
    bool SectionExists(const QString& section) const;
    QStringList Sections() const;
    QStringList Keys(const QString& section) const;

    // The whole file as it would be written.
    QByteArray ToBytes() const;
    // Writes to FileName() (beside it, then renamed over); throws TError.
    void UpdateFile() const;

  private:
    std::unique_ptr<TIniDoc> doc_;
    QString fileName_;
};

// The whole content of a regular file. Throws TError when the path exists
// but is a directory, a FIFO or another special file, or cannot be read;
// `exists` tells a missing file apart (then the result is empty).
QByteArray ReadRegularFile(const QString& path, bool* exists = nullptr);

}  // namespace zarvo
