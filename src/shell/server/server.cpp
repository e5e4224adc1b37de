#include "shell/server/server.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <cmath>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/eventlog.h"
#include "platform/fileops.h"
#include "platform/operator.h"
#include "platform/pcclock.h"
#include "records/file.h"
#include "settings/deadrotation.h"
#include "shell/capture/masterdir.h"
#include "shell/capture/tickplan.h"
#include "shell/control/broker.h"
#include "shell/errors/errorreport.h"
#include "shell/server/exitcodes.h"
#include "shell/server/modal.h"
#include "shell/server/rights.h"
#include "shell/server/schedule.h"
#include "terminal/termkonfig.h"
#include "terminit/terminit.h"

namespace zarvo {

QString WindowLogFile(const QString& dir, const QString& programPath, int station) {
    return dir + QFileInfo(programPath).completeBaseName() +
           QStringLiteral("-S%1.log").arg(station);
}

TServer::TServer(ServerOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      globals_(std::make_unique<TGlobals>(options_.progress)),
      terminals_(std::make_unique<TTerminalList>()),
      eventLog_(QString()),
      broker_(options_.brokerSend ? options_.brokerSend
                                  : TBrokerNotifier::TSend(NotifyBrokerWindow)) {
    userHive_ = options_.userHive ? options_.userHive : OpenIniRegistry(options_.registry.user);
    machineHive_ =
        options_.machineHive ? options_.machineHive : OpenIniRegistry(options_.registry.machine);
    exeDir_ = QFileInfo(options_.programPath).absolutePath() + '/';
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &TServer::OnTimer);
    eventLog_.SetObserver([this](const QString& line) { emit lineAdded(line); });
    // The engine and the layers below it log from their threads; lines
    // reach the event log on this object's thread, in the order given.
    SetLogSink([this](const QString& text, bool toErrorLog) {
        if (QThread::currentThread() == thread())
            LogEvent(text, toErrorLog);
        else
            QMetaObject::invokeMethod(
                this, [this, text, toErrorLog] { LogEvent(text, toErrorLog); },
                Qt::QueuedConnection);
    });
}

TServer::~TServer() {
    Shutdown();
    SetLogSink({});
}

TGlobals& TServer::Globals() {
    ZARVO_ASSERT_ENGINE(engine_);
    return *globals_;
}

TTerminalList* TServer::Terminals() const {
    ZARVO_ASSERT_ENGINE(engine_);
    return terminals_.get();
}

TBookings* TServer::Bookings() const {
    ZARVO_ASSERT_ENGINE(engine_);
    return bookings_.get();
}

TKonfigEnv TServer::KonfigEnv() const {
    TKonfigEnv env;
    env.installRoot = options_.installRoot;
    env.programPath = options_.programPath;
    env.firstArg = options_.firstArg;
    env.programVersion = BuildProgramVersion();
    env.userHive = userHive_;
    env.machineHive = machineHive_;
    return env;
}

void TServer::Engine(std::function<void(TJobContext&)> work, std::function<void()> done) {
    engine_.Post(
        [this, work = std::move(work)] {
            TJobContext context(*terminals_, *globals_, bookings_.get(), jobCancel_);
            work(context);
        },
        this, std::move(done));
}

void TServer::Settle() {
    do {
        bool back = false;
        engine_.Post({}, this, [&back] { back = true; });
        if (engine_.Stopped()) return;
        // Blocks until an event came; the last one is the answer above.
        while (!back)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    } while (engine_.Pending() > 0 && !engine_.Stopped());
}

namespace {
// What a load of the settings left for the operator, shown on the window
// thread: the settings themselves never show anything.
void ShowSettingsNotices(const TKonfig* k, const TSettingsError* failure) {
    for (const QString& text : NoticesOf(k ? k->Notices : std::vector<TSettingsProblem>{}, failure))
        Operator().ShowError(text);
}
}  // namespace

bool TServer::CreateGlobals() {
    // However the start ends, settings that loaded get their view flags
    // back at the end of the run.
    const auto keep = qScopeGuard([this] { KeepViewFlags(globals_->Konfig.get()); });
    // Before the second stage hands anything to the engine: the objects
    // are created here and handed over with the first piece of work.
    try {
        globals_->Create(KonfigEnv());
    } catch (const TAbort&) {
        return false;
    } catch (const TSettingsError& e) {
        // The operator sees what the settings say; the start ends without
        // another message. The line still tells a service log why.
        ShowSettingsNotices(globals_->Konfig.get(), &e);
        if (!e.Message().isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return false;
    } catch (const TError& e) {
        if (!e.Message().isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return false;
    }
    ShowSettingsNotices(globals_->Konfig.get(), nullptr);
    if (!globals_->Valid()) return false;
    konfig_ = globals_->Konfig;
    user_ = globals_->CurrentUser.get();
    SetErrorLog(globals_->ErrorLog.get());
    return true;
}

namespace {
// What a settings take-over hands back from the engine.
struct TReload {
    QString loadError;    // the new settings could not be loaded: nothing changed
    QStringList notices;  // what the load left for the operator
    QString createError;  // an object of the new settings could not be created
    bool ok = false;
    std::shared_ptr<const TKonfig> konfig;
    TPerson* user = nullptr;
    TLogFile* errorLog = nullptr;
    // The old objects this thread may still be using, freed here once it
    // has switched to the new ones.
    std::shared_ptr<const TKonfig> oldKonfig;
    std::unique_ptr<TLogFile> oldErrorLog;
    std::unique_ptr<TPerson> oldUser;
};

}  // namespace

void TServer::ReloadGlobals(std::function<void(bool ok)> done) {
    auto r = std::make_shared<TReload>();
    TKonfigEnv env = KonfigEnv();
    env.keepRegistry = true;
    engine_.Post(
        [this, r, env] {
            // Load the new settings on their own first: a running server
            // keeps its objects when the new ones are unusable.
            auto fresh = std::make_unique<TKonfig>(env);
            try {
                fresh->Load();
                r->notices = NoticesOf(fresh->Notices);
            } catch (const TError& e) {
                const auto* problem = dynamic_cast<const TSettingsError*>(&e);
                r->notices = NoticesOf(fresh->Notices, problem);
                r->loadError =
                    e.Message().isEmpty() ? QStringLiteral("keine Installation") : e.Message();
                return;
            }
            // The engine's objects go in the fixed order; the settings, the
            // error log and the user stay alive for the window thread until
            // it has switched over.
            TGlobals& g = *globals_;
            // Each step on its own: one that fails is reported, and the
            // others still run.
            RunReported([&] { g.NetLock.reset(); });
            RunReported([&] { g.Ministamm.reset(); });
            RunReported([&] { g.ZutPlanFile.reset(); });
            RunReported([&] { g.ZutModFile.reset(); });
            RunReported([&] { g.ChangeStatus.reset(); });
            r->oldErrorLog = std::move(g.ErrorLog);
            r->oldKonfig = std::move(g.Konfig);
            r->oldUser = std::move(g.CurrentUser);
            try {
                g.Create(env, std::move(fresh));
            } catch (const TError& e) {
                r->createError = e.Message();
            }
            r->ok = g.Valid();
            r->konfig = g.Konfig;
            r->user = g.CurrentUser.get();
            r->errorLog = g.ErrorLog.get();
        },
        this,
        [this, r, done = std::move(done)] {
            // Shown from the window's own loop once the take-over is through,
            // as any box the engine's work asks for.
            for (const QString& text : r->notices)
                QMetaObject::invokeMethod(
                    this, [text] { Operator().ShowError(text); }, Qt::QueuedConnection);
            if (!r->loadError.isEmpty()) {
                LogEvent(
                    QString::fromUtf8("Neue Grundeinstellung nicht übernommen: ") + r->loadError,
                    true);
                if (done) done(false);
                return;
            }
            konfig_ = r->konfig;
            user_ = r->user;
            SetErrorLog(r->errorLog);
            r->oldUser.reset();
            WriteViewFlags();
            KeepViewFlags(r->konfig.get());
            r->oldKonfig.reset();
            r->oldErrorLog.reset();
            if (!r->createError.isEmpty()) LogEvent(r->createError, true);
            if (done) done(r->ok);
        });
}

void TServer::KeepViewFlags(const TKonfig* loaded) {
    if (loaded && !loaded->Loading) viewFlags_ = loaded->ViewFlags;
}

void TServer::WriteViewFlags() {
    if (viewFlags_) RunReported([&] { zarvo::WriteViewFlags(*userHive_, *viewFlags_); });
}

void TServer::ApplyAutostartOptions(const TAutostartOptions& options) {
    if (!konfig_) return;
    std::shared_ptr<const TKonfig> next = konfig_->WithAutostartOptions(options);
    next->WriteAutostartOptions();
    konfig_ = next;
    engine_.Post([this, next] { globals_->Konfig = next; });
}

QString TServer::Caption() const {
    const int n =
        Konfig() ? Konfig()->StationNumber : StationFromArgument(options_.firstArg).value_or(1);
    return QStringLiteral("RS232-Terminalserver S%1").arg(n);
}

void TServer::SetStatus(int panel, const QString& text) {
    status_[panel == 0 ? 0 : 1] = text;
    emit statusChanged(panel == 0 ? 0 : 1, text);
}

void TServer::SetErrorLog(TLogFile* errorLog) {
    eventLog_.SetErrorLog(errorLog);
    TErrorReporter::Instance().SetErrorLog(errorLog);
}

void TServer::TakeOverSettingsCommand() {
    if (!Accept(TCommand::TakeOverSettings)) return;
    // Never beside the start, a tick, a job or another take-over: it waits
    // for them.
    if (State() == TServerState::Starting || jobRunning_) {
        QTimer::singleShot(500, this, &TServer::TakeOverSettingsCommand);
        return;
    }
    if (busy_) {
        WhenIdle([this] { TakeOverSettingsCommand(); });
        return;
    }
    busy_ = true;
    LogEvent(QStringLiteral("Grundeinstellung neu lesen (SIGHUP)"));
    TakeOverSettings([this] {
        // The administrator who asked sees when it is over (a failure has
        // logged its own line before).
        LogEvent(QString::fromUtf8("Übernahme der Grundeinstellung beendet"));
        TickDone();
    });
}

void TServer::LogEvent(const QString& text, bool toErrorLog) {
    eventLog_.Add(text, toErrorLog);
}

void TServer::InitMainWindow() {
    emit captionChanged(Caption());
    const QString dir = options_.windowLogDir.isEmpty() ? exeDir_ : options_.windowLogDir;
    eventLog_.SetWindowLogFile(WindowLogFile(dir, options_.programPath, Konfig()->StationNumber));
    SetErrorLog(globals_->ErrorLog.get());
    eventLog_.LoadWindowLog();
    emit eventLogLoaded();
    LogEvent(QStringLiteral("Terminalserver gestartet"));
    QMetaObject::invokeMethod(this, &TServer::InitServer, Qt::QueuedConnection);
}

void TServer::InitServer() {
    if (Ending()) return;
    ZARVO_ASSERT_STATE(State(), {TServerState::Starting});
    const TKonfig& k = *Konfig();
    const TDateTime now = Clock().Now();
    SetStatus(1, QStringLiteral("Initialisiere..."));
    lastTick_ = now - 60 * kSecond;
    nextSync_ = k.SyncAtStart ? 0 : NextSlot(k.SyncStart, k.SyncTime, now);
    nextDcf_ = k.DCF77AtStart ? 0 : NextSlot(k.DCF77Start, k.DCF77Time, now);
    fileErrors_ = 0;
    if (k.StationNumber == 0) {
        Operator().ShowError(QStringLiteral(
            "Keine Station eingerichtet!\r\nBitte erst Broker einrichten und starten!"));
        emit quitRequested(kExitNoStation);
        return;
    }
    Logout();
    SetStatus(1, QString::fromUtf8("Öffne Comports..."));
    SetUpStation([this](int persons) {
        if (Abandoned()) return;
        timer_.setInterval(1000);
        busy_ = false;
        FinishStart();
        if (!Konfig()->ServerAutostart) {
            if (persons == 0) {
                Operator().ShowError(QStringLiteral(
                    "Kein Ministamm gefunden!\r\nBitte erst Broker einrichten und starten!"));
                // Without a person at the screen the start has failed: a
                // service manager learns it from the exit status.
                if (!Ending() && options_.headless)
                    emit quitRequested(kExitNoMasterData);
                else if (!Ending())
                    emit closeRequested();
                return;
            }
            if (options_.headless)
                LogEvent(QStringLiteral("Erfassung wartet auf den Startbefehl: zarvoctl S:%1 "
                                        "start (oder ServerAutostart=1 in [Installation] der "
                                        "Registry)")
                             .arg(Konfig()->StationNumber));
            bool confirmed = false;
            if (AskAutostartOptions) {
                TModalScope modal;
                confirmed = AskAutostartOptions();
            }
            if (Abandoned()) return;
            if (confirmed && Konfig()->ServerAutostart)
                ScheduleRestart(TRestartReason::ProgramStart);
        }
        timer_.start();
    });
}

void TServer::FinishStart() {
    ZARVO_ASSERT_STATE(State(), {TServerState::Starting});
    started_ = true;
    // Also after a port failed: the start is then disabled and the restart
    // has no effect when it comes.
    if (Konfig()->ServerAutostart) ScheduleRestart(TRestartReason::ProgramStart);
}

void TServer::SetUpStation(std::function<void(int persons)> done) {
    struct Out {
        int port = 0;
        int count = 0;
        int persons = 0;
        QString bookingFile;
    };
    auto out = std::make_shared<Out>();
    Engine(
        [this, out](TJobContext& c) {
            const TKonfig& k = *c.Globals.Konfig;
            // A mini master that cannot be read is reported and the server
            // goes on: bookings are still stored, their persons unknown.
            try {
                if (c.Globals.Ministamm) {
                    c.Globals.Ministamm->SelectStation(k.StationNumber);
                    out->persons = c.Globals.Ministamm->PersonCount();
                }
            } catch (const TError& e) {
                zarvo::LogEvent(e.Message(), true);
                if (const QString notice = NoticeOf(e); !notice.isEmpty())
                    Operator().ShowError(notice);
            }
            if (k.OwnStation) bookings_ = std::make_unique<TBookings>(k, *k.OwnStation);
            if (bookings_) out->bookingFile = bookings_->FileName();
            out->port = RebuildTerminals();
            out->count = c.Terminals.Count();
        },
        [this, out, done = std::move(done)] {
            if (Ending()) return;
            terminalCount_ = out->count;
            bookingFile_ = out->bookingFile;
            ShowPortState(out->port);
            if (Ending()) return;
            ScheduleActivation();
            if (done) done(out->persons);
        });
}

void TServer::ScheduleActivation() {
    const TKonfig& k = *Konfig();
    nextActivation_ = 0;
    if (k.OwnStation && k.OwnStation->TimedActive) {
        nextActivation_ =
            NextSlot(k.OwnStation->ActiveStart, k.OwnStation->ActiveInterval, Clock().Now());
        LogEvent(QString::fromUtf8("Nächste Aktivierung: ") +
                 FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn"), nextActivation_));
    }
}

int TServer::RebuildTerminals() {
    ZARVO_ASSERT_ENGINE(engine_);
    const TKonfig& k = *globals_->Konfig;
    SetTermSettings(TermSettingsFrom(k));
    TPortOpener opener = options_.portOpener;
    TPortNamer namer;
    if (!opener) {
        TPortPaths paths;
        QString error;
        if (!PortPathsFrom(k, options_.portMappings, paths, &error)) zarvo::LogEvent(error, true);
        opener = SerialPortOpener(paths);
        namer = SerialPortNamer(paths);
    }
    // The terminals, their open ports and what they received stay where
    // the settings did not change them.
    const int port = terminals_->Rebuild(k.OwnStation, opener, namer);
    for (const QString& e : terminals_->DuplicateErrors()) zarvo::LogEvent(e, true);
    if (port != 0 && !terminals_->LastOpenError().isEmpty())
        zarvo::LogEvent(terminals_->LastOpenError(), true);
    return port;
}

void TServer::ShowPortState(int port) {
    commandsEnabled_ = port == 0;
    if (port != 0) {
        emit commandsEnabled(false);
        CancelRestart();
        SetStatus(1, QString::fromUtf8("Fehler beim Öffnen eines Comports"));
        UpdateStatus();
        TModalScope modal;
        // COM0 comes as kPortZero, since 0 means that all ports opened.
        const int number = port == TTerminalList::kPortZero ? 0 : port;
        if (number < 1 || number > kMaxComPort)
            Operator().ShowError(
                QString::fromUtf8("Die Schnittstelle COM%1 liegt außerhalb von COM1 bis COM%2.")
                    .arg(number)
                    .arg(kMaxComPort));
        else
            Operator().ShowError(
                QString::fromUtf8(
                    "Die Schnittstelle COM%1 wird bereits durch ein anderes Programm benutzt.")
                    .arg(port));
        // A port held by another program or not plugged in yet is tried
        // again, as one that vanished later; a number out of range is a
        // settings error that only new settings mend.
        if (number >= 1 && number <= kMaxComPort && !Ending()) {
            failedPort_ = number;
            QTimer::singleShot(TSerialPort::kReopenIntervalMs, this, &TServer::RetryPorts);
        }
    } else {
        emit commandsEnabled(true);
        SetStatus(1, QStringLiteral("Comports geöffnet"));
        UpdateStatus();
    }
}

void TServer::RetryPorts() {
    if (Ending() || commandsEnabled_ || failedPort_ == 0) return;
    if (jobRunning_) {
        // The job opens the ports itself when it ends.
        QTimer::singleShot(TSerialPort::kReopenIntervalMs, this, &TServer::RetryPorts);
        return;
    }
    auto port = std::make_shared<int>(0);
    Engine([port](TJobContext& c) { *port = c.Terminals.OpenPorts(); },
           [this, port] {
               if (Ending() || commandsEnabled_) return;
               if (*port != 0) {
                   failedPort_ = *port == TTerminalList::kPortZero ? 0 : *port;
                   QTimer::singleShot(TSerialPort::kReopenIntervalMs, this, &TServer::RetryPorts);
                   return;
               }
               LogEvent(QString::fromUtf8("Schnittstelle COM%1 jetzt verfügbar, alle Comports "
                                          "geöffnet")
                            .arg(failedPort_),
                        true);
               failedPort_ = 0;
               ShowPortState(0);
               // Capture starts as it would have at start-up.
               const TKonfig* k = Konfig();
               if (k && k->ServerAutostart && !capturing_)
                   ScheduleRestart(TRestartReason::ProgramStart);
               UpdateStatus();
           });
}

void TServer::UpdateTimeText() {
    timeText_ = FormatDateTime(QStringLiteral("h:nn   d.mmm.yyyy"), lastTick_);
    SetStatus(1, timeText_);
    const int hour = DecodeTime(lastTick_).hour;
    greeting_ = hour < 12   ? QStringLiteral("Guten Morgen ")
                : hour < 17 ? QStringLiteral("Guten Tag ")
                            : QStringLiteral("Guten Abend ");
}

namespace {
// What one tick's engine work hands back.
struct TTickOut {
    TPassResult result;
    int clockAction = 0;  // 0 nothing to do, 1 clocks set, 2 out of step
    std::vector<TPassEvent> clockEvents;
    bool allAnswered = false;
    bool allInStep = false;
};
}  // namespace

void TServer::OnTimer() {
    // The timer runs from the second stage on; tests tick by hand from the
    // window's creation on.
    if (Ending()) return;
    TTickInput in = TickInput(Clock().Now());
    TTickPlan plan = PlanTick(in);
    lastTick_ = in.now;
    if (!RunAutostart(in, plan)) return;
    if (plan.newMinute) UpdateTimeText();
    if (!plan.capture) return;
    if (plan.windowOver) {
        nextActivation_ = plan.nextActivation;
        LogEvent(QString::fromUtf8("Nächste Aktivierung: ") +
                 FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn"), nextActivation_));
    }
    busy_ = true;
    fastTicks_ = plan.fastTicks;
    if (plan.intervalMs != 0) timer_.setInterval(plan.intervalMs);
    if (plan.check == TTickPlan::TCheck::Start) {
        LogEvent(QStringLiteral("Terminalprüfung eingeleitet"));
        syncCheckFor_ = nextSync_;
    }
    PostPass(plan);
}

TTickInput TServer::TickInput(TDateTime now) const {
    TTickInput in;
    in.now = now;
    in.lastTick = lastTick_;
    in.autostartAt = restartAt_;
    in.running = capturing_;
    in.busy = busy_;
    in.paused = CapturePaused() || !Konfig();
    const TStation* own = Konfig() ? Konfig()->OwnStation : nullptr;
    if (own && own->TimedActive) {
        in.timedActive = true;
        in.activeStart = own->ActiveStart;
        in.activeInterval = own->ActiveInterval;
        in.activeLength = own->ActiveLength;
    }
    in.nextActivation = nextActivation_;
    in.fastTicks = fastTicks_;
    in.nextSync = nextSync_;
    in.syncCheckFor = syncCheckFor_;
    in.nextMarkerCheck = nextMarkerCheck_;
    return in;
}

bool TServer::RunAutostart(TTickInput& in, TTickPlan& plan) {
    if (plan.autostart == TTickPlan::TAutostart::Start) {
        // The start is the toggle: met by running capture it would stop it.
        ZARVO_ASSERT_STATE(State(), TStates::All().Without(TServerState::Capturing));
        // Cleared first: a start that cannot happen (no terminals, a failed
        // port) is not tried again on every tick.
        CancelRestart();
        StartStopCommand(TSender::Autostart);
        emit autostartFired();
        if (Ending()) return false;
        // Capture that just started polls on this tick already.
        in.autostartAt = 0;
        in.running = capturing_;
        in.busy = busy_;
        const bool newMinute = plan.newMinute;
        plan = PlanTick(in);
        plan.newMinute = newMinute;
    } else if (plan.autostart == TTickPlan::TAutostart::Countdown && !jobRunning_) {
        SetStatus(0, QStringLiteral("Autostart in %1s").arg(plan.autostartSeconds));
    }
    return true;
}

void TServer::PostPass(const TTickPlan& plan) {
    ZARVO_ASSERT_STATE(State(), {TServerState::Capturing});
    // The terminal check: started on this tick, or its result awaited.
    const bool checkDue = plan.check == TTickPlan::TCheck::Await;
    const bool resetChecks = plan.check == TTickPlan::TCheck::Start;
    const bool markerDue = plan.markerDue;
    const int fileErrors = fileErrors_;
    const QString greeting = greeting_;
    // The pass serves the terminals until the next tick is due; the next
    // pass follows at once (TickDone), so a terminal is never left waiting
    // between two ticks.
    const int sliceMs = timer_.interval();
    auto out = std::make_shared<TTickOut>();
    TBrokerNotifier* broker = &broker_;
    Engine(
        [out, fileErrors, greeting, checkDue, resetChecks, broker, sliceMs](TJobContext& c) {
            TTerminalList& terminals = c.Terminals;
            if (resetChecks) terminals.ResetChecks();
            const TCheckResult check =
                checkDue ? CheckResult(terminals.AllAnswered(), terminals.AllInStep())
                         : TCheckResult::Wait;
            if (check != TCheckResult::Wait) {
                // The clocks are set by this pass and the following ones, all
                // terminals at once; each result is among a pass's events.
                out->clockAction = check == TCheckResult::InStep ? 1 : 2;
                if (check == TCheckResult::InStep) StartClockSetting(terminals);
            }
            out->result.fileErrors = fileErrors;
            const TKonfig* k = c.Globals.Konfig.get();
            if (c.Bookings && c.Globals.Ministamm && k) {
                // The settings this pass works with are read here, on the
                // engine, where no take-over can free them meanwhile.
                TPassSettings settings;
                settings.SliceMs = sliceMs;
                settings.NFilialFormat = k->NFilialFormat;
                settings.NFilialPersons = k->NFilialPersons;
                settings.Greeting = greeting;
                settings.Station = k->OwnStation;
                out->result = RunPollPass(terminals, *c.Bookings, *c.Globals.Ministamm, settings,
                                          fileErrors, [&c] { return c.Cancelled(); });
                // Never waited for here: a broker slow to accept would hold
                // the next pass, and with it every terminal's answer.
                for (int kind : out->result.brokerKinds) broker->Post(k->StationNumber, kind);
            }
            out->allAnswered = terminals.AllAnswered();
            out->allInStep = terminals.AllInStep();
        },
        [this, out, markerDue] {
            allAnswered_ = out->allAnswered;
            allInStep_ = out->allInStep;
            FinishTick(std::move(out->result), out->clockAction, std::move(out->clockEvents),
                       markerDue);
        });
}

void TServer::FinishTick(TPassResult r, int clockAction, std::vector<TPassEvent> clockEvents,
                         bool markerDue) {
    if (Ending()) return;
    ZARVO_ASSERT_STATE(State(), TStates::All().Without(TServerState::Starting));
    const TKonfig& k = *Konfig();
    for (const TPassEvent& e : r.events) LogEvent(e.text, e.toErrorLog);
    for (const QString& notice : r.notices) Operator().ShowError(notice);
    if (r.anyMessage) {
        timer_.setInterval(kFastIntervalMs);
        fastTicks_ = kFastTicks;
    }
    fileErrors_ = r.fileErrors;
    if (!r.brokerKinds.empty()) {
        lastBookingAt_ = Clock().Now();
        bookingTimes_.insert(bookingTimes_.end(), r.brokerKinds.size(), lastBookingAt_);
        BookingsInLastHour(lastBookingAt_);  // drops what is older
    }

    if (fileErrors_ >= 20) {
        LogEvent(QStringLiteral("Zu viele Dateifehler - Terminalserver angehalten"), true);
        // Capture stopped meanwhile (a login opened while the pass ran)
        // stays stopped.
        if (capturing_) StopCapture();
        UpdateStatus();
        // Shown from the main loop once this tick is over: nothing of the
        // tick runs after the box's own loop.
        const QString text =
            QString::fromUtf8(
                "Es sind zu viele Fehler beim Speichern einer Buchung aufgetreten. "
                "Der Terminalserver wurde angehalten. Bitte überprüfen Sie den "
                "Zugriff auf die Datei ") +
            bookingFile_;
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                if (Abandoned()) return;
                TModalScope modal;
                Operator().ShowError(text);
            },
            Qt::QueuedConnection);
    }

    // The radio clock, a little before it is due.
    if (capturing_ && k.DCF77Active && Clock().Now() + 10 * kSecond > nextDcf_ && !jobRunning_)
        DcfCommand(TSender::None);

    for (const TPassEvent& e : clockEvents) LogEvent(e.text, e.toErrorLog);
    if (clockAction == 1) {
        nextSync_ = NextSlot(k.SyncStart, k.SyncTime, Clock().Now());
    } else if (clockAction == 2) {
        LogEvent(QString::fromUtf8("Terminalserver wegen zu großer Zeitabweichung gestoppt"), true);
        QMetaObject::invokeMethod(this, &TServer::OnTimeDeviation, Qt::QueuedConnection);
    }

    if (markerDue && Clock().Now() > nextMarkerCheck_)
        MarkerCheck([this] { TickDone(); });
    else
        TickDone();
}

void TServer::WhenIdle(std::function<void()> work) {
    if (!busy_) {
        work();
        return;
    }
    idleWaiters_.push_back(std::move(work));
}

void TServer::TickDone() {
    busy_ = false;
    // What waited for the tick goes first; the passes go on when it is done
    // (or with the timer's next tick).
    while (!idleWaiters_.empty() && !busy_ && !Ending()) {
        auto work = std::move(idleWaiters_.front());
        idleWaiters_.erase(idleWaiters_.begin());
        work();
    }
    if (busy_ || Ending()) return;
    // The pass served the terminals for the tick's interval: the next one
    // starts now instead of one interval later. Driven by the timer only;
    // a test that ticks by hand keeps its ticks.
    if (capturing_ && timer_.isActive() && !Ending() && !jobRunning_)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!busy_) OnTimer();
            },
            Qt::QueuedConnection);
}

