/*
 * Keeps each station to one server and carries control lines between that server and its clients.
 * ClaimStation takes the station lock; when a live process holds it, ClaimStation sends that
 * holder the restore message and reports the outcome, and when the lock is won it starts a
 * TInstanceListener on the control socket. The listener accepts callers from the Qt event loop and
 * wraps each in a TControlConnection; every complete line goes to HandleLine, which answers at
 * once or emits controlRequested and waits for Reply. The client side connects, checks the peer
 * against the lock holder and reads until a caller-given test finds the reply whole.
 */
#include "shell/control/singleinstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <thread>

#include "shell/control/control.h"
#include "shell/server/exitcodes.h"

namespace zarvo {

namespace {

QString ErrnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// The path goes in the file system's encoding. An empty path is refused, and so is one that leaves
// no room for the terminating zero that the memset provides: with Linux's 108-byte sun_path, a
// 107-byte path fits and a 108-byte one does not.
bool FillAddress(const QString& path, sockaddr_un& addr) {
    const QByteArray p = QFile::encodeName(path);
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (p.isEmpty() || p.size() >= static_cast<qsizetype>(sizeof addr.sun_path)) return false;
    std::memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
    return true;
}

// The reply is whole: an ERR status line, then the closing "." line, so a client reading up to the
// end of the answer stops there.
QByteArray RefusalReply(const QString& text) {
    return "ZARVO/" + QByteArray::number(kControlVersion) + " ERR " + text.toUtf8() + "\n.\n";
}

}  // namespace

// The real user id is joined with 16 hex digits of the SHA-1 of class and caption. The same window
// run by two users gets two names, and any caption gives a name of the same length.
QString InstanceSocketName(const QString& windowClass, const QString& caption) {
    // Hashed: socket names are file names under the runtime directory.
    const QByteArray key = (windowClass + '|' + caption).toUtf8();
    return QStringLiteral("korvalis-%1-%2")
        .arg(::getuid())
        .arg(QString::fromLatin1(
            QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16)));
}

// ---------------------------------------------------------------- server

TInstanceListener::TInstanceListener(const QString& socketPath, QObject* parent,
                                     TListenerLimits limits)
    : QObject(parent), path_(socketPath), limits_(limits), uid_(::geteuid()), gid_(::getegid()) {
    // Each failure leaves fd_ at -1 with error_ set and returns before any notifier or timer is
    // wired. ClaimStation learns of it through Listening() and Error().
    sockaddr_un addr{};
    if (!FillAddress(path_, addr)) {
        error_ = QStringLiteral("Steuersocket %1: ungültiger Pfad").arg(path_);
        return;
    }
    // The socket is non-blocking, so accept4 in OnAcceptable reports EAGAIN when the queue is
    // empty instead of stopping the loop.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_ = QStringLiteral("Steuersocket %1: %2").arg(path_, ErrnoText(errno));
        return;
    }
    // The station's lock is ours, and the folder no one else's: whatever
    // socket is left under the name belongs to a server that died.
    struct stat st {};
    // lstat does not follow links, so only a real socket is removed. A link or regular file under
    // the name stays, and bind then fails on it.
    if (::lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(addr.sun_path);
    // Mode 0660 lets members of the server's group connect, which CallerRight needs before it can
    // grant them status.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(addr.sun_path, 0660) != 0 || ::listen(fd, 64) != 0) {
        error_ = QStringLiteral("Steuersocket %1: %2").arg(path_, ErrnoText(errno));
        ::close(fd);
        return;
    }
    fd_ = fd;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TInstanceListener::OnAcceptable);
    retry_.setSingleShot(true);
    retry_.setInterval(limits_.acceptRetryMs);
    connect(&retry_, &QTimer::timeout, this, &TInstanceListener::OnRetry);
}

// If this were left to QObject's destructor, the connections would be destroyed only after this
// object's members were gone, yet each one decrements connections_ through its reference.
TInstanceListener::~TInstanceListener() {
    // The connections count themselves off here, while the listener is whole.
    qDeleteAll(findChildren<TControlConnection*>(Qt::FindDirectChildrenOnly));
    // A listener that never bound owns no notifier, descriptor or socket file.
    if (fd_ < 0) return;
    delete notifier_;
    ::close(fd_);
    ::unlink(QFile::encodeName(path_).constData());
}

