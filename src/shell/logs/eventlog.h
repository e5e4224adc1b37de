// The event log: what the operator sees in the main window, mirrored to the
// window log file so the window shows the same lines after a restart, and,
// for trouble, appended to the station's error log (by the log file's own
// writer thread). The window, the headless front and tests all read the
// same lines from here.
//
// The window log file is rewritten whole for every change, which takes
// time on a slow disk or share: a writer thread of its own does it, with the
// newest lines, at most about once a second. Each write replaces the file
// atomically, so a reader never sees half a file.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace zarvo {

class TLogFile;
class TWindowLogWriter;

class TEventLog {
  public:
    static constexpr int kMaxLines = 2000;
    // The shortest time between two writes of the window log file.
    static constexpr int kWriteIntervalMs = 1000;

    explicit TEventLog(QString windowLogFile = {});
    ~TEventLog();  // writes what is still pending
    TEventLog(const TEventLog&) = delete;
    TEventLog& operator=(const TEventLog&) = delete;

    // Names the window log file; what is pending for the old one is written
    // there first.
    void SetWindowLogFile(const QString& windowLogFile);
    // Fills the lines from the window log file; an unreadable file leaves
    // them empty.
    void LoadWindowLog();
    // Adds "[dd.mm.yy  hh:nn]  text"; never throws, never waits for the
    // window log file.
    void Add(const QString& text, bool toErrorLog);
    // Writes the window log file now, if anything is pending, and returns
    // when it and the error log lines added so far are written.
    void Flush();

    void SetErrorLog(TLogFile* errorLog) { errorLog_ = errorLog; }
    // Called with every new line (the window shows it, headless prints it).
    void SetObserver(std::function<void(const QString& line)> observer) {
        observer_ = std::move(observer);
    }

    const QStringList& Lines() const { return lines_; }
    const QString& WindowLogFile() const { return windowLogFile_; }
    // Writes of the window log file so far (the benchmark and tests).
    int Writes() const;

  private:
    QString windowLogFile_;
    QStringList lines_;
    TLogFile* errorLog_ = nullptr;
    std::function<void(const QString&)> observer_;
    std::unique_ptr<TWindowLogWriter> writer_;
};

}  // namespace zarvo
