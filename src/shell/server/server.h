// The server engine: start-up, the state of the main window, the event log,
// the timer and shutdown, without any window. The Qt main window and the
// headless front are thin views over it: they show what it reports through
// its signals and pass the operator's commands on.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>

#include "platform/datetime.h"
#include "shell/capture/bookings.h"
#include "shell/capture/capture.h"
#include "shell/capture/engine.h"
#include "shell/capture/tickplan.h"
#include "shell/control/broker.h"
#include "shell/logs/eventlog.h"
#include "shell/server/dcfjob.h"
#include "shell/server/globals.h"
#include "shell/server/serverstate.h"
#include "shell/server/terminitjob.h"
#include "shell/server/timestat.h"
#include "terminal/terminallist.h"

namespace zarvo {

// Who gave a command: the program itself, the hidden autostart item (the
// automatic start), or the operator through a menu, button or key.
enum class TSender { None, Autostart, Operator };

// What the server is doing, as one snapshot: the window, zarvoctl's status
// and the tests read it instead of the server's fields.
struct TServerStatus {
    TServerState state = TServerState::Starting;
    bool running = false;          // capture is on (it polls unless a job runs)
    bool busy = false;             // a tick is in hand
    bool jobRunning = false;       // a job runs on the engine
    bool commandsEnabled = true;   // false after a COM port failed to open
    bool dcfEnabled = false;       // the radio-clock commands (DCF77Active)
    bool settingsVisible = false;  // after a login as expert or with the master code
    TDateTime autostartAt = 0;     // the automatic start; 0: none scheduled
    TDateTime lastTick = 0;
    TDateTime nextSync = 0;  // the next terminal check; 0: at the first tick
    TDateTime nextDcf = 0;   // the next radio-clock reading; 0: at the first tick
    TDateTime nextActivation = 0;
    TDateTime lastBookingAt = 0;  // 0: none stored in this run
    int32_t fileErrors = 0;       // booking writes failed in a row
    QString timeText;             // the clock display ("h:nn   d.mmm.yyyy")
    QString greeting;             // "Guten Morgen " ... for the terminals' displays
    QString panel0;               // "Erfassung läuft", "Erfassung gestoppt", ...
    QString trayHint;             // caption + " [" + panel 0 + "]", at most 63 characters
};

struct ServerOptions {
    QString installRoot;   // with trailing "/"
    QString programPath;   // the program file
    QString firstArg;      // first command-line argument ("S:n", "-PERSVIEW")
    QString windowLogDir;  // where the window log file lives; empty: beside the program
    bool headless = false;
    QStringList portMappings;  // --port COMn=PATH
    TPortOpener portOpener;    // optional, instead of the serial ports (tests)
    RegistryPaths registry;
    std::shared_ptr<IRegistryKey> userHive;     // optional, instead of registry.user
    std::shared_ptr<IRegistryKey> machineHive;  // optional, instead of registry.machine
    TBrokerNotifier::TSend brokerSend;          // optional, instead of the broker's window
    // What long record-file work shows (the windows' progress box); none by
    // default. Must outlive the server.
    IProgress* progress = nullptr;
};

class TServer : public QObject {
    Q_OBJECT
  public:
    explicit TServer(ServerOptions options, QObject* parent = nullptr);
    ~TServer() override;

    // --- start-up
    // Creates the global objects. False when they could not be created (the
    // program must end with kExitNoSettings).
    bool CreateGlobals();
    // The window's creation: caption, the event log from the window log
    // file, "Terminalserver gestartet", then the second stage is queued.
    void InitMainWindow();
    // The second stage: terminal list, ports, timer, automatic start. The
    // port and record work runs on the engine; the rest follows on this
    // thread when it is done.
    void InitServer();

