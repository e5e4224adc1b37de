/*
 * Drives the terminal server from start-up to shutdown. The constructor wires the registry hives,
 * the one-second timer and the log sink. CreateGlobals and InitMainWindow then build the settings
 * and the event log, and a queued InitServer opens the ports and starts the timer. Each OnTimer
 * tick hands one poll pass to a worker thread, which gets copied settings and raw pointers to the
 * terminal list, bookings and Ministamm. The pass posts its result back to FinishTick on this
 * object's thread, which joins the thread and applies the result. Busy keeps to one pass at a
 * time, and AutostartAt holds a pending automatic start, with 0 meaning none.
 */
#include "shell/server.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <cmath>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/eventlog.h"
#include "platform/fileops.h"
#include "platform/operator.h"
#include "shell/broker.h"
#include "shell/exitcodes.h"
#include "shell/masterdir.h"
#include "shell/schedule.h"
#include "terminal/termkonfig.h"

namespace zarvo {

// dir is used as given, so it must end with a separator. Example: dir "C:/z/", program
// "C:/z/termsrv.exe" and station 3 give "C:/z/termsrv-S3.log". completeBaseName cuts only at the
// last dot, so "a.b.exe" yields "a.b".
QString WindowLogFile(const QString& dir, const QString& programPath, int station) {
    return dir + QFileInfo(programPath).completeBaseName() +
           QStringLiteral("-S%1.log").arg(station);
}

// eventLog_ starts with no file name; InitMainWindow later replaces it with the station's window
// log.
TServer::TServer(ServerOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      globals_(std::make_unique<TGlobals>()),
      eventLog_(QString()) {
    // An injected hive wins over the registry path; without one the INI-backed registry is opened.
    userHive_ = options_.userHive ? options_.userHive : OpenIniRegistry(options_.registry.user);
    machineHive_ =
        options_.machineHive ? options_.machineHive : OpenIniRegistry(options_.registry.machine);
    // The trailing "/" lets ExeDir be put directly in front of a file name, as WindowLogFile
    // expects.
    ExeDir = QFileInfo(options_.programPath).absolutePath() + '/';
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &TServer::OnTimer);
    // This observer covers lines logged before InitMainWindow. That method assigns a new
    // TEventLog, so it has to set the observer again.
    eventLog_.SetObserver([this](const QString& line) { emit lineAdded(line); });
    // Terminal exchanges log from the polling threads; lines reach the event
    // log on this object's thread, in the order they were given.
    SetLogSink([this](const QString& text, bool toErrorLog) {
        // On this object's thread the line is logged at once. From any other thread a copy of the
        // text is queued, and queued calls to one receiver run in the order they were posted.
        if (QThread::currentThread() == thread())
            LogEvent(text, toErrorLog);
        else
            QMetaObject::invokeMethod(
                this, [this, text, toErrorLog] { LogEvent(text, toErrorLog); },
                Qt::QueuedConnection);
    });
}

// Shutdown joins the pass thread before the sink is cleared, so no polling code can still log
// through a sink that captures this object.
TServer::~TServer() {
    Shutdown();
    SetLogSink({});
}

// Each call builds a fresh environment, with the program version taken anew.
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

// TAbort ends the start quietly, and a TError also fails after its message goes to stderr. Only
// after success and a Valid() check is the error log attached.
bool TServer::CreateGlobals() {
    try {
        globals_->Create(KonfigEnv());
    } catch (const TAbort&) {
        return false;
    } catch (const TError& e) {
        // The settings show their own message before they fail; the start
        // ends without another. The line still tells a service log why.
        if (!e.Message().isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return false;
    }
    if (!globals_->Valid()) return false;
    eventLog_.SetErrorLog(globals_->ErrorLog.get());
    return true;
}

bool TServer::ReloadGlobals() {
    QThread::msleep(500);
    // Load the new settings on their own first: a running server keeps its
    // objects when the new ones are unusable.
    auto fresh = std::make_unique<TKonfig>(KonfigEnv());
    // The fresh settings are loaded apart from globals_. If they throw, the running objects stay
    // untouched and false is returned.
    try {
        fresh->Load();
    } catch (const TError& e) {
        // An empty message is logged as "keine Installation".
        LogEvent(QString::fromUtf8("Neue Grundeinstellung nicht übernommen: ") +
                     (e.Message().isEmpty() ? QStringLiteral("keine Installation") : e.Message()),
                 true);
        return false;
    }
    eventLog_.SetErrorLog(nullptr);
    globals_->Free();
    try {
        globals_->Create(KonfigEnv(), std::move(fresh));
    } catch (const TError& e) {
        // A failed Create is only logged; the result then rests on Valid().
        LogEvent(e.Message(), false);
    }
    eventLog_.SetErrorLog(globals_->ErrorLog.get());
    return globals_->Valid();
}

QString TServer::Caption() const {
    // Without settings the station comes from the first argument ("S:n"), or 1 if there is none.
    // Example: station 2 gives "RS232-Terminalserver S2".
    const int n =
        Konfig() ? Konfig()->StationNumber : StationFromArgument(options_.firstArg).value_or(1);
    return QStringLiteral("RS232-Terminalserver S%1").arg(n);
}

void TServer::SetStatus(int panel, const QString& text) {
    // Any panel other than 0 is treated as panel 1.
    status_[panel == 0 ? 0 : 1] = text;
    emit statusChanged(panel == 0 ? 0 : 1, text);
}

void TServer::LogEvent(const QString& text, bool toErrorLog) {
    eventLog_.Add(text, toErrorLog);
}

void TServer::InitMainWindow() {
    emit captionChanged(Caption());
    const QString dir = options_.windowLogDir.isEmpty() ? ExeDir : options_.windowLogDir;
    // The new TEventLog replaces the early one, so the observer and the error log must be set
    // again on it before the window log is loaded.
    eventLog_ = TEventLog(WindowLogFile(dir, options_.programPath, Konfig()->StationNumber));
    eventLog_.SetObserver([this](const QString& line) { emit lineAdded(line); });
    eventLog_.SetErrorLog(globals_->ErrorLog.get());
    eventLog_.LoadWindowLog();
    emit eventLogLoaded();
    LogEvent(QStringLiteral("Terminalserver gestartet"));
    // Queued, so the second stage runs only after the window's creation has returned to the event
    // loop.
    QMetaObject::invokeMethod(this, &TServer::InitServer, Qt::QueuedConnection);
}

void TServer::InitServer() {
    // A queued InitServer can arrive after Shutdown; it then does nothing.
    if (shutDown_) return;
    TKonfig& k = *Konfig();
    const TDateTime now = Clock().Now();
    SetStatus(1, QStringLiteral("Initialisiere..."));
    // LastTick is set a minute back, so the first tick sees a new minute and writes the time text.
    LastTick = now - 60 * kSecond;
    // A value of 0 makes the check due on the first running tick, because any now is greater.
    NextSync = k.SyncAtStart ? 0 : NextSlot(k.SyncStart, k.SyncTime, now);
    NextDcf = k.DCF77AtStart ? 0 : NextSlot(k.DCF77Start, k.DCF77Time, now);
    FileErrors = 0;
    terminals_ = std::make_unique<TTerminalList>();
    // With no station the program ends with kExitNoStation, and the timer is never started.
    if (k.StationNumber == 0) {
        Operator().ShowError(QStringLiteral(
            "Keine Station eingerichtet!\r\nBitte erst Broker einrichten und starten!"));
        emit quitRequested(kExitNoStation);
        return;
    }
    Globals().Ministamm->SelectStation(k.StationNumber);
    bookings_ = std::make_unique<TBookings>(k, *k.OwnStation);
    Running = false;
    SetStatus(1, QString::fromUtf8("Öffne Comports..."));
    Logout();
    RebuildTerminals();
    // With NextActivation at 0, ticks poll whenever capture runs. Timed activity sets the next
    // slot instead.
    NextActivation = 0;
    if (k.OwnStation && k.OwnStation->TimedActive) {
        NextActivation = NextSlot(k.OwnStation->ActiveStart, k.OwnStation->ActiveInterval, now);
        LogEvent(QString::fromUtf8("Nächste Aktivierung: ") +
                 FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn"), NextActivation));
    }
    timer_.setInterval(1000);
    Busy = false;
    if (k.ServerAutostart) {
        AutostartAt = now + k.ServerAutostartTime * kSecond;
    } else {
        // Without autostart, an empty Ministamm closes the window. The options dialog may switch
        // autostart on, so Konfig is read again after it.
        if (Globals().Ministamm->PersonCount() == 0) {
            Operator().ShowError(QStringLiteral(
                "Kein Ministamm gefunden!\r\nBitte erst Broker einrichten und starten!"));
            emit closeRequested();
            return;
        }
        if (AskAutostartOptions && AskAutostartOptions() && Konfig()->ServerAutostart)
            AutostartAt = Clock().Now() + Konfig()->ServerAutostartTime * kSecond;
    }
    timer_.start();
}

void TServer::RebuildTerminals() {
    // The worker thread uses terminals_, so any pass still running is joined before the list is
    // rebuilt.
    WaitForPass();
    TKonfig& k = *Konfig();
    SetTermSettings(TermSettingsFrom(k));
    TPortOpener opener = options_.portOpener;
    // An injected opener wins. Otherwise one is built from the port paths, and a mapping error is
    // logged while whatever paths were filled are still used.
    if (!opener) {
        TPortPaths paths;
        QString error;
        if (!PortPathsFrom(k, options_.portMappings, paths, &error)) LogEvent(error, true);
        opener = SerialPortOpener(paths);
    }
    // The ports are closed before the list is cleared and rebuilt for the own station.
    terminals_->ClosePorts();
    terminals_->Clear();
    terminals_->SetPortOpener(opener);
    terminals_->BuildFromStation(k.OwnStation);
    // OpenPorts gives 0 on success or the COM number that failed, which is how ShowPortState reads
    // it.
    ShowPortState(terminals_->OpenPorts());
}

void TServer::ShowPortState(int port) {
    // Commands are enabled only when every port opened. A failure also cancels a pending autostart
    // and names the port to the operator.
    commandsEnabled_ = port == 0;
    if (port != 0) {
        emit commandsEnabled(false);
        AutostartAt = 0;
        SetStatus(1, QString::fromUtf8("Fehler beim Öffnen eines Comports"));
        UpdateStatus();
        if (!terminals_->LastOpenError().isEmpty()) LogEvent(terminals_->LastOpenError(), true);
        Operator().ShowError(
            QString::fromUtf8(
                "Die Schnittstelle COM%1 wird bereits durch ein anderes Programm benutzt.")
                .arg(port));
    } else {
        emit commandsEnabled(true);
        SetStatus(1, QStringLiteral("Comports geöffnet"));
        UpdateStatus();
    }
}

void TServer::UpdateTimeText() {
    TimeText = FormatDateTime(QStringLiteral("h:nn   d.mmm.yyyy"), LastTick);
    SetStatus(1, TimeText);
    // The greeting follows the hour: before 12 is morning, 12 to 16 is day, and 17 onwards is
    // evening. Example: 16:59 gives "Guten Tag ".
    const int hour = DecodeTime(LastTick).hour;
    Greeting = hour < 12   ? QStringLiteral("Guten Morgen ")
               : hour < 17 ? QStringLiteral("Guten Tag ")
                           : QStringLiteral("Guten Abend ");
}

void TServer::OnTimer() {
    const TDateTime now = Clock().Now();
    // TDateTime counts days, so times 1440 gives minutes. The 1e-7 keeps a value just below a
    // whole minute from falling into the previous one. Example: 0.5 days gives minute 720.
    const int lastMinute = static_cast<int>(std::floor(LastTick * 1440.0 + 1e-7));
    LastTick = now;
    if (AutostartAt != 0) {
        if (now > AutostartAt) {
            // Cleared first: a start that cannot happen (no terminals, a
            // failed port) is not tried again on every tick.
            AutostartAt = 0;
            // The start runs through StartStopCommand with a sender that is not the operator.
            StartStopCommand(TSender::Autostart);
            emit autostartFired();
        } else {
            // The remaining days become rounded milliseconds, and integer division turns them into
            // whole seconds, truncated. Example: 2600 ms shows "Autostart in 2s".
            const auto left = std::llround((AutostartAt - now) * 86400000.0) / 1000;
            SetStatus(0, QStringLiteral("Autostart in %1s").arg(left));
        }
    }
    if (static_cast<int>(std::floor(now * 1440.0 + 1e-7)) != lastMinute) UpdateTimeText();

    // Nothing is polled while a pass is busy, while capture is stopped, before NextActivation, or
    // before InitServer has built the terminals and bookings.
    if (Busy || !Running || !(now > NextActivation) || !terminals_ || !bookings_) return;
    const TKonfig& k = *Konfig();
    // Once the active window (NextActivation plus ActiveLength) is over, the next slot is
    // scheduled, but this tick still polls.
    if (k.OwnStation && k.OwnStation->TimedActive &&
        now > NextActivation + k.OwnStation->ActiveLength) {
        NextActivation = NextSlot(k.OwnStation->ActiveStart, k.OwnStation->ActiveInterval, now);
        LogEvent(QString::fromUtf8("Nächste Aktivierung: ") +
                 FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn"), NextActivation));
    }
    // Busy is set before the thread starts and cleared only by FinishTick, so there is never a
    // second pass at once.
    Busy = true;
    // FastTicks counts down the 50 ms ticks that follow a message. At zero the interval returns to
    // 500 ms.
    if (FastTicks > 0) --FastTicks;
    if (FastTicks == 0) timer_.setInterval(500);

    // The terminal check: started on this tick, or its result awaited.
    bool checkDue = false;
    // The check spans two ticks. The first tick past NextSync records SyncCheckFor and resets the
    // checks. Later ticks mark the result as awaited until the clocks are set and NextSync moves
    // on.
    if (now > NextSync) {
        if (SyncCheckFor != NextSync) {
            LogEvent(QStringLiteral("Terminalprüfung eingeleitet"));
            SyncCheckFor = NextSync;
            terminals_->ResetChecks();
        } else {
            checkDue = true;
        }
    }

    // The settings are copied for the worker, and the objects it uses go in as raw pointers.
    // Shutdown and RebuildTerminals join the thread before they free or rebuild them.
    TPassSettings settings;
    settings.NFilialFormat = k.NFilialFormat;
    settings.NFilialPersons = k.NFilialPersons;
    settings.Greeting = Greeting;
    settings.Station = k.OwnStation;
    const int fileErrors = FileErrors;
    const bool parallel = ParallelPolling;
    TTerminalList* terminals = terminals_.get();
    TBookings* bookings = bookings_.get();
    TMinistamm* ministamm = Globals().Ministamm.get();
    passRunning_ = true;
    // The body runs off this object's thread. It changes the server's state only through the
    // queued FinishTick call.
    passThread_ = std::thread([=, this] {
        TPassResult result =
            RunPollPass(*terminals, *bookings, *ministamm, settings, fileErrors, parallel);
        // 0 nothing to do, 1 clocks set, 2 out of step
        int clockAction = 0;
        std::vector<TPassEvent> clockEvents;
        // The clocks are set only when every terminal answered and all are in step. If all
        // answered but some are out of step, the action is 2. If not all answered, the action
        // stays 0 and the check waits for a later tick.
        if (checkDue && terminals->AllAnswered()) {
            if (terminals->AllInStep()) {
                clockAction = 1;
                for (int i = 0; i < terminals->Count(); ++i) {
                    TTerminal* t = terminals->TerminalAt(i);
                    // Only usable terminals: a modem terminal would hold the
                    // tick for its whole dialling time.
                    if (!t || !t->Active() || !terminals->IsUsable(*t)) continue;
                    // A return of 0 from SetClock counts as success.
                    const bool ok = t->SetClock() == 0;
                    clockEvents.push_back(
                        {ok ? QStringLiteral("Terminal \"T%1 %2\" Zeit synchronisiert")
                                  .arg(t->Number)
                                  .arg(t->Name)
                            : QStringLiteral(
                                  "Terminal \"T%1 %2\" Fehler: Zeit nicht synchronisiert")
                                  .arg(t->Number)
                                  .arg(t->Name),
                         false});
                }
            } else {
                clockAction = 2;
            }
        }
        QMetaObject::invokeMethod(
            this,
            [this, result = std::move(result), clockAction, clockEvents]() mutable {
                FinishTick(std::move(result), clockAction, std::move(clockEvents));
            },
            Qt::QueuedConnection);
    });
}

void TServer::WaitForPass() {
    if (passThread_.joinable()) passThread_.join();
}

void TServer::FinishTick(TPassResult r, int clockAction, std::vector<TPassEvent> clockEvents) {
    // The join comes first: without it, assigning passThread_ on the next tick would meet a
    // joinable thread and call std::terminate.
    WaitForPass();
    passRunning_ = false;
    // After Shutdown the result is dropped.
    if (shutDown_) return;
    const TKonfig& k = *Konfig();
    for (const TPassEvent& e : r.events) LogEvent(e.text, e.toErrorLog);
    if (r.anyMessage) {
        // A message seen in the pass switches to 50 ms ticks for the next ten ticks.
        timer_.setInterval(50);
        FastTicks = 10;
    }
    FileErrors = r.fileErrors;
    for (int kind : r.brokerKinds) NotifyBroker(kind);

    if (FileErrors >= 20) {
        LogEvent(QStringLiteral("Zu viele Dateifehler - Terminalserver angehalten"), true);
        // While capture runs, the Autostart sender stops it without a login, and the restart is
        // scheduled ten minutes out.
        StartStopCommand(TSender::Autostart);
        Operator().ShowError(
            QString::fromUtf8("Es sind zu viele Fehler beim Speichern einer Buchung aufgetreten. "
                              "Der Terminalserver wurde angehalten. Bitte überprüfen Sie den "
                              "Zugriff auf die Datei ") +
            bookings_->FileName());
    }

    for (const TPassEvent& e : clockEvents) LogEvent(e.text, e.toErrorLog);
    if (clockAction == 1) {
        // NextSync moves on only after the clocks were set. Out of step, the server is stopped by
        // the queued OnTimeDeviation, so the dialog opens outside this handler.
        NextSync = NextSlot(k.SyncStart, k.SyncTime, Clock().Now());
    } else if (clockAction == 2) {
        LogEvent(QString::fromUtf8("Terminalserver wegen zu großer Zeitabweichung gestoppt"), true);
        QMetaObject::invokeMethod(this, &TServer::OnTimeDeviation, Qt::QueuedConnection);
    }

    // The marker check runs at most every five seconds. Busy is cleared after it.
    if (Clock().Now() > NextMarkerCheck) MarkerCheck();
    Busy = false;
}

void TServer::MarkerCheck() {
    TKonfig& k = *Konfig();
    // The next five-second slot counted from midnight.
    NextMarkerCheck = NextSlot(0, 5 * kSecond, Clock().Now());
    SwitchMasterDir(k.StationDir);
    bool arrived = k.NewSettingsArrived();
    const QString neu = k.SettingsDir + QStringLiteral("KORVALIS.NEU");
    // If KORVALIS.NEU is still there from an earlier reload and neither it nor KORVALIS.INI
    // changed, the reload is not repeated every five seconds.
    if (arrived && neuStuck_ && FileModTime(neu) == neuStuckTime_ &&
        FileModTime(k.SettingsDir + QStringLiteral("KORVALIS.INI")) == k.IniDate)
        arrived = false;  // the same stuck file, reported once already
    if (arrived) {
        LogEvent(QString::fromUtf8("Übernehme neue Grundeinstellung"));
        const bool ok = ReloadGlobals();
        TKonfig& nk = *Konfig();
        // A KORVALIS.NEU that is still present after the reload was not taken over. Its time stamp
        // is kept so it is reported only once.
        neuStuck_ = PathExists(nk.SettingsDir + QStringLiteral("KORVALIS.NEU"));
        if (neuStuck_) {
            neuStuckTime_ = FileModTime(nk.SettingsDir + QStringLiteral("KORVALIS.NEU"));
            LogEvent(
                QString::fromUtf8("KORVALIS.NEU kann nicht übernommen werden: ") + nk.SettingsDir,
                true);
        }
        // After a failed reload, or with no settings directory, the terminals are not rebuilt.
        if (!ok || nk.SettingsDir.isEmpty()) return;
        AfterNewSettings();
        return;
    }
    // A changes-only terminal initialisation belongs here once that run exists.
}

void TServer::OnTimeDeviation() {
    // StartStopCommand toggles capture, so the first call stops it. The second call, made after a
    // confirmed time statistic and a new NextSync, starts it again.
    if (Running) StartStopCommand(TSender::None);
    const bool ok = ShowTimeStat && ShowTimeStat(true);
    if (ok) {
        NextSync = NextSlot(Konfig()->SyncStart, Konfig()->SyncTime, Clock().Now());
        StartStopCommand(TSender::None);
    }
}

void TServer::NotifyBroker(int kind) {
    NotifyBrokerWindow(Konfig()->StationNumber, kind);
}

void TServer::StartStopCommand(TSender sender) {
    const TDateTime now = Clock().Now();
    if (Running) {
        // Only the operator needs the login to stop. Each stop schedules an autostart ten minutes
        // later.
        if (sender != TSender::Operator || RequireLogin(2)) {
            Running = false;
            timer_.setInterval(1000);
            AutostartAt = now + 600 * kSecond;
        }
    } else if (commandsEnabled_) {
        if (!terminals_ || terminals_->Count() == 0) {
            Operator().ShowError(QStringLiteral("Es sind keine Terminals konfiguriert!"));
        } else {
            // Any pass still running is joined before the state it reads is reset.
            WaitForPass();
            Running = true;
            FileErrors = 0;
            // A check interrupted by a stop starts afresh: the terminals are
            // asked again instead of meeting the old result.
            SyncCheckFor = -1;
            // PurgePorts clears the ports before polling begins again.
            terminals_->PurgePorts();
            timer_.setInterval(500);
            Logout();
            AutostartAt = 0;
        }
    }
    UpdateStatus();
}

void TServer::UpdateStatus() {
    TStatusView v;
    v.running = Running;
    v.terminalCommandsEnabled = commandsEnabled_;
    v.dcfEnabled = Konfig() && Konfig()->DCF77Active;
    v.termInitEnabled = false;
    v.settingsVisible = settingsVisible_;
    // The tray hint is cut to 63 characters.
    v.panel0 =
        Running ? QString::fromUtf8("Erfassung läuft") : QStringLiteral("Erfassung gestoppt");
    v.trayHint = (Caption() + QStringLiteral(" [") + v.panel0 + ']').left(63);
    // Panel 0 is left alone during an autostart countdown, since OnTimer writes the countdown
    // there.
    if (AutostartAt == 0 || Clock().Now() > AutostartAt) SetStatus(0, v.panel0);
    emit statusUpdated(v);
}

bool TServer::RequireLogin(int mode) {
    const bool wasRunning = Running;
    // Capture stops for the time of the check. Autostart moves to ten minutes out if one was
    // pending, otherwise to 30 seconds.
    Running = false;
    AutostartAt = Clock().Now() + (AutostartAt > 0 ? 600 : 30) * kSecond;
    UpdateStatus();
    // Without a login dialog only a check that needs no password passes.
    const bool granted =
        CheckRights
            ? CheckRights(mode)
            : Konfig() && (mode == 2 ? Konfig()->WXPasswort : Konfig()->WBPasswort).isEmpty();
    if (granted) {
        const QString first =
            Globals().CurrentUser ? Globals().CurrentUser->FirstName() : QString();
        // The settings are shown only for the first names "Experten" or "VIP".
        settingsVisible_ = first == QLatin1String("Experten") || first == QLatin1String("VIP");
        UpdateStatus();
    } else {
        Logout();
        // A refusal logs out and restarts capture if it was running. A grant leaves capture
        // stopped for the caller.
        if (wasRunning && !Running) StartStopCommand(TSender::None);
    }
    return granted;
}

void TServer::Logout() {
    settingsVisible_ = false;
    // The current user becomes an empty TPerson only while settings exist.
    if (globals_->Konfig) globals_->CurrentUser = std::make_unique<TPerson>();
    UpdateStatus();
}

void TServer::DisableAutostart() {
    // This only postpones a pending autostart; with none it stays 0.
    if (AutostartAt > 0) AutostartAt = Clock().Now() + 600 * kSecond;
    UpdateStatus();
}

void TServer::LoginCommand() {
    DisableAutostart();
    Logout();
    RequireLogin(2);
    if (AutostartAt > 0) AutostartAt = Clock().Now() + 600 * kSecond;
}

void TServer::SettingsCommand() {
    if (!RequireLogin(2)) return;
    // No autostart can fire while the settings dialog is open.
    AutostartAt = 0;
    if (OpenSettingsDialog && OpenSettingsDialog() == 1) {
        ReloadGlobals();
        // After the dialog's result 1 and the reload, a user with every right and the first name
        // "Experten" is set, so the settings stay visible.
        TPerson& user = *Globals().CurrentUser;
        user.SetRecNr(-1);
        user.SetName(QStringLiteral("Erlaubnis"));
        user.SetFirstName(QStringLiteral("Experten"));
        user.SetAllRights(255);
        settingsVisible_ = true;
        AfterNewSettings();
    }
    AutostartAt = Clock().Now() + 600 * kSecond;
    UpdateStatus();
}

void TServer::AfterNewSettings() {
    TKonfig& k = *Konfig();
    // The bookings are replaced only when an own station exists.
    if (k.OwnStation) bookings_ = std::make_unique<TBookings>(k, *k.OwnStation);
    Globals().Ministamm->SelectStation(k.StationNumber);
    RebuildTerminals();
    NextActivation = 0;
    if (k.OwnStation && k.OwnStation->TimedActive) {
        NextActivation =
            NextSlot(k.OwnStation->ActiveStart, k.OwnStation->ActiveInterval, Clock().Now());
        LogEvent(QString::fromUtf8("Nächste Aktivierung: ") +
                 FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn"), NextActivation));
    }
}

void TServer::TerminalInfoCommand() {
    const bool wasRunning = Running;
    UpdateStatus();
    if (!RequireLogin(2)) return;
    // The deadline allows one second per terminal plus one. Example: four terminals give five
    // seconds.
    const int64_t deadline = Clock().TickMs() + 1000 * terminals_->Count() + 1000;
    LogEvent(QStringLiteral("Terminalinfoabruf gestartet"));
    WaitForPass();
    terminals_->ResetChecks();
    // Capture is started if needed, because the ticks do the polling while this waits.
    if (!Running) StartStopCommand(TSender::None);
    // The ticks poll the terminals meanwhile; ask only between passes.
    while (Clock().TickMs() < deadline && (passRunning_ || !terminals_->AllAnswered()))
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    WaitForPass();
    // timeStatOpen_ keeps a nested call from opening the time statistic a second time.
    if (!timeStatOpen_) {
        if (Running) StartStopCommand(TSender::None);
        AutostartAt = 0;
        if (terminals_->AllInStep() && ShowTimeStat) {
            timeStatOpen_ = true;
            ShowTimeStat(false);
            timeStatOpen_ = false;
        }
    }
    const TKonfig& k = *Konfig();
    // If capture was running and autostart is set up, the configured delay is used; otherwise ten
    // minutes.
    AutostartAt =
        Clock().Now() + ((wasRunning && k.ServerAutostart) ? k.ServerAutostartTime : 600) * kSecond;
    UpdateStatus();
}

void TServer::TerminalInitCommand() {
    // The terminal initialisation run is not part of this server yet.
    DisableAutostart();
}

void TServer::DcfCommand(TSender) {
    // The radio-clock reading is not part of this server yet.
    DisableAutostart();
}

// The timer stops before capture, so no new tick starts a pass. closeRequested then takes the
// normal close path through CloseQuery.
void TServer::QuitCommand() {
    DisableAutostart();
    if (!RequireLogin(0)) return;
    timer_.stop();
    if (Running) StartStopCommand(TSender::None);
    emit closeRequested();
}

bool TServer::CloseQuery() {
    if (!RequireLogin(0)) return false;
    LogEvent(QStringLiteral("Terminalserver beendet"));
    return true;
}

void TServer::Shutdown() {
    // A second call does nothing. The order matters: the timer stops new passes, the running pass
    // is joined, the ports close, and the error log is detached before the globals are freed.
    if (shutDown_) return;
    shutDown_ = true;
    timer_.stop();
    WaitForPass();
    if (terminals_) terminals_->ClosePorts();
    terminals_.reset();
    bookings_.reset();
    eventLog_.SetErrorLog(nullptr);
    globals_->Free();
}

}  // namespace zarvo
