// The one layer through which the installation's files are opened, read,
// written, locked, renamed and replaced. The other programs coordinate
// through renames that must fail when the target exists (KORVALIS.NEU,
// STAMM.NEU), which plain POSIX rename() does not do; RenameNoReplace gives
// that guarantee. Every system call goes through IFileSystem, so that a test
// can fail any one of them or let a peer act between two of them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <QByteArray>
#include <QString>

#include "platform/datetime.h"

namespace zarvo {

// The system calls under the layer. All return -1 (or a negative count)
// with errno set on failure, as the calls they stand for.
class IFileSystem {
  public:
    enum class Op { Open, Read, Write, Sync, Rename, Exchange, Lock, Stat, Unlink, Close };
    static constexpr int kOps = 10;
    virtual ~IFileSystem() = default;
    virtual int Open(const QByteArray& path, int flags, mode_t mode) = 0;
    // At a position (pread/pwrite), or at the descriptor's own position when
    // `at` is negative.
    virtual ssize_t Read(int fd, void* buf, size_t n, off_t at) = 0;
    virtual ssize_t Write(int fd, const void* buf, size_t n, off_t at) = 0;
    // fsync, or fdatasync with `dataOnly` (the data and the length, not the
    // times).
    virtual int Sync(int fd, bool dataOnly) = 0;
    // renameat2 with its flags (0, RENAME_NOREPLACE or RENAME_EXCHANGE);
    // counted as an exchange with RENAME_EXCHANGE.
    virtual int Rename(const QByteArray& from, const QByteArray& to, unsigned flags) = 0;
    virtual int Lock(int fd, int operation) = 0;  // flock
    // lstat when `follow` is false; fstat with an empty path and fd >= 0.
    virtual int Stat(const QByteArray& path, int fd, struct stat* st, bool follow) = 0;
    virtual int Unlink(const QByteArray& path, bool directory) = 0;
    // fchmod/fchown of a new file, counted as writes.
    virtual int SetOwnerAndMode(int fd, uid_t uid, gid_t gid, mode_t mode) = 0;
    // ftruncate, counted as a write.
    virtual int Truncate(int fd, off_t length) = 0;
    virtual int Close(int fd) = 0;
};

// The file system in use: the real one unless a test installed another.
IFileSystem& FileSystem();
// nullptr restores the real one. Tests only; not while files are in use.
void SetFileSystem(IFileSystem* fs);
IFileSystem& RealFileSystem();

// The installation's files, each with the most this program ever reads of
// it: a file above that is refused by name instead of filling the memory.
enum class FileKind {
    Settings,    // KORVALIS.INI and its rotation files
    Registry,    // the registry's hive files
    MiniMaster,  // MINI01.DAT
    MiniIndex,   // MINI01.X0
    NetLock,     // VKVLUSRS.NET
    Changes,     // CHANGES.DAT
    Access,      // access models and plans
    Text,        // logs, TERMINIT.LOG and other text this program writes
};
qint64 SizeLimit(FileKind kind);

// What stands at a path, in the words of the messages ("ein Verzeichnis").
QString KindOfNode(mode_t mode);

// Opens a regular file of the installation. Never blocks on a FIFO or a
// device (such a node is refused as "ist keine Datei (…)"). Returns the
// descriptor, or -1: with *missing set when nothing is there, otherwise
// with `why` holding the message that names the file.
int OpenRegular(const QString& path, int flags, QString& why, bool* missing = nullptr,
                mode_t mode = 0666);

// The whole content of a regular file of the kind. Throws TError naming the
// file when it exists but is no regular file, exceeds the kind's limit or
// cannot be read; `exists` tells a missing file apart (then empty).
QByteArray ReadWholeFile(const QString& path, FileKind kind, bool* exists = nullptr);

// The same from an open descriptor, from its start.
QByteArray ReadOpenFile(int fd, const QString& path, FileKind kind);

// Appends at the file's true end (O_APPEND), whatever other programs
// append meanwhile. A short write is continued until all is written; false
// with *error when a write fails (what was written before stays).
bool AppendBytes(int fd, const QByteArray& bytes, int* error = nullptr);

// Closes through the layer.
void CloseFile(int fd);

// The exclusive advisory lock (flock) by which this program's processes
// take turns on a file they append to. Waits up to `waitMs` on the
// program's clock for another holder; Unsupported where the file system
// cannot lock at all.
enum class LockResult { Held, Busy, Unsupported };
LockResult LockExclusiveWithin(int fd, int waitMs);

// Flushes a file's directory entry: its folder is synced. A file system
// that cannot sync a folder counts as done.
bool SyncDirectoryOf(const QString& path);

// Renames a file or directory; fails (errno EEXIST) when the target exists.
bool RenameNoReplace(const QString& from, const QString& to, int* error = nullptr);

// Swaps two existing names in one step (renameat2 RENAME_EXCHANGE). False
// with *error set when either is missing or the file system cannot do it
// (EINVAL).
bool ExchangeNames(const QString& a, const QString& b, int* error = nullptr);

// What a file was when it was read: a file replaced or rewritten since then
// differs in one of these.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 mtimeNs = 0;
    qint64 ctimeNs = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// lstat of the name itself (stat with `follow`); false when it does not
// exist. *regular tells a regular file from a directory, FIFO, symbolic
// link or device. The times make a rewrite in place with the same size show.
bool FileIdentityOf(const QString& path, FileIdentity& id, bool* regular = nullptr,
                    bool follow = false);

// An advisory lock (flock) on a lock file, held while the object lives. It
// orders this program's own processes only; the installation's other
// programs take no lock. Locked() is false when the file cannot be opened.
class TFileLock {
  public:
    explicit TFileLock(const QString& path, bool exclusive = true);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;
    bool Locked() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

enum class ReplaceResult {
    Replaced,
    Changed,  // the file is not the one that was read (or is gone): read again
    Failed,   // *error holds the system error
    Refused,  // not replaceable as it is (several names); *why says so
};

// Replaces a file with new bytes: written beside the file it names (a
// symbolic link is followed, and stays a link), with the old file's mode,
// owner and group, flushed, then renamed over it. A file with several
// names (hard links) is refused: replacing would part it from its other
// names, and writing in place would show the other programs half a file.
// A missing file is created (mode 0644). `sync`: flushed to the device.
ReplaceResult ReplaceFile(const QString& path, const QByteArray& bytes, bool sync = true,
                          int* error = nullptr, QString* why = nullptr);

// Replaces the file at `path` with `bytes`, but only while it is still the
// file that was read (identity and content `was`), as ReplaceFile does.
// The installation's programs rotate a new file in only after moving their
// drop (NEU) to `token` (SNE) with a rename that fails when it exists; the
// new file is therefore first renamed to `token`, which holds every peer's
// rotation off, then compared with what was read, and renamed over the
// file only when that is unchanged. Never creates `path`; a peer's file is
// never put aside.
ReplaceResult ReplaceIfUnchanged(const QString& path, const QString& token, const FileIdentity& id,
                                 const QByteArray& was, const QByteArray& bytes,
                                 int* error = nullptr, QString* why = nullptr);

// Modification time of a file or directory as a local date-time, or -1 when
// it does not exist. *error receives the errno of other failures (then -1).
TDateTime FileModTime(const QString& path, int* error = nullptr);

// The modification time of an identity, as FileModTime gives it.
TDateTime ModTimeOf(const FileIdentity& id);

bool PathExists(const QString& path);
bool ForceDirectories(const QString& path);

// Deletes a directory with everything below it; true only when every
// deletion and the final removal succeeded. An empty path does nothing.
bool DeleteTree(const QString& dir);

// Adds a trailing "/" to a non-empty path.
QString WithSlash(const QString& path);

// Writes the bytes to a new file beside the target and renames it over the
// target, so a reader never sees half a file. Flushed to the device.
bool WriteFileAtomic(const QString& path, const QByteArray& bytes);

}  // namespace zarvo
