// The station's error log and other line files. The error log is shared
// with the installation's other programs, which may read, copy or move it
// between two lines, so it is opened, appended and closed for every line.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

namespace zarvo {

class TLogFile {
  public:
    TLogFile(QString fileName, QString prefix)
        : Prefix(std::move(prefix)), FileName(std::move(fileName)) {}
    ~TLogFile() { Close(); }
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // Appends when `append` is set and the file exists; creates it anew
    // (truncating) otherwise.
    void Open(bool append);
    void Close();
    // One line: the prefix's first "%d" becomes the time stamp, control
    // characters become spaces. Never throws; a line that cannot be written
    // is lost and the next one tries again.
    void Add(const QString& text);
    // Writes a line unchanged (no prefix, no time stamp) to the open file.
    bool WriteRaw(const QString& line);

    QString Prefix;
    bool IsOpen = false;
    QString FileName;

  private:
    QFile file_;
};

// Replaces the file's contents with the lines, each ended by CR LF, in
// Windows-1252. The file is written beside and renamed over the old one, so
// a reader never sees it half written. False when it cannot be written.
bool SaveLinesToFile(const QStringList& lines, const QString& fileName);

}  // namespace zarvo
