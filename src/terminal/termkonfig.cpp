/*
 * Copies the terminal settings out of TKonfig into the terminal layer's own types.
 * TermSettingsFrom fills a TTermSettings; PortPathsFrom builds the port paths from the registry
 * and then the overrides.
 */
#include "terminal/termkonfig.h"

#include "settings/konfig.h"

namespace zarvo {

TTermSettings TermSettingsFrom(const TKonfig& k) {
    TTermSettings s;
    s.TermDebug = k.TermDebug;
    s.TermTimeWarn = k.TermTimeWarn;
    s.MaxTermTimeDiff = k.MaxTermTimeDiff;
    s.AufOffset = k.AufOffset;
    s.StationNumber = k.StationNumber;
    // Seconds to milliseconds in 64 bits: 30 becomes 30000.
    s.RepeatMs = int64_t{k.TermRepeatTime} * 1000;
    // The idle lines show the accounts -3, -1 and -2.
    auto name = [&](int n) {
        const QString& stored = k.KontoDefs.Konto(n).Name;
        // An account with no stored name shows its fixed name.
        return stored.isEmpty() ? FixedAccountName(n) : stored;
    };
    s.IdleAccountNames = {name(-3), name(-1), name(-2)};
    return s;
}

bool PortPathsFrom(const TKonfig& konfig, const QStringList& overrides, TPortPaths& paths,
                   QString* error) {
    // Reset first, so paths from an earlier load cannot remain.
    paths = TPortPaths();
    paths.ReadRegistry(konfig.InstallReg());
    // The first malformed override stops the loop; overrides before it are already applied.
    for (const QString& assignment : overrides)
        if (!paths.AddOverride(assignment, error)) return false;
    return true;
}

}  // namespace zarvo
