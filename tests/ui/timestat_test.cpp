// The terminal information window on the offscreen platform, driven through
// its buttons and fields: the information-only form, and the warning form
// whose choices lead to setting the PC clock.
#include <gtest/gtest.h>
#include <QApplication>
#include <QHeaderView>

#include "platform/eventlog.h"
#include "settings/stations.h"
#include "support/fakes.h"
#include "support/offscreen.h"
#include "terminal/terminallist.h"
#include "ui/ftimest.h"

using namespace zarvo;

namespace {

// Two portless terminals built into a terminal list; the second one's clock runs 5 minutes ahead
// of the fixed time 10:07:40.
class TimeStatDialogTest : public ::testing::Test {
  protected:
    TimeStatDialogTest() {
        // Log output is discarded while the fixture lives; the destructor removes the sink.
        SetLogSink([](const QString&, bool) {});
        // Without ports: nothing here talks to a terminal.
        for (const char* name : {"Eingang", "Kantine"}) {
            TTerminalDef& def = station.TerminalDefs.Add();
            def.Model = kModelKT420;
            def.Port = 1;
            def.Name = name;
        }
        list.BuildFromStation(&station);
        // Index 1 is the second row of the list, so it shows 10:12:40 where the PC clock shows
        // 10:07:40.
        list.TerminalAt(1)->TimeOffset = 5 * kMinute;
    }
    ~TimeStatDialogTest() override { SetLogSink({}); }

    test::OffscreenApp app;
    test::ClockScope scope{EncodeDate(2026, 12, 13) + EncodeTime(10, 7, 40)};
    // Reads the scoped clock and records every clock value it is asked to set in pc.set; pc.result
    // decides whether setting succeeds.
    FakePcClock pc{&scope.clock};
    test::ScriptedOperator op;  // no message box may open here
    TStation station;
    TTerminalList list;
};

TEST_F(TimeStatDialogTest, InformationOnlyClosesWithoutOk) {
    // With false, the dialog is information only: no message panel and no OK button.
    TTimeStat engine(list, pc, false);
    TFormTimeStat dialog(engine);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Terminalinformation");
    QTreeWidget* lbox = dialog.LBoxTerminals();
    const QStringList headers{"Terminal", "Typ", "ZV", "SW", "Zeitdifferenz"};
    // These are minimum widths, since each one is checked with GE.
    const int widths[] = {200, 70, 32, 32, 200};
    for (int i = 0; i < headers.size(); ++i) {
        EXPECT_EQ(lbox->headerItem()->text(i), headers[i]);
        EXPECT_GE(lbox->header()->sectionSize(i), widths[i]);
    }
    // The time with its difference shows whole, in a window that holds it.
    EXPECT_GE(lbox->header()->sectionSize(4),
              static_cast<QAbstractItemView*>(lbox)->sizeHintForColumn(4));
    EXPECT_GE(lbox->viewport()->width(), lbox->header()->length());
    ASSERT_EQ(lbox->topLevelItemCount(), 2);
    QStringList lines;
    // Each row's five cells joined with ';' must equal the list's status line for that terminal.
    list.StatusLines(lines);
    for (int i = 0; i < 2; ++i) {
        QStringList cells;
        for (int c = 0; c < 5; ++c) cells << lbox->topLevelItem(i)->text(c);
        EXPECT_EQ(cells.join(';'), lines[i]);
    }
    EXPECT_EQ(lbox->currentItem(), lbox->topLevelItem(0));
    EXPECT_FALSE(dialog.PnlMessage()->isVisible());
    EXPECT_FALSE(dialog.BtnOK()->isVisible());
    ASSERT_TRUE(dialog.BtnClose()->isVisible());
    EXPECT_EQ(dialog.BtnClose()->text(), QString::fromUtf8("&Schließen"));

    dialog.BtnClose()->click();
    EXPECT_FALSE(dialog.isVisible());
    // Close rejects the dialog, and the empty pc.set shows that no clock was set.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(pc.set.isEmpty());
}

TEST_F(TimeStatDialogTest, WarningChoicesSetThePcClock) {
    // With true, the warning panel and the three choices appear.
    TTimeStat engine(list, pc, true);
    TFormTimeStat dialog(engine);
    dialog.show();
    ASSERT_TRUE(dialog.PnlMessage()->isVisible());
    EXPECT_EQ(dialog.BtnRechner()->text(),
              "&Rechneruhr ist richtig. Alle Terminals entsprechend stellen.");
    EXPECT_EQ(dialog.BtnTerminal()->text(),
              QString::fromUtf8(
                  "Rechneruhr und alle &Terminals entsprechend dem ausgewählten Terminal stellen"));
    EXPECT_EQ(dialog.BtnEdit()->text(), "R&echneruhr und alle Terminals wie folgt stellen");
    EXPECT_TRUE(dialog.EditDate()->calendarPopup());
    EXPECT_TRUE(dialog.BtnOK()->isDefault());
    // OK stays disabled until one of the three choices is checked.
    EXPECT_FALSE(dialog.BtnOK()->isEnabled());
    for (QRadioButton* b : {dialog.BtnRechner(), dialog.BtnTerminal(), dialog.BtnEdit()})
        EXPECT_FALSE(b->isChecked());
    EXPECT_FALSE(dialog.EditDate()->isEnabled());
    // The fixed time 10:07:40 is expected to show as 10:08.
    EXPECT_EQ(dialog.EditTime()->time(), QTime(10, 8));

    // Choosing the second terminal shows its time, 5 minutes ahead.
    dialog.BtnTerminal()->click();
    EXPECT_TRUE(dialog.BtnOK()->isEnabled());
    dialog.LBoxTerminals()->setCurrentItem(dialog.LBoxTerminals()->topLevelItem(1));
    EXPECT_EQ(dialog.EditDate()->date(), QDate(2026, 12, 13));
    // The second terminal's 10:12:40 is expected to show as 10:13.
    EXPECT_EQ(dialog.EditTime()->time(), QTime(10, 13));
    // The time is taken from the chosen terminal, so it cannot be edited.
    EXPECT_FALSE(dialog.EditTime()->isEnabled());

    // The operator types a time; the PC refuses it, and the window stays.
    dialog.BtnEdit()->click();
    EXPECT_TRUE(dialog.BtnEdit()->isChecked());
    EXPECT_TRUE(dialog.EditDate()->isEnabled());
    EXPECT_TRUE(dialog.EditTime()->isEnabled());
    // Switching to the typed choice keeps the last time shown.
    EXPECT_EQ(dialog.EditTime()->time(), QTime(10, 13));  // left as it was
    dialog.EditDate()->setDate(QDate(2026, 12, 14));
    dialog.EditTime()->setTime(QTime(6, 45));
    // The refusal and its reason come back to the dialog, and the message reaches the operator as
    // one line.
    pc.result = {TPcClockResult::Refused, QStringLiteral("keine Berechtigung")};
    dialog.BtnOKClick();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(op.shown, QStringList{QString::fromUtf8(
                            "Die Rechneruhr konnte nicht gestellt werden: keine Berechtigung")});

    // The default result is success, so this click sets the clock and accepts the dialog.
    pc.result = {};
    dialog.BtnOK()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The refused call and the accepted call were both recorded; the last one holds the typed date
    // with 6:45, compared within 1e-9 of a day.
    ASSERT_EQ(pc.set.size(), 2);
    EXPECT_NEAR(pc.set[1], EncodeDate(2026, 12, 14) + EncodeTime(6, 45), 1e-9);
}

}  // namespace
