#include "shell/server/terminitjob.h"

#include "platform/clock.h"
#include "platform/operator.h"
#include "shell/server/globals.h"
#include "shell/server/server.h"
#include "terminit/terminit.h"

namespace zarvo {

bool TTermInitJobs::Start(bool changesOnly, TJob::TRestart restart, bool ranBefore) {
    TJob job;
    job.ranBefore = ranBefore;
    job.status = QString::fromUtf8("Terminalinit läuft");
    job.restart = restart;
    job.run = [this, changesOnly](TJobContext& c) {
        TGlobals& g = c.Globals;
        // Settings that could not be loaded leave nothing to transfer.
        if (!g.Konfig || !g.Ministamm || !g.ZutModFile || !g.ZutPlanFile || !g.ChangeStatus)
            return 1;
        TTermInitSettings settings = TermInitSettingsFrom(*g.Konfig);
        // A retry of the tick's run must not wipe the log of the failed one.
        settings.KeepFailedLog = changesOnly;
        TTermInitRun run(
            c.Terminals, *g.Ministamm, *g.ZutModFile, *g.ZutPlanFile, *g.ChangeStatus, settings,
            [this](const QString& line) {
                // Handed over to this object's thread, where they arrive in
                // order, after started() and before finished().
                QMetaObject::invokeMethod(
                    this, [this, line] { emit lineAdded(line); }, Qt::QueuedConnection);
            },
            [&c] { return c.Cancelled(); });
        // An unattended station must keep a lasting trace of its failures;
        // the operator watches a run he started.
        run.SetErrorLog([&c](const QString& text) { c.Log(text, true); }, changesOnly);
        const TTermInitResult r = run.Run(changesOnly);
        if (!r.notice.isEmpty()) Operator().ShowError(r.notice);
        return r.cancelled ? 1 : 0;
    };
    job.done = [this, changesOnly](int result) {
        running_ = false;
        // -1: the run itself failed; it counts as broken off.
        const bool cancelled = result != 0;
        if (cancelled && changesOnly) retryAt_ = Clock().Now() + kTermInitRetryDelay;
        emit finished(cancelled);
    };
    if (!server_.RunJob(std::move(job))) return false;
    running_ = true;
    emit started(changesOnly);
    return true;
}

}  // namespace zarvo