void TServer::MarkerCheck(std::function<void()> done) {
    nextMarkerCheck_ = NextSlot(0, 5 * kSecond, Clock().Now());
    struct Out {
        bool arrived = false;
        bool termInitDue = false;
    };
    auto out = std::make_shared<Out>();
    const bool stuck = neuStuck_;
    const TDateTime stuckTime = neuStuckTime_;
    const TDateTime retryAt = termInit_.RetryAt();
    Engine(
        [out, stuck, stuckTime, retryAt](TJobContext& c) {
            const TKonfig& k = *c.Globals.Konfig;
            SwitchMasterDir(k.StationDir);
            // A rotation left half done by a dead program is taken up again.
            const bool cleared = ClearDeadRotation(k.SettingsDir);
            bool arrived = k.NewSettingsArrived();
            const QString neu = k.SettingsDir + QStringLiteral("KORVALIS.NEU");
            if (arrived && !cleared && stuck && FileModTime(neu) == stuckTime &&
                FileModTime(k.SettingsDir + QStringLiteral("KORVALIS.INI")) == k.IniDate)
                arrived = false;  // the same stuck file, reported once already
            out->arrived = arrived;
            // New master data: the terminals get what changed.
            if (!arrived && c.Globals.ChangeStatus)
                out->termInitDue =
                    ChangesOnlyRunDue(c.Terminals.AllInStep(), c.Globals.ChangeStatus->HasChanged(),
                                      Clock().Now(), retryAt);
        },
        [this, out, done = std::move(done)] {
            if (Ending()) return;
            if (out->arrived) {
                TakeOverSettings(done);
                return;
            }
            if (out->termInitDue) {
                LogEvent(QStringLiteral("Terminalinitialisierung"));
                termInit_.Start(true, TJob::TRestart::Keep);
            }
            done();
        });
}

