// The server's states and the rules that depend on them alone: which
// command a state takes, and when capture restarts by itself after it was
// stopped or interrupted. Kept apart from TServer so that each rule is a
// pure function with a table test, and so that a command that arrives in a
// state that does not take it is refused with a reason instead of running
// half-way.
//
//   Starting ── second stage done ──► Stopped / WaitingForStart
//            (autostart set at start)
//   Stopped ── ScheduleRestart ──► WaitingForStart ── CancelRestart ──► Stopped
//   Stopped, WaitingForStart ── StartCapture (start command, restart due)
//                                                   ──► Capturing
//   Capturing ── StopCapture (stop command, too many file errors, a clock
//                out of step, a command that stops it) ──► WaitingForStart
//   any but Ending ── RequireLogin ──► PausedForDialog ── login over ──►
//                     the state it left (refused: capture runs again)
//   Stopped, WaitingForStart, Capturing ── BeginJob ──► PausedForJob
//                     ── EndJob ──► Capturing when capture stayed on,
//                                   else Stopped / WaitingForStart
//   any ── Shutdown ──► Ending (final)
//
// A job and a login pause capture without forgetting it: capture that is on
// during a job (a run the tick started) polls again when the job is over.
// The state that governs is the first that holds of: Ending, Starting,
// PausedForJob, Capturing, PausedForDialog, WaitingForStart, Stopped.
#pragma once

#include <QString>
#include <cstdint>
#include <initializer_list>

#include "platform/datetime.h"

namespace zarvo {

enum class TServerState : uint8_t {
    Starting,         // created; the second start-up stage has not finished
    Stopped,          // capture stopped, no automatic start scheduled
    WaitingForStart,  // capture stopped, the automatic start scheduled
    Capturing,        // capture polls the terminals on every tick
    PausedForJob,     // a job runs on the engine; no polling pass meanwhile
    PausedForDialog,  // a login (and the dialog it guards) holds capture
    Ending,           // shutdown has begun: nothing new starts
};

// The state's name, for assertion messages and the status reply.
const char* StateName(TServerState state);

// A set of states, for the assertions and the command table.
class TStates {
  public:
    constexpr TStates(std::initializer_list<TServerState> states) {
        for (TServerState s : states) bits_ |= Bit(s);
    }
    static constexpr TStates All() {
        TStates s{};
        s.bits_ = 0x7f;
        return s;
    }
    constexpr TStates Without(TServerState s) const {
        TStates r = *this;
        r.bits_ &= ~Bit(s);
        return r;
    }
    constexpr bool Has(TServerState s) const { return (bits_ & Bit(s)) != 0; }

  private:
    static constexpr uint8_t Bit(TServerState s) {
        return static_cast<uint8_t>(1u << static_cast<unsigned>(s));
    }
    uint8_t bits_ = 0;
};

// Ends the program with a message naming the function and the state when
// `state` is not among `allowed`. Active in every build (a state rule that
// only debug builds check is a rule nobody checks); ZARVO_NO_STATE_ASSERTS
// turns it off.
[[noreturn]] void StateAssertFailed(const char* function, TServerState state);
#ifdef ZARVO_NO_STATE_ASSERTS
#define ZARVO_ASSERT_STATE(state, allowed) ((void)0)
#else
#define ZARVO_ASSERT_STATE(state, allowed)                                                  \
    do {                                                                                    \
        const ::zarvo::TServerState zarvoState_ = (state);                                  \
        if (!::zarvo::TStates(allowed).Has(zarvoState_))                                    \
            ::zarvo::StateAssertFailed(static_cast<const char*>(Q_FUNC_INFO), zarvoState_); \
    } while (false)
#endif

// The commands that reach the server from outside: the operator's menus,
// buttons and keys, the control channel, the service's reload signal.
enum class TCommand : uint8_t {
    StartStop,
    Login,
    Settings,
    TerminalInfo,
    TerminalInit,
    RadioClock,
    Quit,
    TakeOverSettings,
};

// Whether `state` takes `command`. Before the second stage has opened the
// ports only the quit is taken; once shutdown has begun nothing is.
bool CommandAllowed(TCommand command, TServerState state);
// Why a command is refused in `state`, as the control channel replies it;
// empty when it is taken.
QString RefusalText(TCommand command, TServerState state);

// Why capture restarts by itself, and so after how long. While capture
// runs nothing is scheduled, whatever the reason: the automatic start is
// the start/stop toggle, so a start that came due would stop capture.
enum class TRestartReason : uint8_t {
    // Capture was stopped, or a command interrupted it: 600 s.
    Interrupted,
    // A login may be open: 600 s when a restart was scheduled, else 30 s
    // (an abandoned login dialog is closed by the start).
    LoginPrompt,
    // Operator activity: a scheduled restart moves to 600 s; none stays none.
    Postpone,
    // A command that paused capture is over (terminal initialisation,
    // terminal information): ServerAutostartTime when capture ran before
    // and ServerAutostart is set, else 600 s.
    CommandDone,
    // The operator's radio-clock reading is over: as CommandDone when
    // capture ran before; otherwise 600 s when a restart was pending
    // before the command, else none.
    RadioClockDone,
    // The program start (or ports that opened late) with ServerAutostart:
    // ServerAutostartTime.
    ProgramStart,
};

struct TRestartInput {
    TDateTime now = 0;
    TDateTime scheduled = 0;   // the restart scheduled now; 0: none
    bool ranBefore = false;    // capture ran before the command paused it
    bool wasPending = false;   // a restart was scheduled before the command
    bool capturing = false;    // capture runs now (a command left it running)
    bool autostart = false;    // ServerAutostart
    int autostartSeconds = 0;  // ServerAutostartTime
};

// When capture restarts by itself; 0: no restart.
TDateTime RestartAt(TRestartReason reason, const TRestartInput& in);

}  // namespace zarvo
