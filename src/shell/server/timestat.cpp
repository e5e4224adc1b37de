/*
 * Holds the terminal information window's decisions apart from the window: a snapshot of status
 * lines and clock offsets, the selected row, the chosen clock and the proposed date and time.
 * Select and Choose refresh the proposal through Propose. Ok sets the PC clock through IPcClock
 * unless the PC time was chosen, and only then calls the terminal-clock callback.
 */
#include "shell/server/timestat.h"

#include <cmath>

#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/operator.h"
#include "terminal/terminallist.h"

namespace zarvo {

namespace {

// Day zero of TDateTime: the integer part counts days from here, and the fraction is the time of
// day.
const QDate kEpoch(1899, 12, 30);

}  // namespace

TDateTime RoundToMinute(TDateTime dt) {
    // Through whole milliseconds, as the date-time decoding does, so that a
    // time built from 30 seconds is not a hair short of the half minute.
    const qint64 ms = std::llround(dt * 86400000.0) + 30000;
    // Floor division, so negative values round the same way: -90000 ms gives -2 minutes, not -1.
    // Example: 23:59:30 is 86370000 ms, plus 30000 gives 86400000, which is 1440 minutes, 00:00 of
    // the next day.
    const qint64 minutes = ms / 60000 - (ms % 60000 < 0 ? 1 : 0);
    return static_cast<double>(minutes) / 1440.0;
}

TTerminalView ViewOf(const TTerminalList& terminals) {
    TTerminalView v;
    terminals.StatusLines(v.lines);
    for (int i = 0; i < terminals.Count(); ++i)
        v.offsets.push_back(terminals.TerminalAt(i)->TimeOffset);
    return v;
}

void SetUsableClocks(TTerminalList& terminals) {
    terminals.FinishExchanges();
    for (int i = 0; i < terminals.Count(); ++i) {
        TTerminal* t = terminals.TerminalAt(i);
        if (terminals.IsUsable(*t)) t->SetClock();
    }
    terminals.ResetChecks();
}

TTimeStat::TTimeStat(TTerminalList& terminals, IPcClock& pcClock, bool warning)
    : TTimeStat(ViewOf(terminals), pcClock, warning, [&terminals] { SetUsableClocks(terminals); }) {
}

TTimeStat::TTimeStat(TTerminalView view, IPcClock& pcClock, bool warning,
                     std::function<void()> setTerminalClocks)
    : view_(std::move(view)),
      setTerminalClocks_(std::move(setTerminalClocks)),
      pcClock_(pcClock),
      warning_(warning) {
    lines_ = view_.lines;
    if (!lines_.isEmpty()) selected_ = 0;
    // Fills the fields with the PC time but leaves OK disabled.
    Choose(TTimeChoice::None, false);
}

void TTimeStat::Select(int row) {
    selected_ = (row >= 0 && row < lines_.size()) ? row : -1;
    // The fields show the chosen terminal's time; a proposal for the one
    // selected before would not be what OK sets.
    if (choice_ == TTimeChoice::Terminal) Propose();
}

void TTimeStat::Choose(TTimeChoice choice, bool byOperator) {
    if (byOperator) okEnabled_ = true;
    choice_ = choice;
    // Edit keeps whatever the previous choice put in the fields, for the operator to change.
    if (choice != TTimeChoice::Edit) Propose();
}

double TTimeStat::SelectedOffset() const {
    if (selected_ < 0 || selected_ >= static_cast<int>(view_.offsets.size())) return 0;
    return view_.offsets[static_cast<std::size_t>(selected_)];
}

void TTimeStat::Propose() {
    TDateTime t = Clock().Now();
    if (choice_ == TTimeChoice::Terminal) t += SelectedOffset();
    const TDateTime rounded = RoundToMinute(t);
    const qint64 minutes = std::llround(rounded * 1440.0);
    // Example: a rounded value of 45000.5 gives 64800720 minutes, which is day 45000 after the
    // epoch plus 720 minutes, so 12:00.
    const qint64 days = minutes / 1440 - (minutes % 1440 < 0 ? 1 : 0);
    editDate_ = kEpoch.addDays(days);
    editTime_ = QTime(0, 0).addSecs(static_cast<int>(minutes - days * 1440) * 60);
}

bool TTimeStat::Ok() {
    if (!okEnabled_ || choice_ == TTimeChoice::None) return false;
    // Rechner means the PC clock is right: it is left alone and only the terminals are set.
    if (choice_ != TTimeChoice::Rechner) {
        TDateTime to = 0;
        if (choice_ == TTimeChoice::Terminal) {
            // Unrounded, so the PC takes the terminal's time to the second, unlike the minute
            // shown in the fields.
            to = Clock().Now() + SelectedOffset();
        } else {
            if (!editDate_.isValid() || !editTime_.isValid()) {
                Operator().ShowError(QString::fromUtf8(
                    "Die Rechneruhr konnte nicht gestellt werden: Datum oder Uhrzeit ungültig."));
                return false;
            }
            to = static_cast<double>(kEpoch.daysTo(editDate_)) +
                 EncodeTime(editTime_.hour(), editTime_.minute());
        }
        const TPcClockResult r = pcClock_.SetLocalTime(to);
        if (!r.ok()) {
            const QString text =
                QString::fromUtf8("Die Rechneruhr konnte nicht gestellt werden: ") + r.reason;
            LogEvent(text, true);
            Operator().ShowError(text);
            return false;
        }
        LogEvent(QStringLiteral("Rechneruhr gestellt auf ") +
                 FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), to));
    }
    if (setTerminalClocks_) setTerminalClocks_();
    return true;
}

}  // namespace zarvo
