/*
 * Implements the station lock and the credential rules around the control socket. The lock is an
 * flock on a file in the installation's log folder, and the file holds the holder's identity as
 * percent-encoded key=value lines. A taker writes a fresh file, locks it and renames it over the
 * old one, so a reader sees either the old text whole or the new text whole. A reader finds a
 * holder by a failed non-blocking lock and tests on this host whether that process still lives.
 * The rest chooses a private folder for the socket and turns kernel-reported peer credentials into
 * what each side allows.
 */
#include "shell/control/stationlock.h"

#include "platform/escape.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QList>
#include <QSysInfo>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

namespace zarvo {

namespace {

// More than any holder writes; a larger file is not read further.
constexpr qsizetype kMaxLockText = 8192;

QString ErrnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

}  // namespace

QString PrintableText(const QString& s) {
    return EscapeText(s);
}

namespace {

// Everything except unreserved characters and "/:@+,=" is encoded, so a newline in a value cannot
// split a line. For example, "a b" becomes "a%20b" and "/opt/x" stays as it is.
QByteArray Encode(const QString& v) {
    return v.toUtf8().toPercentEncoding("/:@+,=");
}

QString Decode(const QByteArray& v) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(v));
}

// Device and inode identify the file itself, whatever name it is reached by.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QByteArray ReadText(int fd) {
    QByteArray text(kMaxLockText, '\0');
    qsizetype got = 0;
    while (got < text.size()) {
        // pread reads from offset 0 whatever the descriptor's position, and stops at the end of
        // the file, on an error, or at kMaxLockText bytes.
        const ssize_t n = ::pread(fd, text.data() + got, static_cast<size_t>(text.size() - got),
                                  static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    text.truncate(got);
    return text;
}

bool WriteAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes, or any error other than EINTR, counts as failure.
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// A holder on this host whose process is gone holds nothing any more: the
// lock is only in passing hands (a holder writing its name, a reader
// looking).
bool HolderAlive(const TLockHolder& h) {
    // With no valid pid there is no holder to ask.
    if (h.pid <= 0) return false;
    if (h.host != QSysInfo::machineHostName()) return true;  // cannot tell
    // A signal-0 probe only tests whether the process exists. EPERM means it exists under another
    // user, so it counts as alive; ESRCH means it is gone.
    return ::kill(static_cast<pid_t>(h.pid), 0) == 0 || errno == EPERM;
}

std::optional<TLockHolder> HolderOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    auto h = ParseLockHolder(ReadText(fd));
    // The uid is taken from the file's owner as the kernel reports it, not from the uid line in
    // the text. The trust checks compare against this value.
    if (h) h->fileUid = st.st_uid;
    return h;
}

}  // namespace

QString StationLockPath(const QString& installRoot, int station) {
    QString root = installRoot;
    if (!root.endsWith('/')) root += '/';
    // For example, "/opt/z" or "/opt/z/" with station 3 gives "/opt/z/log/zarvo-S3.lock".
    return root + QStringLiteral("log/zarvo-S%1.lock").arg(station);
}

TLockHolder OwnHolder(const QString& installRoot, int station, const QString& program,
                      const QString& socketPath) {
    TLockHolder h;
    h.pid = ::getpid();
    h.host = QSysInfo::machineHostName();
    h.uid = ::geteuid();
    h.user = UserName(h.uid);
    h.root = installRoot;
    h.station = station;
    h.program = program;
    h.socket = socketPath;
    // The taker creates the lock file itself, so its owner is this effective uid.
    h.fileUid = h.uid;
    return h;
}

QByteArray FormatLockHolder(const TLockHolder& h) {
    QByteArray out;
    out += "pid=" + QByteArray::number(h.pid) + '\n';
    out += "host=" + Encode(h.host) + '\n';
    out += "user=" + Encode(h.user) + '\n';
    out += "uid=" + QByteArray::number(h.uid) + '\n';
    out += "root=" + Encode(h.root) + '\n';
    out += "station=" + QByteArray::number(h.station) + '\n';
    out += "program=" + Encode(h.program) + '\n';
    out += "socket=" + Encode(h.socket) + '\n';
    return out;
}