// Both run while the process may have no descriptor left. The sanitizer's
// check of a call on a polymorphic object then reads memory through a pipe it
// cannot open and reports a sound object as none, so that check is off here.
#if defined(__GNUC__)
#define ZARVO_NO_VPTR_CHECK __attribute__((no_sanitize("vptr")))
#else
#define ZARVO_NO_VPTR_CHECK
#endif

// Callers that queued in the backlog while accepting was paused are taken on the next activation.
ZARVO_NO_VPTR_CHECK void TInstanceListener::OnRetry() {
    notifier_->setEnabled(true);
}

ZARVO_NO_VPTR_CHECK void TInstanceListener::OnAcceptable() {
    // A bounded batch, so that a flood of callers cannot hold the loop.
    for (int i = 0; i < 64; ++i) {
        // The caller's identity comes from SO_PEERCRED in PeerOf, so the address is not asked for.
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) {
            const int err = errno;
            // The queue is empty, which is the normal end of a batch.
            if (err == EAGAIN || err == EWOULDBLOCK) return;
            // These errors concern only one caller, so the loop moves on to the next.
            if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
            // Out of descriptors or memory: the caller waits in the queue
            // while we try again later; the socket stays.
            if (!acceptFailing_)
                emit problem(QStringLiteral("Steuersocket: Verbindung nicht angenommen (%1), "
                                            "neuer Versuch")
                                 .arg(ErrnoText(err)));
            // Because of this flag, the problem signal fires once per run of failures, and the
            // recovery message below fires once when accepting works again.
            acceptFailing_ = true;
            // While the cause lasts, the socket stays readable; the notifier would fire again at
            // once, so it is switched off until the retry timer.
            notifier_->setEnabled(false);
            retry_.start();
            return;
        }
        if (acceptFailing_) {
            acceptFailing_ = false;
            emit problem(QStringLiteral("Steuersocket: Verbindungen werden wieder angenommen"));
        }
        TPeer peer;
        // A caller over the limit, or one whose credentials cannot be read, gets kBusyReply
        // without waiting. If the send buffer is full, the caller gets nothing and only sees the
        // close. With the default limit of 16, the seventeenth open caller is refused.
        if (connections_ >= limits_.maxConnections || !PeerOf(c, peer)) {
            [[maybe_unused]] const auto n =
                ::send(c, kBusyReply, std::strlen(kBusyReply), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(c);
            continue;
        }
        // The connection parents itself to the listener and counts itself in, so no pointer to it
        // is kept here.
        new TControlConnection(c, peer, *this);
    }
}

void TInstanceListener::HandleLine(TControlConnection& c, const QByteArray& line) {
    // The right is worked out again for each line, from the credentials the kernel recorded at
    // connect time.
    const TControlRight right = CallerRight(c.Peer(), uid_, gid_);
    const QString who = UserName(c.Peer().uid);
    int version = 0;
    QString verb;
    if (ParseControlRequest(line, version, verb)) {
        // status needs the server's group; start, stop and any other verb need the same user or
        // root. The refusal leaves the connection open for a further line.
        if (!VerbAllowed(right, verb)) {
            c.Answer(RefusalReply(QStringLiteral("Keine Berechtigung: Benutzer %1 darf \"%2\" "
                                                 "nicht (Terminalserver läuft als %3)")
                                      .arg(who, PrintableText(verb.left(40)), UserName(uid_))),
                     false);
            return;
        }
        // Wait runs before the emit. A slot that replies straight away then finds pending_ already
        // set; in the other order, Reply would drop the answer and the connection would wait for
        // ever.
        c.Wait();
        emit controlRequested(line, &c);
        return;
    }
    // Lines keep their newline, and the constant includes it, so the comparison is exact.
    if (line == kRestoreMessage) {
        if (right != TControlRight::Full) {
            c.Answer(RefusalReply(QStringLiteral("Keine Berechtigung: Benutzer %1 darf das "
                                                 "Fenster nicht zeigen")
                                      .arg(who)),
                     false);
            return;
        }
        emit restoreRequested();
    }
    // Every line that is not a control request, including unknown ones, gets a bare "OK" and the
    // connection stays open.
    c.Answer("OK\n", false);
}

