#include "platform/fileops.h"

#include <fcntl.h>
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