// Lines without "=" or starting with it are skipped, unknown keys are ignored, a repeated key
// keeps its last value, and keys may come in any order. The text is accepted only with a pid above
// 0 and a numeric station, so "pid=0" gives nothing.
std::optional<TLockHolder> ParseLockHolder(const QByteArray& text) {
    TLockHolder h;
    bool havePid = false, haveStation = false;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0) continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        bool ok = false;
        if (key == "pid") {
            h.pid = value.toLongLong(&ok);
            havePid = ok && h.pid > 0;
        } else if (key == "host") {
            h.host = Decode(value);
        } else if (key == "user") {
            h.user = Decode(value);
        } else if (key == "uid") {
            h.uid = value.toUInt(&ok);
        } else if (key == "root") {
            h.root = Decode(value);
        } else if (key == "station") {
            h.station = value.toInt(&ok);
            haveStation = ok;
        } else if (key == "program") {
            h.program = Decode(value);
        } else if (key == "socket") {
            h.socket = Decode(value);
        }
    }
    if (!havePid || !haveStation) return std::nullopt;
    return h;
}

QString UserName(uid_t uid) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    // If there is no entry, or the entry does not fit the 4096-byte buffer, the number itself is
    // returned, such as "1001".
    if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

QString DescribeHolder(const TLockHolder& h) {
    QString where;
    if (!h.host.isEmpty() && h.host != QSysInfo::machineHostName())
        where = QStringLiteral(" auf ") + PrintableText(h.host);
    // The host appears only when it is not this one, and the user comes from the file's owner. For
    // example: "Prozess 4711 auf host2, Benutzer 1001".
    return QStringLiteral("Prozess %1%2, Benutzer %3").arg(h.pid).arg(where, UserName(h.fileUid));
}

QString HolderProgram(const TLockHolder& h) {
    return h.program.isEmpty() ? QStringLiteral("?") : PrintableText(h.program);
}

