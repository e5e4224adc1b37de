/*
 * Starts a radio-clock reading as a server job. Start checks the preconditions and the login,
 * resolves the DCF COM port to a device path, and hands RunJob a job. The job's run closure reads
 * the clock through the job context, and its done closure logs the outcome. The two closures share
 * one TDcfOutcome through a shared_ptr. They reach this object only through a QPointer, so work
 * for a destroyed TDcfJobs is skipped. A process-wide factory, set with SetDcfSetupFactory, can
 * replace the line source and clocks.
 */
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
    // A function-local static, built on first use. It stays empty until SetDcfSetupFactory fills
    // it.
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
    // The status is taken before RequireLogin, which stops capture, so the job knows whether
    // capture ran.
    const TServerStatus before = server.Status();
    if (byOperator && !server.RequireLogin(2)) return;

    const TKonfig& k = *server.Konfig();
    const int port = k.DCFComPort;
    QString path, problem;
    // A port out of range is only recorded. The job still runs, returns kDcfNoSignal at once, and
    // done logs the problem.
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
    // The operator's reading restarts capture only when it ran before.
    job.restart = byOperator ? TJob::TRestart::AutostartIfRan : TJob::TRestart::Keep;
    job.ranBefore = before.running;
    job.restartPending = before.autostartAt > 0;
    // The closure captures copies of the port, path and problem, not the server's settings.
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
        // Every view is posted to this object's thread. Without a window, only a changed,
        // non-empty status becomes a log line.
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
    job.done = [self, outcome](int) {
        if (!self) return;
        self->running_ = false;
        TServer& s = self->server_;
        const TKonfig& k = *s.Konfig();
        // An error that does not start with "COM" gets the port number in front, e.g. "COM3: ...".
        if (const QString& e = outcome->openError; !e.isEmpty())
            s.LogEvent(QStringLiteral("Funkuhr: ") +
                           (e.startsWith(QLatin1String("COM"))
                                ? e
                                : QStringLiteral("COM%1: %2").arg(k.DCFComPort).arg(e)),
                       true);
        if (const auto line = DcfLogLine(outcome->result, outcome->attemptTime, outcome->setTime,
                                         outcome->refusal))
            s.LogEvent(line->text, line->toErrorLog);
        s.RadioClockRead();
        s.UpdateStatus();
        emit self->finished(outcome->result);
    };
    // When RunJob refuses the job, running_ stays unchanged and no started signal is sent.
    if (!server.RunJob(std::move(job))) return;
    running_ = true;
    emit started();
}

}  // namespace zarvo