void TServer::TakeOverSettings(std::function<void()> done) {
    LogEvent(QString::fromUtf8("Übernehme neue Grundeinstellung"));
    ReloadGlobals([this, done = std::move(done)](bool ok) {
        if (Ending()) return;
        struct Out {
            bool stuck = false;
            TDateTime time = 0;
            QString reason;
        };
        auto out = std::make_shared<Out>();
        Engine(
            [out](TJobContext& c) {
                const QString neu = c.Globals.Konfig->SettingsDir + QStringLiteral("KORVALIS.NEU");
                out->stuck = PathExists(neu);
                if (out->stuck) out->time = FileModTime(neu);
                out->reason = c.Globals.Konfig->NeuRejected;
            },
            [this, out, ok, done] {
                if (Ending()) return;
                neuStuck_ = out->stuck;
                if (neuStuck_) {
                    neuStuckTime_ = out->time;
                    LogEvent(QString::fromUtf8("KORVALIS.NEU kann nicht übernommen werden: ") +
                                 (out->reason.isEmpty() ? Konfig()->SettingsDir : out->reason),
                             true);
                }
                if (!ok || Konfig()->SettingsDir.isEmpty()) {
                    done();
                    return;
                }
                SetUpStation([done](int) { done(); });
            });
    });
}

