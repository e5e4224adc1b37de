#include "shell/server/modal.h"

#include <QCoreApplication>
#include <QTimer>

namespace zarvo {

namespace {
struct ModalState {
    int depth = 0;
    bool quitPending = false;
    std::function<void()> quit;
    std::function<void()> closer;
};
ModalState& State() {
    static ModalState state;
    return state;
}

void RunQuitLater() {
    // From the main loop, after the code that opened the last dialog has
    // given up and returned.
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        auto quit = std::move(State().quit);
        State().quit = nullptr;
        if (quit) quit();
    });
}
}  // namespace

TModalScope::TModalScope() {
    ++State().depth;
}

TModalScope::~TModalScope() {
    ModalState& s = State();
    if (--s.depth == 0 && s.quit) RunQuitLater();
    // A dialog opened inside another one: the outer one is closed next.
    else if (s.depth > 0 && s.quit && s.closer)
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            if (State().closer) State().closer();
        });
}

int ModalDepth() {
    return State().depth;
}

bool QuitPending() {
    return State().quitPending;
}

void RequestQuit(std::function<void()> quit) {
    ModalState& s = State();
    if (s.quitPending) return;
    s.quitPending = true;
    if (s.depth == 0) {
        quit();
        return;
    }
    s.quit = std::move(quit);
    if (s.closer) s.closer();
}

void SetModalCloser(std::function<void()> closer) {
    State().closer = std::move(closer);
}

void ResetModalState() {
    ModalState& s = State();
    s.quitPending = false;
    s.quit = nullptr;
}

}  // namespace zarvo
