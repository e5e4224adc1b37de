/*
 * Opens a serial device for its modem lines and watches its CTS input on a worker thread.
 * OpenModemLines applies the line settings, raises RTS and DTR, and wraps the port in a
 * TTtyModemLines, which waits with TIOCMIWAIT and reads the driver's change counter.
 * TCtsWatcher::Open gets lines from the opener and starts Run, which pushes each edge with its
 * tick into queue_ under mutex_. If the driver cannot wait, Run falls back to sampling every
 * millisecond. Take drains the queue. Close sets stop_ and keeps waking the worker until Run
 * clears running_, then joins it and drops the lines.
 */
#include "radioclock/ctswatcher.h"

#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/eventlog.h"
#include "platform/serial.h"

namespace zarvo {

namespace {

// A TIOCMIWAIT has no time-out: Close ends it with a signal whose handler
// does nothing and is installed without SA_RESTART, so the ioctl returns
// EINTR. SIGURG is ignored by default, so a stray one harms nobody.
constexpr int kWakeSignal = SIGURG;

void OnWakeSignal(int) {}

void InstallWakeHandler() {
    // call_once installs the process-wide handler a single time, however many watchers open ports
    // and from whichever threads.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = OnWakeSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        ::sigaction(kWakeSignal, &sa, nullptr);
    });
}

// Any rate not listed, 9600 among them, maps to B9600; for example, 14400 gives 9600.
speed_t SpeedFor(int baud) {
    switch (baud) {
        case 110:
            return B110;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B9600;
    }
}

class TTtyModemLines final : public IModemLines {
  public:
    // fd_ is read from port_ after the move, which works because port_ is declared first. The
    // descriptor stays with this object for as long as it owns the port.
    explicit TTtyModemLines(std::unique_ptr<TSerialPort> port)
        : port_(std::move(port)), fd_(port_->Fd()) {}

    bool Cts(bool& on) override {
        int bits = 0;
        if (::ioctl(fd_, TIOCMGET, &bits) != 0) return false;
        on = (bits & TIOCM_CTS) != 0;
        return true;
    }

    TWait WaitCtsChange() override {
        // The waiting thread is published before interrupted_ is checked. An Interrupt is then
        // either seen by the check, or it finds waiting_ set and signals this thread.
        waiter_.store(pthread_self());
        waiting_.store(true);
        if (interrupted_.load()) {
            waiting_.store(false);
            return TWait::Interrupted;
        }
        const int r = ::ioctl(fd_, TIOCMIWAIT, TIOCM_CTS);
        const int err = errno;
        waiting_.store(false);
        if (r == 0) return TWait::Changed;
        if (err == EINTR) return TWait::Interrupted;
        // These codes mean the driver cannot wait for line changes, and Unsupported makes Run
        // switch to sampling. Any other error ends the watching as Failed.
        if (err == EINVAL || err == ENOTTY || err == kNoIoctlCmd || err == ENOSYS)
            return TWait::Unsupported;
        return TWait::Failed;
    }

    void Interrupt() override {
        // interrupted_ is never cleared, so after one call every later wait returns Interrupted at
        // once. This ends even a wait that starts after Close's call.
        interrupted_.store(true);
        if (waiting_.load()) ::pthread_kill(waiter_.load(), kWakeSignal);
    }

    bool CtsChanges(int& count) override {
        serial_icounter_struct c{};
        // The driver's running count of CTS transitions; Run compares two readings to find spikes
        // it slept through.
        if (::ioctl(fd_, TIOCGICOUNT, &c) != 0) return false;
        count = c.cts;
        return true;
    }

    QString Name() const override { return port_->Path(); }

  private:
    // The kernel's ENOIOCTLCMD never reaches user space; spelled out for
    // drivers that leak it anyway.
    static constexpr int kNoIoctlCmd = 515;
    std::unique_ptr<TSerialPort> port_;
    int fd_;
    std::atomic<pthread_t> waiter_{};
    std::atomic<bool> waiting_{false};
    std::atomic<bool> interrupted_{false};
};

}  // namespace

