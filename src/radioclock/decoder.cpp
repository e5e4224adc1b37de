/*
 * Runs the DCF77 state machine. Edge measures mark and pause from successive edge ticks and turns
 * each second into a bit by their ratio. At the long gap after second 59 it hands the bits to
 * MinuteEnd, which decodes, checks continuity and sets the PC clock through SetClockFrom. Every
 * ending goes through Finish, after which Edge and Tick do nothing. Free functions turn states,
 * result codes and PC times into window and log text.
 */
#include "radioclock/decoder.h"

#include <cstdlib>

#include "platform/clock.h"

namespace zarvo {

TDcfDecoder::TDcfDecoder(IClock& clock, IPcClock& pcClock) : clock_(clock), pcClock_(pcClock) {}

void TDcfDecoder::Start(int64_t tick) {
    // Start acts only in state 0, so calling it again does not reset the watchdog.
    if (view_.state != 0) return;
    view_.state = 3;
    lastActivity_ = tick;
}

void TDcfDecoder::PortFailed() {
    if (finished_) return;
    // State 2 is set first so that UpdateStatus shows the no-signal lamps before the reading
    // finishes.
    view_.state = 2;
    UpdateStatus();
    Finish(kDcfNoSignal);
}

void TDcfDecoder::Edge(const TEdge& edge) {
    if (finished_ || view_.state == 0) return;
    lastActivity_ = edge.tickMs;
    if (view_.state == 2) view_.state = 3;
    ++view_.edges;
    const int64_t t = edge.tickMs;
    // The first edge after opening has no previous one to measure from: it
    // only starts the measuring.
    if (previousEdge_) {
        // A falling edge ends a mark that began at the previous edge; a rising edge ends the pause
        // after it.
        if (!edge.on) {
            markMs_ = t - *previousEdge_;
        } else {
            pauseMs_ = t - *previousEdge_;
            // markMs_ is 0 until a first whole mark has been measured, so no bit is taken before
            // then and the division never divides by zero.
            if (markMs_ > 0) {
                // Example: mark 100 ms with pause 900 gives 10000, above 7500, so 0. Mark 200 with
                // pause 800 gives 5000, so 1. At the gap, mark 200 with pause 1800 gives 10000, at
                // most 15000, so 1.
                const int64_t ratio = (pauseMs_ + markMs_) * 1000 / markMs_;
                if (pauseMs_ > kGapMs) {
                    // The missing mark of second 59 lies in this pause.
                    Bit(ratio <= kGapRatioLimit);
                    // position_ is 59 only when seconds 0 to 58 all gave a bit before this gap.
                    if (position_ == 59) {
                        view_.underrun = TLamp::Off;
                        MinuteEnd(t);
                    } else {
                        // A gap at any other position is an incomplete minute: one error, and
                        // synchronising starts over.
                        ++view_.errors;
                        view_.telegram.clear();
                        view_.cont = TLamp::Off;
                        view_.underrun = TLamp::Red;
                        view_.state = 3;
                    }
                    position_ = 0;
                } else {
                    // The previous minute's bit strings stay shown until the first bit of the next
                    // minute arrives.
                    if (position_ == 0) ClearBits();
                    Bit(ratio <= kRatioLimit);
                    // Sixty bits without a gap cannot be a minute, so it counts as an error and
                    // the count restarts.
                    if (position_ > 59) {
                        ++view_.errors;
                        position_ = 0;
                        ClearBits();
                    }
                }
            }
        }
    }
    UpdateStatus();
    previousEdge_ = t;
    // With kMaxErrors at 3, the fourth error ends the reading; it is checked after every edge.
    if (!finished_ && view_.errors > kMaxErrors) Finish(kDcfDataErrors);
}

void TDcfDecoder::Tick(int64_t tick) {
    if (finished_ || view_.state == 0) return;
    // Example: last activity at 10000 and tick at 15000 gives 5000, which ends the reading.
    if (tick - lastActivity_ >= kWatchdogMs) {
        view_.state = 2;
        UpdateStatus();
        Finish(kDcfNoSignal);
    }
}

void TDcfDecoder::Cancel() {
    if (!finished_) Finish(kDcfCancelled);
}

void TDcfDecoder::Bit(bool one) {
    bits_[position_] = one ? 1 : 0;
    // Seconds 0 to 29 go to the first line, and the rest go to the second.
    QString& text = position_ < 30 ? view_.bits1 : view_.bits2;
    text += one ? QStringLiteral("1 ") : QStringLiteral("0 ");
    ++position_;
}

void TDcfDecoder::ClearBits() {
    view_.bits1.clear();
    view_.bits2.clear();
}

void TDcfDecoder::MinuteEnd(int64_t edgeTick) {
    const std::optional<TDcfTelegram> t = DecodeTelegram(bits_);
    if (!t) {
        Invalid();
        return;
    }
    view_.error = TLamp::Off;
    view_.telegram = FormatTelegram(*t);
    ++view_.telegrams;
    view_.summer = t->summer ? TLamp::Blue : TLamp::Off;
    // The PC's UTC time at the edge that began this minute, however late
    // the edge is handled.
    const int64_t pcUtc = clock_.NowUtc().toMSecsSinceEpoch() - (clock_.TickMs() - edgeTick);
    if (Continuous(TelegramUtcMs(*t), pcUtc)) {
        view_.state = 5;
        view_.cont = TLamp::Green;
        last_ = t;
        SetClockFrom(*t, edgeTick);
    } else {
        // The first telegram that does not follow only moves the state to 4; a second one in a row
        // costs an error.
        if (view_.state == 4) ++view_.errors;
        view_.state = 4;
        view_.cont = TLamp::Off;
    }
}

void TDcfDecoder::Invalid() {
    ++view_.errors;
    view_.state = 3;
    view_.telegram.clear();
    view_.error = TLamp::Red;
    view_.cont = TLamp::Off;
}

bool TDcfDecoder::Continuous(int64_t utcMs, int64_t pcUtcMs) {
    bool pass;
    // A telegram 60000 ms after the last one, give or take less than 864 ms, passes whatever the
    // PC clock says.
    if (lastTelegramUtc_ && std::llabs(utcMs - *lastTelegramUtc_ - 60000) < kFollowMs) {
        pass = true;
    } else {
        // Whole minutes, truncated towards zero.
        const int64_t d = (utcMs - pcUtcMs) / 60000;
        pass = std::llabs(d) < kToleranceMinutes;
    }
    // The telegram is stored whether or not it passed, so the next one is compared with it.
    lastTelegramUtc_ = utcMs;
    return pass;
}

void TDcfDecoder::SetClockFrom(const TDcfTelegram& t, int64_t edgeTick) {
    attemptTime_ = clock_.Now();
    if (InRepeatedHour(t)) {
        Finish(kDcfRepeatedHour);
        return;
    }
    // The telegram names second 0, which began at the edge; the clock is set
    // through UTC, so the PC's own time zone does not matter.
    const int64_t target = TelegramUtcMs(t) + (clock_.TickMs() - edgeTick);
    const TPcClockResult r =
        pcClock_.SetUtcTime(QDateTime::fromMSecsSinceEpoch(target, QTimeZone::utc()));
    if (r.ok()) {
        setTime_ = clock_.Now();
        view_.timeSet = FormatTelegram(t);
        Finish(kDcfSet);
    } else {
        refusal_ = r.reason;
        Finish(kDcfRefused);
    }
}

void TDcfDecoder::UpdateStatus() {
    switch (view_.state) {
        case 2:
        case 3:
            view_.led = TLamp::Red;
            view_.cont = TLamp::Off;
            view_.summer = TLamp::Off;
            if (view_.state == 2) {
                view_.underrun = TLamp::Off;
                view_.error = TLamp::Off;
            }
            break;
        case 4:
            view_.led = TLamp::Yellow;
            break;
        case 5:
            view_.led = TLamp::Green;
            break;
        default:
            break;
    }
    // The text is rebuilt on every call from the current state and error count.
    view_.status = DcfStatusText(view_.state, view_.errors);
}

void TDcfDecoder::Finish(int result) {
    view_.result = result;
    finished_ = true;
}

QString DcfStatusText(int state, int errors) {
    QString text;
    switch (state) {
        case 2:
            text = QString::fromUtf8("Empfang gestört");
            break;
        case 3:
            text = QStringLiteral("Synchronisiere neu");
            break;
        case 4:
            text = QString::fromUtf8("prüfe Kontinuität");
            break;
        case 5:
            text = QString::fromUtf8("Zeit läuft synchron");
            break;
        default:
            break;
    }
    // Example: errors 1 gives 3 attempts left in the plural; errors 3 gives 1 and drops the plural
    // ending.
    if (errors > 0)
        text += QStringLiteral(" (noch %1 Versuch%2)")
                    .arg(4 - errors)
                    .arg(errors == 3 ? QString() : QStringLiteral("e"));
    return text;
}

std::optional<TDcfLogLine> DcfLogLine(int result, TDateTime attempt, TDateTime set,
                                      const QString& refusal) {
    const auto fmt = [](TDateTime t) {
        return FormatDateTime(QStringLiteral("dd.mm.yy  hh:nn:ss"), t);
    };
    switch (result) {
        case kDcfSet:
            // A change of up to 720 seconds gives the short line, which stays out of the error
            // log. A larger jump names both times and also goes to the error log.
            if (std::abs(set - attempt) <= 720 * kSecond)
                return TDcfLogLine{QStringLiteral("Funkuhrzeit gestellt auf ") + fmt(set), false};
            return TDcfLogLine{QStringLiteral("Funkuhrzeit gestellt von ") + fmt(attempt) +
                                   QStringLiteral(" nach ") + fmt(set),
                               true};
        case kDcfRepeatedHour:
            return TDcfLogLine{QStringLiteral("Funkuhr: PC-Uhr konnte nicht gestellt werden"),
                               true};
        case kDcfRefused:
            return TDcfLogLine{
                QStringLiteral("Funkuhr: PC-Uhr konnte nicht gestellt werden") +
                    (refusal.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(refusal)),
                true};
        case kDcfNoSignal:
            return TDcfLogLine{QStringLiteral("Funkuhr: Timeout (Signal fehlt)"), true};
        case kDcfDataErrors:
            return TDcfLogLine{QStringLiteral("Funkuhr: Zu viele Datenfehler"), true};
        case kDcfCancelled:
            return TDcfLogLine{QStringLiteral("Funkuhr: Einlesen abgebrochen"), true};
        default:
            return std::nullopt;
    }
}

QString PcTimeText(TDateTime local) {
    static const char* const kDays[7] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
    const QDateTime at = ToQDateTime(local);
    // dayOfWeek runs from 1 for Monday to 7 for Sunday, so subtracting one indexes kDays.
    return QString::fromLatin1(kDays[at.date().dayOfWeek() - 1]) + ' ' +
           FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), local);
}

QString ZoneStateText(const QTimeZone& zone, const QDateTime& at) {
    // An invalid zone, or one without daylight time, gets the fixed text whatever the date.
    if (!zone.isValid() || !zone.hasDaylightTime())
        return QStringLiteral("kann Sommer/Winterzeit nicht erkennen 0");
    return zone.isDaylightTime(at) ? QStringLiteral(" Sommerzeit ")
                                   : QStringLiteral(" Winterzeit ");
}

}  // namespace zarvo
