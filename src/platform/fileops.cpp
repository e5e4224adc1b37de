#include "platform/fileops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace zarvo {

bool RenameNoReplace(const QString& from, const QString& to, int* error) {
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    int rc = static_cast<int>(
        syscall(SYS_renameat2, AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE));
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without renameat2 flags (some network mounts): a hard
        // link fails atomically when the target exists, then drop the old
        // name. Directories cannot be linked; for them check, then rename.
        struct stat st {};
        if (::lstat(f.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (::lstat(t.constData(), &st) == 0) {
                errno = EEXIST;
                rc = -1;
            } else {
                rc = ::rename(f.constData(), t.constData());
            }
        } else {
            rc = ::link(f.constData(), t.constData());
            if (rc == 0) ::unlink(f.constData());
        }
    }
    if (error) *error = rc == 0 ? 0 : errno;
    return rc == 0;
}

bool ExchangeNames(const QString& a, const QString& b, int* error) {
    const QByteArray x = QFile::encodeName(a);
    const QByteArray y = QFile::encodeName(b);
    const int rc = static_cast<int>(
        syscall(SYS_renameat2, AT_FDCWD, x.constData(), AT_FDCWD, y.constData(), RENAME_EXCHANGE));
    if (error) *error = rc == 0 ? 0 : errno;
    return rc == 0;
}

bool FileIdentityOf(const QString& path, FileIdentity& id, bool* regular) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    if (regular) *regular = S_ISREG(st.st_mode);
    return true;
}

namespace {

QByteArray ReadAllFd(int fd) {
    QByteArray out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, n);
    }
    return out;
}

// Is the file now at `path` the one that was read?
bool StillTheSame(const QString& path, const FileIdentity& id, const QByteArray& was) {
    FileIdentity now;
    bool regular = false;
    if (!FileIdentityOf(path, now, &regular) || !regular || !(now == id)) return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const QByteArray bytes = ReadAllFd(fd);
    ::close(fd);
    return bytes == was;
}

}  // namespace

ReplaceResult ReplaceIfUnchanged(const QString& path, const FileIdentity& id, const QByteArray& was,
                                 const QByteArray& bytes, int* error) {
    auto fail = [error](int e) {
        if (error) *error = e;
        return ReplaceResult::Failed;
    };
    if (error) *error = 0;
    QByteArray templ = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(templ.data());
    if (fd < 0) return fail(errno);
    const QString temp = QFile::decodeName(templ);
    ::fchmod(fd, 0644);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(templ.constData());
            return fail(e);
        }
        done += n;
    }
    struct stat own {};
    ::fstat(fd, &own);
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) {
        const int e = errno;
        ::unlink(templ.constData());
        return fail(e);
    }
    int err = 0;
    if (!ExchangeNames(temp, path, &err)) {
        if (err == EINVAL || err == ENOSYS) {
            // A file system without the exchange: check, then rename over,
            // which leaves a far smaller window than writing in place.
            if (StillTheSame(path, id, was) &&
                ::rename(templ.constData(), QFile::encodeName(path).constData()) == 0)
                return ReplaceResult::Replaced;
            err = ENOENT;
        }
        ::unlink(templ.constData());
        // A missing or other file is a peer's rotation in progress: read again.
        if (err == ENOENT) return ReplaceResult::Changed;
        return fail(err);
    }
    if (StillTheSame(temp, id, was)) {
        ::unlink(templ.constData());
        return ReplaceResult::Replaced;
    }
    // A peer's file was swapped out: it goes back, ours is dropped.
    if (ExchangeNames(temp, path, &err)) {
        FileIdentity back;
        if (FileIdentityOf(temp, back) && back.device == own.st_dev && back.inode == own.st_ino)
            ::unlink(templ.constData());
        // Otherwise the name holds yet another peer's file: it stays.
    } else if (err == ENOENT) {
        RenameNoReplace(temp, path);
    }
    return ReplaceResult::Changed;
}

TFileLock::TFileLock(const QString& path, bool exclusive) {
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno == EINTR) continue;
        ::close(fd_);
        fd_ = -1;
        return;
    }
}

TFileLock::~TFileLock() {
    if (fd_ >= 0) ::close(fd_);
}

TDateTime FileModTime(const QString& path, int* error) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        const int e = errno;
        if (error) *error = (e == ENOENT || e == ENOTDIR) ? 0 : e;
        return -1;
    }
    if (error) *error = 0;
    const qint64 ms = static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return FromQDateTime(QDateTime::fromMSecsSinceEpoch(ms));
}

bool PathExists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool ForceDirectories(const QString& path) {
    return !path.isEmpty() && QDir().mkpath(path);
}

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
            ok = QFile::remove(e.absoluteFilePath()) && ok;
    }
    return QDir().rmdir(d.absolutePath()) && ok;
}

QString WithSlash(const QString& path) {
    if (path.isEmpty() || path.endsWith('/')) return path;
    return path + '/';
}

bool WriteFileAtomic(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

}  // namespace zarvo
