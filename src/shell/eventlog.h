// The event log: what the operator sees in the main window, mirrored to the
// window log file so the window shows the same lines after a restart, and,
// for trouble, appended to the station's error log. The window, the
// headless front and tests all read the same lines from here.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace zarvo {

class TLogFile;

class TEventLog {
  public:
    static constexpr int kMaxLines = 2000;

    explicit TEventLog(QString windowLogFile) : windowLogFile_(std::move(windowLogFile)) {}

    // Fills the lines from the window log file; an unreadable file leaves
    // them empty.
    void LoadWindowLog();
    // Adds "[dd.mm.yy  hh:nn]  text"; never throws.
    void Add(const QString& text, bool toErrorLog);

    void SetErrorLog(TLogFile* errorLog) { errorLog_ = errorLog; }
    // Called with every new line (the window shows it, headless prints it).
    void SetObserver(std::function<void(const QString& line)> observer) {
        observer_ = std::move(observer);
    }

    const QStringList& Lines() const { return lines_; }
    const QString& WindowLogFile() const { return windowLogFile_; }

  private:
    QString windowLogFile_;
    QStringList lines_;
    TLogFile* errorLog_ = nullptr;
    std::function<void(const QString&)> observer_;
};

}  // namespace zarvo
