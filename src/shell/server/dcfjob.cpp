#include "shell/server/dcfjob.h"

#include <QPointer>

#include "radioclock/ctswatcher.h"
#include "radioclock/reading.h"
#include "shell/server/schedule.h"
#include "shell/server/server.h"
#include "terminal/termkonfig.h"

namespace zarvo {

namespace {

TDcfSetupFactory& Factory() {
    static TDcfSetupFactory factory;
    return factory;
}

TDcfSetup WatcherSetup(const QString& path) {
    TDcfSetup s;
    // 9600 8N1 without flow control: RTS and DTR stay on, the receiver's
    // power.
    s.source = std::make_unique<TCtsWatcher>(
        [path](QString* error) { return OpenModemLines(path, TLineSettings{}, error); });
    return s;
}

}  // namespace

void SetDcfSetupFactory(TDcfSetupFactory factory) {
    Factory() = std::move(factory);
}

void TDcfJobs::Start(bool byOperator) {
    TServer& server = server_;
    if (!server.Konfig() || server.IsShutDown()) return;
    // A reading (or another job) already runs: its window is in front.
    if (server.JobRunning()) return;
    const bool wasRunning = server.Running;
    const bool restartPending = server.AutostartAt > 0;
    if (byOperator && !server.RequireLogin(2)) return;

    const TKonfig& k = *server.Konfig();
    const int port = k.DCFComPort;
    QString path, problem;
    if (port < 1 || port > kMaxComPort) {
        problem = QString::fromUtf8("COM%1 liegt außerhalb von COM1 bis COM%2")
                      .arg(port)
                      .arg(kMaxComPort);
    } else {
        TPortPaths paths;
        QString error;
        if (!PortPathsFrom(*server.Konfig(), server.Options().portMappings, paths, &error))
            server.LogEvent(error, true);
        path = paths.PathFor(port);
    }

    auto outcome = std::make_shared<TDcfOutcome>();
    const bool headless = server.Options().headless;
    QPointer<TDcfJobs> self(this);
    TJob job;
    job.status = QStringLiteral("Funkuhr wird gelesen");
    job.closePorts = true;
    job.restart = byOperator ? TJob::TRestart::Autostart : TJob::TRestart::Keep;
    job.run = [self, outcome, port, path, problem, headless](TJobContext& ctx) {
        if (!problem.isEmpty()) {
            outcome->result = kDcfNoSignal;
            outcome->openError = problem;
            return outcome->result;
        }
        TDcfSetup setup = Factory() ? Factory()(port, path) : WatcherSetup(path);
        IClock& clock = setup.clock ? *setup.clock : Clock();
        IPcClock& pc = setup.pcClock ? *setup.pcClock : PcClock();
        TDcfReading reading(*setup.source, clock, pc);
        QString status;
        reading.onView = [&](const TDcfView& v) {
            QMetaObject::invokeMethod(
                self,
                [self, v] {
                    if (self) emit self->viewChanged(v);
                },
                Qt::QueuedConnection);
            // Without a window the status lines are the operator's view.
            if (headless && !v.status.isEmpty() && v.status != status) {
                status = v.status;
                ctx.Log(QStringLiteral("Funkuhr: ") + status);
            }
        };
        *outcome = reading.Run([&ctx] { return ctx.Cancelled(); });
        return outcome->result;
    };
    job.done = [self, outcome, byOperator, wasRunning, restartPending](int) {
        if (!self) return;
        self->running_ = false;
        TServer& s = self->server_;
        const TKonfig& k = *s.Konfig();
        if (const QString& e = outcome->openError; !e.isEmpty())
            s.LogEvent(QStringLiteral("Funkuhr: ") +
                           (e.startsWith(QLatin1String("COM"))
                                ? e
                                : QStringLiteral("COM%1: %2").arg(k.DCFComPort).arg(e)),
                       true);
        if (const auto line = DcfLogLine(outcome->result, outcome->attemptTime, outcome->setTime,
                                         outcome->refusal))
            s.LogEvent(line->text, line->toErrorLog);
        const TDateTime now = Clock().Now();
        s.NextDcf = NextSlot(k.DCF77Start, k.DCF77Time, now);
        // A port that did not open again has disabled capture (and its
        // restart) as at start-up.
        if (byOperator && s.CommandsEnabled()) {
            // Capture that ran goes on after the usual delay; a restart that
            // was pending while it was stopped stays pending.
            if (wasRunning)
                s.AutostartAt = now + (k.ServerAutostart ? k.ServerAutostartTime : 600) * kSecond;
            else
                s.AutostartAt = restartPending ? now + 600 * kSecond : 0;
        }
        s.UpdateStatus();
        emit self->finished(outcome->result);
    };
    if (!server.RunJob(std::move(job))) return;
    running_ = true;
    emit started();
}

}  // namespace zarvo