TControlConnection::TControlConnection(int fd, const TPeer& peer, TInstanceListener& listener)
    : QObject(&listener), fd_(fd), peer_(peer), listener_(listener) {
    // The connection is counted out exactly once: in Close, or in the destructor if it was never
    // closed.
    ++listener_.connections_;
    readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    // Writing is watched only after a send would block, since an idle socket is always writable.
    writeNotifier_->setEnabled(false);
    connect(readNotifier_, &QSocketNotifier::activated, this, &TControlConnection::OnReadable);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &TControlConnection::Flush);
    lineTimer_.setSingleShot(true);
    lineTimer_.setInterval(listener_.limits_.lineTimeoutMs);
    connect(&lineTimer_, &QTimer::timeout, this, &TControlConnection::Close);
    // The first line has to arrive within lineTimeoutMs of connecting; otherwise Close runs.
    lineTimer_.start();
}

TControlConnection::~TControlConnection() {
    if (!closed_) {
        ::close(fd_);
        --listener_.connections_;
    }
}

void TControlConnection::OnReadable() {
    if (closed_ || pending_) return;
    char buf[4096];
    // At most maxLine bytes are ever buffered. With 4096 allowed and 4000 held, at most 96 bytes
    // are read.
    const qsizetype room = listener_.limits_.maxLine - in_.size();
    const ssize_t n =
        ::recv(fd_, buf, static_cast<size_t>(std::min<qsizetype>(room, sizeof buf)), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // A result of 0 is the caller hanging up. Any error other than the retryable ones above also
    // closes.
    if (n <= 0) {
        Close();
        return;
    }
    in_.append(buf, n);
    ProcessLines();
}

void TControlConnection::ProcessLines() {
    // Lines are handled one at a time. The loop stops while a request waits for its reply or after
    // a refusal that closes; any lines left in in_ are taken up after Reply.
    while (!closed_ && !pending_ && !closeAfterWrite_) {
        const qsizetype nl = in_.indexOf('\n');
        if (nl < 0) break;
        const QByteArray line = in_.left(nl + 1);
        in_.remove(0, nl + 1);
        listener_.HandleLine(*this, line);
    }
    // Never more than one request is kept: the rest waits in the kernel.
    if (closed_ || pending_ || closeAfterWrite_) return;
    // A full buffer without a newline is a line that is too long. With maxLine 4096, 4095 bytes
    // plus the newline still pass, but 4096 bytes with no newline are refused and the connection
    // closes.
    if (in_.size() >= listener_.limits_.maxLine)
        Answer(RefusalReply(
                   QStringLiteral("Anfrage länger als %1 Bytes").arg(listener_.limits_.maxLine)),
               true);
}

void TControlConnection::Wait() {
    pending_ = true;
    // The line timer stops so that a slow engine answer does not close the connection, and reading
    // pauses so later lines stay in the kernel.
    lineTimer_.stop();
    readNotifier_->setEnabled(false);
}

void TControlConnection::Reply(const QByteArray& data) {
    // A late or second reply, or one after the connection closed, does nothing.
    if (closed_ || !pending_) return;
    Answer(data, false);
    // Lines that came together with the one just answered.
    if (in_.contains('\n')) QTimer::singleShot(0, this, &TControlConnection::ProcessLines);
}

void TControlConnection::Answer(const QByteArray& data, bool thenClose) {
    pending_ = false;
    // Once set, closing after the write stays set; a later answer cannot undo it.
    closeAfterWrite_ = closeAfterWrite_ || thenClose;
    out_ += data;
    // The next line, or the taking of this answer, gets the same time.
    lineTimer_.start();
    readNotifier_->setEnabled(!closeAfterWrite_);
    Flush();
}

// Flush also runs as the write notifier's slot. It sends until out_ is empty or the kernel buffer
// is full, and in the second case leaves the notifier on to be called again.
void TControlConnection::Flush() {
    if (closed_) return;
    while (!out_.isEmpty()) {
        const ssize_t n = ::send(fd_, out_.constData(), static_cast<size_t>(out_.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writeNotifier_->setEnabled(true);
            return;
        }
        if (n <= 0) {
            Close();
            return;
        }
        out_.remove(0, n);
    }
    writeNotifier_->setEnabled(false);
    if (closeAfterWrite_) Close();
}

void TControlConnection::Close() {
    // A second call returns at once, which keeps the descriptor from being closed and the count
    // from being decremented twice.
    if (closed_) return;
    closed_ = true;
    readNotifier_->setEnabled(false);
    writeNotifier_->setEnabled(false);
    lineTimer_.stop();
    ::close(fd_);
    --listener_.connections_;
    // Close is called from this object's own notifier and timer slots, so deletion waits for the
    // event loop.
    deleteLater();
}

// ---------------------------------------------------------------- client

THolderContact ConnectToHolder(const TLockHolder& holder, bool handOver, int& fd) {
    // The descriptor is set to -1 first, so every return other than Ok leaves no descriptor
    // behind.
    fd = -1;
    if (holder.socket.isEmpty()) return THolderContact::NoSocket;
    sockaddr_un addr{};
    // A path too long for an address is treated as if nobody listens there.
    if (!FillAddress(holder.socket, addr)) return THolderContact::NoServer;
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return THolderContact::NoServer;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(s);
        // The socket file's permissions show up as EACCES or EPERM. Anything else, such as a
        // missing file or a refused connection, means no server.
        return err == EACCES || err == EPERM ? THolderContact::Denied : THolderContact::NoServer;
    }
    TPeer peer;
    // Either way the peer must have the pid the lock names and the uid of the lock file's owner. A
    // hand-over also needs that peer to be this user or root, while a control client also accepts
    // a server in one of its own groups.
    const bool trusted = PeerOf(s, peer) &&
                         (handOver ? HandOverTrusted(peer, holder, ::geteuid())
                                   : ControlServerTrusted(peer, holder, ::geteuid(), OwnGroups()));
    if (!trusted) {
        ::close(s);
        return THolderContact::Untrusted;
    }
    fd = s;
    return THolderContact::Ok;
}

THolderContact ExchangeWithHolder(const TLockHolder& holder, bool handOver,
                                  const QByteArray& request,
                                  const std::function<bool(const QByteArray&)>& complete,
                                  int timeoutMs, QByteArray& reply) {
    QElapsedTimer timer;
    // The timer covers every attempt, not each connection.
    timer.start();
    for (;;) {
        reply.clear();
        int fd = -1;
        const THolderContact c = ConnectToHolder(holder, handOver, fd);
        if (c != THolderContact::Ok) return c;
        // A server that refused us at once has closed already; its reply
        // is read all the same.
        [[maybe_unused]] const auto sent =
            ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
        bool busy = false;
        bool ended = false;
        // This matches the first line of kBusyReply: a "ZARVO/" reply whose status line contains "
        // BUSY".
        auto isBusy = [&reply] {
            return reply.startsWith("ZARVO/") && reply.contains('\n') &&
                   reply.left(reply.indexOf('\n')).contains(" BUSY");
        };
        for (;;) {
            if (isBusy()) {
                busy = true;
                break;
            }
            if (complete(reply)) break;
            const qint64 left = timeoutMs - timer.elapsed();
            if (left <= 0) break;
            pollfd p{fd, POLLIN, 0};
            // Each poll waits at most one second, so the deadline is checked at least once a
            // second. With 15000 ms allowed and 14500 ms gone, the poll waits 500 ms.
            const int r = ::poll(&p, 1, static_cast<int>(std::min<qint64>(left, 1000)));
            if (r < 0 && errno == EINTR) continue;
            // A timeout here only goes round again to check the deadline and the reply.
            if (r <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ended = true;
                break;
            }
            reply.append(buf, n);
        }
        ::close(fd);
        if (!busy && complete(reply)) return THolderContact::Ok;
        // An incomplete reply that has some bytes, or a timeout without end of file, is NoAnswer
        // with no retry. Only a busy answer, or a close before any byte, leads to another attempt.
        if (!busy && !(ended && reply.isEmpty())) return THolderContact::NoAnswer;
        // No room, or dropped before a word: try again while there is time.
        if (timer.elapsed() + 200 >= timeoutMs)
            return busy ? THolderContact::Busy : THolderContact::NoAnswer;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

THolderContact RestoreRunningInstance(const TLockHolder& holder, int timeoutMs) {
    QByteArray reply;
    // The reply counts as whole at its first newline. A hand-over is used, so only a server of
    // this user or root is spoken to.
    const THolderContact c = ExchangeWithHolder(
        holder, true, kRestoreMessage, [](const QByteArray& r) { return r.contains('\n'); },
        timeoutMs, reply);
    if (c != THolderContact::Ok) return c;
    // "OK" means the holder emitted restoreRequested. A refusal, such as the ERR reply to a caller
    // without full rights, reads as Denied.
    return reply.startsWith("OK\n") ? THolderContact::Ok : THolderContact::Denied;
}

int ClaimStation(TStationClaim& claim, const QString& installRoot, int station,
                 const std::function<void(const QString&)>& report) {
    QString why;
    // The socket path is worked out before locking because it goes into the lock text. If it is
    // empty, the lock is still taken with no socket, so a second start in the meantime gets
    // NoSocket; the lock is released below.
    const QString socket = ControlSocketPath(installRoot, station, &why);
    const QString path = StationLockPath(installRoot, station);
    switch (claim.lock.Acquire(path,
                               OwnHolder(installRoot, station, QStringLiteral("zarvo"), socket))) {
        case TStationLock::Result::Failed:
            report(QStringLiteral("Station %1: %2").arg(station).arg(claim.lock.Error()));
            return kExitNoStationLock;
        case TStationLock::Result::Taken:
            break;
        case TStationLock::Result::Held: {
            const TLockHolder& h = claim.lock.Holder();
            const QString who = DescribeHolder(h);
            switch (RestoreRunningInstance(h)) {
                case THolderContact::Ok:
                    return kExitOk;
                case THolderContact::NoSocket:
                    report(QStringLiteral("Station %1 wird gerade von %2 benutzt (%3)")
                               .arg(station)
                               .arg(HolderProgram(h), who));
                    break;
                case THolderContact::Denied:
                    report(QStringLiteral("Der Terminalserver für Station %1 läuft bereits (%2); "
                                          "dieser Benutzer darf ihn nicht ansprechen")
                               .arg(station)
                               .arg(who));
                    break;
                case THolderContact::Untrusted:
                    report(QStringLiteral("Station %1 ist belegt (%2): kein Terminalserver dieses "
                                          "Benutzers, er wird nicht angesprochen (Sperrdatei %3)")
                               .arg(station)
                               .arg(who, path));
                    break;
                case THolderContact::NoServer:
                case THolderContact::Busy:
                case THolderContact::NoAnswer:
                    report(QStringLiteral("Der Terminalserver für Station %1 läuft bereits (%2), "
                                          "antwortet aber nicht")
                               .arg(station)
                               .arg(who));
                    break;
            }
            // Every contact other than Ok ends this start as station in use.
            return kExitStationInUse;
        }
    }
    if (socket.isEmpty()) {
        claim.lock.Release();
        report(QStringLiteral("Station %1: kein privater Ort für den Steuersocket: %2")
                   .arg(station)
                   .arg(why));
        return kExitNoStationLock;
    }
    // This comes only after the lock is held, because the constructor removes whatever socket lies
    // at the path.
    claim.listener = std::make_unique<TInstanceListener>(socket);
    if (!claim.listener->Listening()) {
        report(QStringLiteral("Station %1: %2").arg(station).arg(claim.listener->Error()));
        // The listener goes first, so its socket file is gone before the lock is released.
        claim.listener.reset();
        claim.lock.Release();
        return kExitNoStationLock;
    }
    // -1 tells the caller to go on as the station's server.
    return -1;
}

}  // namespace zarvo
