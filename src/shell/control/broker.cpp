/*
 * Delivers booking notifications to the broker window over a Unix domain socket.
 * NotifyBrokerWindow makes one non-blocking connection, writes one line and closes it.
 * TBrokerNotifier runs such sends on its own thread from a mutex-guarded queue. Post appends to
 * the queue and signals the condition variable. Run takes the items in order and calls the send
 * function outside the lock, and Stop sets stopping_, wakes the thread and waits for it.
 */
#include "shell/control/broker.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "shell/control/singleinstance.h"

namespace zarvo {

QString BrokerSocketName() {
    return InstanceSocketName(QString::fromLatin1(kBrokerWindowClass),
                              QString::fromLatin1(kBrokerCaption));
}

bool NotifyBrokerWindow(int station, int kind) {
    // The path a local server of that name listens on.
    const QString name = BrokerSocketName();
    const QByteArray path =
        QFile::encodeName(name.startsWith('/') ? name : QDir::tempPath() + '/' + name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must keep a terminating zero, so a path that would fill it is refused rather than
    // cut. The address is zero-initialised, so the copy leaves that zero in place.
    if (path.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A listener whose queue is full refuses at once and cannot be waited
    // for (the local socket's own wait spins a processor meanwhile): it is
    // asked again, sleeping in between, for the 100 ms a busy broker gets.
    for (int attempt = 0;; ++attempt) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
        if (errno == EINTR) continue;
        // On a non-blocking Unix socket EAGAIN means the listener's queue is full. Ten retries 10
        // ms apart give the broker about 100 ms, and any other error, or an EAGAIN after those
        // ten, gives up.
        if (errno == EAGAIN && attempt < 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        ::close(fd);
        return false;  // nobody listens, or the broker takes nothing
    }
    const QByteArray line =
        QStringLiteral("%1 %2 %3\n").arg(kBrokerMessage).arg(station).arg(kind).toLatin1();
    for (qsizetype done = 0; done < line.size();) {
        // MSG_NOSIGNAL keeps a reader that has closed from raising SIGPIPE. When send takes only
        // part of the line, the loop sends the rest.
        const ssize_t n = ::send(fd, line.constData() + done,
                                 static_cast<std::size_t>(line.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            // With the socket buffer full, the loop waits up to 100 ms for room, then abandons the
            // rest of the line.
            if (::poll(&p, 1, 100) <= 0) break;
        } else {
            break;
        }
    }
    ::close(fd);
    // Returns true once connected, even if the line was not written in full.
    return true;
}

TBrokerNotifier::TBrokerNotifier(TSend send)
    : send_(std::move(send)), thread_(QThread::create([this] { Run(); })) {
    thread_->setObjectName(QStringLiteral("zarvo-broker"));
    thread_->start();
}

TBrokerNotifier::~TBrokerNotifier() {
    Stop();
}

void TBrokerNotifier::Post(int station, int kind) {
    {
        std::lock_guard lock(mutex_);
        // After Stop, or with kMaxPending items already waiting, the item is counted in dropped_
        // instead of being queued.
        if (stopping_ || queue_.size() >= static_cast<std::size_t>(kMaxPending)) {
            ++dropped_;
            return;
        }
        queue_.push_back({station, kind});
    }
    wake_.notify_one();
}

void TBrokerNotifier::Stop() {
    {
        std::lock_guard lock(mutex_);
        // A second Stop, such as the destructor's after an explicit one, returns at once.
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_one();
    thread_->wait();
}

int64_t TBrokerNotifier::Dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void TBrokerNotifier::Run() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point giveUpAt = Clock::time_point::max();
    for (;;) {
        TItem item;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // The grace period starts at the first wake-up that sees stopping_. Until then
            // giveUpAt stays at max and never ends the loop.
            if (stopping_ && giveUpAt == Clock::time_point::max())
                giveUpAt = Clock::now() + std::chrono::milliseconds(kStopGraceMs);
            // The wait predicate lets an empty queue reach this point only when stopping, so the
            // thread ends.
            if (queue_.empty()) return;
            // Once the grace period is past, everything still queued is counted as dropped. A send
            // already under way finishes first, so Stop can take kStopGraceMs plus one send.
            if (Clock::now() >= giveUpAt) {
                dropped_ += static_cast<int64_t>(queue_.size());
                queue_.clear();
                return;
            }
            item = queue_.front();
            queue_.pop_front();
        }
        try {
            // The send runs without the lock, so Post never waits for a slow broker; its result is
            // ignored.
            if (send_) send_(item.station, item.kind);
        } catch (...) {
            // A notification is a hint; nothing of it may end the thread.
        }
    }
}

}  // namespace zarvo
