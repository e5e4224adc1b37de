#include "shell/logs/logfile.h"

#include <fcntl.h>

#include <QFile>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "platform/clock.h"
#include "platform/cp1252.h"
#include "platform/eventlog.h"
#include "platform/fileops.h"

namespace zarvo {

// Appends lines to their files in the order they were handed over. The
// lines arrive as finished bytes, so the thread needs nothing of Qt and
// nothing of the objects that handed them over. Shared by every line file
// alive; the last one to go lets it write what is left and end.
class TLineWriter {
  public:
    static std::shared_ptr<TLineWriter> Shared() {
        static std::mutex mutex;
        static std::weak_ptr<TLineWriter> shared;
        std::lock_guard lock(mutex);
        std::shared_ptr<TLineWriter> w = shared.lock();
        if (!w) {
            w = std::make_shared<TLineWriter>();
            shared = w;
        }
        return w;
    }

    TLineWriter() : thread_([this] { Run(); }) {}
    ~TLineWriter() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    TLineWriter(const TLineWriter&) = delete;
    TLineWriter& operator=(const TLineWriter&) = delete;

    void Append(QByteArray path, QByteArray bytes) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back({std::move(path), std::move(bytes)});
            ++added_;
        }
        wake_.notify_all();
    }

    void Flush() {
        std::unique_lock lock(mutex_);
        const uint64_t upTo = added_;
        written_.wait(lock, [&] { return done_ >= upTo; });
    }

  private:
    struct TLine {
        QByteArray path;
        QByteArray bytes;
    };

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopped, and nothing left
            // The lines for one file that wait together go in one append.
            TLine line = std::move(queue_.front());
            queue_.pop_front();
            uint64_t taken = 1;
            while (!queue_.empty() && queue_.front().path == line.path) {
                line.bytes += queue_.front().bytes;
                queue_.pop_front();
                ++taken;
            }
            lock.unlock();
            Write(line);
            lock.lock();
            done_ += taken;
            written_.notify_all();
        }
    }

    void Write(const TLine& line) {
        // Created when missing, never its directory. Opened by kind: a FIFO
        // or a folder in the log's place is refused instead of holding this
        // thread, and with it every later line of every file.
        QString why;
        bool missing = false;
        const int fd = OpenRegular(QFile::decodeName(line.path), O_WRONLY | O_APPEND | O_CREAT, why,
                                   &missing, 0666);
        if (fd < 0) {
            // Said once, not for every line; again after it worked once more.
            if (!missing && refused_.insert(line.path).second)
                LogEvent(QString::fromUtf8("Protokoll kann nicht geschrieben werden: ") + why);
            return;
        }
        AppendBytes(fd, line.bytes);
        CloseFile(fd);
        refused_.erase(line.path);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::deque<TLine> queue_;
    std::set<QByteArray> refused_;  // the writer thread's own
    uint64_t added_ = 0;
    uint64_t done_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

TLogFile::TLogFile(QString fileName, QString prefix)
    : Prefix(std::move(prefix)), FileName(std::move(fileName)), writer_(TLineWriter::Shared()) {}

TLogFile::~TLogFile() = default;

void TLogFile::Add(const QString& text) {
    try {
        if (FileName.isEmpty()) return;
        QString line = Prefix + text;
        if (const qsizetype p = Prefix.indexOf(QLatin1String("%d")); p >= 0)
            line.replace(p, 2,
                         FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), Clock().Now()));
        for (QChar& c : line)
            if (c.unicode() < 32) c = ' ';
        writer_->Append(QFile::encodeName(FileName), ToCp1252(line) + "\r\n");
    } catch (...) {
    }
}

void TLogFile::Flush() {
    writer_->Flush();
}

bool SaveLinesToFile(const QStringList& lines, const QString& fileName) {
    QByteArray bytes;
    for (const QString& l : lines) bytes += ToCp1252(l) + "\r\n";
    return WriteFileAtomic(fileName, bytes);
}

}  // namespace zarvo
