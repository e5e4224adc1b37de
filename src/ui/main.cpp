// zarvo: the RS232 terminal server of one station.
//
//   zarvo [--root DIR] [--headless] [--port COMn=PATH]... [S:n | -PERSVIEW]
//
// Start-up order: the program-name check, the single-instance check (a
// running server of the same station is restored and this start ends), the
// splash, the global objects with the settings, the main window (or the
// headless front), then the second stage from the event loop.
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <memory>

#include "platform/cp1252.h"
#include "platform/operator.h"
#include "platform/pcclock.h"
#include "records/progressform.h"
#include "settings/konfig.h"
#include "shell/application.h"
#include "shell/crashhandler.h"
#include "shell/errorreport.h"
#include "shell/exitcodes.h"
#include "shell/modal.h"
#include "shell/rights.h"
#include "shell/server.h"
#include "shell/singleinstance.h"
#include "shell/startup.h"
#include "ui/application.h"
#include "ui/fautostart.h"
#include "ui/fdebug.h"
#include "ui/flogin.h"
#include "ui/ftimest.h"
#include "ui/guioperator.h"
#include "ui/mainwindow.h"
#include "ui/splash.h"
#include "ui/threadprogress.h"

using namespace zarvo;

namespace {

int g_signalFd[2] = {-1, -1};

// SIGHUP asks for the settings to be taken over, the others for the end.
void OnSignal(int sig) {
    const char c = sig == SIGHUP ? 'H' : 'Q';
    [[maybe_unused]] const auto n = ::write(g_signalFd[0], &c, 1);
}

QString ProgramPath(const char* argv0) {
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (self.exists()) return self.canonicalFilePath();
    return QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath();
}

// The station number text of the single-instance check: the "S:" argument,
// else the registry's StationNumber.
int StationForInstanceCheck(const CommandLine& cl, const RegistryPaths& paths) {
    if (const auto st = StationFromArgument(cl.firstArg)) return *st;
    auto user = OpenIniRegistry(paths.user);
    if (user->ReadBool(QString(), QStringLiteral("Install_Local_Machine"), false))
        return OpenIniRegistry(paths.machine)
            ->ReadInt(QStringLiteral("Installation"), QStringLiteral("StationNumber"), 1);
    return user->ReadInt(QStringLiteral("Installation"), QStringLiteral("StationNumber"), 1);
}

// The record files report long operations to whatever display is set; the
// display must not outlive this scope, whichever way the program ends. The
// capture engine's work reports from its own thread; the window thread
// shows the box.
struct ProgressScope {
    std::unique_ptr<TFormProgressDisplay> display;
    std::unique_ptr<TThreadSafeProgress> shared;
    void Set(QWidget* mainWindow) {
        auto next = std::make_unique<TFormProgressDisplay>(mainWindow);
        auto nextShared = std::make_unique<TThreadSafeProgress>(*next, mainWindow);
        SetRecordProgress(nextShared.get());
        shared = std::move(nextShared);
        display = std::move(next);
    }
    ~ProgressScope() { SetRecordProgress(nullptr); }
};

// Ends every open modal dialog, so that the code that opened it returns to
// the main loop (where the program's end then runs).
void RejectModalDialogs() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w);
            dialog && dialog->isVisible() && dialog->isModal())
            dialog->reject();
}

// The engine's dialogs that the window brings. Each runs modally over the
// main window; the engine asks for them from its own handlers.
void WireDialogs(TServer& server, TFormZarvo232Main& window) {
    // The user's registry key outlives every settings object (a reload
    // hands the same one to the next), so the prompt may keep it.
    auto prompt = std::make_shared<TQtLoginPrompt>(server.Konfig()->UserReg(), &window);
    server.CheckRights = [&server, prompt](int mode) {
        TKonfig* k = server.Konfig();
        TPerson* user = server.CurrentUser();
        if (!k || !user) return false;
        return CheckRights(*user, *k, k->UserReg(), *prompt, kRightServer, mode, false);
    };
    // A login left standing must not keep capture from starting again.
    QObject::connect(&server, &TServer::autostartFired, &window,
                     [prompt] { prompt->CancelOpenDialog(); });
    server.AskAutostartOptions = [&server, &window] {
        TFormAutostart dialog(*server.Konfig(), &window);
        return dialog.exec() == QDialog::Accepted;
    };
    server.ShowTimeStat = [&window](TTimeStat& stat) { return ShowTimeStat(stat, &window); };
}