void TServer::ShowTerminalInfo(bool warning, std::function<void(bool ok)> done) {
    auto view = std::make_shared<TTerminalView>();
    Engine([view](TJobContext& c) { *view = ViewOf(c.Terminals); },
           [this, view, warning, done = std::move(done)] {
               if (Abandoned()) return;
               bool ok = false;
               if (ShowTimeStat) {
                   // OK sets the terminal clocks where the terminals live.
                   TTimeStat stat(std::move(*view), PcClock(), warning, [this] {
                       Engine([](TJobContext& c) { SetUsableClocks(c.Terminals); });
                   });
                   TModalScope modal;
                   ok = ShowTimeStat(stat);
               }
               if (Abandoned()) return;
               done(ok);
           });
}

void TServer::OnTimeDeviation() {
    if (Ending()) return;
    if (capturing_) StartStopCommand(TSender::None);
    ShowTerminalInfo(true, [this](bool ok) {
        if (!ok) return;
        nextSync_ = NextSlot(Konfig()->SyncStart, Konfig()->SyncTime, Clock().Now());
        // Not a toggle: capture the automatic start resumed meanwhile runs on.
        if (!capturing_) StartStopCommand(TSender::None);
    });
}

void TServer::StartStopCommand(TSender sender) {
    if (!Accept(TCommand::StartStop)) return;
    if (capturing_) {
        if (sender != TSender::Operator || RequireLogin(2)) {
            if (Ending()) return;
            StopCapture();
        }
    } else if (commandsEnabled_) {
        if (terminalCount_ == 0) {
            TModalScope modal;
            Operator().ShowError(QStringLiteral("Es sind keine Terminals konfiguriert!"));
            if (Ending()) return;
        } else {
            StartCapture();
        }
    }
    UpdateStatus();
}

