/*
 * Routes every file operation through an IFileSystem, which is the POSIX-backed RealFs unless
 * SetFileSystem has installed another through the atomic pointer. OpenRegular opens without
 * blocking and rejects anything but a regular file, composing a German reason; ReadWholeFile and
 * ReadOpenFile then read the file under a size limit that depends on its FileKind. Files are
 * replaced by writing a temporary file beside the target and renaming it over the target.
 * ReplaceIfUnchanged additionally claims a token name first and checks that the file still
 * matches, in identity and bytes, what the caller read. Failures come back either as errno values
 * through out-parameters or as TError exceptions.
 */
#include "platform/fileops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/error.h"

#ifndef RENAME_NOREPLACE
// Flag values for renameat2 are supplied here when the system headers lack them; they are passed
// unchanged to the system call.
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace zarvo {

namespace {

// Runs a system call again for as long as a signal interrupts it.
template <class Call>
auto Retried(Call call) {
    // r takes the call's own return type, int or ssize_t. Only a negative result with EINTR
    // repeats the call; any other error returns at once with errno intact.
    decltype(call()) r;
    do {
        r = call();
    } while (r < 0 && errno == EINTR);
    return r;
}

class RealFs final : public IFileSystem {
  public:
    // O_CLOEXEC is added to every open so that descriptors do not leak into programs started with
    // exec.
    int Open(const QByteArray& path, int flags, mode_t mode) override {
        return Retried([&] { return ::open(path.constData(), flags | O_CLOEXEC, mode); });
    }
    // A negative offset reads at, and advances, the descriptor's position. Any other offset uses
    // pread, which leaves the position unchanged.
    ssize_t Read(int fd, void* buf, size_t n, off_t at) override {
        return Retried([&] { return at < 0 ? ::read(fd, buf, n) : ::pread(fd, buf, n, at); });
    }
    ssize_t Write(int fd, const void* buf, size_t n, off_t at) override {
        return Retried([&] { return at < 0 ? ::write(fd, buf, n) : ::pwrite(fd, buf, n, at); });
    }
    int Sync(int fd, bool dataOnly) override { return dataOnly ? ::fdatasync(fd) : ::fsync(fd); }
    // With no flags, plain rename is used, which replaces an existing target. Any flag goes to
    // renameat2, which fails with EINVAL or ENOSYS where the flags are unsupported;
    // RenameNoReplace relies on that.
    int Rename(const QByteArray& from, const QByteArray& to, unsigned flags) override {
        if (flags == 0) return ::rename(from.constData(), to.constData());
        return static_cast<int>(
            syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), flags));
    }
    int Lock(int fd, int operation) override {
        return Retried([&] { return ::flock(fd, operation); });
    }
    int Stat(const QByteArray& path, int fd, struct stat* st, bool follow) override {
        // An empty path with a valid descriptor stats the open file. Otherwise follow chooses
        // between stat and lstat, and lstat reports a symbolic link itself.
        if (path.isEmpty() && fd >= 0) return ::fstat(fd, st);
        return follow ? ::stat(path.constData(), st) : ::lstat(path.constData(), st);
    }
    int Unlink(const QByteArray& path, bool directory) override {
        return directory ? ::rmdir(path.constData()) : ::unlink(path.constData());
    }
    int SetOwnerAndMode(int fd, uid_t uid, gid_t gid, mode_t mode) override {
        // fchown is attempted only when an id differs from -1, which means unchanged. The mode is
        // always applied.
        if ((uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) &&
            ::fchown(fd, uid, gid) != 0)
            return -1;
        return ::fchmod(fd, mode);
    }
    int Truncate(int fd, off_t length) override {
        return Retried([&] { return ::ftruncate(fd, length); });
    }
    int Close(int fd) override { return ::close(fd); }
};

// Read by every thread that touches a file (the log writer's among them).
std::atomic<IFileSystem*> g_fs{nullptr};

// Converts to the local 8-bit file-name encoding that the system calls expect.
QByteArray Enc(const QString& path) {
    return QFile::encodeName(path);
}

QString SysText(int e) {
    return QString::fromLocal8Bit(strerror(e));
}

