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
    // The idle lines show the accounts -3, -1 and -2.
    s.IdleAccountNames = {k.KontoDefs.Konto(-3).Name, k.KontoDefs.Konto(-1).Name,
                          k.KontoDefs.Konto(-2).Name};
    return s;
}

bool PortPathsFrom(TKonfig& konfig, const QStringList& overrides, TPortPaths& paths,
                   QString* error) {
    paths = TPortPaths();
    paths.ReadRegistry(konfig.InstallReg());
    for (const QString& spec : overrides)
        if (!paths.AddOverride(spec, error)) return false;
    return true;
}

}  // namespace zarvo
