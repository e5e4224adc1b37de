// The operator's command in the windowed server, offscreen, against a
// simulated terminal on a pty that answers at the pace of a 9600-baud
// line: the log window opens and fills while the run works on the engine,
// "Abbrechen" ends the run, the window closes itself and capture restarts.
#include <gtest/gtest.h>

#include <QPointer>
#include <QProcess>

#include "records/minirec.h"
#include "shell/server/server.h"
#include "support/fakes.h"
#include "support/offscreen.h"
#include "support/serveroptions.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "terminit/fterminit.h"
#include "ui/mainwindow.h"

using namespace zarvo;

namespace {

TEST(TermInitWindow, CommandOpensTheLogWindowAndCancelEndsTheRun) {
    test::OffscreenApp app;
    test::TempDir dir;
    test::ScriptedOperator op;
    TKonfig::ResetPathWarning();
    test::Installation inst(dir);
    inst.Terminal("KT-420,COM1,A,Eingang,,,4")
        .MiniMaster(true)
        .User("ServerAutostart", "1")
        .User("ServerAutostartTime", "0")
        .User("SyncAtStart", "0");
    for (int i = 1; i <= 500; ++i) inst.Person(i, QStringLiteral("Person %1").arg(i), 'P');
    inst.Write();
    QProcess sim;
    sim.start(TERMSIM_BIN,
              {"--link", dir.File("ttyT1"), "--slow", "--downloads", dir.File("got.txt")});
    ASSERT_TRUE(sim.waitForReadyRead(10000));  // "PTY ..." once linked

    ServerOptions o = test::InstallationOptions(inst);
    o.portMappings = QStringList{"COM1=" + dir.File("ttyT1")};
    TServer server(o);
    ASSERT_TRUE(server.CreateGlobals());
    TFormZarvo232Main window(server);
    server.CheckRights = [](int mode) { return mode == 2; };
    server.InitMainWindow();
    window.show();
    ASSERT_TRUE(test::WaitUntil([&] { return server.Status().running; }, "capture to run"));

    server.TerminalInitCommand();
    QPointer<TFormTermInit> form = window.findChild<TFormTermInit*>();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(window.StatusPanel(0), QString::fromUtf8("Terminalinit läuft"));
    auto text = [&] { return form ? form->EditTerminalInfo()->toPlainText() : QString(); };
    ASSERT_TRUE(test::WaitUntil([&] { return text().contains("0003  0003   P.Person 3"); },
                                "the third person in the log window"))
        << text().toStdString();
    EXPECT_FALSE(server.Status().running);  // capture does not poll meanwhile
    form->BtnCancel()->click();
    ASSERT_TRUE(test::WaitUntil(
        [&] { return text().endsWith(QString::fromUtf8("Übertragung abgebrochen")); },
        "the cancel in the log window"))
        << text().toStdString();
    EXPECT_FALSE(text().contains("Person 500"));
    // The window closes by itself, and capture starts again.
    ASSERT_TRUE(test::WaitUntil([&] { return form.isNull(); }, "the log window to close"));
    EXPECT_FALSE(server.JobRunning());
    ASSERT_TRUE(test::WaitUntil([&] { return server.Status().running; }, "capture to run"));
    server.Shutdown();
    sim.terminate();
    sim.waitForFinished(5000);
}

}  // namespace