qint64 Ns(const struct timespec& t) {
    return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// These five values are compared by StillTheSame; a rewrite or a replacement changes at least the
// inode, size, mtime or ctime.
void FillIdentity(const struct stat& st, FileIdentity& id) {
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.mtimeNs = Ns(st.st_mtim);
    id.ctimeNs = Ns(st.st_ctim);
}

}  // namespace

IFileSystem& RealFileSystem() {
    static RealFs fs;
    return fs;
}

// Loaded on each call, so a SetFileSystem call affects every later operation. The pointer is
// stored raw and never deleted, so the installed object must outlive its use; passing nullptr
// restores RealFs.
IFileSystem& FileSystem() {
    IFileSystem* fs = g_fs.load();
    return fs ? *fs : RealFileSystem();
}

void SetFileSystem(IFileSystem* fs) {
    g_fs = fs;
}

// The bound ReadOpenFile enforces. MiniMaster allows 10001*632 = 6,320,632 bytes and MiniIndex
// allows 4 + 4*32768 = 131,076 bytes; any other value of the enum gets 16 MB.
qint64 SizeLimit(FileKind kind) {
    constexpr qint64 MB = 1024 * 1024;
    switch (kind) {
        case FileKind::Settings:
            return 16 * MB;
        case FileKind::Registry:
            return 16 * MB;
        case FileKind::MiniMaster:
            // The slots the mini master can use, and its header.
            return qint64(10001) * 632;
        case FileKind::MiniIndex:
            return 4 + 4 * qint64(32768);
        case FileKind::NetLock:
            return 16 * MB;
        case FileKind::Changes:
            return 1 * MB;
        case FileKind::Access:
            return 256 * MB;
        case FileKind::Text:
            return 64 * MB;
    }
    return 16 * MB;
}

