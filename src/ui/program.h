// How the windowed program puts the server and its window together: the
// dialogs the server asks for, the end by signal, and the closing of open
// dialogs when the program must end. Kept out of main() so that tests run
// the same wiring.
#pragma once

#include <QObject>
#include <functional>

namespace zarvo {

class TServer;
class TFormZarvo232Main;

// The server's dialogs, each modal over the main window.
void WireDialogs(TServer& server, TFormZarvo232Main& window);

// Ends every open modal dialog, so that the code that opened it returns to
// the main loop (where the program's end then runs).
void RejectModalDialogs();

// The end of the program by SIGTERM or SIGINT, in the usual order: the log
// line, the window's placement, the shutdown.
void EndServer(TServer& server, TFormZarvo232Main* window);

// SIGTERM and SIGINT become a call of `onSignal` from the main loop (a
// service manager has no window to close); SIGHUP, the service's reload,
// a call of `onReload` where one is given. The handlers are installed for
// the object's lifetime; at most one object may exist.
class TSignalQuit : public QObject {
    Q_OBJECT
  public:
    explicit TSignalQuit(std::function<void()> onSignal, std::function<void()> onReload = {});
    ~TSignalQuit() override;
    bool Installed() const { return installed_; }

  private:
    std::function<void()> onSignal_;
    std::function<void()> onReload_;
    bool installed_ = false;
};

}  // namespace zarvo
