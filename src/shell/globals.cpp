/*
 * Creates and releases the program-wide configuration and the station's error log.
 */
#include "shell/globals.h"

#include "shell/masterdir.h"

namespace zarvo {

std::unique_ptr<TLogFile> MakeErrorLog(const TKonfig& k) {
    return std::make_unique<TLogFile>(
        k.StationDir + QStringLiteral("QERROR%1.LOG").arg(k.StationNumber),
        QStringLiteral("%d;") + k.StationName + QStringLiteral(";;"));
}

void TGlobals::Create(const TKonfigEnv& env, std::unique_ptr<TKonfig> loaded) {
    if (loaded) {
        Konfig = std::move(loaded);
    } else {
        Konfig = std::make_unique<TKonfig>(env);
        Konfig->Load();
    }
    // While the configuration is still loading, the master directory is not switched and no error
    // log is made.
    if (Konfig->Loading) return;
    SwitchMasterDir(Konfig->StationDir);
    ErrorLog = MakeErrorLog(*Konfig);
}

void TGlobals::Free() {
    try {
        ErrorLog.reset();
        if (Konfig && !Konfig->Loading) Konfig->WriteViewFlags();
    } catch (...) {
    }
    // The catch-all above lets Konfig be released even when writing the view flags fails.
    Konfig.reset();
}

}  // namespace zarvo
