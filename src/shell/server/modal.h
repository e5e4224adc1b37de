// Modal dialogs run nested event loops: a timer tick, a signal or another
// command can run inside them, and the code that opened the dialog goes on
// afterwards with whatever it held before. Every place that opens one holds
// a TModalScope around it and, after it, gives up when QuitPending() is
// set; the program's end waits until no such loop is on the stack.
#pragma once

#include <functional>

namespace zarvo {

class TModalScope {
  public:
    TModalScope();
    ~TModalScope();
    TModalScope(const TModalScope&) = delete;
    TModalScope& operator=(const TModalScope&) = delete;
};

// Nested dialog loops now open (on the window thread).
int ModalDepth();
// The program is ending: a dialog that just returned must not be acted on.
bool QuitPending();
// Ends the program through `quit`: at once when no dialog loop is open,
// otherwise the open dialogs are closed (see SetModalCloser) and `quit`
// runs from the main loop once the last of them has returned. Only the
// first request counts.
void RequestQuit(std::function<void()> quit);
// How the open dialogs are closed (the window's: reject every modal
// dialog); without a closer the request waits for the dialogs.
void SetModalCloser(std::function<void()> closer);
// Forgets a pending request (tests).
void ResetModalState();

}  // namespace zarvo
