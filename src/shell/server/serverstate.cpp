/*
 * Turns a server state into its name, ends the program when a state assertion fails, decides which
 * commands each state takes and the refusal text for the rest, and computes when capture restarts
 * by itself. All four are pure functions of their arguments, so they can be tested against tables
 * without a server.
 */
#include "shell/server/serverstate.h"

#include <cstdio>
#include <cstdlib>

namespace zarvo {

const char* StateName(TServerState state) {
    switch (state) {
        case TServerState::Starting:
            return "Starting";
        case TServerState::Stopped:
            return "Stopped";
        case TServerState::WaitingForStart:
            return "WaitingForStart";
        case TServerState::Capturing:
            return "Capturing";
        case TServerState::PausedForJob:
            return "PausedForJob";
        case TServerState::PausedForDialog:
            return "PausedForDialog";
        case TServerState::Ending:
            return "Ending";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

void StateAssertFailed(const char* function, TServerState state) {
    // The flush makes sure the message is written before abort() ends the process.
    std::fprintf(stderr, "%s: not allowed in state %s\n", function, StateName(state));
    std::fflush(stderr);
    std::abort();
}

bool CommandAllowed(TCommand command, TServerState state) {
    switch (state) {
        // Ending is checked first, so nothing is taken once shutdown has begun.
        case TServerState::Ending:
            return false;
        // The ports are not open yet: only the end, and a reload that waits
        // for the start to finish.
        case TServerState::Starting:
            return command == TCommand::Quit || command == TCommand::TakeOverSettings;
        // One job at a time; its window is in front.
        case TServerState::PausedForJob:
            return command != TCommand::TerminalInit && command != TCommand::RadioClock;
        case TServerState::Stopped:
        case TServerState::WaitingForStart:
        case TServerState::Capturing:
        case TServerState::PausedForDialog:
            return true;
    }
    return false;
}

QString RefusalText(TCommand command, TServerState state) {
    // Callers test for an empty string to know that the command is taken.
    if (CommandAllowed(command, state)) return {};
    switch (state) {
        case TServerState::Starting:
            return QStringLiteral("Terminalserver startet noch");
        case TServerState::Ending:
            return QStringLiteral("Terminalserver wird beendet");
        case TServerState::PausedForJob:
            return QString::fromUtf8("Terminalinit oder Funkuhr läuft");
        // The other states take every command, so this text only covers values outside the
        // enumerators.
        default:
            return QStringLiteral("nicht möglich");
    }
}

// For example, CommandDone with ranBefore, autostart set and autostartSeconds 120 gives now + 120
// s; if either flag is false it gives now + 600 s.
TDateTime RestartAt(TRestartReason reason, const TRestartInput& in) {
    const auto after = [&in](int seconds) { return in.now + seconds * kSecond; };
    const int afterCommand = in.ranBefore && in.autostart ? in.autostartSeconds : 600;
    // Checked before the reason, so a running capture yields 0 for every reason.
    if (in.capturing) return 0;
    switch (reason) {
        case TRestartReason::Interrupted:
            return after(600);
        case TRestartReason::LoginPrompt:
            return after(in.scheduled > 0 ? 600 : 30);
        case TRestartReason::Postpone:
            return in.scheduled > 0 ? after(600) : 0;
        case TRestartReason::CommandDone:
            return after(afterCommand);
        case TRestartReason::RadioClockDone:
            // For example, with ranBefore false and wasPending true the result is now + 600 s;
            // with both false it is 0, and no restart is scheduled.
            return in.ranBefore ? after(afterCommand) : in.wasPending ? after(600) : 0;
        case TRestartReason::ProgramStart:
            return after(in.autostartSeconds);
    }
    return 0;
}

}  // namespace zarvo
