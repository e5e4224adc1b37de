/*
 * Decides from one snapshot of a capture tick's state what that tick must do. PlanTick reads only
 * its input and writes only the returned plan, so the caller carries the plan out and the same
 * input always gives the same plan. CheckResult turns the terminals' answers to an awaited check
 * into one of three outcomes.
 */
#include "shell/capture/tickplan.h"

#include <cmath>

#include "shell/server/schedule.h"

namespace zarvo {

namespace {
int64_t Minute(TDateTime t) {
    // TDateTime counts days, so multiplying by 1440 gives minutes. The added 1e-7 minutes lets a
    // time stored just below a whole minute, such as 599.99999995, floor to 600 rather than 599.
    return static_cast<int64_t>(std::floor(t * 1440.0 + 1e-7));
}
}  // namespace

TTickPlan PlanTick(const TTickInput& in) {
    TTickPlan p;
    p.fastTicks = in.fastTicks;
    p.nextActivation = in.nextActivation;
    if (in.autostartAt != 0) {
        if (in.now > in.autostartAt) {
            p.autostart = TTickPlan::TAutostart::Start;
        } else {
            p.autostart = TTickPlan::TAutostart::Countdown;
            // Days times 86 400 000 give milliseconds, which are rounded and then truncated by
            // integer division to whole seconds, so 2.6 s left shows as 2.
            p.autostartSeconds = std::llround((in.autostartAt - in.now) * 86400000.0) / 1000;
        }
    }
    p.newMinute = Minute(in.now) != Minute(in.lastTick);

    p.capture = !in.busy && in.running && !in.paused && in.now > in.nextActivation;
    if (!p.capture) return p;
    if (in.timedActive && in.now > in.nextActivation + in.activeLength) {
        p.windowOver = true;
        p.nextActivation = NextSlot(in.activeStart, in.activeInterval, in.now);
    }
    if (p.fastTicks > 0) --p.fastTicks;
    if (p.fastTicks == 0) p.intervalMs = kRunIntervalMs;
    p.poll = true;
    p.dcfDue = in.dcfActive && in.now + 10 * kSecond > in.nextDcf;
    // A new check starts only for a due time not started yet; once syncCheckFor holds nextSync,
    // later ticks await the one already started.
    if (in.now > in.nextSync)
        p.check =
            in.syncCheckFor != in.nextSync ? TTickPlan::TCheck::Start : TTickPlan::TCheck::Await;
    p.markerDue = in.now > in.nextMarkerCheck;
    return p;
}

TCheckResult CheckResult(bool allAnswered, bool allInStep) {
    if (!allAnswered) return TCheckResult::Wait;
    return allInStep ? TCheckResult::InStep : TCheckResult::OutOfStep;
}

}  // namespace zarvo