TServerState TServer::State() const {
    if (shutDown_) return TServerState::Ending;  // the one reader of the flag
    if (!started_) return TServerState::Starting;
    if (jobRunning_) return TServerState::PausedForJob;
    if (capturing_) return TServerState::Capturing;
    if (logins_ > 0) return TServerState::PausedForDialog;
    return restartAt_ > 0 ? TServerState::WaitingForStart : TServerState::Stopped;
}

TServerStatus TServer::Status() const {
    // A read from another thread would race the ticks and callbacks that
    // write these fields.
    if (QThread::currentThread() != thread()) qFatal("TServer::Status() off the server's thread");
    TServerStatus st;
    st.state = State();
    st.running = capturing_;
    st.busy = busy_;
    st.jobRunning = jobRunning_;
    st.commandsEnabled = commandsEnabled_;
    st.dcfEnabled = Konfig() && Konfig()->DCF77Active;
    st.settingsVisible = settingsVisible_;
    st.autostartAt = restartAt_;
    st.lastTick = lastTick_;
    st.nextSync = nextSync_;
    st.nextDcf = nextDcf_;
    st.nextActivation = nextActivation_;
    st.lastBookingAt = lastBookingAt_;
    st.fileErrors = fileErrors_;
    st.timeText = timeText_;
    st.greeting = greeting_;
    st.panel0 = jobRunning_ && !jobStatus_.isEmpty() ? jobStatus_
                : capturing_                         ? QString::fromUtf8("Erfassung läuft")
                                                     : QStringLiteral("Erfassung gestoppt");
    st.trayHint = (Caption() + QStringLiteral(" [") + st.panel0 + ']').left(63);
    return st;
}