TStationLock::Result TStationLock::Acquire(const QString& path, const TLockHolder& self,
                                           int waitMs) {
    // A lock this object already holds is dropped first, so calling Acquire again cannot leave two
    // descriptors open.
    Release();
    error_.clear();
    holder_ = TLockHolder();
    const QByteArray file = QFile::encodeName(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // O_NOFOLLOW refuses a symbolic link at the lock's name.
        int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && (errno == EACCES || errno == EROFS))
            fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            error_ = QStringLiteral("Sperrdatei %1: %2").arg(path, ErrnoText(errno));
            return Result::Failed;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            error_ = QStringLiteral("Sperrdatei %1 ist keine gewöhnliche Datei").arg(path);
            return Result::Failed;
        }
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        // errno is saved now because the stat below may overwrite it.
        const int lockErr = errno;
        // The name may have moved on to another file meanwhile (a holder
        // that just wrote its own): only the file the name refers to counts.
        struct stat named {};
        // If the name now points at another file, the lock just tried is on a file nobody uses, so
        // the loop opens the name again. It gives up when the file keeps changing for waitMs plus
        // 5 s.
        if (::stat(file.constData(), &named) != 0 || !SameFile(opened, named)) {
            ::close(fd);
            if (waited.elapsed() > waitMs + 5000) {
                error_ = QStringLiteral("Sperrdatei %1 wechselt ständig").arg(path);
                return Result::Failed;
            }
            continue;
        }
        if (!locked && lockErr != EWOULDBLOCK) {
            ::close(fd);
            error_ = QStringLiteral("Sperrdatei %1: %2").arg(path, ErrnoText(lockErr));
            return Result::Failed;
        }
        if (!locked) {
            const auto h = HolderOf(fd);
            ::close(fd);
            // A live holder, or the end of the wait, gives Held. A dead or unreadable holder is
            // retried every 50 ms, because its file may be between hands. After waitMs the answer
            // is Held even then, possibly with an empty holder.
            if ((h && HolderAlive(*h)) || waited.elapsed() >= waitMs) {
                holder_ = h.value_or(TLockHolder());
                holder_.fileUid = opened.st_uid;
                return Result::Held;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // Ours. The name goes into a file of our own that is locked before
        // it takes the place of the old one: a reader never sees half a
        // name, and the file belongs to the holder.
        const QByteArray next = file + ".new" + QByteArray::number(::getpid());
        ::unlink(next.constData());
        const int nfd =
            ::open(next.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        bool ok = nfd >= 0;
        int err = errno;
        if (ok) {
            // fchmod sets 0644 whatever the umask, so other users can read the holder. The new
            // file is locked before the rename, so the moment the name points at it, it is already
            // held. On any failure the temporary file is removed and the old file stays under the
            // name.
            ok = ::fchmod(nfd, 0644) == 0 && WriteAll(nfd, FormatLockHolder(self)) &&
                 ::flock(nfd, LOCK_EX | LOCK_NB) == 0 &&
                 ::rename(next.constData(), file.constData()) == 0;
            err = errno;
            if (!ok) {
                ::unlink(next.constData());
                ::close(nfd);
            }
        }
        ::close(fd);
        if (!ok) {
            error_ = QStringLiteral("Sperrdatei %1: %2").arg(path, ErrnoText(err));
            return Result::Failed;
        }
        fd_ = nfd;
        holder_ = self;
        return Result::Taken;
    }
}

void TStationLock::Release() {
    // The file stays: removing it would let a second holder lock a file
    // that has no name any more.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<TLockHolder> ReadLockHolder(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<TLockHolder> h;
    // The text is read without asking about the lock, so the last writer is returned even if it
    // has ended.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) h = HolderOf(fd);
    ::close(fd);
    return h;
}

std::optional<TLockHolder> StationLockHolder(const QString& path) {
    const QByteArray file = QFile::encodeName(path);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const int fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::nullopt;  // nobody ever held it
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return std::nullopt;
        }
        // A shared lock granted at once means nobody holds the exclusive lock. The shared lock
        // ends with the close.
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            ::close(fd);
            return std::nullopt;
        }
        auto h = HolderOf(fd);
        ::close(fd);
        // A dead or unreadable holder is asked again for up to 1 s, in case the file is between
        // hands.
        if ((h && HolderAlive(*h)) || waited.elapsed() >= 1000) {
            TLockHolder out = h.value_or(TLockHolder());
            out.fileUid = st.st_uid;
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

QString PrivateDirProblem(bool lstatOk, mode_t mode, uid_t owner, uid_t self, bool exact) {
    if (!lstatOk) return QStringLiteral("fehlt");
    if (S_ISLNK(mode)) return QStringLiteral("ist ein symbolischer Verweis");
    if (!S_ISDIR(mode)) return QStringLiteral("ist kein Ordner");
    if (owner != self) return QStringLiteral("gehört Benutzer %1").arg(UserName(owner));
    // The exact test forbids every group and other bit (0700). The other test forbids only group
    // and other write (up to 0755). For example, 0750 passes the second test but fails the first
    // with "Rechte 0750, erwartet 0700".
    if (mode & (exact ? 077 : 022))
        return QStringLiteral("lässt andere Benutzer zu (Rechte %1, erwartet %2)")
            .arg(mode & 07777, 4, 8, QLatin1Char('0'))
            .arg(exact ? QStringLiteral("0700") : QStringLiteral("höchstens 0755"));
    return {};
}

namespace {
QString DirProblem(const QString& dir, bool exact) {
    struct stat st {};
    // lstat reports a link as a link instead of following it.
    const bool ok = ::lstat(QFile::encodeName(dir).constData(), &st) == 0;
    return PrivateDirProblem(ok, st.st_mode, st.st_uid, ::geteuid(), exact);
}
}  // namespace

QString ControlSocketPath(const QString& installRoot, int station, QString* why) {
    // The 12 hex digits of the root's SHA-1 keep two installations apart; station 2 gives
    // "zarvo-S2-" followed by those digits and ".sock".
    const QString name =
        QStringLiteral("zarvo-S%1-%2.sock")
            .arg(station)
            .arg(QString::fromLatin1(
                QCryptographicHash::hash(installRoot.toUtf8(), QCryptographicHash::Sha1)
                    .toHex()
                    .left(12)));
    QString dir;
    // The service's folder and the session's are made for this user by the
    // system; either is taken only when it is private all the same.
    for (const char* var : {"RUNTIME_DIRECTORY", "XDG_RUNTIME_DIR"}) {
        // Only the first entry of a colon-separated value is used, and only if it is absolute.
        const QString given = qEnvironmentVariable(var).section(':', 0, 0);
        if (given.startsWith('/') && DirProblem(given, false).isEmpty()) {
            dir = given;
            break;
        }
    }
    if (dir.isEmpty()) {
        dir = QDir::tempPath() + QStringLiteral("/zarvo-%1").arg(::geteuid());
        ::mkdir(QFile::encodeName(dir).constData(), 0700);
        const QString problem = DirProblem(dir, true);
        if (!problem.isEmpty()) {
            if (why) *why = QStringLiteral("Ordner %1 %2").arg(dir, problem);
            return {};
        }
    }
    const QString path = QDir::cleanPath(dir) + '/' + name;
    // This is the same bound FillAddress applies, so a path returned here always fits a socket
    // address.
    if (QFile::encodeName(path).size() >= static_cast<qsizetype>(sizeof(sockaddr_un::sun_path))) {
        if (why) *why = QStringLiteral("Pfad des Steuersockets zu lang: %1").arg(path);
        return {};
    }
    return path;
}

bool PeerOf(int fd, TPeer& peer) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the credentials the peer had when the connection was made.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    peer.groups.clear();
#ifdef SO_PEERGROUPS
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 4; ++attempt) {
        socklen_t glen = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &glen) == 0) {
            groups.resize(glen / sizeof(gid_t));
            peer.groups = std::move(groups);
            break;
        }
        if (errno != ERANGE) break;
        // On ERANGE the kernel reports the needed length in glen. After four failed tries, or any
        // other error, the list stays empty and only the primary gid counts.
        groups.resize(glen / sizeof(gid_t) + 1);
    }
