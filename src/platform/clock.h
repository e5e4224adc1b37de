// Time as the server sees it: a monotonic millisecond tick counter for every
// wait and time-out, the local wall clock as a date-time value, and UTC.
// Everything that waits or stamps goes through IClock so that tests can run
// on a fake clock that only moves when told to.
#pragma once

#include <QDateTime>
#include <cstdint>

#include "platform/datetime.h"

namespace zarvo {

class IClock {
  public:
    virtual ~IClock() = default;
    // Monotonic milliseconds; 64 bits, so comparisons never wrap.
    virtual int64_t TickMs() = 0;
    // Local wall-clock time.
    virtual TDateTime Now() = 0;
    virtual QDateTime NowUtc() = 0;
    // Waits (or, on a fake clock, advances) the given milliseconds.
    virtual void SleepMs(int64_t ms) = 0;
};

class SystemClock final : public IClock {
  public:
    int64_t TickMs() override;
    TDateTime Now() override;
    QDateTime NowUtc() override;
    void SleepMs(int64_t ms) override;
};

// Test clock: ticks and wall time move only through Advance/SleepMs/Set.
class FakeClock final : public IClock {
  public:
    explicit FakeClock(TDateTime now = 0, int64_t tick = 1000000) : now_(now), tick_(tick) {}
    int64_t TickMs() override { return tick_; }
    TDateTime Now() override { return now_; }
    QDateTime NowUtc() override { return ToQDateTime(now_).toUTC(); }
    void SleepMs(int64_t ms) override { Advance(ms); }
    void Advance(int64_t ms) {
        tick_ += ms;
        now_ += ms / 86400000.0;
    }
    void SetNow(TDateTime now) { now_ = now; }

  private:
    TDateTime now_;
    int64_t tick_;
};

// The process-wide clock; tests may swap in a fake for the duration of a test.
IClock& Clock();
void SetClock(IClock* clock);  // nullptr restores the system clock

}  // namespace zarvo
