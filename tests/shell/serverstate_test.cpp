// The rules that depend on the server's state alone: the restart delays and
// which state takes which command.
#include <gtest/gtest.h>

#include "shell/server/serverstate.h"

using namespace zarvo;

namespace {

TEST(RestartAtTest, EachReasonGivesItsDelay) {
    // TDateTime counts days, so the loop multiplies each difference by 86400 to compare seconds.
    const TDateTime now = 46000.5;
    struct Row {
        const char* legend;
        TRestartReason reason;
        // An already set restart time, or 0 for none; the login and postpone rows show that a set
        // one moves to 600 s, while an unset one gives 30 s for a first login and nothing for
        // activity.
        TDateTime scheduled;
        bool ranBefore;
        bool wasPending;
        int seconds;  // -1: no restart
        bool capturing = false;
    } rows[] = {
        {"stop", TRestartReason::Interrupted, 0, false, false, 600},
        {"first login", TRestartReason::LoginPrompt, 0, false, false, 30},
        {"login with a restart set", TRestartReason::LoginPrompt, now + 5 * kSecond, false, false,
         600},
        {"activity moves a restart", TRestartReason::Postpone, now + 5 * kSecond, false, false,
         600},
        {"activity makes none", TRestartReason::Postpone, 0, false, false, -1},
        {"command, capture ran", TRestartReason::CommandDone, 0, true, false, 20},
        {"command, capture stopped", TRestartReason::CommandDone, 0, false, false, 600},
        {"radio clock, capture ran", TRestartReason::RadioClockDone, 0, true, false, 20},
        {"radio clock, restart was pending", TRestartReason::RadioClockDone, 0, false, true, 600},
        {"radio clock, nothing pending", TRestartReason::RadioClockDone, 0, false, false, -1},
        {"program start", TRestartReason::ProgramStart, 0, false, false, 20},
        // A command that left capture running: a start would stop it.
        {"command, capture runs", TRestartReason::CommandDone, 0, true, false, -1, true},
        {"stop, capture runs", TRestartReason::Interrupted, 0, false, false, -1, true},
    };
    // Every row runs with autostart on and a 20-second autostart delay. So 20 s means that delay
    // was used: at program start, or after a command or radio clock run when capture ran before.
    // Otherwise the restart falls back to 600 s or to none.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.legend);
        TRestartInput in;
        in.now = now;
        in.scheduled = r.scheduled;
        in.ranBefore = r.ranBefore;
        in.wasPending = r.wasPending;
        in.capturing = r.capturing;
        in.autostart = true;
        in.autostartSeconds = 20;
        const TDateTime at = RestartAt(r.reason, in);
        // Zero means no restart is scheduled, so it is compared exactly rather than as a delay.
        if (r.seconds < 0)
            EXPECT_EQ(at, 0);
        else
            EXPECT_NEAR((at - now) * 86400, r.seconds, 0.001);
    }
    // Without ServerAutostart a command's restart is the usual 600 s.
    TRestartInput in;
    // autostart keeps its default here instead of the table's true, so the capture having run no
    // longer earns the 20-second delay.
    in.now = now;
    in.ranBefore = true;
    in.autostartSeconds = 20;
    EXPECT_NEAR((RestartAt(TRestartReason::CommandDone, in) - now) * 86400, 600, 0.001);
}

// Each row checks both functions, so the yes/no answer and the refusal text must agree: a command
// is taken exactly when its refusal text is empty.
TEST(CommandAllowedTest, StatesRefuseWhatTheyCannotDo) {
    using S = TServerState;
    using C = TCommand;
    struct Row {
        S state;
        C command;
        const char* refusal;  // empty: taken
    } rows[] = {
        {S::Starting, C::StartStop, "Terminalserver startet noch"},
        {S::Starting, C::TerminalInit, "Terminalserver startet noch"},
        {S::Starting, C::Quit, ""},
        {S::Starting, C::TakeOverSettings, ""},  // waits for the start
        {S::PausedForJob, C::TerminalInit, "Terminalinit oder Funkuhr läuft"},
        {S::PausedForJob, C::RadioClock, "Terminalinit oder Funkuhr läuft"},
        {S::PausedForJob, C::StartStop, ""},
        {S::PausedForDialog, C::StartStop, ""},  // the automatic start ends a login
        {S::WaitingForStart, C::Settings, ""},
        {S::Ending, C::StartStop, "Terminalserver wird beendet"},
        {S::Ending, C::Quit, "Terminalserver wird beendet"},
    };
    for (const Row& r : rows) {
        // Commands are traced by their numeric value, since only states have a name function here.
        SCOPED_TRACE(std::string(StateName(r.state)) + " " +
                     std::to_string(static_cast<int>(r.command)));
        // The texts are built from UTF-8 because some refusals contain umlauts.
        EXPECT_EQ(CommandAllowed(r.command, r.state), QString::fromUtf8(r.refusal).isEmpty());
        EXPECT_EQ(RefusalText(r.command, r.state), QString::fromUtf8(r.refusal));
    }
}

}  // namespace