bool TServer::Abandoned() const {
    return Ending() || QuitPending();
}

void TServer::StartCapture() {
    ZARVO_ASSERT_STATE(State(),
                       (TStates{TServerState::Stopped, TServerState::WaitingForStart,
                                TServerState::PausedForDialog, TServerState::PausedForJob}));
    capturing_ = true;
    fileErrors_ = 0;
    // A check interrupted by a stop starts afresh: the terminals are asked
    // again instead of meeting the old result.
    syncCheckFor_ = -1;
    Engine([](TJobContext& c) { c.Terminals.PurgePorts(); });
    timer_.setInterval(kRunIntervalMs);
    Logout();
    CancelRestart();
}

void TServer::StopCapture() {
    // Also once the stop's own login has paused capture.
    ZARVO_ASSERT_STATE(
        State(), TStates::All().Without(TServerState::Starting).Without(TServerState::Ending));
    capturing_ = false;
    timer_.setInterval(kStoppedIntervalMs);
    ScheduleRestart(TRestartReason::Interrupted);
}

void TServer::ScheduleRestart(TRestartReason reason, bool ranBefore, bool wasPending) {
    ZARVO_ASSERT_STATE(State(), TStates::All().Without(TServerState::Ending));
    TRestartInput in;
    in.now = Clock().Now();
    in.scheduled = restartAt_;
    in.ranBefore = ranBefore;
    in.wasPending = wasPending;
    in.capturing = State() == TServerState::Capturing;
    if (const TKonfig* k = Konfig()) {
        in.autostart = k->ServerAutostart;
        in.autostartSeconds = k->ServerAutostartTime;
    }
    restartAt_ = RestartAt(reason, in);
}