QString KindOfNode(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("ein Verzeichnis");
    if (S_ISFIFO(mode)) return QStringLiteral("eine FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("ein Gerät");
    if (S_ISSOCK(mode)) return QStringLiteral("ein Socket");
    if (S_ISLNK(mode)) return QString::fromUtf8("eine symbolische Verknüpfung");
    return QStringLiteral("keine gewöhnliche Datei");
}

// Returns the descriptor, or -1 with errno set and why filled. When missing is given, a
// nonexistent path only sets *missing and leaves why empty; without it, the path gets an ordinary
// message.
int OpenRegular(const QString& path, int flags, QString& why, bool* missing, mode_t mode) {
    IFileSystem& fs = FileSystem();
    if (missing) *missing = false;
    why.clear();
    // Non-blocking: a FIFO or device in the file's place must not hang us.
    const int fd = fs.Open(Enc(path), flags | O_NONBLOCK, mode);
    if (fd < 0) {
        const int e = errno;
        if ((e == ENOENT || e == ENOTDIR) && missing) {
            *missing = true;
        } else if (e == EISDIR) {
            why = path + QString::fromUtf8(" ist keine Datei (ein Verzeichnis)");
        } else if (struct stat st{}; (e == ENXIO || e == ENODEV) &&
                                     fs.Stat(Enc(path), -1, &st, true) == 0 &&
                                     !S_ISREG(st.st_mode)) {
            // A FIFO without a reader (opened to write) or a device without
            // its driver: say what stands there, not the system's riddle.
            why = path + QString::fromUtf8(" ist keine Datei (") + KindOfNode(st.st_mode) + ')';
        } else {
            why = QStringLiteral("%1: %2").arg(path, SysText(e));
        }
        // errno is restored because building the message and the Stat call may overwrite it.
        errno = e;
        return -1;
    }
    struct stat st {};
    // fstat on the open descriptor checks the very file that was opened, not whatever the name may
    // point to afterwards.
    if (fs.Stat({}, fd, &st, true) != 0) {
        const int e = errno;
        why = QStringLiteral("%1: %2").arg(path, SysText(e));
        fs.Close(fd);
        errno = e;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = path + QString::fromUtf8(" ist keine Datei (") + KindOfNode(st.st_mode) + ')';
        fs.Close(fd);
        errno = EINVAL;
        return -1;
    }
    // Once the file is known to be regular, the non-blocking flag opened for the check is cleared
    // again.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// The size is checked from fstat and again while reading, because the file can grow in between.
// Reads go by offset from 0, whatever the descriptor's position. Errors throw TError, and the
// descriptor is left open for the caller.
QByteArray ReadOpenFile(int fd, const QString& path, FileKind kind) {
    IFileSystem& fs = FileSystem();
    struct stat st {};
    const qint64 limit = SizeLimit(kind);
    if (fs.Stat({}, fd, &st, true) != 0)
        throw TError(QStringLiteral("%1: %2").arg(path, SysText(errno)));
    if (st.st_size > limit)
        throw TError(QString::fromUtf8("%1 ist zu groß (%2 Bytes, höchstens %3)")
                         .arg(path)
                         .arg(qint64(st.st_size))
                         .arg(limit));
    QByteArray out;
    out.reserve(static_cast<qsizetype>(st.st_size));
    char buf[65536];
    for (qint64 at = 0;;) {
        const ssize_t n = fs.Read(fd, buf, sizeof buf, static_cast<off_t>(at));
        if (n < 0) throw TError(QStringLiteral("%1: %2").arg(path, SysText(errno)));
        if (n == 0) break;
        // For a MiniIndex file that has grown to 131,077 bytes, the chunk that crosses 131,076
        // throws.
        if (out.size() + n > limit)
            throw TError(
                QString::fromUtf8("%1 ist zu groß (mehr als %2 Bytes)").arg(path).arg(limit));
        out.append(buf, n);
        at += n;
    }
    return out;
}

// A missing file returns an empty array with *exists false and no exception. An existing empty
// file also returns an empty array, but with *exists true. The descriptor is closed on both the
// normal and the throwing path.
QByteArray ReadWholeFile(const QString& path, FileKind kind, bool* exists) {
    if (exists) *exists = false;
    QString why;
    bool missing = false;
    const int fd = OpenRegular(path, O_RDONLY, why, &missing);
    if (fd < 0) {
        if (missing) return {};
        throw TError(why);
    }
    try {
        QByteArray out = ReadOpenFile(fd, path, kind);
        CloseFile(fd);
        if (exists) *exists = true;
        return out;
    } catch (...) {
        CloseFile(fd);
        throw;
    }
}

// Sets O_APPEND on the open file description if it is missing, so the flag also applies to any
// other descriptor sharing it. Returns false possibly after part of the bytes are already written.
bool AppendBytes(int fd, const QByteArray& bytes, int* error) {
    IFileSystem& fs = FileSystem();
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || !(fl & O_APPEND)) {
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_APPEND) != 0) {
            if (error) *error = errno;
            return false;
        }
    }
    // With O_APPEND the position and each write are one step, so a peer's
    // append can never be overwritten. A short write (a signal, a full
    // disk) is continued: a line or record left half written would join
    // the next one.
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = fs.Write(fd, p, static_cast<size_t>(left), -1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that reports zero bytes is treated as a full disk.
            if (error) *error = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        left -= n;
    }
    if (error) *error = 0;
    return true;
}

void CloseFile(int fd) {
    if (fd >= 0) FileSystem().Close(fd);
}

// Polls with a non-blocking flock every 2 ms until the deadline on the Clock tick. At least one
// attempt is always made, so a waitMs of 0 tries exactly once. Any error other than EWOULDBLOCK
// returns Unsupported at once.
LockResult LockExclusiveWithin(int fd, int waitMs) {
    IFileSystem& fs = FileSystem();
    IClock& clock = Clock();
    const int64_t deadline = clock.TickMs() + waitMs;
    for (;;) {
        if (fs.Lock(fd, LOCK_EX | LOCK_NB) == 0) return LockResult::Held;
        if (errno != EWOULDBLOCK) return LockResult::Unsupported;  // ENOLCK, EOPNOTSUPP, ...
        if (clock.TickMs() >= deadline) return LockResult::Busy;
        // Another writer's append takes a write and a sync.
        clock.SleepMs(2);
    }
}

// fsyncs the parent directory so that a create or rename in it reaches the disk. EINVAL or
// ENOTSUP, from file systems that cannot sync a directory, count as success; errno is looked at
// only when Sync fails.
bool SyncDirectoryOf(const QString& path) {
    IFileSystem& fs = FileSystem();
    const int dfd = fs.Open(Enc(QFileInfo(path).absolutePath()), O_RDONLY | O_DIRECTORY, 0);
    if (dfd < 0) return false;
    const bool ok = fs.Sync(dfd, false) == 0 || errno == EINVAL || errno == ENOTSUP;
    fs.Close(dfd);
    return ok;
}