    // --- running
    void LogEvent(const QString& text, bool toErrorLog = false);
    // Takes over the settings at once, as when a new KORVALIS.NEU has
    // arrived: reload, terminal list, ports (SIGHUP, the service's reload).
    // Waits for a running tick or job.
    void TakeOverSettingsCommand();
    // Replaces every global object after new settings, on the engine; the
    // old ones stay when the new settings cannot be loaded. `done` gets
    // whether the new objects are valid.
    void ReloadGlobals(std::function<void(bool ok)> done = {});
    // The capture tick. The polling pass and the clock setting run on the
    // engine; the rest of the tick follows when they are done.
    void OnTimer();
    // The reaction to a terminal clock too far off: stop, ask, restart.
    void OnTimeDeviation();

    // --- jobs (see shell/engine.h): the terminal initialisation, the
    // radio-clock reading and other long runs on the engine thread, with
    // capture paused. False, and nothing runs, while another job runs or
    // after shutdown. A job's `done` runs on this thread.
    bool RunJob(TJob job);
    bool JobRunning() const { return jobRunning_; }
    // Asks the running job to end soon (its window's cancel button).
    void CancelJob() { jobCancel_ = true; }
    // The terminal initialisation runs: their window (or standard error)
    // follows them through its signals.
    TTermInitJobs& TermInit() { return termInit_; }
    // The radio-clock reading (DcfCommand, the tick at NextDcf).
    TDcfJobs& Dcf() { return dcf_; }

    // Runs `work` on the engine with the objects it owns, then `done` here.
    // For commands that need a terminal, the booking writer or a record
    // file; the references are valid only inside `work`.
    void Engine(std::function<void(TJobContext&)> work, std::function<void()> done = {});
    // Processes events until the engine has finished everything handed to
    // it so far and the results are in (tests and shutdown paths).
    void Settle();

    // --- commands of the operator (menus, tool bar, tray). A command the
    // state does not take (see CommandAllowed) does nothing; Refusal tells
    // why, for callers that must answer (the control channel).
    QString Refusal(TCommand command) const { return RefusalText(command, State()); }
    // Starts capture, or stops it (an operator's stop needs the login);
    // every stop schedules the automatic restart in 600 s.
    void StartStopCommand(TSender sender);
    // Tells the window to show Status() again (statusUpdated).
    void UpdateStatus();
    // The guard of every changing command; pauses capture while the login
    // may be open.
    bool RequireLogin(int mode);
    void Logout();
    // Operator activity: moves a scheduled automatic start 600 s ahead.
    void DisableAutostart();
    void LoginCommand();
    void SettingsCommand();
    void TerminalInfoCommand();
    void TerminalInitCommand();
    void DcfCommand(TSender sender);
    // A radio-clock reading is over: the next one at the next grid point.
    void RadioClockRead();

    // --- shutdown
    // The quit command: asks for the login, stops capture, closes.
    void QuitCommand();
    // May the window close now? When it may, the shutdown that follows ends
    // the log with "Terminalserver beendet".
    bool CloseQuery();
    // Frees everything in the fixed order. A running job is asked to end
    // and finished first; a pass in hand completes (a booking it stored is
    // answered) before the ports close. With `logEnd` (or after a granted
    // CloseQuery) "Terminalserver beendet" is logged once the ports are
    // closed, so that it is the run's last line.
    void Shutdown(bool logEnd = false);
    bool IsShutDown() const { return Ending(); }
    TServerState State() const;
    // On this object's thread only (checked): its fields are written there.
    TServerStatus Status() const;
    // False while a COM port failed to open (capture cannot start).
    bool CommandsEnabled() const { return commandsEnabled_; }

    // The login gate for quitting and other protected commands; the login
    // of the operator replaces the default, which lets everything pass.
    // The views' dialogs. Headless leaves them empty: a missing dialog
    // counts as cancelled.
    // The rights check with the login dialog (right 5 in `mode`); without
    // one every check passes only when no password is set.
    std::function<bool(int mode)> CheckRights;
    // The autostart options dialog at start-up; true when confirmed.
    std::function<bool()> AskAutostartOptions;
    // The terminal information dialog over what the engine found of the
    // terminals; true when closed with OK.
    std::function<bool(TTimeStat& stat)> ShowTimeStat;
    // The settings dialog; 1 when confirmed.
    std::function<int()> OpenSettingsDialog;

