// Setting the PC clock. The terminal information dialog and the radio clock
// set the local time of the computer; the call may be refused (the program
// lacks the privilege) or fail, and both come back as a result for the
// caller to show, never as a crash. Tests use FakePcClock: the real setter
// would change the clock of the machine running them.
#pragma once

#include <QList>
#include <QString>
#include <QTimeZone>
#include <ctime>
#include <optional>

#include "platform/clock.h"
#include "platform/datetime.h"

namespace zarvo {

struct TPcClockResult {
    enum Kind { Ok, Refused, Failed };
    Kind kind = Ok;
    QString reason;  // German, for the operator; empty when Ok

    bool ok() const { return kind == Ok; }
};

class IPcClock {
  public:
    virtual ~IPcClock() = default;
    // Sets the computer's clock to the given local wall-clock time.
    virtual TPcClockResult SetLocalTime(TDateTime local) = 0;
    // Sets the computer's clock to a point in UTC; the time zone the PC is
    // kept in plays no part.
    virtual TPcClockResult SetUtcTime(const QDateTime& utc) = 0;
};

// The local time in `zone` as a point on the system clock. Nothing for a
// time that the zone skips when it changes to daylight time; in the hour
// that repeats, whichever of its two turns Qt takes.
std::optional<timespec> LocalToTimespec(TDateTime local, const QTimeZone& zone);

// clock_settime(CLOCK_REALTIME) with the time converted through the
// system's time zone; needs CAP_SYS_TIME.
class SystemPcClock final : public IPcClock {
  public:
    TPcClockResult SetLocalTime(TDateTime local) override;
    TPcClockResult SetUtcTime(const QDateTime& utc) override;
};

// Records what it was asked to set and answers as scripted. With a fake
// clock attached, a successful setting moves that clock too, so that what
// reads the time afterwards sees the new one, as it would on the machine.
class FakePcClock final : public IPcClock {
  public:
    explicit FakePcClock(FakeClock* clock = nullptr) : clock_(clock) {}
    TPcClockResult SetLocalTime(TDateTime local) override {
        set << local;
        if (result.ok() && clock_) clock_->SetNow(local);
        return result;
    }
    TPcClockResult SetUtcTime(const QDateTime& utc) override {
        setUtc << utc;
        if (result.ok() && clock_) clock_->SetNow(FromQDateTime(utc.toLocalTime()));
        return result;
    }
    QList<TDateTime> set;
    QList<QDateTime> setUtc;
    TPcClockResult result;

  private:
    FakeClock* clock_;
};

// The process-wide setter; the system's unless one is installed.
IPcClock& PcClock();
void SetPcClock(IPcClock* clock);  // nullptr restores the system's

}  // namespace zarvo
