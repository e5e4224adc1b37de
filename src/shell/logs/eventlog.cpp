#include "shell/logs/eventlog.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/cp1252.h"
#include "platform/error.h"
#include "platform/eventlog.h"
#include "platform/fileops.h"
#include "shell/logs/logfile.h"

namespace zarvo {

// Keeps the newest lines for one file and writes them from its own thread.
// Lines handed over while a write runs are written by the next one; handing
// them over never waits for a write.
class TWindowLogWriter {
  public:
    TWindowLogWriter() : thread_([this] { Run(); }) {}
    ~TWindowLogWriter() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        Flush();
    }

    void Submit(const QString& file, const QStringList& lines) {
        // A list of its own: shared with the caller's, the caller's next line
        // would change it in place once this thread lets go of its copy
        // (the list's check for sharing is not ordered with the release).
        QStringList own(lines.cbegin(), lines.cend());
        {
            std::lock_guard lock(mutex_);
            file_ = file;
            lines_.swap(own);
            dirty_ = true;
        }
        wake_.notify_all();
    }

    // Writes what is pending and returns when it is in the file.
    void Flush() { WritePending(); }

    int Writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

  private:
    void Run() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || dirty_; });
                if (stop_) return;
            }
            WritePending();
            // At most one write per interval; a stop ends the pause.
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(TEventLog::kWriteIntervalMs),
                           [this] { return stop_; });
        }
    }

    // One writer at a time, each taking the newest lines once it may write,
    // so an older list is never written over a newer one.
    void WritePending() {
        std::lock_guard write(writeMutex_);
        QString file;
        QStringList lines;
        {
            std::lock_guard lock(mutex_);
            if (!dirty_) return;
            dirty_ = false;
            file = file_;
            lines = lines_;
            ++writes_;
        }
        if (!file.isEmpty()) SaveLinesToFile(lines, file);
    }

    mutable std::mutex mutex_;
    std::mutex writeMutex_;
    std::condition_variable wake_;
    QString file_;
    QStringList lines_;
    bool dirty_ = false;
    bool stop_ = false;
    int writes_ = 0;
    std::thread thread_;
};

TEventLog::TEventLog(QString windowLogFile)
    : windowLogFile_(std::move(windowLogFile)), writer_(std::make_unique<TWindowLogWriter>()) {}

TEventLog::~TEventLog() = default;

void TEventLog::SetWindowLogFile(const QString& windowLogFile) {
    writer_->Flush();
    windowLogFile_ = windowLogFile;
}

void TEventLog::LoadWindowLog() {
    QByteArray bytes;
    try {
        bytes = ReadWholeFile(windowLogFile_, FileKind::Text);
    } catch (const TError& e) {
        LogEvent(e.Message());
        return;
    }
    const QString text = FromCp1252(bytes);
    QStringList lines = text.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    while (lines.size() > kMaxLines) lines.removeFirst();
    lines_ = lines;
}

void TEventLog::Add(const QString& text, bool toErrorLog) {
    try {
        while (lines_.size() >= kMaxLines) lines_.removeFirst();
        const QString line = QStringLiteral("[") +
                             FormatDateTime(QStringLiteral("dd.mm.yy  hh:nn"), Clock().Now()) +
                             QStringLiteral("]  ") + text;
        lines_.append(line);
        if (observer_) observer_(line);
        if (toErrorLog && errorLog_) errorLog_->Add(QStringLiteral(";") + text);
        if (!windowLogFile_.isEmpty()) writer_->Submit(windowLogFile_, lines_);
    } catch (...) {
    }
}

void TEventLog::Flush() {
    writer_->Flush();
    if (errorLog_) errorLog_->Flush();
}

int TEventLog::Writes() const {
    return writer_->Writes();
}

}  // namespace zarvo
