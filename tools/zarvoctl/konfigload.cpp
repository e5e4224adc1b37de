/*
 * Builds the settings environment the way the server does and loads it for zarvoctl's commands,
 * with a static headless operator turning the loader's message boxes into standard error lines.
 * LoadKonfig reports a failure itself and returns nullptr, while LoadRecordsKonfig shows the
 * notices, rethrows and also requires a configured station. The other helpers set up the terminal
 * layer and test or take the station lock, naming the holder when refused. Each reads the install
 * root and station number from a loaded TKonfig, so the settings are loaded first.
 */
#include "konfigload.h"

#include <QCoreApplication>

#include "platform/error.h"
#include "platform/eventlog.h"
#include "platform/operator.h"
#include "shell/server/startup.h"
#include "terminal/termkonfig.h"

namespace zarvo::ctl {

TKonfigEnv MakeKonfigEnv(const CommonOptions& opt) {
    const RegistryPaths paths = DefaultRegistryPaths();
    TKonfigEnv env;
    env.programPath = QCoreApplication::applicationFilePath();
    env.installRoot = ResolveInstallRoot(opt.root, env.programPath);
    env.firstArg = opt.stationArg;
    env.programVersion = BuildProgramVersion();
    // The commands inspect: nothing of the installation is written, moved,
    // rotated or created, not even a registry file in an older form.
    env.userHive = OpenIniRegistry(paths.user, true);
    env.machineHive = OpenIniRegistry(paths.machine, true);
    env.inspectOnly = true;
    return env;
}

std::unique_ptr<TKonfig> LoadKonfig(const CommonOptions& opt) {
    // Message boxes of the loader become lines on standard error.
    static HeadlessOperator op([](const QString& line) { Err(line + '\n'); });
    // The operator is static, so the pointer handed to SetOperator stays valid after return; each
    // loader installs its own.
    SetOperator(&op);
    std::unique_ptr<TKonfig> k;
    try {
        k = std::make_unique<TKonfig>(MakeKonfigEnv(opt));
        k->Load();
        for (const QString& text : NoticesOf(k->Notices)) op.ShowError(text);
    } catch (const TError& e) {
        // A null k means the constructor itself threw, so there are no notices to show, only the
        // message.
        if (!k) {
            Err(e.Message() + '\n');
            return nullptr;
        }
        // Only a TSettingsError is passed on; for any other TError the cast gives a null pointer.
        for (const QString& text : NoticesOf(k->Notices, dynamic_cast<const TSettingsError*>(&e)))
            op.ShowError(text);
        // An empty message is taken as a missing installation, naming SettingsDir or, when that is
        // empty, InstallRoot plus DATA232/; CR LF inside a message becomes a space.
        Err((e.Message().isEmpty()
                 ? QStringLiteral("Keine Installation in %1 (AuswOffset fehlt)")
                       .arg(k->SettingsDir.isEmpty() ? k->InstallRoot + "DATA232/" : k->SettingsDir)
                 : QString(e.Message()).replace(QLatin1String("\r\n"), QLatin1String(" "))) +
            '\n');
        return nullptr;
    }
    return k;
}

}  // namespace zarvo::ctl

namespace zarvo::ctl {

std::unique_ptr<TKonfig> LoadRecordsKonfig(const CommonOptions& opt) {
    static HeadlessOperator op([](const QString& line) { Err(line + '\n'); });
    SetOperator(&op);
    auto konfig = std::make_unique<TKonfig>(MakeKonfigEnv(opt));
    try {
        konfig->Load();
    } catch (const TSettingsError& e) {
        // The notices come before the rethrow, so the caller's error line follows them.
        for (const QString& text : NoticesOf(konfig->Notices, &e)) op.ShowError(text);
        throw;
    }
    for (const QString& text : NoticesOf(konfig->Notices)) op.ShowError(text);
    // Loading still set or station number 0 both mean no station, which the record commands cannot
    // work without.
    if (konfig->Loading || konfig->StationNumber == 0)
        throw TError(QStringLiteral("Keine Station eingerichtet!"));
    return konfig;
}

QString ToLines(QString text) {
    // CR LF is replaced first: "a\r\nb" becomes "a\nb", whereas the single-CR step alone would
    // give "a\n\nb".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace('\r', '\n');
    return text;
}

bool SetUpTerminalLayer(TKonfig& k, const CommonOptions& opt, TPortPaths& paths) {
    QString error;
    if (!PortPathsFrom(k, opt.portMappings, paths, &error)) {
        Err(error + '\n');
        return false;
    }
    SetTermSettings(TermSettingsFrom(k));
    SetLogSink([](const QString& text, bool) { Err(text + '\n'); });
    return true;
}

namespace {
void ReportHeld(const TLockHolder& h, int station) {
    // A holder whose program is "zarvo" is reported as the running terminal server; any other by
    // its program name.
    if (h.program == QLatin1String("zarvo"))
        Err(QStringLiteral("Der Terminalserver für Station %1 läuft (%2)\n")
                .arg(station)
                .arg(DescribeHolder(h)));
    else
        Err(QStringLiteral("Station %1 wird gerade von %2 benutzt (%3)\n")
                .arg(station)
                .arg(HolderProgram(h), DescribeHolder(h)));
}
}  // namespace

bool ClaimStationDevices(TStationLock& lock, const TKonfig& k, const QString& program) {
    const int station = k.StationNumber;
    switch (lock.Acquire(StationLockPath(k.InstallRoot, station),
                         OwnHolder(k.InstallRoot, station, program, QString()))) {
        case TStationLock::Result::Taken:
            return true;
        case TStationLock::Result::Held:
            ReportHeld(lock.Holder(), station);
            return false;
        case TStationLock::Result::Failed:
            Err(lock.Error() + '\n');
            return false;
    }
    // Reached only for a Result outside the three handled cases.
    return false;
}

bool StationDevicesFree(const TKonfig& k) {
    const auto h = StationLockHolder(StationLockPath(k.InstallRoot, k.StationNumber));
    if (h) ReportHeld(*h, k.StationNumber);
    // True only when nobody holds the lock; a holder is reported before false is returned.
    return !h;
}

}  // namespace zarvo::ctl
