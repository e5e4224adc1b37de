// The log window over a run that works on a thread of its own, as the
// capture engine runs it: the log fills as the run goes, "Abbrechen" ends
// it after the step in progress, and the window closes itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <atomic>
#include <thread>

#include "records/ministamm.h"
#include "records/zutfiles.h"
#include "settings/stations.h"
#include "support/offscreen.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "terminal/terminallist.h"
#include "terminit/fterminit.h"
#include "terminit/simport.h"
#include "terminit/terminit.h"

using namespace zarvo;

namespace {

class FormTermInitTest : public ::testing::Test {
  protected:
    void SetUp() override { SetClock(&clock); }
    void TearDown() override { SetClock(nullptr); }

    test::OffscreenApp app;
    FakeClock clock{EncodeDate(2026, 12, 13) + EncodeTime(10, 0)};
    test::TempDir dir;
};

TEST_F(FormTermInitTest, LogFillsWhileTheRunWorksAndCancelEndsIt) {
    dir.MakeDir("STAMM");
    QByteArray file(TMiniRec::kSize, '\0');
    for (int i = 1; i <= 100; ++i) {
        TMiniRec r;
        r.SetRecNr(i);
        r.SetAuswNr(i);
        r.SetInitial('P');
        r.SetName(QStringLiteral("Person %1").arg(i));
        r.SetUsed(true);
        file += MiniRecToText(r);
    }
    dir.Write("STAMM/MINI01.DAT", file);
    TStation station;
    TTerminalDef& d = station.TerminalDefs.Add();
    d.Model = kModelKT420;
    d.Name = QStringLiteral("Eingang");
    test::SimPort sim(clock, {});
    sim.delayMs = 5;  // a person takes a few frames: the run works for a while
    TTerminalList list([&](int, QString*) { return std::unique_ptr<ISerialPort>(sim.port); });
    list.BuildFromStation(&station);
    list.OpenPorts();
    TMinistamm mini(dir.File("STAMM/"));
    mini.SelectStation(1);
    TZutModFile models(dir.File("STAMM/"));
    TZutPlanFile plans(dir.File("STAMM/"));
    TChangeStatus changes(dir.File("STAMM/"));
    TTermInitSettings s;
    s.SettingsDir = dir.Path();
    s.StationDir = dir.Path();

    TFormTermInit form;
    std::atomic<bool> cancel{false};
    QObject::connect(&form, &TFormTermInit::cancelRequested, [&] { cancel = true; });
    form.show();
    EXPECT_EQ(form.windowTitle(), "Terminalinitialisierung");
    EXPECT_EQ(form.BtnCancel()->text(), "Abbrechen ");
    EXPECT_EQ(form.EditTerminalInfo()->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(form.EditTerminalInfo()->isReadOnly());

    std::thread worker([&] {
        TTermInitRun run(
            list, mini, models, plans, changes, s,
            [&form](const QString& line) {
                QMetaObject::invokeMethod(
                    &form, [&form, line] { form.AddLine(line); }, Qt::QueuedConnection);
            },
            [&cancel] { return cancel.load(); });
        const bool cancelled = run.Run(false).cancelled;
        QMetaObject::invokeMethod(
            &form, [&form, cancelled] { form.RunFinished(cancelled); }, Qt::QueuedConnection);
    });
    auto text = [&] { return form.EditTerminalInfo()->toPlainText(); };
    ASSERT_TRUE(test::WaitUntil([&] { return text().contains("0003  0003   P.Person 3"); },
                                "the third person in the log"));
    EXPECT_FALSE(form.Finished());
    form.BtnCancel()->click();
    ASSERT_TRUE(test::WaitUntil([&] { return form.Finished(); }, "the run to finish"));
    worker.join();
    EXPECT_TRUE(text().endsWith(QString::fromUtf8("Übertragung abgebrochen")));
    EXPECT_FALSE(text().contains("Person 100"));
    EXPECT_EQ(sim.engine.Downloads().Ends(), 0);
    // Closes itself some seconds after a cancel, clearing the log.
    EXPECT_TRUE(form.isVisible());
    ASSERT_TRUE(test::WaitUntil([&] { return !form.isVisible(); }, "the window to close itself"));
    EXPECT_TRUE(text().isEmpty());
}

TEST_F(FormTermInitTest, OpensMinimisedWhileTheMainWindowIsHiddenAndKeepsItsLogBounded) {
    QWidget owner;  // never shown: the main window sits in the tray
    TFormTermInit form(&owner);
    form.show();
    EXPECT_TRUE(form.isMinimized());
    const QString line(1000, 'x');
    for (int i = 0; i < 1100; ++i) form.AddLine(line);
    EXPECT_LE(form.EditTerminalInfo()->toPlainText().size(), TFormTermInit::kMaxLogChars);
    EXPECT_GT(form.EditTerminalInfo()->toPlainText().size(), TFormTermInit::kMaxLogChars - 2002);
    // Closing by hand while the run works is a cancel request, not a close.
    bool asked = false;
    QObject::connect(&form, &TFormTermInit::cancelRequested, [&] { asked = true; });
    form.close();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(form.isVisible());
}

}  // namespace
