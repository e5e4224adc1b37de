#include "shell/server/globals.h"

#include "shell/capture/masterdir.h"

#include "platform/error.h"
#include "platform/eventlog.h"
#include "platform/operator.h"

namespace zarvo {

std::unique_ptr<TLogFile> MakeErrorLog(const TKonfig& k) {
    return std::make_unique<TLogFile>(
        k.StationDir + QStringLiteral("QERROR%1.LOG").arg(k.StationNumber),
        QStringLiteral("%d;") + k.StationName + QStringLiteral(";;"));
}

void TGlobals::Create(const TKonfigEnv& env, std::unique_ptr<TKonfig> loaded) {
    CurrentUser = std::make_unique<TPerson>();
    if (loaded) {
        Konfig = std::move(loaded);
    } else {
        // Held before it loads, so that a failed load's notices can be read.
        auto k = std::make_shared<TKonfig>(env);
        Konfig = k;
        k->Load();
    }
    if (Konfig->Loading) return;
    SwitchMasterDir(Konfig->StationDir);
    ErrorLog = MakeErrorLog(*Konfig);
    const QString stamm = Konfig->StationDir + QStringLiteral("STAMM/");
    Ministamm = std::make_unique<TMinistamm>(stamm, Konfig->ASCIIFormat, progress_);
    ZutModFile = std::make_unique<TZutModFile>(stamm);
    ZutPlanFile = std::make_unique<TZutPlanFile>(stamm);
    ChangeStatus = std::make_unique<TChangeStatus>(stamm);
    // Master data already waiting at start would otherwise start a terminal
    // initialisation at once; with ServerTermInitStart it is meant to.
    if (!Konfig->ServerTermInitStart) {
        try {
            ChangeStatus->Load();
        } catch (const TError& e) {
            // Said, and the start goes on: the next initialisation reports it
            // again and transfers everything.
            LogEvent(e.Message(), true);
        }
    }
    NetLock = std::make_unique<TNetLock>(Konfig->StationName, Konfig->SettingsDir);
    // Function 1 registers the station without locking anything, so
    // nothing can stand in its way; the question is the operator's all the
    // same.
    NetLock->Lock(*CurrentUser, 1, 0, true,
                  [](const QString& question) { return Operator().Confirm(question); });
}

void TGlobals::Free() {
    // Every step on its own: one failing never keeps the next from running.
    auto step = [](auto&& f) {
        try {
            f();
        } catch (...) {
        }
    };
    step([&] { NetLock.reset(); });
    step([&] { Ministamm.reset(); });
    step([&] { ZutPlanFile.reset(); });
    step([&] { ZutModFile.reset(); });
    step([&] { ChangeStatus.reset(); });
    step([&] { ErrorLog.reset(); });
    // The view flags are not written here: the server's thread keeps them
    // as a value and writes them (TServer::Shutdown).
    step([&] { Konfig.reset(); });
    step([&] { CurrentUser.reset(); });
}

}  // namespace zarvo
