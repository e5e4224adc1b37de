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