// Renames and fails with EEXIST when to already exists; *error receives 0 or the errno.
bool RenameNoReplace(const QString& from, const QString& to, int* error) {
    IFileSystem& fs = FileSystem();
    const QByteArray f = Enc(from);
    const QByteArray t = Enc(to);
    int rc = fs.Rename(f, t, RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without renameat2 flags (some network mounts): a hard
        // link fails atomically when the target exists, then drop the old
        // name. Directories cannot be linked; for them check, then rename.
        struct stat st {};
        if (fs.Stat(f, -1, &st, false) == 0 && S_ISDIR(st.st_mode)) {
            if (fs.Stat(t, -1, &st, false) == 0) {
                errno = EEXIST;
                rc = -1;
            } else {
                rc = fs.Rename(f, t, 0);
            }
        } else {
            // link fails with EEXIST when the target exists; only after it succeeds is the old
            // name removed.
            rc = ::link(f.constData(), t.constData());
            if (rc == 0) fs.Unlink(f, false);
        }
    }
    if (error) *error = rc == 0 ? 0 : errno;
    return rc == 0;
}

// Swaps two existing names in one step. There is no fallback, so this fails where renameat2 flags
// are unsupported.
bool ExchangeNames(const QString& a, const QString& b, int* error) {
    const int rc = FileSystem().Rename(Enc(a), Enc(b), RENAME_EXCHANGE);
    if (error) *error = rc == 0 ? 0 : errno;
    return rc == 0;
}

// Returns false, leaving id untouched, when stat fails; follow decides whether a link or its
// target is described.
bool FileIdentityOf(const QString& path, FileIdentity& id, bool* regular, bool follow) {
    struct stat st {};
    if (FileSystem().Stat(Enc(path), -1, &st, follow) != 0) return false;
    FillIdentity(st, id);
    if (regular) *regular = S_ISREG(st.st_mode);
    return true;
}

namespace {

// Is the file now at `path` the one that was read?
bool StillTheSame(const QString& path, const FileIdentity& id, const QByteArray& was) {
    FileIdentity now;
    bool regular = false;
    // The metadata is compared first, then the whole content, read under the Settings limit; any
    // read error counts as a change.
    if (!FileIdentityOf(path, now, &regular, true) || !regular || !(now == id)) return false;
    try {
        return ReadWholeFile(path, FileKind::Settings) == was;
    } catch (const TError&) {
        return false;
    }
}

// The file a name stands for: a symbolic link's target, followed as far as
// it goes (a relative target is taken from the link's folder).
QString Resolved(const QString& path) {
    QString p = path;
    // Follows at most 40 links. A dangling link resolves to its missing target, because the next
    // lstat fails there and returns that name, so ReplaceFile would create the file at the
    // target's place.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (FileSystem().Stat(Enc(p), -1, &st, false) != 0 || !S_ISLNK(st.st_mode)) return p;
        const QString target = QFile::symLinkTarget(p);
        if (target.isEmpty()) return p;
        p = target;
    }
    return p;
}

