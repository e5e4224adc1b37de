/*
 * Finds a KORVALIS.SNE left by a rotation that was never finished and moves it out of the way.
 * DecideDeadRotation is a pure decision over the earlier sighting, the file now present and the
 * tick. TDeadRotationWatch::Check gathers those facts for one settings folder and remembers when a
 * file identity was first seen. Once that same file has stood for kDeadRotationMs, Check renames
 * it to KORVALIS.NEU or to a time-stamped name beside it. Every rename goes through MoveIfSame,
 * which never overwrites and puts back a file it moved by mistake. ClearDeadRotation shares one
 * watch across the process under a mutex.
 */
#include "settings/deadrotation.h"

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/eventlog.h"

namespace zarvo {

TDeadRotationStep DecideDeadRotation(const std::optional<TSneSighting>& seen,
                                     const std::optional<FileIdentity>& now, bool regular,
                                     int64_t tick, bool neuWaiting) {
    // Order matters: no file forgets, an unknown or changed file restarts the bound, and only then
    // is the age tested.
    if (!now) return TDeadRotationStep::Forget;
    if (!seen || !(seen->id == *now)) return TDeadRotationStep::Remember;
    // Example: first seen at tick 1000; at 300999 the age is 299999, still Wait; at 301000 the
    // file counts as dead.
    if (tick - seen->tick < kDeadRotationMs) return TDeadRotationStep::Wait;
    // A waiting NEU is another program's newer drop: never replaced, and the
    // dead one is not lost either.
    if (neuWaiting || !regular) return TDeadRotationStep::PutAside;
    return TDeadRotationStep::ToNeu;
}

namespace {

QString SysText(int e) {
    return QString::fromLocal8Bit(strerror(e));
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    // Not the change time: the rename itself sets it.
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.mtimeNs == b.mtimeNs;
}

// Renames `from` to `to` (never over a file) only while it is the file
// watched. Another file that slipped in between the look and the rename is
// put back at once. ENOENT/EEXIST in *error when it is gone or `to` is taken.
bool MoveIfSame(const QString& from, const QString& to, const FileIdentity& id, int& error) {
    error = 0;
    FileIdentity before;
    // Checked before the rename, so a file that changed since it was sighted stays in place and is
    // reported as gone (ENOENT).
    if (!FileIdentityOf(from, before) || !(before == id)) {
        error = ENOENT;
        return false;
    }
    if (!RenameNoReplace(from, to, &error)) return false;
    FileIdentity moved;
    // SameFile rather than ==, since the rename itself sets the change time.
    if (FileIdentityOf(to, moved) && SameFile(moved, id)) return true;
    int e = 0;
    if (!RenameNoReplace(to, from, &e))
        LogEvent(to + QString::fromUtf8(" kann nicht zurück zu ") + from + " (" + SysText(e) + ')',
                 true);
    error = ENOENT;
    return false;
}

}  // namespace

bool TDeadRotationWatch::Check(const QString& settingsDir) {
    // A different folder drops the sighting, which belonged to the other folder's file.
    if (settingsDir != dir_) {
        dir_ = settingsDir;
        seen_.reset();
    }
    if (dir_.isEmpty()) return false;
    const QString sne = dir_ + QStringLiteral("KORVALIS.SNE");
    const QString neu = dir_ + QStringLiteral("KORVALIS.NEU");
    std::optional<FileIdentity> now;
    FileIdentity id;
    bool regular = false;
    // A path with no identity counts as no KORVALIS.SNE and leads to Forget.
    if (FileIdentityOf(sne, id, &regular)) now = id;
    const int64_t tick = Clock().TickMs();
    switch (DecideDeadRotation(seen_, now, regular, tick, PathExists(neu))) {
        case TDeadRotationStep::Forget:
            seen_.reset();
            return false;
        case TDeadRotationStep::Remember:
            seen_ = TSneSighting{*now, tick};
            return false;
        case TDeadRotationStep::Wait:
            return false;
        case TDeadRotationStep::ToNeu: {
            int e = 0;
            // Reset before the move, so whatever the outcome the next look starts a new bound.
            seen_.reset();
            if (MoveIfSame(sne, neu, *now, e)) {
                LogEvent(
                    sne + QString::fromUtf8(" einer abgebrochenen Übernahme wird wieder zu ") + neu,
                    true);
                return true;
            }
            // ENOENT (gone or changed) and EEXIST (a KORVALIS.NEU arrived meanwhile) stay quiet;
            // the next look decides again.
            if (e != ENOENT && e != EEXIST)
                LogEvent(sne + QString::fromUtf8(" einer abgebrochenen Übernahme kann nicht zu ") +
                             neu + QStringLiteral(" werden (") + SysText(e) + ')',
                         true);
            return false;
        }
        case TDeadRotationStep::PutAside: {
            seen_.reset();
            const QString stamp = FormatDateTime(QStringLiteral("yyyymmdd-hhnnss"), Clock().Now());
            int e = EEXIST;
            // Tries the bare stamp first, then suffixes -2 up to -100, going on only while the
            // name is taken.
            for (int n = 1; n <= 100 && e == EEXIST; ++n) {
                const QString aside =
                    sne + '.' + stamp + (n > 1 ? QStringLiteral("-%1").arg(n) : QString());
                if (MoveIfSame(sne, aside, *now, e)) {
                    LogEvent(
                        sne + QString::fromUtf8(" einer abgebrochenen Übernahme liegt nun als ") +
                            aside +
                            (PathExists(neu)
                                 ? QStringLiteral(" (") + neu + QString::fromUtf8(" wartet)")
                                 : QString()),
                        true);
                    return true;
                }
            }
            // EEXIST after all 100 names are taken is logged as well.
            if (e != ENOENT)
                LogEvent(sne +
                             QString::fromUtf8(" einer abgebrochenen Übernahme kann nicht "
                                               "zur Seite gelegt werden (") +
                             SysText(e) + ')',
                         true);
            return false;
        }
    }
    return false;
}

bool ClearDeadRotation(const QString& settingsDir) {
    // Function statics give one watch per process; the mutex keeps two threads from checking and
    // renaming at the same time.
    static std::mutex mutex;
    static TDeadRotationWatch watch;
    std::lock_guard lock(mutex);
    return watch.Check(settingsDir);
}

}  // namespace zarvo
