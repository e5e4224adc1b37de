// The operator's command in the windowed server, offscreen, against a
// simulated terminal on a pty that answers at the pace of a 9600-baud
// line: the log window opens and fills while the run works on the engine,
// "Abbrechen" ends the run, the window closes itself and capture restarts.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>

#include "records/minirec.h"
#include "shell/server/server.h"
#include "support/fakes.h"
#include "support/offscreen.h"
#include "support/serveroptions.h"
#include "support/tempdir.h"
#include "terminit/fterminit.h"
#include "ui/mainwindow.h"

using namespace zarvo;

namespace {

template <typename F>
bool RunUntil(F cond, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (cond()) return true;
    }
    return false;
}

TEST(TermInitWindow, CommandOpensTheLogWindowAndCancelEndsTheRun) {
    test::OffscreenApp app;
    test::TempDir dir;
    test::ScriptedOperator op;
    TKonfig::ResetPathWarning();
    dir.Write("DATA232/KORVALIS.INI",
              "[Installation]\r\nAuswOffset=0\r\nVerwJahreMax=2099\r\n"
              "[Stations]\r\nStation_1=T,,00:01,Werk Nord,,0,T\r\n"
              "[Terminals_1]\r\nTerminal0=KT-420,COM1,A,Eingang,,,4\r\n");
    QByteArray mini(TMiniRec::kSize, '\0');
    for (int i = 1; i <= 500; ++i) {
        TMiniRec r;
        r.SetRecNr(i);
        r.SetAuswNr(i);
        r.SetInitial('P');
        r.SetName(QStringLiteral("Person %1").arg(i));
        r.SetUsed(true);
        mini += MiniRecToText(r);
    }
    dir.Write("DATA232/STAMM/MINI01.DAT", mini);
    QProcess sim;
    sim.start(TERMSIM_BIN,
              {"--link", dir.File("ttyT1"), "--slow", "--downloads", dir.File("got.txt")});
    ASSERT_TRUE(sim.waitForReadyRead(10000));  // "PTY ..." once linked

    ServerOptions o = test::InstallationOptions(dir);
    o.portMappings = QStringList{"COM1=" + dir.File("ttyT1")};
    o.userHive->WriteString("Installation", "ServerAutostart", "1");
    o.userHive->WriteString("Installation", "ServerAutostartTime", "0");
    o.userHive->WriteString("Installation", "SyncAtStart", "0");
    TServer server(o);
    ASSERT_TRUE(server.CreateGlobals());
    TFormZarvo232Main window(server);
    server.CheckRights = [](int mode) { return mode == 2; };
    server.InitMainWindow();
    window.show();
    ASSERT_TRUE(RunUntil([&] { return server.Running; }));

    server.TerminalInitCommand();
    QPointer<TFormTermInit> form = window.findChild<TFormTermInit*>();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(window.StatusPanel(0), QString::fromUtf8("Terminalinit läuft"));
    auto text = [&] { return form ? form->EditTerminalInfo()->toPlainText() : QString(); };
    ASSERT_TRUE(RunUntil([&] { return text().contains("0003  0003   P.Person 3"); }))
        << text().toStdString();
    EXPECT_FALSE(server.Running);  // capture does not poll meanwhile
    form->BtnCancel()->click();
    ASSERT_TRUE(RunUntil([&] {
        return text().endsWith(QString::fromUtf8("Übertragung abgebrochen"));
    })) << text().toStdString();
    EXPECT_FALSE(text().contains("Person 500"));
    // The window closes by itself, and capture starts again.
    ASSERT_TRUE(RunUntil([&] { return form.isNull(); }, 8000));
    EXPECT_FALSE(server.JobRunning());
    ASSERT_TRUE(RunUntil([&] { return server.Running; }));
    server.Shutdown();
    sim.terminate();
    sim.waitForFinished(5000);
}

}  // namespace