void TServer::CancelRestart() {
    restartAt_ = 0;
}

void TServer::BeginLogin() {
    ZARVO_ASSERT_STATE(State(), TStates::All().Without(TServerState::Ending));
    ++logins_;
    capturing_ = false;
    ScheduleRestart(TRestartReason::LoginPrompt);
}

void TServer::EndLogin() {
    ZARVO_ASSERT_STATE(State(), TStates::All());
    --logins_;
}

void TServer::UpdateStatus() {
    if (jobRunning_ || restartAt_ == 0 || Clock().Now() > restartAt_) SetStatus(0, Status().panel0);
    emit statusUpdated();
}

bool TServer::RequireLogin(int mode) {
    if (Abandoned()) return false;
    const bool wasRunning = capturing_;
    bool granted = false;
    {
        // The login ends however the dialog does.
        struct TLoginScope {
            TServer& server;
            explicit TLoginScope(TServer& s) : server(s) { server.BeginLogin(); }
            ~TLoginScope() { server.EndLogin(); }
        } login(*this);
        UpdateStatus();
        // Without a login dialog only a check that needs no password passes.
        if (CheckRights) {
            TModalScope modal;
            granted = CheckRights(mode);
        } else {
            granted =
                Konfig() && (mode == 2 ? Konfig()->WXPasswort : Konfig()->WBPasswort).isEmpty();
        }
    }
    // The program is ending while the login was open: nothing more.
    if (Abandoned()) return false;
    if (granted) {
        const QString first = CurrentUser() ? CurrentUser()->FirstName() : QString();
        settingsVisible_ = first == QLatin1String("Experten") || first == QLatin1String("VIP");
        UpdateStatus();
    } else {
        Logout();
        if (wasRunning && !capturing_) StartStopCommand(TSender::None);
    }
    return granted;
}

void TServer::Logout() {
    settingsVisible_ = false;
    // The same object, emptied: a login dialog that is still open keeps a
    // valid reference.
    if (user_) LogoutUser(*user_);
    UpdateStatus();
}

void TServer::DisableAutostart() {
    if (!Ending()) ScheduleRestart(TRestartReason::Postpone);
    UpdateStatus();
}

void TServer::LoginCommand() {
    if (!Accept(TCommand::Login)) return;
    DisableAutostart();
    Logout();
    RequireLogin(2);
    if (Ending()) return;
    ScheduleRestart(TRestartReason::Postpone);
}

void TServer::SettingsCommand() {
    if (!Accept(TCommand::Settings)) return;
    if (!RequireLogin(2)) return;
    CancelRestart();
    int result = 0;
    if (OpenSettingsDialog) {
        TModalScope modal;
        result = OpenSettingsDialog();
    }
    if (Abandoned()) return;
    if (result == 1) {
        ReloadGlobals([this](bool) {
            if (Ending()) return;
            if (CurrentUser()) MakeBuiltInExpert(*CurrentUser());
            settingsVisible_ = true;
            SetUpStation([this](int) {
                ScheduleRestart(TRestartReason::Interrupted);
                UpdateStatus();
            });
        });
        return;
    }
    ScheduleRestart(TRestartReason::Interrupted);
    UpdateStatus();
}

void TServer::TerminalInfoCommand() {
    if (!Accept(TCommand::TerminalInfo)) return;
    const bool wasRunning = capturing_;
    UpdateStatus();
    if (!RequireLogin(2)) return;
    const int64_t deadline = Clock().TickMs() + 1000 * terminalCount_ + 1000;
    LogEvent(QStringLiteral("Terminalinfoabruf gestartet"));
    // The ticks poll the terminals meanwhile; the answers are looked at
    // after the reset has reached the engine.
    auto waiting = std::make_shared<bool>(false);
    Engine([](TJobContext& c) { c.Terminals.ResetChecks(); },
           [this, waiting] {
               allAnswered_ = false;
               *waiting = true;
           });
    if (!capturing_) StartStopCommand(TSender::None);
    auto* poll = new QTimer(this);
    poll->setInterval(50);
    connect(poll, &QTimer::timeout, this, [this, poll, waiting, deadline, wasRunning] {
        if (Ending()) {
            poll->deleteLater();
            return;
        }
        const bool answered = *waiting && allAnswered_;
        if (Clock().TickMs() < deadline && !answered) return;
        poll->stop();
        poll->deleteLater();
        // Only between passes: the dialog reads what the last one found.
        WhenIdle([this, wasRunning] { ShowTerminalInfoResult(wasRunning); });
    });
    poll->start();
}