std::unique_ptr<IModemLines> OpenModemLines(const QString& path, const TLineSettings& settings,
                                            QString* error) {
    // The handler is installed before any port opens, so the wake signal from Close always finds
    // it in place.
    InstallWakeHandler();
    std::unique_ptr<TSerialPort> port = TSerialPort::Open(path, error);
    if (!port) return nullptr;
    const int fd = port->Fd();
    termios tio{};
    // If tcgetattr fails, the settings are skipped but the port is still returned with RTS and DTR
    // raised. A failing tcsetattr is only logged.
    if (::tcgetattr(fd, &tio) == 0) {
        // Each setting below starts from nothing. CRTSCTS stays cleared, so CTS is read as a plain
        // input and not used for flow control.
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        // Any data-bit count other than 5, 6 or 7 gives 8.
        switch (settings.dataBits) {
            case 5:
                tio.c_cflag |= CS5;
                break;
            case 6:
                tio.c_cflag |= CS6;
                break;
            case 7:
                tio.c_cflag |= CS7;
                break;
            default:
                tio.c_cflag |= CS8;
                break;
        }
        switch (settings.parity) {
            case TParity::None:
                break;
            case TParity::Odd:
                tio.c_cflag |= PARENB | PARODD;
                break;
            case TParity::Even:
                tio.c_cflag |= PARENB;
                break;
            // With CMSPAR the parity bit is fixed: always 1 together with PARODD (Mark), always 0
            // without it (Space).
            case TParity::Mark:
                tio.c_cflag |= PARENB | PARODD | CMSPAR;
                break;
            case TParity::Space:
                tio.c_cflag |= PARENB | CMSPAR;
                break;
        }
        if (settings.stopBits == 2) tio.c_cflag |= CSTOPB;
        // HUPCL would drop RTS and DTR at close and cut the receiver's power
        // while it is still ours; they drop when the last user closes anyway.
        tio.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        ::cfsetispeed(&tio, SpeedFor(settings.baud));
        ::cfsetospeed(&tio, SpeedFor(settings.baud));
        if (::tcsetattr(fd, TCSANOW, &tio) != 0)
            LogEvent(QStringLiteral("%1: Schnittstellenparameter nicht gesetzt (%2)")
                         .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // The receiver draws its power from RTS and DTR.
    int on = TIOCM_RTS | TIOCM_DTR;
    ::ioctl(fd, TIOCMBIS, &on);
    return std::make_unique<TTtyModemLines>(std::move(port));
}

TCtsWatcher::TCtsWatcher(TOpener opener, IClock& clock)
    : opener_(std::move(opener)), clock_(clock) {}

TCtsWatcher::~TCtsWatcher() {
    Close();
}

bool TCtsWatcher::Open(QString* error) {
    Close();
    QString why;
    // A null opener counts as a failed open. The reason reaches the caller only when error is
    // non-null.
    lines_ = opener_ ? opener_(&why) : nullptr;
    if (!lines_) {
        if (error) *error = why;
        return false;
    }
    // The flags are reset before the thread starts, so a stop_ left by the previous Close cannot
    // end the new worker at once. running_ is set here rather than in Run, so a Close right after
    // Open still waits for the worker.
    stop_ = false;
    sampling_ = false;
    running_ = true;
    worker_ = std::thread([this] { Run(); });
    return true;
}

void TCtsWatcher::Close() {
    if (worker_.joinable()) {
        stop_ = true;
        // Whatever the worker is in (a line wait, a sample pause, between
        // the two), keep waking it until it has left.
        while (running_) {
            // Interrupt ends a line wait and the notify ends SampleWait. The loop then waits up to
            // 2 ms for running_ to drop and repeats, covering a worker that was between the two
            // when woken.
            lines_->Interrupt();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Notifying under the mutex keeps the wake-up from falling between SampleWait's
                // check of stop_ and its sleep.
                wake_.notify_all();
            }
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(2), [this] { return !running_; });
        }
        worker_.join();
    }
    // The lines are dropped only after the join, because the worker uses lines_ until it exits.
    lines_.reset();
}

void TCtsWatcher::Take(std::vector<TEdge>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Edges are appended in the order they were pushed, and the caller's earlier contents are
    // kept.
    out.insert(out.end(), queue_.begin(), queue_.end());
    queue_.clear();
}

void TCtsWatcher::Push(bool on, int64_t tick) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({tick, on});
}

bool TCtsWatcher::SampleWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for with a predicate returns true when stop_ became set. The negation makes true mean
    // that a whole interval passed.
    return !wake_.wait_for(lock, std::chrono::milliseconds(kSampleMs),
                           [this] { return stop_.load(); });
}

void TCtsWatcher::Run() {
    bool cts = false;
    // Lines that cannot be read give no edges whichever way they are
    // watched: said once, and the reading ends by its watchdog.
    const bool readable = lines_->Cts(cts);
    if (!readable)
        LogEvent(QStringLiteral("Funkuhr: %1: Steuerleitungen nicht lesbar").arg(lines_->Name()),
                 true);
    int count = 0;
    // If the driver keeps no count, counting stays false and spikes shorter than a wake-up cannot
    // be seen.
    bool counting = lines_->CtsChanges(count);
    while (readable && !stop_) {
        if (!sampling_) {
            const IModemLines::TWait w = lines_->WaitCtsChange();
            // The stamp first: the edge happened now, not when it is handled.
            const int64_t tick = clock_.TickMs();
            // The loop condition checks stop_ again, so a wake from Close ends the loop and a
            // stray signal just starts a new wait.
            if (w == IModemLines::TWait::Interrupted) continue;
            if (w == IModemLines::TWait::Unsupported) {
                sampling_ = true;
                LogEvent(QStringLiteral("Funkuhr: %1 meldet keine Leitungsänderungen; CTS wird "
                                        "jede Millisekunde abgefragt")
                             .arg(lines_->Name()));
                continue;
            }
            bool now = cts;
            if (w == IModemLines::TWait::Failed || !lines_->Cts(now)) {
                LogEvent(QStringLiteral("Funkuhr: %1: Warten auf CTS fehlgeschlagen")
                             .arg(lines_->Name()),
                         true);
                break;
            }
            int newCount = count;
            const bool counted = counting && lines_->CtsChanges(newCount);
            // Example: CTS was off with count 10, and after the wake it is still off with count
            // 12. That was a short on-off spike, so on and then off are pushed with the same tick.
            // When the level did change, only one edge is pushed, even if the count moved by more.
            if (now != cts) {
                Push(now, tick);
            } else if (counted && newCount - count >= 2) {
                // A spike shorter than the wake-up: both of its edges.
                Push(!now, tick);
                Push(now, tick);
            }
            cts = now;
            // count moves only after a successful read, so a failed read leaves the next
            // comparison against the older value.
            if (counted) count = newCount;
        } else {
            if (!SampleWait()) break;
            bool now = cts;
            if (!lines_->Cts(now)) {
                LogEvent(
                    QStringLiteral("Funkuhr: %1: Steuerleitungen nicht lesbar").arg(lines_->Name()),
                    true);
                break;
            }
            if (now != cts) Push(now, clock_.TickMs());
            cts = now;
        }
    }
    // running_ is cleared under the mutex and notified, so Close's timed wait sees the change at
    // once.
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    wake_.notify_all();
}

}  // namespace zarvo
