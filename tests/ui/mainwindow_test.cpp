// The main window as a view over the engine, on the offscreen platform.
#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QStatusBar>

#include "shell/server.h"
#include "support/fakes.h"
#include "support/tempdir.h"
#include "ui/mainwindow.h"

using namespace zarvo;

namespace {
int argc = 1;
char arg0[] = "ui_tests";
char* argv[] = {arg0, nullptr};
}  // namespace

TEST(MainWindow, ShowsCaptionEventLogAndStatusLine) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::TempDir dir;
    test::ScriptedOperator op;
    test::ClockScope clock{EncodeDate(2026, 12, 8) + EncodeTime(7, 5)};
    TKonfig::ResetPathWarning();
    dir.Write("DATA232/KORVALIS.INI",
              "[Installation]\r\nAuswOffset=0\r\nVerwJahreMax=2027\r\n"
              "[Stations]\r\nStation_3=T,,00:01,Werk Nord,,0,T\r\n");
    // Lines of an earlier run are shown again.
    dir.Write("zarvo-S3.log", "[07.12.26  18:00]  Terminalserver beendet\r\n");
    ServerOptions o;
    o.installRoot = dir.Path();
    o.programPath = dir.File("bin/zarvo");
    o.windowLogDir = dir.Path();
    o.userHive = std::make_shared<MemoryRegistryKey>();
    o.userHive->WriteString("Installation", "StationNumber", "3");
    o.userHive->WriteString("Installation", "ServerAutostart", "1");
    o.machineHive = std::make_shared<MemoryRegistryKey>();
    TServer server(o);
    ASSERT_TRUE(server.CreateGlobals());
    TFormZarvo232Main window(server);
    server.InitMainWindow();
    window.show();
    QApplication::processEvents();

    EXPECT_EQ(window.windowTitle(), "RS232-Terminalserver S3");
    const QString text = window.MemoErfassung()->toPlainText();
    EXPECT_EQ(text,
              "[07.12.26  18:00]  Terminalserver beendet\n"
              "[08.12.26  07:05]  Terminalserver gestartet");
    EXPECT_EQ(window.StatusPanel(1), QString::fromUtf8("Comports geöffnet"));
    server.OnTimer();
    EXPECT_EQ(window.StatusPanel(1), "7:05   8.Dez.2026");
    const QImage shot = window.grab().toImage();
    EXPECT_GT(shot.width(), 300);
    if (const QByteArray out = qgetenv("ZARVO_SCREENSHOT"); !out.isEmpty())
        shot.save(QString::fromLocal8Bit(out));
    server.Shutdown();
}
