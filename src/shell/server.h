// The server engine: start-up, the state of the main window, the event log,
// the timer and shutdown, without any window. The Qt main window and the
// headless front are thin views over it: they show what it reports through
// its signals and pass the operator's commands on.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "platform/datetime.h"
#include "shell/eventlog.h"
#include "shell/globals.h"

namespace zarvo {

struct ServerOptions {
    QString installRoot;   // with trailing "/"
    QString programPath;   // the program file
    QString firstArg;      // first command-line argument ("S:n", "-PERSVIEW")
    QString windowLogDir;  // where the window log file lives; empty: beside the program
    bool headless = false;
    RegistryPaths registry;
    std::shared_ptr<IRegistryKey> userHive;     // optional, instead of registry.user
    std::shared_ptr<IRegistryKey> machineHive;  // optional, instead of registry.machine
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
    // The second stage: terminal list, ports, timer, automatic start.
    void InitServer();

    // --- running
    void LogEvent(const QString& text, bool toErrorLog = false);
    // Replaces every global object after new settings; the old ones stay
    // when the new settings cannot be loaded.
    bool ReloadGlobals();
    void OnTimer();

    // --- shutdown
    // The quit command: asks for the login, stops capture, closes.
    void QuitCommand();
    // May the window close now? Logs "Terminalserver beendet" when it may.
    bool CloseQuery();
    // Frees everything in the fixed order.
    void Shutdown();

    // The login gate for quitting and other protected commands; the login
    // of the operator replaces the default, which lets everything pass.
    std::function<bool(int mode)> RequireLogin = [](int) { return true; };
    // The autostart options dialog at start-up; true when confirmed. Without
    // one (headless) the options stay as the registry has them.
    std::function<bool()> AskAutostartOptions;

    // --- state, as the main window keeps it
    TDateTime LastTick = 0;
    TDateTime SyncCheckFor = 0;
    TDateTime NextSync = 0;
    TDateTime NextMarkerCheck = 0;
    TDateTime NextDcf = 0;
    TDateTime NextActivation = 0;
    QString TimeText;
    QString Greeting;
    bool Busy = false;
    int32_t FileErrors = 0;
    int32_t FastTicks = 0;
    TDateTime AutostartAt = 0;
    bool Running = false;
    QString ExeDir;

    QString Caption() const;
    QString StatusText(int panel) const { return status_[panel == 0 ? 0 : 1]; }
    TGlobals& Globals() { return *globals_; }
    TKonfig* Konfig() const { return globals_->Konfig.get(); }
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
    // The program must end with this exit code (after the usual shutdown).
    void quitRequested(int exitCode);
    // The window should close through its normal close path.
    void closeRequested();

  private:
    void SetStatus(int panel, const QString& text);
    void ShowPortState(int port);
    void UpdateTimeText();

    ServerOptions options_;
    std::shared_ptr<IRegistryKey> userHive_;
    std::shared_ptr<IRegistryKey> machineHive_;
    std::unique_ptr<TGlobals> globals_;
    TEventLog eventLog_;
    QTimer timer_;
    QString status_[2];
    bool shutDown_ = false;
};

// The window log file for a station: one per station, so servers for
// different stations started from one program file keep their own.
QString WindowLogFile(const QString& dir, const QString& programPath, int station);

}  // namespace zarvo