// Writes the bytes to a new file beside `target` with the mode and owner of
// `like` (or 0644 and our own when there is none). Returns its name, or an
// empty name with *err set.
QString WriteBeside(const QString& target, const QByteArray& bytes, const struct stat* like,
                    bool sync, int& err) {
    IFileSystem& fs = FileSystem();
    QByteArray name;
    int fd = -1;
    // Each name gets a 6-character random suffix from 62 characters, for example
    // "settings.ini.aB3xYz". O_EXCL makes a taken name retry, up to 100 tries, while any other
    // error gives up at once. Mode 0600 keeps the content private until the final mode is set.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        static const char kChars[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        name = Enc(target) + '.';
        for (int i = 0; i < 6; ++i)
            name += kChars[QRandomGenerator::global()->bounded(int(sizeof kChars - 1))];
        fd = fs.Open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno != EEXIST) {
            err = errno;
            return {};
        }
    }
    if (fd < 0) {
        err = EEXIST;
        return {};
    }
    // Closes and removes the temporary file and yields the empty name that signals failure.
    auto fail = [&](int e) {
        err = e;
        fs.Close(fd);
        fs.Unlink(name, false);
        return QString();
    };
    // Ids equal to our effective ones become -1, so fchown is skipped for files we already own.
    // Only the permission, set-id and sticky bits of the old mode (07777) are copied.
    const uid_t uid = like ? like->st_uid : static_cast<uid_t>(-1);
    const gid_t gid = like ? like->st_gid : static_cast<gid_t>(-1);
    const mode_t mode = like ? (like->st_mode & 07777) : 0644;
    if (fs.SetOwnerAndMode(fd, uid == ::geteuid() ? static_cast<uid_t>(-1) : uid,
                           gid == ::getegid() ? static_cast<gid_t>(-1) : gid, mode) != 0)
        return fail(errno);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            fs.Write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), -1);
        if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
        done += n;
    }
    // The sync happens before the rename, so the new bytes are on disk before the name points at
    // them; the directory itself is not synced here.
    if (sync && fs.Sync(fd, false) != 0) return fail(errno);
    if (fs.Close(fd) != 0) {
        err = errno;
        fs.Unlink(name, false);
        return {};
    }
    return QFile::decodeName(name);
}

}  // namespace

ReplaceResult ReplaceFile(const QString& path, const QByteArray& bytes, bool sync, int* error,
                          QString* why) {
    IFileSystem& fs = FileSystem();
    if (error) *error = 0;
    // The link is resolved so that a symbolic link stays in place and its target is replaced.
    const QString target = Resolved(path);
    struct stat st {};
    const bool exists = fs.Stat(Enc(target), -1, &st, false) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        if (why)
            *why = path + QString::fromUtf8(" ist keine Datei (") + KindOfNode(st.st_mode) + ')';
        return ReplaceResult::Refused;
    }
    // Renaming over a file with several hard links would leave the other names on the old content,
    // so such a file is refused.
    if (exists && st.st_nlink > 1) {
        if (why)
            *why = path + QString::fromUtf8(
                              " hat mehrere Namen (harte Verknüpfung) und wird "
                              "nicht ersetzt");
        return ReplaceResult::Refused;
    }
    int err = 0;
    const QString temp = WriteBeside(target, bytes, exists ? &st : nullptr, sync, err);
    if (temp.isEmpty()) {
        if (error) *error = err;
        return ReplaceResult::Failed;
    }
    // rename swaps in the new file in one step, so readers see either the old or the new content;
    // on failure the temporary file is removed.
    if (fs.Rename(Enc(temp), Enc(target), 0) != 0) {
        if (error) *error = errno;
        fs.Unlink(Enc(temp), false);
        return ReplaceResult::Failed;
    }
    return ReplaceResult::Replaced;
}

ReplaceResult ReplaceIfUnchanged(const QString& path, const QString& token, const FileIdentity& id,
                                 const QByteArray& was, const QByteArray& bytes, int* error,
                                 QString* why) {
    IFileSystem& fs = FileSystem();
    if (error) *error = 0;
    const QString target = Resolved(path);
    struct stat st {};
    // A file that is gone or no longer regular means the caller's view is stale.
    if (fs.Stat(Enc(target), -1, &st, false) != 0) return ReplaceResult::Changed;
    if (!S_ISREG(st.st_mode)) return ReplaceResult::Changed;
    if (st.st_nlink > 1) {
        if (why)
            *why = path + QString::fromUtf8(
                              " hat mehrere Namen (harte Verknüpfung) und wird "
                              "nicht ersetzt");
        return ReplaceResult::Refused;
    }
    int err = 0;
    const QString temp = WriteBeside(target, bytes, &st, true, err);
    if (temp.isEmpty()) {
        if (error) *error = err;
        return ReplaceResult::Failed;
    }
    // The token: while it exists, no program of the installation rotates.
    // Where the link's target lies elsewhere, an empty token holds them off
    // the same way.
    const bool beside = QFileInfo(temp).absolutePath() == QFileInfo(token).absolutePath();
    int tokenFd = -1;
    bool held = false;
    if (beside) {
        held = RenameNoReplace(temp, token, &err);
    } else {
        tokenFd = fs.Open(Enc(token), O_WRONLY | O_CREAT | O_EXCL, 0644);
        held = tokenFd >= 0;
        if (!held) err = errno;
    }
    if (!held) {
        fs.Unlink(Enc(temp), false);
        if (err == EEXIST) return ReplaceResult::Changed;  // a rotation is under way
        if (error) *error = err;
        return ReplaceResult::Failed;
    }
    // The name that now holds the new bytes.
    const QString mine = beside ? token : temp;
    auto release = [&] {
        if (tokenFd >= 0) {
            fs.Close(tokenFd);
            fs.Unlink(Enc(token), false);
        }
    };
    // The comparison runs only after the token is held, so no rotation can come between the check
    // and the rename.
    if (!StillTheSame(path, id, was)) {
        fs.Unlink(Enc(mine), false);
        release();
        return ReplaceResult::Changed;
    }
    // In the beside case the token name has just become the target, so release only has to remove
    // an empty token.
    if (fs.Rename(Enc(mine), Enc(target), 0) != 0) {
        const int e = errno;
        fs.Unlink(Enc(mine), false);
        release();
        if (error) *error = e;
        return ReplaceResult::Failed;
    }
    // Removes the empty token, if one was created, once the new content is in place.
    release();
    return ReplaceResult::Replaced;
}

