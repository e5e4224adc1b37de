// The objects that live for the whole run, or until new settings replace
// them all at once. They are created and freed in fixed orders, because
// some of them register this program with its peers (the network lock) and
// must be gone before their replacements sign on.
#pragma once

#include <QString>
#include <memory>

#include "platform/registry.h"
#include "records/ministamm.h"
#include "records/netlock.h"
#include "records/person.h"
#include "records/zutfiles.h"
#include "settings/konfig.h"
#include "shell/logs/logfile.h"

namespace zarvo {

class TGlobals {
  public:
    // progress: what the mini master's index rebuilds show; none by default.
    explicit TGlobals(IProgress* progress = nullptr) : progress_(progress) {}
    ~TGlobals() { Free(); }
    TGlobals(const TGlobals&) = delete;
    TGlobals& operator=(const TGlobals&) = delete;

    // Creates every object in order. With `loaded`, those settings (already
    // loaded and valid) are used instead of loading anew. Throws TError when
    // an object cannot be created; what was created stays until Free.
    void Create(const TKonfigEnv& env, std::unique_ptr<TKonfig> loaded = nullptr);
    // Frees in the fixed order; every error is swallowed.
    void Free();
    bool Valid() const { return Konfig && !Konfig->Loading; }

    // In the order of creation.
    std::unique_ptr<TPerson> CurrentUser;
    // The settings as loaded, never changed: a change comes as a new
    // snapshot (a take-over, the autostart options).
    std::shared_ptr<const TKonfig> Konfig;
    std::unique_ptr<TLogFile> ErrorLog;
    std::unique_ptr<TMinistamm> Ministamm;
    std::unique_ptr<TZutModFile> ZutModFile;
    std::unique_ptr<TZutPlanFile> ZutPlanFile;
    std::unique_ptr<TChangeStatus> ChangeStatus;
    std::unique_ptr<TNetLock> NetLock;

  private:
    IProgress* progress_;
};

// The error log of a station: StationDir + "QERROR" + number + ".LOG",
// lines prefixed with the time stamp and the station's name.
std::unique_ptr<TLogFile> MakeErrorLog(const TKonfig& konfig);

}  // namespace zarvo
