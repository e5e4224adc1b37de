// zarvo: the RS232 terminal server of one station.
//
//   zarvo [--root DIR] [--headless] [--port COMn=PATH]... [S:n | -PERSVIEW]
//
// Start-up order: the program-name check, the station's lock (a running
// server of the same station is restored and this start ends), the
// splash, the global objects with the settings, the main window (or the
// headless front), then the second stage from the event loop.
#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/cp1252.h"
#include "platform/operator.h"
#include "platform/pcclock.h"
#include "records/progressform.h"
#include "settings/konfig.h"
#include "shell/control/control.h"
#include "shell/control/singleinstance.h"
#include "shell/errors/crashhandler.h"
#include "shell/errors/errorreport.h"
#include "shell/server/application.h"
#include "shell/server/exitcodes.h"
#include "shell/server/modal.h"
#include "shell/server/rights.h"
#include "shell/server/server.h"
#include "shell/server/startup.h"
#include "ui/application.h"
#include "ui/fautostart.h"
#include "ui/fdebug.h"
#include "ui/flogin.h"
#include "ui/ftimest.h"
#include "ui/guioperator.h"
#include "ui/mainwindow.h"
#include "ui/program.h"
#include "ui/splash.h"
#include "ui/threadprogress.h"

using namespace zarvo;

namespace {

QString ProgramPath(const char* argv0) {
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (self.exists()) return self.canonicalFilePath();
    return QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath();
}

// The registry's hives, each read once: the single-instance check reads the
// station number from the objects the server then takes over, so a large
// hive costs one parse per start, not two. A hive the check did not need
// stays unread here; the server opens it.
struct Hives {
    std::shared_ptr<IRegistryKey> user;
    std::shared_ptr<IRegistryKey> machine;
};

// The station number of the single-instance check: the "S:" argument, else
// the registry's StationNumber.
int StationForInstanceCheck(const CommandLine& cl, const RegistryPaths& paths, Hives& hives) {
    if (const auto st = StationFromArgument(cl.firstArg)) return *st;
    hives.user = OpenIniRegistry(paths.user);
    if (hives.user->ReadBool(QString(), QStringLiteral("Install_Local_Machine"), false)) {
        hives.machine = OpenIniRegistry(paths.machine);
        return hives.machine->ReadInt(QStringLiteral("Installation"),
                                      QStringLiteral("StationNumber"), 1);
    }
    return hives.user->ReadInt(QStringLiteral("Installation"), QStringLiteral("StationNumber"), 1);
}

// What the server's record files show on long work: the box of the moment
// (centred on the splash, then on the main window), nothing before one is
// set (headless). It outlives the server, which is given it. The capture
// engine's work reports from its own thread; the window thread shows the
// box.
struct ProgressScope final : IProgress {
    std::unique_ptr<TFormProgressDisplay> display;
    std::unique_ptr<TThreadSafeProgress> shared;
    void Set(QWidget* mainWindow) {
        auto next = std::make_unique<TFormProgressDisplay>(mainWindow);
        auto nextShared = std::make_unique<TThreadSafeProgress>(*next, mainWindow);
        shared = std::move(nextShared);
        display = std::move(next);
    }
    void RunLong(const QString& caption, int from, int to,
                 const std::function<void()>& proc) override {
        if (shared)
            shared->RunLong(caption, from, to, proc);
        else
            proc();
    }
    void ShowProgress(const QString& text, int pos) override {
        if (shared) shared->ShowProgress(text, pos);
    }
    void ProgressDone() override {
        if (shared) shared->ProgressDone();
    }
};

void PrintLine(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// The command line's own answers: a wrong option, the help. Empty when the
// program goes on.
std::optional<int> AnswerCommandLine(const CommandLine& cl) {
    if (!cl.error.isEmpty()) {
        PrintLine(cl.error);
        std::fputs(CommandLineHelp().toLocal8Bit().constData(), stderr);
        return kExitNoSettings;
    }
    if (cl.help) {
        std::fputs(CommandLineHelp().toLocal8Bit().constData(), stdout);
        return kExitOk;
    }
    return std::nullopt;
}

std::unique_ptr<QCoreApplication> MakeApplication(bool headless, int& argc, char** argv) {
    std::unique_ptr<QCoreApplication> app;
    if (headless)
        app = std::make_unique<TZarvoCoreApplication>(argc, argv);
    else
        app = std::make_unique<TZarvoApplication>(argc, argv);
    // No display name: Qt would append it to every window's caption.
    app->setApplicationName(QStringLiteral("zarvo"));
    return app;
}

// The splash names the other server kind's window first or second as the
// program file's name asks for.
QString SplashLabel(const QString& programPath, int station) {
    const QString name = QFileInfo(programPath).fileName();
    const bool own232First =
        name.contains(QLatin1String("485.")) || AnsiUpper(name).contains(QLatin1String("ZARVO."));
    return own232First ? QStringLiteral("Terminalserver S%1").arg(station)
                       : QStringLiteral("RS232-Terminalserver S%1").arg(station);
}

std::unique_ptr<TSplash> ShowSplash(const QString& label, ProgressScope& progress) {
    // Closing a dialog while the window sits in the tray must not end the
    // server; the window's own close path does.
    QApplication::setQuitOnLastWindowClosed(false);
    // An index rebuild while the global objects are created has no window
    // yet to be centred on.
    progress.Set(nullptr);
    auto splash = std::make_unique<TSplash>(label);
    splash->show();
    QCoreApplication::processEvents();
    return splash;
}

ServerOptions ServerOptionsFor(const CommandLine& cl, const QString& programPath,
                               const QString& installRoot, const RegistryPaths& registry,
                               const Hives& hives, IProgress& progress) {
    ServerOptions options;
    options.programPath = programPath;
    options.installRoot = installRoot;
    options.windowLogDir = ResolveWindowLogDir(programPath, installRoot);
    options.firstArg = cl.firstArg;
    options.portMappings = cl.portMappings;
    options.headless = cl.headless;
    options.registry = registry;
    // The check's hives: the server reads only what the check did not.
    options.userHive = hives.user;
    options.machineHive = hives.machine;
    options.progress = &progress;
    return options;
}

// zarvoctl's status, start and stop. A command that arrives while a dialog
// is open waits until it is closed.
class TControlQueue {
  public:
    explicit TControlQueue(TServer& server) : server_(server) {
        timer_.setInterval(100);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Run(); });
    }
    void Add(const QByteArray& line, TControlConnection* connection) {
        queue_.emplace_back(line, QPointer<TControlConnection>(connection));
        Run();
        if (!queue_.empty()) timer_.start();
    }