// Opens or creates the lock file with mode 0666, reduced by the umask, and waits without a timeout
// for a shared or exclusive flock. fd_ stays -1 on any failure; closing the descriptor in the
// destructor drops the lock.
TFileLock::TFileLock(const QString& path, bool exclusive) {
    IFileSystem& fs = FileSystem();
    fd_ = fs.Open(Enc(path), O_RDWR | O_CREAT, 0666);
    if (fd_ < 0) return;
    if (fs.Lock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        fs.Close(fd_);
        fd_ = -1;
    }
}

TFileLock::~TFileLock() {
    if (fd_ >= 0) FileSystem().Close(fd_);
}

// Returns -1 when stat fails. *error is 0 for a missing path and the errno otherwise, so callers
// can tell absence from failure. The time is converted with millisecond precision.
TDateTime FileModTime(const QString& path, int* error) {
    struct stat st {};
    if (FileSystem().Stat(Enc(path), -1, &st, true) != 0) {
        const int e = errno;
        if (error) *error = (e == ENOENT || e == ENOTDIR) ? 0 : e;
        return -1;
    }
    if (error) *error = 0;
    const qint64 ms = static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return FromQDateTime(QDateTime::fromMSecsSinceEpoch(ms));
}

TDateTime ModTimeOf(const FileIdentity& id) {
    // Nanoseconds are truncated to milliseconds before the conversion to local time.
    return FromQDateTime(QDateTime::fromMSecsSinceEpoch(id.mtimeNs / 1000000));
}

bool PathExists(const QString& path) {
    struct stat st {};
    // lstat is used, so a dangling symbolic link counts as existing.
    return FileSystem().Stat(Enc(path), -1, &st, false) == 0;
}

bool ForceDirectories(const QString& path) {
    // An empty path gives false; mkpath also creates missing parents and succeeds when the folder
    // already exists.
    return !path.isEmpty() && QDir().mkpath(path);
}

// An empty name gives true and a missing folder gives false. Deletion goes depth first, and links
// to folders are removed rather than followed. Putting the call before "&& ok" keeps every entry
// being tried after a failure.
bool DeleteTree(const QString& dir) {
    if (dir.isEmpty()) return true;
    QDir d(dir);
    if (!d.exists()) return false;
    bool ok = true;
    const auto entries =
        d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        if (e.isDir() && !e.isSymLink())
            ok = DeleteTree(e.absoluteFilePath()) && ok;
        else
            ok = FileSystem().Unlink(Enc(e.absoluteFilePath()), false) == 0 && ok;
    }
    return FileSystem().Unlink(Enc(d.absolutePath()), true) == 0 && ok;
}

// An empty path stays empty, so it never turns into the root.
QString WithSlash(const QString& path) {
    if (path.isEmpty() || path.endsWith('/')) return path;
    return path + '/';
}

bool WriteFileAtomic(const QString& path, const QByteArray& bytes) {
    // Syncs the file but not its folder; Refused and Failed both give false.
    return ReplaceFile(path, bytes, true) == ReplaceResult::Replaced;
}

}  // namespace zarvo
