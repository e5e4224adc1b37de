// Recordings of a receiver's signal, to check a receiver in the field and
// to replay a reading without a port. Text, one item a line:
//
//   pc 2026-12-12T04:05:00.250      the PC's UTC time at the first edge
//   tz Europe/Berlin                the PC's time zone (optional)
//   0 1                             ms since the first edge, CTS 1 on / 0 off
//   100 0
//   ...
//
// Before the first edge the line was in the other state. Empty lines and
// lines starting with "#" are comments.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QTimeZone>
#include <vector>

#include "platform/clock.h"
#include "platform/pcclock.h"
#include "radioclock/edges.h"

namespace zarvo {

struct TDcfRecording {
    static constexpr const char* kDefaultZone = "Europe/Berlin";
    QDateTime pcUtc;  // the PC's time at the first edge
    QByteArray zone = kDefaultZone;
    std::vector<TEdge> edges;  // tickMs: milliseconds since the first edge
};

// False with "Zeile N: ..." in *error for a malformed recording.
bool ParseRecording(const QByteArray& text, TDcfRecording& out, QString* error);
QByteArray FormatRecording(const TDcfRecording& recording);

// Writes the edges of a live reading as they come; the header is written
// with the first edge, the PC's time taken back to the moment it was seen.
class TRecordingWriter {
  public:
    TRecordingWriter(const QString& path, IClock& clock) : file_(path), clock_(clock) {}
    bool Open(QString* error);
    void Add(const TEdge& edge);
    bool Failed() const { return failed_; }

  private:
    QFile file_;
    IClock& clock_;
    bool started_ = false;
    bool failed_ = false;
    int64_t first_ = 0;
};

// The PC as a replay sees it: a tick counter and a wall clock in a given
// zone that move only by SleepMs and by setting the clock, which a replay
// does instead of setting the real one.
class TReplayClock final : public IClock, public IPcClock {
  public:
    TReplayClock(const QDateTime& utc, const QTimeZone& zone, int64_t tick = 1000000)
        : utcMs_(utc.toMSecsSinceEpoch()), zone_(zone), tick_(tick) {}
    int64_t TickMs() override { return tick_; }
    TDateTime Now() override;
    QDateTime NowUtc() override { return QDateTime::fromMSecsSinceEpoch(utcMs_, QTimeZone::utc()); }
    void SleepMs(int64_t ms) override {
        tick_ += ms;
        utcMs_ += ms;
    }
    TPcClockResult SetLocalTime(TDateTime local) override;
    TPcClockResult SetUtcTime(const QDateTime& utc) override;
    const QTimeZone& Zone() const { return zone_; }
    // Answered to every setting; a refusal leaves the clock as it was.
    TPcClockResult result;

  private:
    int64_t utcMs_;
    QTimeZone zone_;
    int64_t tick_;
};

// The real PC clock, left alone: a setting is only remembered, and the
// times read afterwards are moved by it, so a reading that "sets" the clock
// reports the time it would have set.
class TDryRunClock final : public IClock, public IPcClock {
  public:
    explicit TDryRunClock(IClock& real) : real_(real) {}
    int64_t TickMs() override { return real_.TickMs(); }
    TDateTime Now() override { return FromQDateTime(NowUtc().toLocalTime()); }
    QDateTime NowUtc() override { return real_.NowUtc().addMSecs(offsetMs_); }
    void SleepMs(int64_t ms) override { real_.SleepMs(ms); }
    TPcClockResult SetLocalTime(TDateTime local) override {
        return SetUtcTime(ToQDateTime(local).toUTC());
    }
    TPcClockResult SetUtcTime(const QDateTime& utc) override {
        offsetMs_ = utc.toMSecsSinceEpoch() - real_.NowUtc().toMSecsSinceEpoch();
        return {};
    }

  private:
    IClock& real_;
    int64_t offsetMs_ = 0;
};

}  // namespace zarvo
