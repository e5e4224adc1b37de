#include "konfigload.h"

#include <QCoreApplication>

#include "platform/error.h"
#include "platform/operator.h"
#include "shell/startup.h"

namespace zarvo::ctl {

TKonfigEnv MakeKonfigEnv(const CommonOptions& opt) {
    const RegistryPaths paths = DefaultRegistryPaths();
    TKonfigEnv env;
    env.programPath = QCoreApplication::applicationFilePath();
    env.installRoot = ResolveInstallRoot(opt.root, env.programPath);
    env.firstArg = opt.stationArg;
    env.programVersion = BuildProgramVersion();
    env.userHive = OpenIniRegistry(paths.user);
    env.machineHive = OpenIniRegistry(paths.machine);
    return env;
}

std::unique_ptr<TKonfig> LoadKonfig(const CommonOptions& opt) {
    // Message boxes of the loader become lines on standard error.
    static HeadlessOperator op([](const QString& line) { Err(line + '\n'); });
    SetOperator(&op);
    auto k = std::make_unique<TKonfig>(MakeKonfigEnv(opt));
    try {
        k->Load();
    } catch (const TError& e) {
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