#endif
    return true;
}

TControlRight CallerRight(const TPeer& caller, uid_t serverUid, gid_t serverGid) {
    // For a server with uid and gid 1000: caller uid 1000 or 0 gets Full; caller uid 1001 with
    // 1000 among its groups gets Status; anyone else gets None.
    if (caller.uid == serverUid || caller.uid == 0) return TControlRight::Full;
    if (caller.gid == serverGid ||
        std::find(caller.groups.begin(), caller.groups.end(), serverGid) != caller.groups.end())
        return TControlRight::Status;
    return TControlRight::None;
}

bool VerbAllowed(TControlRight right, const QString& verb) {
    if (verb == QLatin1String("status")) return right != TControlRight::None;
    // Only "status" is open to the Status right; every other verb, including unknown ones, needs
    // Full.
    return right == TControlRight::Full;
}

bool ControlServerTrusted(const TPeer& server, const TLockHolder& holder, uid_t self,
                          const std::vector<gid_t>& selfGroups) {
    // The peer must be the process the lock names and belong to the lock file's owner. After that
    // it is trusted if it is this user, if it is root, or if the caller is root; otherwise its
    // primary gid must be among the caller's groups.
    if (server.pid != holder.pid || server.uid != holder.fileUid) return false;
    if (server.uid == self || server.uid == 0 || self == 0) return true;
    return std::find(selfGroups.begin(), selfGroups.end(), server.gid) != selfGroups.end();
}

bool HandOverTrusted(const TPeer& server, const TLockHolder& holder, uid_t self) {
    // Unlike the control check, neither group membership nor a root caller is enough here.
    return server.pid == holder.pid && server.uid == holder.fileUid &&
           (server.uid == self || server.uid == 0);
}

std::vector<gid_t> OwnGroups() {
    // getgroups with 0 returns the count. If that count changes before the second call, that call
    // fails and only the effective gid remains, which is always appended because the list may not
    // contain it.
    std::vector<gid_t> groups(static_cast<size_t>(std::max(0, ::getgroups(0, nullptr))));
    const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(static_cast<size_t>(std::max(0, n)));
    groups.push_back(::getegid());
    return groups;
}

}  // namespace zarvo