void PrintLine(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    QStringList rawArgs;
    for (int i = 1; i < argc; ++i) rawArgs << QString::fromLocal8Bit(argv[i]);
    const CommandLine cl = ParseCommandLine(rawArgs);
    if (!cl.error.isEmpty()) {
        PrintLine(cl.error);
        PrintLine(QStringLiteral(
            "Aufruf: zarvo [--root DIR] [--headless] [--port COMn=PFAD]... [S:n | -PERSVIEW]"));
        return kExitNoSettings;
    }
    const QString programPath = ProgramPath(argv[0]);

    std::unique_ptr<QCoreApplication> app;
    if (cl.headless)
        app = std::make_unique<TZarvoCoreApplication>(argc, argv);
    else
        app = std::make_unique<TZarvoApplication>(argc, argv);
    app->setApplicationName(QStringLiteral("zarvo"));
    if (!cl.headless)
        QGuiApplication::setApplicationDisplayName(QString::fromLatin1(kApplicationTitle));

    HeadlessOperator stderrOperator([](const QString& line) { PrintLine(line); });
    GuiOperator guiOperator;
    SetOperator(cl.headless ? static_cast<IOperator*>(&stderrOperator) : &guiOperator);

    if (ExpectedTitle(programPath) != QLatin1String(kApplicationTitle)) {
        Operator().ShowError(
            QString::fromUtf8("Falsch übersetzt.\r\nKompletter Build ist erforderlich!"));
        return kExitWrongProgram;
    }

    // Single instance: the other server kind's window is looked for too, in
    // the order the program file's name asks for.
    const RegistryPaths registry = DefaultRegistryPaths();
    const int station = StationForInstanceCheck(cl, registry);
    const QString caption232 = QStringLiteral("RS232-Terminalserver S%1").arg(station);
    const QString caption485 = QStringLiteral("Terminalserver S%1").arg(station);
    const QString name = QFileInfo(programPath).fileName();
    const bool own232First =
        name.contains(QLatin1String("485.")) || AnsiUpper(name).contains(QLatin1String("ZARVO."));
    const std::pair<QString, QString> searches[2] = {
        own232First ? std::pair{QStringLiteral("TFormZarvo232Main"), caption232}
                    : std::pair{QStringLiteral("TFormZarvo485Main"), caption485},
        own232First ? std::pair{QStringLiteral("TFormZarvo485Main"), caption485}
                    : std::pair{QStringLiteral("TFormZarvo232Main"), caption232}};
    for (const auto& [cls, caption] : searches)
        if (RestoreRunningInstance(cls, caption)) return kExitOk;

    // The error report's tables, before anything can go wrong; a crash from
    // here on leaves its trace in the error log.
    LoadMapTables(programPath);
    InstallCrashHandler();

    std::unique_ptr<TSplash> splash;
    ProgressScope progress;
    if (!cl.headless) {
        // Closing a dialog while the window sits in the tray must not end
        // the server; the window's own close path does.
        QApplication::setQuitOnLastWindowClosed(false);
        // An index rebuild while the global objects are created has no
        // window yet to be centred on.
        progress.Set(nullptr);
        splash = std::make_unique<TSplash>(searches[1].second);
        splash->show();
        QCoreApplication::processEvents();
    }

    ServerOptions options;
    options.programPath = programPath;
    options.installRoot = ResolveInstallRoot(cl.root, programPath);
    options.windowLogDir = ResolveWindowLogDir(programPath, options.installRoot);
    options.firstArg = cl.firstArg;
    options.portMappings = cl.portMappings;
    options.headless = cl.headless;
    options.registry = registry;
    TServer server(options);
    HeadlessOperator headlessOperator([&server](const QString& line) { server.LogEvent(line); });
    if (cl.headless) {
        SetOperator(&headlessOperator);
        QObject::connect(&server, &TServer::lineAdded, &PrintLine);
        // The terminal initialisation's lines, which a window would show.
        QObject::connect(&server.TermInit(), &TTermInitJobs::lineAdded, &PrintLine);
    }

    TInstanceListener listener(QStringLiteral("TFormZarvo232Main"), caption232);

    if (!server.CreateGlobals()) return kExitNoSettings;

    // The window's caption may name another station than the check did
    // (the settings fall back to the first station); listen under it too.
    std::unique_ptr<TInstanceListener> listenerOwn;
    if (server.Caption() != caption232)
        listenerOwn = std::make_unique<TInstanceListener>(QStringLiteral("TFormZarvo232Main"),
                                                          server.Caption());

    std::unique_ptr<TFormZarvo232Main> window;
    std::unique_ptr<TFormDebug> debugForm;
    if (!cl.headless) {
        SetModalCloser(&RejectModalDialogs);
        window = std::make_unique<TFormZarvo232Main>(server);
        guiOperator.SetParent(window.get());
        progress.Set(window.get());
        WireDialogs(server, *window);
        // Errors that escape a handler end here, over the main window.
        debugForm = std::make_unique<TFormDebug>(programPath, window.get());
        debugForm->Install();
        QObject::connect(window.get(), &TFormZarvo232Main::closed, app.get(),
                         [&app] { app->exit(kExitOk); });
        auto restore = [&window] { window->RestoreFromTray(); };
        QObject::connect(&listener, &TInstanceListener::restoreRequested, window.get(), restore);
        if (listenerOwn)
            QObject::connect(listenerOwn.get(), &TInstanceListener::restoreRequested, window.get(),
                             restore);
    }
    server.InitMainWindow();
    if (window) {
        if (server.Konfig()->ServerMinTaskbar)
            window->ShowMinimizedToTray();
        else
            window->show();
        splash->close();
    }

    int exitCode = kExitOk;
    QObject::connect(&server, &TServer::quitRequested, app.get(), [&](int code) {
        exitCode = code;
        if (window) {
            window->SavePlacement();
            window->hide();
        }
        server.Shutdown();
        app->exit(code);
    });
    if (cl.headless) {
        QObject::connect(&server, &TServer::closeRequested, app.get(), [&] {
            if (!server.CloseQuery()) return;
            server.Shutdown();
            app->exit(kExitOk);
        });
    }

    // SIGTERM and SIGINT end the server in the usual order, also from a
    // service manager that has no window to close. SIGHUP (the service's
    // reload) takes over the settings at once.
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFd) == 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(g_signalFd[1], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, app.get(), [&] {
            char c;
            if (::read(g_signalFd[1], &c, 1) == 1 && c == 'H') {
                server.TakeOverSettingsCommand();
                return;
            }
            // A dialog open now is ended first; the end itself runs once
            // every handler under a dialog has given up.
            RequestQuit([&] {
                server.LogEvent(QStringLiteral("Terminalserver beendet"));
                if (window) {
                    window->SavePlacement();
                    window->hide();
                }
                server.Shutdown();
                app->exit(kExitOk);
            });
        });
        std::signal(SIGTERM, OnSignal);
        std::signal(SIGINT, OnSignal);
        std::signal(SIGHUP, OnSignal);
    }

    const int rc = app->exec();
    server.Shutdown();
    return rc != 0 ? rc : exitCode;
}