  private:
    void Run() {
        while (!queue_.empty() && ModalDepth() == 0 && !QuitPending() && !server_.IsShutDown()) {
            auto [line, connection] = queue_.front();
            queue_.pop_front();
            if (!connection) continue;  // the caller gave up
            RunControlRequest(server_, line, [connection](const QByteArray& reply) {
                if (connection) connection->Reply(reply);
            });
        }
        if (queue_.empty()) timer_.stop();
    }

    TServer& server_;
    std::deque<std::pair<QByteArray, QPointer<TControlConnection>>> queue_;
    QTimer timer_;
};

// The main window with the error report over it, following the server;
// a restore request of a second start shows it.
struct TWindows {
    std::unique_ptr<TFormZarvo232Main> window;
    std::unique_ptr<TFormDebug> debugForm;
};

TWindows CreateWindows(TServer& server, const QString& programPath, GuiOperator& guiOperator,
                       ProgressScope& progress, QCoreApplication& app,
                       const std::vector<TInstanceListener*>& listeners) {
    TWindows w;
    SetModalCloser(&RejectModalDialogs);
    w.window = std::make_unique<TFormZarvo232Main>(server);
    TFormZarvo232Main* window = w.window.get();
    guiOperator.SetParent(window);
    progress.Set(window);
    WireDialogs(server, *window);
    // Errors that escape a handler end here, over the main window.
    w.debugForm = std::make_unique<TFormDebug>(programPath, window);
    w.debugForm->Install();
    QObject::connect(window, &TFormZarvo232Main::closed, &app, [&app] { app.exit(kExitOk); });
    for (TInstanceListener* l : listeners)
        QObject::connect(l, &TInstanceListener::restoreRequested, window,
                         [window] { window->RestoreFromTray(); });
    return w;
}

void ShowMainWindow(TFormZarvo232Main& window, bool inTray, TSplash& splash) {
    if (inTray)
        window.ShowMinimizedToTray();
    else
        window.show();
    splash.close();
}

// How the program ends when the server asks for it: with the exit code it
// names, or (headless, where nobody is at the screen to log in) through the
// program's own close.
void ConnectEnd(TServer& server, TFormZarvo232Main* window, QCoreApplication& app, bool headless,
                int& exitCode) {
    QObject::connect(&server, &TServer::quitRequested, &app,
                     [&server, window, &app, &exitCode](int code) {
                         exitCode = code;
                         if (window) {
                             window->SavePlacement();
                             window->hide();
                         }
                         server.Shutdown();
                         app.exit(code);
                     });
    if (headless)
        QObject::connect(&server, &TServer::closeRequested, &app, [&server, &app] {
            server.Shutdown(true);
            app.exit(kExitOk);
        });
}

}  // namespace

