// Reading the DCF77 receiver: a state machine fed with CTS edges (stamped
// on the monotonic clock where they were seen), a watchdog tick and a
// cancel, that decodes the minute telegrams, checks them for continuity and
// sets the PC clock. No window: the radio-clock window, the server's
// reading and the replay tool all show what View() reports.
//
//   0 not started --Start--> 3 synchronising
//   3 --valid telegram, PC clock more than 5 min off--> 4 checking continuity
//   3/4 --valid telegram that follows the last one or the PC clock--> 5 (set)
//   any --invalid or incomplete minute--> 3          (one error each)
//   4 --a second telegram that does not follow--> 4   (one error)
//   any --more than 3 errors--> result 4
//   any --5 s without an edge--> 2, result 3
//   any --Cancel--> result 5
//
// The bit of second s is decided at the start of the mark of second s + 1
// from the mark of s and the pause after it: the ratio second length ÷ mark
// length (times 1000) is about 10000 for a 100 ms mark ("0") and 5000 for a
// 200 ms mark ("1"), limit 7500; after the missing mark of second 59 the
// second is two long, limit 15000. That edge also begins second 0 of the
// next minute, so the telegram of the completed minute names the time of
// exactly that edge.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <optional>

#include "platform/datetime.h"
#include "platform/pcclock.h"
#include "radioclock/edges.h"
#include "radioclock/telegram.h"

namespace zarvo {

class IClock;

// The result codes the opener reads.
enum TDcfResult : int {
    kDcfSet = 0,           // PC clock set
    kDcfRepeatedHour = 1,  // not set: the hour that occurs twice in October
    kDcfRefused = 2,       // the system refused the new time
    kDcfNoSignal = 3,      // five seconds without an edge
    kDcfDataErrors = 4,    // more than 3 failed telegrams
    kDcfCancelled = 5,     // cancelled, or still running
};

enum class TLamp { Off, Red, Yellow, Green, Blue };

// What the window shows; every field has its element there.
struct TDcfView {
    int state = 0;
    int result = kDcfCancelled;
    int errors = 0;
    QString status;        // LblStatMsg
    QString bits1, bits2;  // seconds 0-29 and 30-59, "0 " or "1 " each
    QString telegram;      // LblTime: the last valid telegram, cleared on an error
    QString timeSet;       // LblSet
    int telegrams = 0;     // valid telegrams so far (a new one is a new number)
    int edges = 0;         // each one blinks the "Empfang" lamp
    TLamp led = TLamp::Off, cont = TLamp::Off, summer = TLamp::Off, error = TLamp::Off,
          underrun = TLamp::Off;
};

class TDcfDecoder {
  public:
    static constexpr int kRatioLimit = 7500;
    static constexpr int kGapRatioLimit = 15000;
    static constexpr int kGapMs = 1500;
    static constexpr int kToleranceMinutes = 5;
    static constexpr int kMaxErrors = 3;
    static constexpr int64_t kWatchdogMs = 5000;
    // A telegram follows the last one when it is one minute later within
    // this (0.00001 day).
    static constexpr int64_t kFollowMs = 864;

    // The clock gives the tick counter, the PC's local and UTC time; the PC
    // clock is set through pcClock. Both must outlive the decoder.
    TDcfDecoder(IClock& clock, IPcClock& pcClock);

    // The port is open: synchronising starts, the watchdog runs from `tick`.
    void Start(int64_t tick);
    void Edge(const TEdge& edge);
    // Call at least once a second: the watchdog.
    void Tick(int64_t tick);
    void Cancel();
    // The port could not be opened: no signal (result 3) without waiting.
    void PortFailed();

    bool Finished() const { return finished_; }
    int Result() const { return view_.result; }
    const TDcfView& View() const { return view_; }
    // The PC's local time just before and just after setting its clock.
    TDateTime AttemptTime() const { return attemptTime_; }
    TDateTime SetTime() const { return setTime_; }
    // Why the system refused the time (result 2).
    const QString& RefusalReason() const { return refusal_; }
    // The telegram last decoded and accepted.
    const std::optional<TDcfTelegram>& LastTelegram() const { return last_; }

  private:
    void Bit(bool one);
    void MinuteEnd(int64_t edgeTick);
    void Invalid();
    bool Continuous(int64_t utcMs, int64_t pcUtcMs);
    void SetClockFrom(const TDcfTelegram& t, int64_t edgeTick);
    void UpdateStatus();
    void ClearBits();
    void Finish(int result);

    IClock& clock_;
    IPcClock& pcClock_;
    TDcfView view_;
    bool finished_ = false;
    TDcfBits bits_{};
    int position_ = 0;
    std::optional<int64_t> previousEdge_;
    int64_t markMs_ = 0;
    int64_t pauseMs_ = 0;
    int64_t lastActivity_ = 0;
    std::optional<int64_t> lastTelegramUtc_;
    std::optional<TDcfTelegram> last_;
    TDateTime attemptTime_ = 0;
    TDateTime setTime_ = 0;
    QString refusal_;
};

// The event-log line the server writes for a finished reading, and whether
// it also goes to the error log. Nothing for a reading still running.
struct TDcfLogLine {
    QString text;
    bool toErrorLog = false;
};
std::optional<TDcfLogLine> DcfLogLine(int result, TDateTime attempt, TDateTime set,
                                      const QString& refusal);

// The status line for a state and error count.
QString DcfStatusText(int state, int errors);

// The PC time as the window shows it, "Sa 12.12.2026 05:07:09", and the
// time-zone state beside it (" Winterzeit ", " Sommerzeit ", or that it
// cannot be told for a zone without daylight time).
QString PcTimeText(TDateTime local);
QString ZoneStateText(const QTimeZone& zone, const QDateTime& at);

}  // namespace zarvo
