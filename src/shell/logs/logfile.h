// The station's error log and other line files. The error log is shared
// with the installation's other programs, which may read, copy or move it
// between two lines, so it is opened, appended and closed for every write.
//
// Lines are written by a thread of their own (one for all line files, so
// that lines keep their order however many files there are): a full disk
// or a hung share holds only that thread, never the one that logs.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

namespace zarvo {

class TLineWriter;

class TLogFile {
  public:
    TLogFile(QString fileName, QString prefix);
    // Lines still waiting are written all the same (the last line file to
    // go waits for them).
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // One line: the prefix's first "%d" becomes the time stamp (taken now),
    // control characters become spaces. Hands the line to the writer and
    // returns; never throws, never waits for the file. A line that cannot
    // be written is lost and the next one tries again.
    void Add(const QString& text);
    // Returns once every line added so far is written (or lost).
    void Flush();

    QString Prefix;
    QString FileName;

  private:
    std::shared_ptr<TLineWriter> writer_;
};

// Replaces the file's contents with the lines, each ended by CR LF, in
// Windows-1252. The file is written beside and renamed over the old one, so
// a reader never sees it half written. False when it cannot be written.
bool SaveLinesToFile(const QStringList& lines, const QString& fileName);

}  // namespace zarvo