    // Bookings stored in the hour before `now` (for monitoring).
    int BookingsInLastHour(TDateTime now);
    // The program file's folder, with a trailing "/".
    QString ExeDir() const { return exeDir_; }

    QString Caption() const;
    QString StatusText(int panel) const { return status_[panel == 0 ? 0 : 1]; }
    // The settings and the logged-in user, for this thread. They are
    // replaced only here, after a settings take-over finished on the engine.
    // The window's snapshot of the settings; the engine holds its own.
    const TKonfig* Konfig() const { return konfig_.get(); }
    // Stores the autostart options (the window thread writes the registry)
    // and hands the engine the settings with them as a new snapshot.
    void ApplyAutostartOptions(const TAutostartOptions& options);
    TPerson* CurrentUser() const { return user_; }
    // The engine's objects: only on the engine thread (asserted), or before
    // the engine runs and after it stopped.
    TGlobals& Globals();
    TTerminalList* Terminals() const;
    TBookings* Bookings() const;
    // What the last pass found (kept for this thread).
    int TerminalCount() const { return terminalCount_; }
    bool AllAnswered() const { return allAnswered_; }
    bool AllInStep() const { return allInStep_; }
    TEventLog& EventLog() { return eventLog_; }
    const ServerOptions& Options() const { return options_; }
    TKonfigEnv KonfigEnv() const;
    QTimer& TimerTakt() { return timer_; }

  signals:
    void lineAdded(const QString& line);
    // The event log was filled from the window log file of earlier runs.
    void eventLogLoaded();
    void statusChanged(int panel, const QString& text);
    void captionChanged(const QString& caption);
    void commandsEnabled(bool enabled);
    // Status() has changed.
    void statusUpdated();
    // The program must end with this exit code (after the usual shutdown).
    void quitRequested(int exitCode);
    // The window should close through its normal close path.
    void closeRequested();
    // The automatic start fired: a login dialog left open is closed.
    void autostartFired();

  private:
    void SetStatus(int panel, const QString& text);
    // The station's error log for the event log and the error report.
    void SetErrorLog(TLogFile* errorLog);
    // The view flags of settings that loaded in full, kept as a value by
    // this thread, which writes them back (the user registry's one writer
    // while the engine runs).
    void KeepViewFlags(const TKonfig* loaded);
    void WriteViewFlags();
    void ShowPortState(int port);
    // Tries the ports that failed to open again, every few seconds, until
    // they all are open; capture then starts as at start-up.
    void RetryPorts();
    // On the engine: builds the terminal list of the own station and opens
    // its ports; the first port that failed, or 0.
    int RebuildTerminals();
    // The take-over of new settings found by the marker check.
    void TakeOverSettings(std::function<void()> done);
    void FinishTick(TPassResult result, int clockAction, std::vector<TPassEvent> clockEvents,
                    bool markerDue);
    void MarkerCheck(std::function<void()> done);
    // The tick is over: what waited for it runs, then the next pass may
    // start.
    void TickDone();
    // Runs `work` now, or once the tick in hand is over (the passes follow
    // one another, so "when not busy" must be waited for, not polled).
    void WhenIdle(std::function<void()> work);
    // Shutdown has begun: every done-callback that comes back after it
    // gives up.
    bool Ending() const { return State() == TServerState::Ending; }
    // The end of the terminal information command, between two passes.
    void ShowTerminalInfoResult(bool wasRunning);
    void UpdateTimeText();
    // Takes the terminals' state on the engine, then shows the terminal
    // information dialog; `done` gets whether it closed with OK (false
    // when the program is ending).
    void ShowTerminalInfo(bool warning, std::function<void(bool ok)> done);
    // Capture may poll now (no job runs).
    bool CapturePaused() const { return jobRunning_; }
    // The command is taken in the current state (see CommandAllowed).
    bool Accept(TCommand command) const { return CommandAllowed(command, State()); }
    // The shutdown has begun, or the program is ending while a dialog was
    // open: what a dialog's caller held must not be acted on.
    bool Abandoned() const;

