/*
 * Sends booking notifications to the broker over a local socket, either directly through
 * NotifyBrokerWindow or through TBrokerNotifier's single worker thread. Post queues station and
 * kind pairs under the mutex, Run takes them one at a time and hands each to the send callback
 * outside the lock, and Stop ends the thread after sending what it can within a grace period.
 */
#include "shell/broker.h"

#include <QLocalSocket>
#include <chrono>

#include "shell/singleinstance.h"

namespace zarvo {

QString BrokerSocketName() {
    return InstanceSocketName(QString::fromLatin1(kBrokerWindowClass),
                              QString::fromLatin1(kBrokerCaption));
}

// Station 3 with kind 2 writes the Latin-1 line "1026 3 2\n". The result is true once connected,
// whether or not the write finished within its 100 ms.
bool NotifyBrokerWindow(int station, int kind) {
    QLocalSocket socket;
    socket.connectToServer(BrokerSocketName());
    // A local connect either succeeds at once or fails at once; the short
    // wait only covers a busy listener.
    if (!socket.waitForConnected(100)) return false;
    socket.write(
        QStringLiteral("%1 %2 %3\n").arg(kBrokerMessage).arg(station).arg(kind).toLatin1());
    socket.waitForBytesWritten(100);
    socket.disconnectFromServer();
    return true;
}

// The worker starts at once and runs Run until Stop, so send_ is only ever called on that thread.
TBrokerNotifier::TBrokerNotifier(TSend send)
    : send_(std::move(send)), thread_(QThread::create([this] { Run(); })) {
    thread_->setObjectName(QStringLiteral("zarvo-broker"));
    thread_->start();
}

TBrokerNotifier::~TBrokerNotifier() {
    Stop();
}

// A post made after Stop, or made while kMaxPending items already wait, only raises the dropped
// count. The notify comes after the lock is released, so the woken worker can take the mutex at
// once.
void TBrokerNotifier::Post(int station, int kind) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= static_cast<std::size_t>(kMaxPending)) {
            ++dropped_;
            return;
        }
        queue_.push_back({station, kind});
    }
    wake_.notify_one();
}

// Only the first call sets stopping_ and joins the worker; later calls, including the
// destructor's, return at once.
void TBrokerNotifier::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_one();
    thread_->wait();
}

// Counts both the posts Post refused and the items still queued when Run gave up.
int64_t TBrokerNotifier::Dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void TBrokerNotifier::Run() {
    using Clock = std::chrono::steady_clock;
    // The deadline stays at max until stopping is first seen, so before Stop items are sent with
    // no time limit.
    Clock::time_point giveUpAt = Clock::time_point::max();
    for (;;) {
        TItem item;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // After Stop, queued items are still sent one by one until the queue is empty or
            // kStopGraceMs has passed since stopping was first seen; whatever remains then is
            // counted as dropped.
            if (stopping_ && giveUpAt == Clock::time_point::max())
                giveUpAt = Clock::now() + std::chrono::milliseconds(kStopGraceMs);
            if (queue_.empty()) return;
            if (Clock::now() >= giveUpAt) {
                dropped_ += static_cast<int64_t>(queue_.size());
                queue_.clear();
                return;
            }
            item = queue_.front();
            queue_.pop_front();
        }
        // The send runs outside the lock, so Post is never held up by a slow send.
        try {
            if (send_) send_(item.station, item.kind);
        } catch (...) {
            // A notification is a hint; nothing of it may end the thread.
        }
    }
}

}  // namespace zarvo
