// termios terminal lines. Reads keep the port non-blocking and wait with
// poll() against a deadline on the monotonic tick, so the "return at once
// with what is waiting, else wait for the first byte" behaviour holds and a
// hang-up shows as POLLHUP instead of a read that returns at once forever.
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/registry.h"

namespace zarvo {

namespace {

QString g_lockDir = QStringLiteral("/var/lock");

QString ErrnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// "/dev/ttyS0" → "LCK..ttyS0", "/dev/pts/3" → "LCK..pts_3".
QString LockFileName(const QString& device) {
    QString name = device;
    if (name.startsWith("/dev/")) name = name.mid(5);
    name.replace('/', '_');
    return "LCK.." + name;
}

bool ProcessAlive(long pid) {
    if (pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Creates the UUCP lock file. Returns false with a reason when a live
// process holds it; a stale file (its process is gone) is replaced. A lock
// directory we cannot write leaves the file out (lockFile stays empty).
bool TakeUucpLock(const QString& device, QString& lockFile, QString* error) {
    lockFile.clear();
    const QString dir = TSerialPort::LockDir();
    if (dir.isEmpty() || ::access(QFile::encodeName(dir).constData(), W_OK) != 0) return true;
    const QString path = QDir(dir).filePath(LockFileName(device));
    const QByteArray p = QFile::encodeName(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[16];
            const int n =
                std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
            const bool ok = ::write(fd, text, static_cast<size_t>(n)) == n;
            ::close(fd);
            if (!ok) {
                ::unlink(p.constData());
                return true;  // a full disk must not keep the terminals off
            }
            lockFile = path;
            return true;
        }
        if (errno != EEXIST) return true;
        // Both the ASCII form ("%10d\n") and the old binary form are read.
        char buf[32] = {};
        long pid = 0;
        const int rfd = ::open(p.constData(), O_RDONLY | O_CLOEXEC);
        if (rfd >= 0) {
            const ssize_t n = ::read(rfd, buf, sizeof buf - 1);
            ::close(rfd);
            if (n == 4 && (buf[0] < '0' || buf[0] > '9') && buf[0] != ' ') {
                int32_t bin;
                std::memcpy(&bin, buf, 4);
                pid = bin;
            } else if (n > 0) {
                pid = std::strtol(buf, nullptr, 10);
            }
        }
        if (ProcessAlive(pid)) {
            if (error)
                *error = QStringLiteral("%1 wird von Prozess %2 benutzt (%3)")
                             .arg(device)
                             .arg(pid)
                             .arg(path);
            return false;
        }
        ::unlink(p.constData());
    }
    return true;
}

}  // namespace

void TSerialPort::SetLockDir(const QString& dir) {
    g_lockDir = dir;
}
QString TSerialPort::LockDir() {
    return g_lockDir;
}

TSerialPort::TSerialPort(int fd, QString path, QString lockFile)
    : fd_(fd), path_(std::move(path)), lockFile_(std::move(lockFile)) {}

TSerialPort::~TSerialPort() {
    Release();
}

void TSerialPort::Release() {
    if (fd_ >= 0) {
        // A pty keeps its exclusive flag while its other side holds it open,
        // which would refuse our own reopening after a settings reload.
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);  // also releases the flock
        fd_ = -1;
    }
    if (!lockFile_.isEmpty()) ::unlink(QFile::encodeName(lockFile_).constData());
    lockFile_.clear();
}

namespace {

// The device opened, locked and set up; -1 with a reason otherwise.
int OpenDevice(const QString& path, QString& lockFile, QString* error) {
    auto fail = [&](const QString& text) {
        if (error) *error = text;
        return -1;
    };
    // Links (a simulator's pty, /dev/serial/by-id/...) lock the real device.
    const QString device = QFileInfo(path).canonicalFilePath();
    if (device.isEmpty()) return fail(QStringLiteral("%1 ist nicht vorhanden").arg(path));

    if (!TakeUucpLock(device, lockFile, error)) return -1;
    auto dropLock = [&] {
        if (!lockFile.isEmpty()) ::unlink(QFile::encodeName(lockFile).constData());
        lockFile.clear();
    };

    const int fd =
        ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        dropLock();
        return fail(QStringLiteral("%1: %2").arg(path, ErrnoText(err)));
    }
    auto closeFail = [&](const QString& text) {
        ::close(fd);
        dropLock();
        return fail(text);
    };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return closeFail(QStringLiteral("%1 wird bereits benutzt").arg(path));
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return closeFail(QStringLiteral("%1 ist keine serielle Schnittstelle").arg(path));
    ::ioctl(fd, TIOCEXCL);

    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return closeFail(QStringLiteral("%1: %2").arg(path, ErrnoText(errno)));
    // Only our own output left over from an earlier owner goes: what the
    // terminal sent while the port was closed may be a booking it counts
    // as handed over.
    ::tcflush(fd, TCOFLUSH);
    return fd;
}

}  // namespace

