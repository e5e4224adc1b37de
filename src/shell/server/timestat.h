// What the terminal information window decides, without the window: the
// status lines of the terminals and, after a failed terminal check, which
// clock is right and the setting of the PC clock and all terminal clocks.
// TFormTimeStat shows it; tests drive it directly.
#pragma once

#include <QDate>
#include <QStringList>
#include <QTime>
#include <functional>
#include <vector>

#include "platform/datetime.h"
#include "platform/pcclock.h"

namespace zarvo {

class TTerminalList;

// What the window shows of the terminals, taken where they live (the
// capture engine) and read by the window without touching them.
struct TTerminalView {
    QStringList lines;            // TTerminalList::StatusLines
    std::vector<double> offsets;  // each terminal's clock offset, by line
};
TTerminalView ViewOf(const TTerminalList& terminals);
// Sets the clock of every usable terminal and asks them all again.
void SetUsableClocks(TTerminalList& terminals);

// The three answers to "which clock is right"; None until one is clicked.
enum class TTimeChoice { None, Rechner, Terminal, Edit };

class TTimeStat {
  public:
    // Fills the lines, selects the first and proposes the PC time. OK has
    // `setTerminalClocks` set the terminal clocks (the server hands it to
    // the capture engine).
    TTimeStat(TTerminalView view, IPcClock& pcClock, bool warning,
              std::function<void()> setTerminalClocks);
    // On a terminal list at hand, setting its clocks directly.
    TTimeStat(TTerminalList& terminals, IPcClock& pcClock, bool warning);

    bool Warning() const { return warning_; }
    const QStringList& Lines() const { return lines_; }
    // The list row, which is also the terminal's index; -1 without terminals.
    int Selected() const { return selected_; }
    void Select(int row);

    // A click on a choice. `byOperator` is false for the call on creation,
    // which only fills the fields and must not enable OK.
    void Choose(TTimeChoice choice, bool byOperator);
    TTimeChoice Choice() const { return choice_; }
    bool OkEnabled() const { return okEnabled_; }
    // The date and time fields are the operator's only with BtnEdit chosen.
    bool EditEnabled() const { return choice_ == TTimeChoice::Edit; }
    QDate EditDate() const { return editDate_; }
    QTime EditTime() const { return editTime_; }
    void SetEditDate(const QDate& date) { editDate_ = date; }
    // Hours and minutes; seconds are dropped.
    void SetEditTime(const QTime& time) { editTime_ = QTime(time.hour(), time.minute()); }

    // BtnOK: true when the window closes with OK. A PC clock that could not
    // be set is shown to the operator and leaves the terminals alone: they
    // would otherwise take a time the operator just declared wrong.
    bool Ok();

  private:
    void Propose();
    double SelectedOffset() const;

    TTerminalView view_;
    std::function<void()> setTerminalClocks_;
    IPcClock& pcClock_;
    bool warning_;
    QStringList lines_;
    int selected_ = -1;
    TTimeChoice choice_ = TTimeChoice::None;
    bool okEnabled_ = false;
    QDate editDate_;
    QTime editTime_;
};

// A date-time rounded to the nearest whole minute as one value, so that
// 23:59:30 becomes 00:00 of the next day rather than 00:00 of the same day.
TDateTime RoundToMinute(TDateTime dt);

}  // namespace zarvo
