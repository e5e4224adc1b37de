// The program's end and the automatic start while a dialog's own loop runs,
// with the program's real wiring and dialogs on the offscreen platform.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <functional>

#include "platform/serial_fake.h"
#include "records/minirec.h"
#include "shell/server/modal.h"
#include "shell/server/server.h"
#include "support/fakes.h"
#include "support/offscreen.h"
#include "support/serveroptions.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "ui/guioperator.h"
#include "ui/mainwindow.h"
#include "ui/program.h"

using namespace zarvo;

namespace {

class ShutdownTest : public ::testing::Test {
  protected:
    ~ShutdownTest() override {
        window.reset();
        if (server) server->Shutdown();
        SetOperator(nullptr);
        SetModalCloser({});
        ResetModalState();
    }

    void Start(bool autostart, bool portFails = false) {
        ResetModalState();
        TKonfig::ResetPathWarning();
        const test::Installation inst = test::Installation(dir, {}, user)
                                            .YearsUpTo(2027)
                                            .Terminal("KT-420,COM1,A,Eingang,,,7")
                                            .Person(42)
                                            .User("SyncAtStart", "0")
                                            .User("ServerAutostart", autostart ? "1" : "0");
        inst.Write();
        ServerOptions o = test::InstallationOptions(inst);
        o.portOpener = [this, portFails](int, QString* error) -> std::unique_ptr<ISerialPort> {
            if (portFails) {
                if (error) *error = "belegt";
                return nullptr;
            }
            return std::make_unique<FakeSerialPort>(clock.clock);
        };
        server = std::make_unique<TServer>(o);
        ASSERT_TRUE(server->CreateGlobals());
        window = std::make_unique<TFormZarvo232Main>(*server);
        gui.SetParent(window.get());
        SetOperator(&gui);
        WireDialogs(*server, *window);
        SetModalCloser(&RejectModalDialogs);
        window->show();
    }

    test::OffscreenApp app;
    test::TempDir dir;
    test::ClockScope clock{EncodeDate(2026, 12, 8) + EncodeTime(7, 5)};
    std::shared_ptr<MemoryRegistryKey> user = std::make_shared<MemoryRegistryKey>();
    GuiOperator gui;
    std::unique_ptr<TServer> server;
    std::unique_ptr<TFormZarvo232Main> window;
};

// SIGTERM while each of the server's dialogs is open: the dialog is ended,
// the handler under it gives up, and the server ends in its fixed order.
TEST_F(ShutdownTest, SigtermWithEachDialogOpenEndsTheServer) {
    struct Case {
        const char* dialog;
        bool autostart;
        bool portFails;
        // Brings the dialog up; may return only once it is closed.
        std::function<void(TServer&)> open;
    };
    const Case cases[] = {
        {"login", true, false, [](TServer& s) { s.LoginCommand(); }},
        {"autostart options", false, false, [](TServer& s) { s.InitMainWindow(); }},
        {"port error box", true, true, [](TServer& s) { s.InitMainWindow(); }},
        {"terminal information", true, false, [](TServer& s) { s.OnTimeDeviation(); }},
        {"settings", true, false,
         [](TServer& s) {
             s.CheckRights = [](int) { return true; };
             s.OpenSettingsDialog = [] {
                 QDialog dialog;
                 dialog.setModal(true);
                 return dialog.exec() == QDialog::Accepted ? 1 : 0;
             };
             s.SettingsCommand();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        Start(c.autostart, c.portFails);
        if (QString(c.dialog) != "autostart options" && QString(c.dialog) != "port error box") {
            server->InitMainWindow();
            server->Settle();
        }
        bool ended = false;
        TSignalQuit onSignal([&] {
            RequestQuit([&] {
                EndServer(*server, window.get());
                ended = true;
            });
        });
        ASSERT_TRUE(onSignal.Installed());
        bool seen = false;
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (seen || !QApplication::activeModalWidget()) return;
            seen = true;
            std::raise(SIGTERM);
        });
        watch.start();
        c.open(*server);
        EXPECT_TRUE(test::WaitUntil([&] { return ended; }, "the shutdown under the dialog"));
        EXPECT_TRUE(seen);
        EXPECT_TRUE(server->IsShutDown());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_TRUE(server->EventLog().Lines().last().endsWith("Terminalserver beendet"));
        watch.stop();
        window.reset();
        server.reset();
        QFile::remove(dir.File("zarvo-S1.log"));
    }
}

// A login left open until the automatic start: the start closes it, capture
// runs, and nothing the dialog's caller held was freed under it.
TEST_F(ShutdownTest, AbandonedLoginIsClosedByTheAutomaticStart) {
    Start(true);
    server->InitMainWindow();
    server->Settle();
    server->TimerTakt().stop();
    server->StartStopCommand(TSender::None);
    ASSERT_TRUE(server->Status().running);
    bool seen = false;
    int stuck = 0;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!QApplication::activeModalWidget()) return;
        if (seen) {
            // Still open long after the start: the test fails, not hangs.
            if (++stuck > 300) RejectModalDialogs();
            return;
        }
        seen = true;
        // The login paused capture and set the start 30 s ahead; the
        // operator walked away.
        EXPECT_FALSE(server->Status().running);
        EXPECT_NEAR((server->Status().autostartAt - clock.clock.Now()) * 86400, 30, 0.01);
        clock.clock.Advance(31000);
        server->OnTimer();
    });
    watch.start();
    server->LoginCommand();
    watch.stop();
    EXPECT_TRUE(seen);
    EXPECT_LE(stuck, 300);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(server->Status().running);
    EXPECT_EQ(server->Status().autostartAt, 0);
    EXPECT_TRUE(server->CurrentUser()->FirstName().isEmpty());  // nobody logged in
    server->Settle();
}

}  // namespace