    // --- the transitions (see serverstate.h); the only writers of the
    // state's fields below.
    // The second stage is done: Starting -> Stopped or WaitingForStart.
    void FinishStart();
    // Stopped/WaitingForStart/PausedForDialog -> Capturing.
    void StartCapture();
    // Capturing -> WaitingForStart, the restart 600 s later.
    void StopCapture();
    // Stopped <-> WaitingForStart: sets (or, with a rule that yields none,
    // clears) the automatic start.
    void ScheduleRestart(TRestartReason reason, bool ranBefore = false, bool wasPending = false);
    void CancelRestart();
    // PausedForDialog while the login is open; capture pauses.
    void BeginLogin();
    void EndLogin();
    // PausedForJob while a job runs; after it the restart its command asked
    // for.
    void BeginJob(const TJob& job);
    void EndJob(const TJob& job);

    // The engine work that start-up and the settings take-over share: the
    // mini master's station, the booking writer, the terminal list and its
    // ports; then here the port state and the capture windows. `done` gets
    // the number of persons in the mini master; it is not called when the
    // program ends meanwhile.
    void SetUpStation(std::function<void(int persons)> done);
    void ScheduleActivation();
    // The tick's steps.
    TTickInput TickInput(TDateTime now) const;
    // Runs the automatic start when due (and plans the tick again, so that
    // capture that just started polls at once) or shows its countdown.
    // False when the program ended meanwhile.
    bool RunAutostart(TTickInput& in, TTickPlan& plan);
    void PostPass(const TTickPlan& plan);

    ServerOptions options_;
    std::shared_ptr<IRegistryKey> userHive_;
    std::shared_ptr<IRegistryKey> machineHive_;
    std::optional<uint8_t> viewFlags_;
    // Engine-owned; see Globals(), Terminals(), Bookings().
    std::unique_ptr<TGlobals> globals_;
    std::unique_ptr<TTerminalList> terminals_;
    std::unique_ptr<TBookings> bookings_;
    // This thread's view of the global objects.
    std::shared_ptr<const TKonfig> konfig_;
    TPerson* user_ = nullptr;
    int terminalCount_ = 0;
    QString bookingFile_;
    bool allAnswered_ = false;
    bool allInStep_ = false;
    std::vector<std::function<void()>> idleWaiters_;
    bool neuStuck_ = false;
    TDateTime neuStuckTime_ = 0;
    TEventLog eventLog_;
    QTimer timer_;
    QString status_[2];
    // The state's fields (see the transitions); the end is read through
    // State() only, so that no callback tests a flag of its own.
    bool shutDown_ = false;
    bool started_ = false;
    bool capturing_ = false;
    TDateTime restartAt_ = 0;
    int logins_ = 0;
    bool busy_ = false;
    // What the tick keeps from one tick to the next.
    TDateTime lastTick_ = 0;
    TDateTime syncCheckFor_ = 0;
    TDateTime nextSync_ = 0;
    TDateTime lastBookingAt_ = 0;
    TDateTime nextMarkerCheck_ = 0;
    TDateTime nextDcf_ = 0;
    TDateTime nextActivation_ = 0;
    QString timeText_;
    QString greeting_;
    int32_t fileErrors_ = 0;
    int32_t fastTicks_ = 0;
    QString exeDir_;
    std::deque<TDateTime> bookingTimes_;  // of the last hour, oldest first
    bool endGranted_ = false;
    bool commandsEnabled_ = true;
    int failedPort_ = 0;  // the port RetryPorts waits for
    bool settingsVisible_ = false;
    bool timeStatOpen_ = false;
    bool jobRunning_ = false;
    QString jobStatus_;
    std::atomic<bool> jobCancel_{false};
    TTermInitJobs termInit_{*this};
    TDcfJobs dcf_{*this};
    // KVLBroker hears of the bookings from a thread of its own; the engine
    // hands them over after each pass, in booking order.
    TBrokerNotifier broker_;
    // Last: stopped first, while everything it works on still exists.
    TEngineThread engine_;
};

// The window log file for a station: one per station, so servers for
// different stations started from one program file keep their own.
QString WindowLogFile(const QString& dir, const QString& programPath, int station);

}  // namespace zarvo
