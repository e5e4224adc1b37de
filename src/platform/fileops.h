// File-system operations with the semantics the installation's programs rely
// on. The other programs coordinate through renames that must fail when the
// target exists (KORVALIS.NEU, STAMM.NEU), which plain POSIX rename() does
// not do; RenameNoReplace gives that guarantee.
#pragma once

#include <QString>

#include "platform/datetime.h"

namespace zarvo {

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
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// lstat of the name itself; false when it does not exist. *regular tells a
// regular file from a directory, FIFO, symbolic link or device.
bool FileIdentityOf(const QString& path, FileIdentity& id, bool* regular = nullptr);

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

// Replaces the file at `path` with `bytes`, but only while it is still the
// file that was read (identity and content `was`). The new file is swapped
// in (RENAME_EXCHANGE) and the file swapped out compared with what was read;
// when it is another one (a peer renamed a new file into the place, which
// no lock of ours can stop), it is swapped back. Never creates `path`.
enum class ReplaceResult { Replaced, Changed, Failed };
ReplaceResult ReplaceIfUnchanged(const QString& path, const FileIdentity& id, const QByteArray& was,
                                 const QByteArray& bytes, int* error = nullptr);

// Modification time of a file or directory as a local date-time, or -1 when
// it does not exist. *error receives the errno of other failures (then -1).
TDateTime FileModTime(const QString& path, int* error = nullptr);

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
