// What a capture tick decides, one row per step and edge.
#include <gtest/gtest.h>

#include <functional>

#include "shell/capture/tickplan.h"

using namespace zarvo;

namespace {

// kNow lies 20 s into a minute, so a last tick half a second earlier stays in that minute, while
// one at 9:29:59 starts a new one.
const TDateTime kDay = EncodeDate(2026, 12, 8);
const TDateTime kNow = kDay + EncodeTime(9, 30, 20);

// A running server between two ticks of the same minute, nothing due.
TTickInput Quiet() {
    // Every due time lies in the future here, so the quiet plan only captures and polls.
    TTickInput in;
    in.now = kNow;
    in.lastTick = kNow - 0.5 * kSecond;
    in.running = true;
    in.nextSync = kNow + 3600 * kSecond;
    in.syncCheckFor = -1;  // as every start leaves it
    in.nextMarkerCheck = kNow + 3 * kSecond;
    in.nextDcf = kNow + 3600 * kSecond;
    return in;
}

using A = TTickPlan::TAutostart;
using C = TTickPlan::TCheck;

// Each row edits a fresh quiet input and then edits the expected plan, listing only what changes.
TEST(TickPlan, OneRowPerStepAndEdge) {
    struct Row {
        const char* what;
        std::function<void(TTickInput&)> set;
        std::function<void(TTickPlan&)> expect;  // changes from the quiet plan
    };
    const Row rows[] = {
        {"quiet: poll only", [](TTickInput&) {}, [](TTickPlan&) {}},
        // 2: the automatic start
        {"autostart passed", [](TTickInput& in) { in.autostartAt = kNow - 0.001 * kSecond; },
         [](TTickPlan& p) { p.autostart = A::Start; }},
        {"autostart exactly now counts down 0", [](TTickInput& in) { in.autostartAt = kNow; },
         [](TTickPlan& p) { p.autostart = A::Countdown; }},
        {"autostart 10.9 s ahead shows 10",
         [](TTickInput& in) { in.autostartAt = kNow + 10.9 * kSecond; },
         [](TTickPlan& p) {
             // 10.9 s ahead shows 10, so the countdown drops the fraction rather than rounding.
             // The earlier rows show that only a time strictly before now starts.
             p.autostart = A::Countdown;
             p.autostartSeconds = 10;
         }},
        // 3: the clock display
        {"a new minute", [](TTickInput& in) { in.lastTick = kDay + EncodeTime(9, 29, 59); },
         [](TTickPlan& p) { p.newMinute = true; }},
        // 4: the gate
        {"stopped: nothing after the clock", [](TTickInput& in) { in.running = false; },
         [](TTickPlan& p) { p = TTickPlan{}; }},
        {"busy: nothing after the clock", [](TTickInput& in) { in.busy = true; },
         [](TTickPlan& p) { p = TTickPlan{}; }},
        {"a job runs: nothing after the clock", [](TTickInput& in) { in.paused = true; },
         [](TTickPlan& p) { p = TTickPlan{}; }},
        {"capture window opens strictly after its start",
         [](TTickInput& in) {
             in.timedActive = true;
             // An activation exactly at now still closes the gate, so the plan is empty apart from
             // the activation it carries.
             in.nextActivation = kNow;
         },
         [](TTickPlan& p) {
             p = TTickPlan{};
             p.nextActivation = kNow;
         }},
        // 5: the capture window closes, this tick still polls
        {"capture window over",
         [](TTickInput& in) {
             in.timedActive = true;
             in.activeStart = EncodeTime(0, 30);
             in.activeInterval = EncodeTime(3, 0);
             in.activeLength = EncodeTime(0, 15);
             // 9:30:20 lies past 9:00 + 0:15. The expected 12:30 is on the grid 0:30 + k·3 h, not
             // at 9:00 + 3 h = 12:00, and 9:30 on that grid has already passed.
             in.nextActivation = kDay + EncodeTime(9, 0);
         },
         [](TTickPlan& p) {
             p.windowOver = true;
             p.nextActivation = kDay + EncodeTime(12, 30);
         }},
        {"capture window open",
         [](TTickInput& in) {
             in.timedActive = true;
             in.activeLength = EncodeTime(0, 15);
             // The window runs from 9:20 to 9:35, which includes 9:30:20, so the tick polls
             // normally and keeps 9:20.
             in.nextActivation = kDay + EncodeTime(9, 20);
         },
         [](TTickPlan& p) { p.nextActivation = kDay + EncodeTime(9, 20); }},
        // 7: fast ticks
        {"fast ticks count down", [](TTickInput& in) { in.fastTicks = 3; },
         [](TTickPlan& p) {
             // With 3 fast ticks left, one is used up and the interval drops to 0. The last one
             // restores kRunIntervalMs.
             p.fastTicks = 2;
             p.intervalMs = 0;
         }},
        {"the last fast tick goes back to 500 ms", [](TTickInput& in) { in.fastTicks = 1; },
         [](TTickPlan& p) { p.fastTicks = 0; }},
        // 10: radio clock, 10 s ahead of its time
        {"radio clock due",
         [](TTickInput& in) {
             in.dcfActive = true;
             // nextDcf 9 s ahead counts as due. The next row's past time with dcfActive left false
             // plans nothing.
             in.nextDcf = kNow + 9 * kSecond;
         },
         [](TTickPlan& p) { p.dcfDue = true; }},
        {"radio clock switched off", [](TTickInput& in) { in.nextDcf = kNow; }, [](TTickPlan&) {}},
        // 11: the terminal check
        {"check due at once (NextSync 0): started", [](TTickInput& in) { in.nextSync = 0; },
         [](TTickPlan& p) { p.check = C::Start; }},
        {"check started for this due time: awaited",
         [](TTickInput& in) {
             in.nextSync = kNow - kSecond;
             // When syncCheckFor equals nextSync, the check is already running and is awaited
             // rather than started again.
             in.syncCheckFor = kNow - kSecond;
         },
         [](TTickPlan& p) { p.check = C::Await; }},
        {"check exactly now: not yet", [](TTickInput& in) { in.nextSync = kNow; },
         [](TTickPlan&) {}},
        {"after a stop (-1) the check starts afresh",
         [](TTickInput& in) {
             in.nextSync = kNow - kSecond;
             in.syncCheckFor = -1;
         },
         [](TTickPlan& p) { p.check = C::Start; }},
        // 12: marker files
        {"marker check due", [](TTickInput& in) { in.nextMarkerCheck = kNow - 0.1 * kSecond; },
         [](TTickPlan& p) { p.markerDue = true; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TTickInput in = Quiet();
        row.set(in);
        TTickPlan want;
        want.capture = true;
        want.poll = true;
        want.intervalMs = kRunIntervalMs;
        // Copied from the input, so rows that leave the window alone expect the activation
        // unchanged.
        want.nextActivation = in.nextActivation;
        row.expect(want);
        // Each field is compared on its own, so a failure names the field inside the row's trace.
        const TTickPlan got = PlanTick(in);
        EXPECT_EQ(got.autostart, want.autostart);
        EXPECT_EQ(got.autostartSeconds, want.autostartSeconds);
        EXPECT_EQ(got.newMinute, want.newMinute);
        EXPECT_EQ(got.capture, want.capture);
        EXPECT_EQ(got.windowOver, want.windowOver);
        // nextActivation is a floating-point day count, so a near match is used.
        EXPECT_NEAR(got.nextActivation, want.nextActivation, 1e-9);
        EXPECT_EQ(got.poll, want.poll);
        EXPECT_EQ(got.fastTicks, want.fastTicks);
        EXPECT_EQ(got.intervalMs, want.intervalMs);
        EXPECT_EQ(got.check, want.check);
        EXPECT_EQ(got.dcfDue, want.dcfDue);
        EXPECT_EQ(got.markerDue, want.markerDue);
    }
}

TEST(TickPlan, CheckResult) {
    // Whenever the first argument is false the result is Wait, whatever the second one is.
    EXPECT_EQ(CheckResult(false, true), TCheckResult::Wait);
    EXPECT_EQ(CheckResult(false, false), TCheckResult::Wait);
    EXPECT_EQ(CheckResult(true, true), TCheckResult::InStep);
    EXPECT_EQ(CheckResult(true, false), TCheckResult::OutOfStep);
}

}  // namespace
