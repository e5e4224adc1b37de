/*
 * Joins the server to its window and to the process's signals. WireDialogs fills the server's
 * dialog callbacks with lambdas that open modal dialogs over the window and share one login
 * prompt. EndServer runs the program's end at most once. TSignalQuit turns signals into main-loop
 * calls through a socket pair: the handler only writes one byte to one end, and a notifier on the
 * other end reads it on the main thread and calls back.
 */
#include "ui/program.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <csignal>
#include <memory>

#include "platform/pcclock.h"
#include "shell/server/modal.h"
#include "shell/server/rights.h"
#include "shell/server/server.h"
#include "ui/fautostart.h"
#include "ui/fkonfig.h"
#include "ui/flogin.h"
#include "ui/ftimest.h"
#include "ui/mainwindow.h"

namespace zarvo {

namespace {
// Index 0 is written by the signal handler and index 1 is read by the notifier; both are -1 while
// no TSignalQuit is installed.
int g_signalFd[2] = {-1, -1};

// SIGHUP asks for the settings to be taken over, the others for the end.
void OnSignal(int sig) {
    const char c = sig == SIGHUP ? 'H' : 'Q';
    // write is async-signal-safe, unlike most calls, so it may run inside a handler; a failed
    // write is ignored because the handler cannot report it.
    [[maybe_unused]] const auto n = ::write(g_signalFd[0], &c, 1);
}
}  // namespace

void WireDialogs(TServer& server, TFormZarvo232Main& window) {
    // The user's registry key outlives every settings object (a reload
    // hands the same one to the next), so the prompt may keep it.
    auto prompt = std::make_shared<TQtLoginPrompt>(server.Konfig()->UserReg(), &window);
    // Each lambda holds its own copy of the shared pointer, so the prompt lives as long as any
    // callback that may still use it. Without settings or a current user the check fails.
    server.CheckRights = [&server, prompt](int mode) {
        const TKonfig* k = server.Konfig();
        TPerson* user = server.CurrentUser();
        if (!k || !user) return false;
        return CheckRights(*user, *k, k->UserReg(), *prompt, kRightServer, mode, false);
    };
    // A login left standing must not keep capture from starting again.
    QObject::connect(&server, &TServer::autostartFired, &window,
                     [prompt] { prompt->CancelOpenDialog(); });
    server.AskAutostartOptions = [&server, &window] {
        TFormAutostart dialog(*server.Konfig(), &window);
        if (dialog.exec() != QDialog::Accepted) return false;
        server.ApplyAutostartOptions(dialog.Options());
        return true;
    };
    server.ShowTimeStat = [&server, &window](TTimeStat& stat) {
        // Capture was stopped for the window: the status line says so.
        server.UpdateStatus();
        return ShowTimeStat(stat, &window);
    };
    server.OpenSettingsDialog = [&server, &window, prompt] {
        const TKonfig* k = server.Konfig();
        TPerson* user = server.CurrentUser();
        // Without settings or a current user no dialog opens, and -1 is returned instead of the
        // dialog's result.
        if (!k || !user) return -1;
        return OpenSettingsDialog(
            kPageInstallation, *k, server.KonfigEnv(), *user, k->UserReg(),
            [&] { return CheckRights(*user, *k, k->UserReg(), *prompt, kRightServer, 2, false); },
            &window);
    };
}

void RejectModalDialogs() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w);
            dialog && dialog->isVisible() && dialog->isModal())
            dialog->reject();
}

void EndServer(TServer& server, TFormZarvo232Main* window) {
    // A second call from another way out finds the server already shut down and does nothing.
    if (server.IsShutDown()) return;
    if (window) {
        window->SavePlacement();
        window->hide();
    }
    server.Shutdown(true);
}

TSignalQuit::TSignalQuit(std::function<void()> onSignal, std::function<void()> onReload)
    : onSignal_(std::move(onSignal)), onReload_(std::move(onReload)) {
    // On failure no handler is installed, Installed() stays false, and the signals keep their
    // default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalFd) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalFd[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char c = 0;
        if (::read(g_signalFd[1], &c, 1) != 1) return;
        if (c == 'H') {
            if (onReload_) onReload_();
        } else if (onSignal_) {
            onSignal_();
        }
    });
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    if (onReload_) std::signal(SIGHUP, OnSignal);
    installed_ = true;
}

TSignalQuit::~TSignalQuit() {
    if (!installed_) return;
    // The handlers go back to default before the sockets close, so no late signal writes into a
    // closed descriptor.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    if (onReload_) std::signal(SIGHUP, SIG_DFL);
    ::close(g_signalFd[0]);
    ::close(g_signalFd[1]);
    g_signalFd[0] = g_signalFd[1] = -1;
}

}  // namespace zarvo
