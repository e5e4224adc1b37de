// A rotation of the settings that nobody finishes. A program rotating in
// KORVALIS.NEU holds KORVALIS.SNE for a moment; one that dies in between
// leaves it behind, and every later rotation (and every correction, which
// takes the same name) is refused for good. Only a KORVALIS.SNE that stays
// the very same file for a long while is taken for dead: a live rotation
// replaces or removes it within a moment.
#pragma once

#include <QString>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/fileops.h"

namespace zarvo {

// How long the same KORVALIS.SNE must stand before its rotation counts as
// dead, on the program's tick. Far longer than any rotation takes, even on
// a slow share.
inline constexpr int64_t kDeadRotationMs = 5 * 60 * 1000;

struct TSneSighting {
    FileIdentity id;
    int64_t tick = 0;  // when this file was first seen there
};

enum class TDeadRotationStep {
    Forget,    // no KORVALIS.SNE
    Remember,  // a KORVALIS.SNE not seen before (or changed): the bound starts now
    Wait,      // the same one, not yet long enough
    ToNeu,     // dead, nothing waiting: it becomes the KORVALIS.NEU it was
    PutAside,  // dead, and a KORVALIS.NEU (or no regular file): kept under another name
};

// `now`: the KORVALIS.SNE there now (none when missing); `regular`: it is a
// regular file; `seen`: what was seen before.
TDeadRotationStep DecideDeadRotation(const std::optional<TSneSighting>& seen,
                                     const std::optional<FileIdentity>& now, bool regular,
                                     int64_t tick, bool neuWaiting);

// Looks at a settings folder again and again; takes a dead rotation's
// KORVALIS.SNE out of the way once the bound is over, and says so in the
// error log with both names.
class TDeadRotationWatch {
  public:
    // True when it moved a KORVALIS.SNE (a rotation can go on now).
    bool Check(const QString& settingsDir);

  private:
    QString dir_;
    std::optional<TSneSighting> seen_;
};

// The process's own watch, for the server's regular look at its settings.
bool ClearDeadRotation(const QString& settingsDir);

}  // namespace zarvo
