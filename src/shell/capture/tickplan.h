// What is due at a capture tick, decided from the tick's state alone: the
// automatic start, the clock display, whether capture polls at all (the
// station's capture window), the fast-tick count and timer interval, the
// terminal check, the radio-clock reading and the marker-file check. The
// server carries the plan out; tests check the decisions row by row.
#pragma once

#include <cstdint>

#include "platform/datetime.h"

namespace zarvo {

struct TTickInput {
    TDateTime now = 0;
    TDateTime lastTick = 0;
    TDateTime autostartAt = 0;  // 0: none scheduled
    bool running = false;
    bool busy = false;    // the previous tick is still being finished
    bool paused = false;  // a job runs on the engine
    // The station's capture windows.
    bool timedActive = false;
    TDateTime activeStart = 0, activeInterval = 0, activeLength = 0;
    TDateTime nextActivation = 0;
    int fastTicks = 0;
    TDateTime nextSync = 0, syncCheckFor = 0;
    TDateTime nextMarkerCheck = 0;
    bool dcfActive = false;
    TDateTime nextDcf = 0;
};

struct TTickPlan {
    enum class TAutostart { None, Countdown, Start };
    TAutostart autostart = TAutostart::None;
    int64_t autostartSeconds = 0;  // whole seconds left, for the countdown
    bool newMinute = false;        // the clock text and greeting change
    bool capture = false;          // the rest of the tick runs
    // The capture window is over: the next one starts at nextActivation.
    bool windowOver = false;
    TDateTime nextActivation = 0;
    int fastTicks = 0;   // the new count
    int intervalMs = 0;  // the timer's new interval; 0 leaves it
    bool poll = false;
    enum class TCheck { None, Start, Await };
    // Start: log, reset the terminals' answers, remember the due time;
    // Await: the result is looked at after the pass.
    TCheck check = TCheck::None;
    bool dcfDue = false;
    bool markerDue = false;
};

TTickPlan PlanTick(const TTickInput& in);

// A terminal check awaited after the pass: not all answered yet, all in
// step (set the clocks), or one out of step (stop capture and warn).
enum class TCheckResult { Wait, InStep, OutOfStep };
TCheckResult CheckResult(bool allAnswered, bool allInStep);

// After the pass: a terminal that answered makes the next ten ticks fast.
constexpr int kFastTicks = 10;
constexpr int kFastIntervalMs = 50;
constexpr int kRunIntervalMs = 500;
constexpr int kStoppedIntervalMs = 1000;

}  // namespace zarvo