void TServer::ShowTerminalInfoResult(bool wasRunning) {
    if (Ending()) return;
    {
        auto finish = [this, wasRunning] {
            ScheduleRestart(TRestartReason::CommandDone, wasRunning);
            UpdateStatus();
        };
        if (timeStatOpen_) {
            finish();
            return;
        }
        if (capturing_) StartStopCommand(TSender::None);
        CancelRestart();
        if (!allInStep_ || !ShowTimeStat) {
            finish();
            return;
        }
        timeStatOpen_ = true;
        ShowTerminalInfo(false, [this, finish](bool) {
            timeStatOpen_ = false;
            finish();
        });
    }
}

bool TServer::RunJob(TJob job) {
    if (jobRunning_ || Abandoned() || !job.run) return false;
    // Whether capture ran: known to the command from before its login, or
    // seen here.
    job.ranBefore = job.ranBefore || capturing_;
    BeginJob(job);
    UpdateStatus();
    auto shared = std::make_shared<TJob>(std::move(job));
    struct Out {
        int result = -1;
        int port = 0;
    };
    auto out = std::make_shared<Out>();
    Engine(
        [shared, out](TJobContext& c) {
            // The job talks to the terminals directly: what the last pass
            // left going ends first.
            c.Terminals.FinishExchanges([&c] { return c.Cancelled(); });
            if (shared->closePorts) c.Terminals.ClosePorts();
            try {
                out->result = shared->run(c);
            } catch (const TError& e) {
                zarvo::LogEvent(e.Message());
                TErrorReporter::Instance().Report(std::current_exception());
            } catch (const std::exception& e) {
                zarvo::LogEvent(QString::fromLocal8Bit(e.what()));
                TErrorReporter::Instance().Report(std::current_exception());
            }
            if (shared->closePorts) out->port = c.Terminals.OpenPorts();
        },
        [this, shared, out] {
            EndJob(*shared);
            if (Ending()) return;
            if (out->port != 0) {
                LogEvent(
                    QString::fromUtf8("Fehler beim Öffnen eines Comports (COM%1)").arg(out->port),
                    true);
                ShowPortState(out->port);
            }
            if (Abandoned()) return;
            UpdateStatus();
            if (shared->done) shared->done(out->result);
        });
    return true;
}

void TServer::BeginJob(const TJob& job) {
    ZARVO_ASSERT_STATE(State(), (TStates{TServerState::Stopped, TServerState::WaitingForStart,
                                         TServerState::Capturing, TServerState::PausedForDialog}));
    jobRunning_ = true;
    jobStatus_ = job.status;
    jobCancel_ = false;
    if (job.restart != TJob::TRestart::Keep) {
        capturing_ = false;
        CancelRestart();
    }
}

void TServer::EndJob(const TJob& job) {
    ZARVO_ASSERT_STATE(State(), (TStates{TServerState::PausedForJob, TServerState::Ending}));
    jobRunning_ = false;
    jobStatus_.clear();
    if (Ending()) return;
    // The cancel was for this job: left standing, it would cut every later
    // polling pass short.
    jobCancel_ = false;
    switch (job.restart) {
        case TJob::TRestart::Keep:
            break;
        case TJob::TRestart::Autostart:
            ScheduleRestart(TRestartReason::CommandDone, job.ranBefore);
            break;
        case TJob::TRestart::AutostartIfRan:
            ScheduleRestart(TRestartReason::RadioClockDone, job.ranBefore, job.restartPending);
            break;
    }
}

void TServer::TerminalInitCommand() {
    if (!Konfig() || !Accept(TCommand::TerminalInit)) return;
    const bool wasRunning = capturing_;
    if (terminalCount_ == 0) {
        TModalScope modal;
        Operator().ShowError(QStringLiteral("Es sind keine Terminals konfiguriert!"));
        return;
    }
    if (!RequireLogin(2)) return;
    CancelRestart();
    LogEvent(QStringLiteral("Terminalinitialisierung"));
    // Capture restarts as after any command that interrupted it; whether it
    // ran is known from before the login paused it.
    if (!termInit_.Start(false, TJob::TRestart::Autostart, wasRunning))
        ScheduleRestart(TRestartReason::Interrupted);
}

void TServer::DcfCommand(TSender sender) {
    // The tick's reading is the server's own; the operator's is a command.
    if (sender != TSender::None && !Accept(TCommand::RadioClock)) return;
    dcf_.Start(sender != TSender::None);
}

void TServer::RadioClockRead() {
    const TKonfig& k = *Konfig();
    nextDcf_ = NextSlot(k.DCF77Start, k.DCF77Time, Clock().Now());
}

void TServer::QuitCommand() {
    if (!Accept(TCommand::Quit)) return;
    DisableAutostart();
    if (!RequireLogin(0)) return;
    timer_.stop();
    if (capturing_) StartStopCommand(TSender::None);
    emit closeRequested();
}

int TServer::BookingsInLastHour(TDateTime now) {
    while (!bookingTimes_.empty() && bookingTimes_.front() <= now - 60 * kMinute)
        bookingTimes_.pop_front();
    return static_cast<int>(bookingTimes_.size());
}

bool TServer::CloseQuery() {
    if (!RequireLogin(0)) return false;
    endGranted_ = true;
    return true;
}

void TServer::Shutdown(bool logEnd) {
    if (Ending()) return;
    shutDown_ = true;
    timer_.stop();
    jobCancel_ = true;
    // Behind the pass in hand, so that a booking it stored is answered
    // before the ports close.
    engine_.Post([this] {
        terminals_->ClosePorts();
        terminals_.reset();
        bookings_.reset();
    });
    engine_.Stop();
    broker_.Stop();
    // The lines the engine handed over on its way out.
    QCoreApplication::sendPostedEvents(this);
    // After the ports closed: nothing a port reports can follow it.
    if (logEnd || endGranted_) LogEvent(QStringLiteral("Terminalserver beendet"));
    SetErrorLog(nullptr);
    konfig_.reset();
    user_ = nullptr;
    globals_->Free();
    WriteViewFlags();
    eventLog_.Flush();
}

}  // namespace zarvo