std::unique_ptr<TSerialPort> TSerialPort::Open(const QString& path, QString* error) {
    QString lockFile;
    const int fd = OpenDevice(path, lockFile, error);
    if (fd < 0) return nullptr;
    return std::unique_ptr<TSerialPort>(new TSerialPort(fd, path, lockFile));
}

bool TSerialPort::TryReopen() {
    const int64_t now = Clock().TickMs();
    if (now < nextReopenMs_) return false;
    nextReopenMs_ = now + kReopenIntervalMs;
    Release();
    QString lockFile;
    const int fd = OpenDevice(path_, lockFile, nullptr);
    if (fd < 0) return false;
    fd_ = fd;
    lockFile_ = lockFile;
    vanished_ = false;
    LogEvent(QStringLiteral("Schnittstelle %1 wieder verbunden").arg(path_), true);
    return true;
}

void TSerialPort::MarkVanished(const char* why) {
    if (vanished_) return;
    vanished_ = true;
    nextReopenMs_ = Clock().TickMs() + kReopenIntervalMs;
    LogEvent(QStringLiteral("Schnittstelle %1 getrennt (%2)").arg(path_, QString::fromLatin1(why)),
             true);
}

int TSerialPort::Read(char* data, int max) {
    if (max <= 0) return 0;
    IClock& clock = Clock();
    if (vanished_ && !TryReopen()) {
        clock.SleepMs(readTimeoutMs_);
        return 0;
    }
    const int64_t deadline = clock.TickMs() + readTimeoutMs_;
    for (;;) {
        // With VMIN = VTIME = 0 a read of an empty line returns 0 just like
        // one after a hang-up, so poll tells them apart.
        const int64_t remaining = std::max<int64_t>(0, deadline - clock.TickMs());
        pollfd pfd{fd_, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(remaining));
        if (r < 0) {
            if (errno == EINTR) continue;
            MarkVanished(std::strerror(errno));
            break;
        }
        if (r == 0) return 0;
        if (pfd.revents & POLLIN) {
            const ssize_t n = ::read(fd_, data, static_cast<size_t>(max));
            if (n > 0) return static_cast<int>(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                MarkVanished(std::strerror(errno));
                break;
            }
        }
        if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            MarkVanished("aufgelegt");
            break;
        }
        if (remaining == 0) return 0;
    }
    // Gone: the rest of the time-out passes as silence.
    const int64_t remaining = deadline - clock.TickMs();
    if (remaining > 0) clock.SleepMs(remaining);
    return 0;
}

bool TSerialPort::Write(const QByteArray& bytes) {
    if (vanished_ && !TryReopen()) return false;
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    // At 9600 baud the 100-byte frames take about 0.1 s; a line that takes
    // no byte for a second is stuck (flow control off, so a pulled cable).
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, static_cast<size_t>(left));
        if (n > 0) {
            p += n;
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            MarkVanished(std::strerror(errno));
            return false;
        }
        pollfd pfd{fd_, POLLOUT, 0};
        const int r = ::poll(&pfd, 1, 1000);
        if (r == 0) return false;
        if (r > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            MarkVanished("aufgelegt");
            return false;
        }
    }
    return true;
}

void TSerialPort::PurgeInput() {
    if (fd_ >= 0 && !vanished_) ::tcflush(fd_, TCIFLUSH);
}

bool TPortPaths::AddOverride(const QString& assignment, QString* error) {
    const int eq = assignment.indexOf('=');
    const QString name = assignment.left(eq).trimmed();
    bool ok = false;
    const int port = name.startsWith("COM", Qt::CaseInsensitive) ? name.mid(3).toInt(&ok) : 0;
    if (eq < 0 || !ok || port < 1 || port > kMaxComPort ||
        assignment.mid(eq + 1).trimmed().isEmpty()) {
        if (error)
            *error =
                QStringLiteral("ungültige Portzuordnung \"%1\" (erwartet COMn=PFAD, n = 1..%2)")
                    .arg(assignment)
                    .arg(kMaxComPort);
        return false;
    }
    overrides_[port] = assignment.mid(eq + 1).trimmed();
    return true;
}

void TPortPaths::ReadRegistry(const IRegistryKey& key) {
    registry_.clear();
    for (int port = 1; port <= kMaxComPort; ++port) {
        const QString v =
            key.ReadText(kRegistrySubkey, QStringLiteral("COM%1").arg(port)).trimmed();
        if (!v.isEmpty()) registry_[port] = v;
    }
}

QString TPortPaths::PathFor(int port) const {
    if (const auto it = overrides_.constFind(port); it != overrides_.constEnd()) return *it;
    if (const auto it = registry_.constFind(port); it != registry_.constEnd()) return *it;
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
}

}  // namespace zarvo