int main(int argc, char** argv) {
    QStringList rawArgs;
    for (int i = 1; i < argc; ++i) rawArgs << QString::fromLocal8Bit(argv[i]);
    const CommandLine cl = ParseCommandLine(rawArgs);
    if (const auto rc = AnswerCommandLine(cl)) return *rc;
    const QString programPath = ProgramPath(argv[0]);
    std::unique_ptr<QCoreApplication> app = MakeApplication(cl.headless, argc, argv);

    HeadlessOperator stderrOperator([](const QString& line) { PrintLine(line); });
    GuiOperator guiOperator;
    SetOperator(cl.headless ? static_cast<IOperator*>(&stderrOperator) : &guiOperator);
    if (ExpectedTitle(programPath) != QLatin1String(kApplicationTitle)) {
        Operator().ShowError(
            QString::fromUtf8("Falsch übersetzt.\r\nKompletter Build ist erforderlich!"));
        return kExitWrongProgram;
    }

    // Single instance: the station's lock decides.
    const RegistryPaths registry = DefaultRegistryPaths();
    Hives hives;
    const int station = StationForInstanceCheck(cl, registry, hives);
    const QString installRoot = ResolveInstallRoot(cl.root, programPath);
    auto report = [](const QString& text) { Operator().ShowError(text); };
    TStationClaim claim;
    if (const int rc = ClaimStation(claim, installRoot, station, report); rc >= 0) return rc;

    // The error report's tables, before anything can go wrong; a crash from
    // here on leaves its trace in the error log.
    LoadMapTables(programPath);
    InstallCrashHandler();
    std::unique_ptr<TSplash> splash;
    ProgressScope progress;
    if (!cl.headless) splash = ShowSplash(SplashLabel(programPath, station), progress);

    TServer server(ServerOptionsFor(cl, programPath, installRoot, registry, hives, progress));
    HeadlessOperator headlessOperator([&server](const QString& line) { server.LogEvent(line); });
    if (cl.headless) {
        SetOperator(&headlessOperator);
        QObject::connect(&server, &TServer::lineAdded, &PrintLine);
        // The terminal initialisation's lines, which a window would show.
        QObject::connect(&server.TermInit(), &TTermInitJobs::lineAdded, &PrintLine);
    }
    if (!server.CreateGlobals()) return kExitNoSettings;

    // The settings may give another station than the check did (they fall
    // back to the first one): that station is claimed too.
    TStationClaim claimOwn;
    if (const int own = server.Konfig()->StationNumber; own != station && own > 0) {
        if (const int rc = ClaimStation(claimOwn, installRoot, own, report); rc >= 0) {
            server.Shutdown();
            return rc;
        }
    }
    std::vector<TInstanceListener*> listeners{claim.listener.get()};
    if (claimOwn.listener) listeners.push_back(claimOwn.listener.get());
    for (TInstanceListener* l : listeners)
        QObject::connect(l, &TInstanceListener::problem, &server,
                         [&server](const QString& text) { server.LogEvent(text); });

    TWindows windows;
    if (!cl.headless)
        windows = CreateWindows(server, programPath, guiOperator, progress, *app, listeners);
    TFormZarvo232Main* window = windows.window.get();
    server.InitMainWindow();
    if (window) ShowMainWindow(*window, server.Konfig()->ServerMinTaskbar, *splash);

    int exitCode = kExitOk;
    ConnectEnd(server, window, *app, cl.headless, exitCode);
    TControlQueue controls(server);
    for (TInstanceListener* l : listeners)
        QObject::connect(l, &TInstanceListener::controlRequested, app.get(),
                         [&controls](const QByteArray& line, TControlConnection* connection) {
                             controls.Add(line, connection);
                         });

    // SIGTERM and SIGINT end the server in the usual order, also from a
    // service manager that has no window to close. A dialog open then is
    // ended first; the end itself runs once no handler is left under one.
    // SIGHUP (the service's reload) takes over the settings at once.
    TSignalQuit signalQuit(
        [&] {
            RequestQuit([&] {
                EndServer(server, window);
                app->exit(kExitOk);
            });
        },
        [&] { server.TakeOverSettingsCommand(); });

    const int rc = app->exec();
    server.Shutdown();
    return rc != 0 ? rc : exitCode;
}
