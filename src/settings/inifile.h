// KORVALIS.INI in memory. The file is shared with the installation's other
// programs, so it is read and written whole through SimpleIni, which keeps
// sections, keys, comments and their order as they are; the bytes are
// Windows-1252 and are converted at this boundary only. Sections and keys
// compare case-insensitively, as the other programs do.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace zarvo {

class TIniFile {
  public:
    TIniFile();
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    // Reads the file; a missing file gives an empty INI bound to that name.
    // Throws TError when the file exists but cannot be read.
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

    // The whole file as it would be written (Windows-1252, CR LF).
    QByteArray ToBytes() const;
    // Writes to FileName(); throws TError on failure.
    void UpdateFile() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    QString fileName_;
};

}  // namespace zarvo
