// The main window as a view over the engine, on the offscreen platform.
#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <QSet>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QToolBar>

#include "platform/serial_fake.h"
#include "shell/server/server.h"
#include "support/fakes.h"
#include "support/offscreen.h"
#include "support/serveroptions.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "ui/fabout.h"
#include "ui/icons.h"
#include "ui/mainwindow.h"
#include "ui/trayicon.h"

using namespace zarvo;

// Builds its own server and window on a fixed clock, so the log stamps and the clock text in the
// status line are known in advance.
TEST(MainWindow, ShowsCaptionEventLogAndStatusLine) {
    test::OffscreenApp app;
    test::TempDir dir;
    test::ScriptedOperator op;
    test::ClockScope clock{EncodeDate(2026, 12, 8) + EncodeTime(7, 5)};
    TKonfig::ResetPathWarning();
    const test::Installation inst = test::Installation(dir)
                                        .Station(3)
                                        .YearsUpTo(2027)
                                        .User("StationNumber", "3")
                                        .User("ServerAutostart", "1");
    // Write puts the installation's files and registry values in place before the server reads
    // them.
    inst.Write();
    // Lines of an earlier run are shown again.
    dir.Write("zarvo-S3.log", "[07.12.26  18:00]  Terminalserver beendet\r\n");
    ServerOptions o = test::InstallationOptions(inst);
    TServer server(o);
    // The globals are created before the window, InitMainWindow connects the server to that
    // window, and Settle runs after show, so the checks below see the state once startup work is
    // done.
    ASSERT_TRUE(server.CreateGlobals());
    TFormZarvo232Main window(server);
    server.InitMainWindow();
    window.show();
    server.Settle();

    EXPECT_EQ(window.windowTitle(), "RS232-Terminalserver S3");
    const QString text = window.MemoErfassung()->toPlainText();
    // The earlier run's line comes first, then this run's start line, stamped with the fixed
    // clock.
    EXPECT_EQ(text,
              "[07.12.26  18:00]  Terminalserver beendet\n"
              "[08.12.26  07:05]  Terminalserver gestartet");
    // Before the first tick, panel 1 holds the result of opening the ports; OnTimer then replaces
    // it with the clock text.
    EXPECT_EQ(window.StatusPanel(1), QString::fromUtf8("Comports geöffnet"));
    server.OnTimer();
    EXPECT_EQ(window.StatusPanel(1), "7:05   8.Dez.2026");
    // The operator's controls are there to be seen, not only the log.
    QStringList menus;
    for (QAction* a : window.menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, QStringList({"&Zarvo", "&Erfassung", "&Hilfe"}));
    EXPECT_TRUE(window.menuBar()->isVisible());
    const auto* bar = window.findChild<QToolBar*>("ToolBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    for (const char* name : {"BtnSpeedQuit", "BtnSpeedStartStop", "BtnSpeedHelp", "BtnHilfeInfo"})
        EXPECT_TRUE(window.findChild<QToolButton*>(name)->isVisible()) << name;
    EXPECT_TRUE(window.statusBar()->isVisible());
    // ServerAutostart=1 starts a countdown in panel 0, which reads 10 s right after startup.
    EXPECT_EQ(window.StatusPanel(0), "Autostart in 10s");
    const QImage shot = window.grab().toImage();
    EXPECT_GT(shot.width(), 300);
    // The status line is painted at the bottom edge of the picture.
    const QPoint statusAt = window.statusBar()->mapTo(&window, QPoint(0, 0));
    // The status bar's top edge must lie below two thirds of the picture: for a picture 600 pixels
    // high, below row 400.
    EXPECT_GT(statusAt.y(), shot.height() * 2 / 3);
    // Text is really painted in the log and the status line, not only held
    // by the widgets: their parts of the picture are not one flat colour.
    const auto colours = [&](QWidget* w) {
        const QRect r(w->mapTo(&window, QPoint(0, 0)), w->size());
        QSet<QRgb> seen;
        for (int y = r.top(); y <= r.bottom() && y < shot.height(); ++y)
            for (int x = r.left(); x <= r.right() && x < shot.width(); ++x)
                seen.insert(shot.pixel(x, y));
        return seen.size();
    };
    EXPECT_GT(colours(window.MemoErfassung()->viewport()), 2);
    // A long event-log line fits the default width.
    const QString longLine = QStringLiteral(
        "[08.12.26  07:05]  Terminal \"T12 Eingang Halle Nord\" Fehler: Zeit nicht synchronisiert "
        "(12:34)");
    // The viewport must be at least as wide as the line's pixel advance, so a line this long shows
    // without wrapping at the default size.
    EXPECT_GE(window.MemoErfassung()->viewport()->width(),
              window.MemoErfassung()->fontMetrics().horizontalAdvance(longLine));
    EXPECT_GT(colours(window.statusBar()), 2);
    // Setting ZARVO_SCREENSHOT to a file name saves the picture there for a look by eye.
    if (const QByteArray out = qgetenv("ZARVO_SCREENSHOT"); !out.isEmpty())
        shot.save(QString::fromLocal8Bit(out));
    server.Shutdown();
}

namespace {

// A station with one terminal on COM1; the port opens on a fake device, or
// fails when the test says so.
class MainWindowTest : public ::testing::Test {
  protected:
    // The window is reset first, so it is gone before the server it shows is shut down; server is
    // null when Start was never called or failed before creating it.
    ~MainWindowTest() override {
        window.reset();
        if (server) server->Shutdown();
    }

    // registryExtra must have the form key=value with an '=' in it, because kv[1] is read without
    // a check; it becomes one more user registry value.
    void Start(const char* registryExtra = nullptr) {
        TKonfig::ResetPathWarning();
        // The installation writes into the user key that the fixture keeps, so the placement test
        // can read back what the window stores.
        test::Installation inst(dir, {}, user);
        inst.Station(3)
            .YearsUpTo(2027)
            .Terminal("KT-420,COM1,A,Eingang,,,4")
            .User("StationNumber", "3")
            .User("ServerAutostart", "1");
        if (registryExtra) {
            const QStringList kv = QString(registryExtra).split('=');
            inst.User(kv[0], kv[1]);
        }
        inst.Write();
        ServerOptions o = test::InstallationOptions(inst);
        // Replaces opening a real port: while portFails is set it reports belegt through error and
        // returns null, otherwise it hands back a fake port on the test clock; the flag is read at
        // each call, so it must be set before Start.
        o.portOpener = [this](int, QString* error) -> std::unique_ptr<ISerialPort> {
            if (portFails) {
                if (error) *error = "belegt";
                return nullptr;
            }
            return std::make_unique<FakeSerialPort>(clock.clock);
        };
        server = std::make_unique<TServer>(o);
        ASSERT_TRUE(server->CreateGlobals());
        // Stopping asks for a login; the tests answer it here.
        server->CheckRights = [this](int) {
            server->CurrentUser()->SetFirstName(firstName);
            return granted;
        };
        window = std::make_unique<TFormZarvo232Main>(*server);
        server->InitMainWindow();
        window->show();
        server->Settle();
    }

    QAction* Item(const char* name) { return window->findChild<QAction*>(name); }
    QToolButton* Button(const char* name) { return window->findChild<QToolButton*>(name); }
    // Icons are compared as 16 by 16 images, since two QIcon objects cannot be compared by value.
    static QImage Picture(const QIcon& icon) { return icon.pixmap(16, 16).toImage(); }

    test::OffscreenApp app;
    test::TempDir dir;
    test::ScriptedOperator op;
    test::ClockScope clock{EncodeDate(2026, 12, 8) + EncodeTime(7, 5)};
    std::shared_ptr<MemoryRegistryKey> user = std::make_shared<MemoryRegistryKey>();
    bool portFails = false;
    bool granted = true;
    QString firstName = "Meier";
    std::unique_ptr<TServer> server;
    std::unique_ptr<TFormZarvo232Main> window;
};

}  // namespace

TEST_F(MainWindowTest, CommandsHaveTheirCaptionsAndShortcuts) {
    Start();
    struct Row {
        const char* name;
        const char* caption;
        QKeySequence shortcut;
    };
    // An empty QKeySequence in a row means the command must have no shortcut at all.
    const Row rows[] = {
        {"ItemLogin", "&Anmelden", Qt::Key_F2},
        {"ItemKonfiguration", "&Grundeinstellung...", Qt::Key_F12},
        {"ItemBeenden", "&Beenden", {}},
        {"ItemAutostart", "Autostart", {}},
        {"ItemErfassungStarten", "&Erfassung starten", Qt::Key_F4},
        {"ItemTerminalInit", "&Terminals initialisieren...", Qt::CTRL | Qt::Key_F4},
        {"ItemTerminalInfo", "Terminal&infoabfrage...", {}},
        {"ItemDCF", "&Funkuhr einlesen...", Qt::Key_F5},
        {"ItemHilfeIndex", "&Inhalt...", Qt::Key_F1},
        {"ItemHilfeInfo", "Inf&o...", {}},
    };
    for (const Row& r : rows) {
        QAction* a = Item(r.name);
        ASSERT_NE(a, nullptr) << r.name;
        // The start/stop item carries the state's caption, without mnemonic.
        if (QString(r.name) != "ItemErfassungStarten") {
            EXPECT_EQ(a->text(), r.caption) << r.name;
        }
        EXPECT_EQ(a->shortcut(), r.shortcut) << r.name;
    }
    EXPECT_FALSE(Item("ItemAutostart")->isVisible());

    const auto* popup = window->findChild<QMenu*>("PopupZarvo");
    ASSERT_NE(popup, nullptr);
    QStringList tray;
    // Separators are skipped; each entry is written as object name = text, so both its identity
    // and its caption are compared in menu order.
    for (QAction* a : popup->actions())
        if (!a->isSeparator()) tray << a->objectName() + "=" + a->text();
    EXPECT_EQ(tray,
              QStringList(
                  {"ItemPopRestore=&Wiederherstellen", "ItemPopErfassungStarten=Erfassung starten",
                   "ItemPopTerminalInit=&Terminals initialisieren...",
                   "ItemPopDCF=&Funkuhr einlesen...", "ItemPopBeenden=Terminalserver &Beenden"}));
    EXPECT_EQ(popup->defaultAction(), Item("ItemPopRestore"));
    for (const char* name : {"BtnKonfig", "BtnSpeedQuit", "BtnSpeedStartStop", "BtnSpeedTermInit",
                             "BtnSpeedDCF77", "BtnSpeedHelp", "BtnHilfeInfo"})
        EXPECT_NE(Button(name), nullptr) << name;
    // The button is checkable so its checked state can show whether capture is running.
    EXPECT_TRUE(Button("BtnSpeedStartStop")->isCheckable());
}

TEST_F(MainWindowTest, StartAndStopShowTheStateEverywhere) {
    Start();
    QToolButton* button = Button("BtnSpeedStartStop");
    EXPECT_EQ(Item("ItemErfassungStarten")->text(), "Erfassung starten");
    EXPECT_EQ(button->toolTip(), "Erfassung starten (F4)");
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(Picture(window->windowIcon()), Picture(IconStopped()));

    button->click();
    ASSERT_TRUE(server->Status().running);
    for (const char* name : {"ItemErfassungStarten", "ItemPopErfassungStarten"}) {
        EXPECT_EQ(Item(name)->text(), "Erfassung stoppen") << name;
        EXPECT_EQ(Item(name)->statusTip(), "Stoppt die Zeiterfassung") << name;
        // The menu items show the stop picture while capture runs, whereas the button shows the
        // start picture.
        EXPECT_EQ(Picture(Item(name)->icon()), Picture(ImageStop())) << name;
    }
    EXPECT_EQ(button->toolTip(), "Erfassung stoppen (F4)");
    EXPECT_EQ(button->statusTip(), "Stoppt die Zeiterfassung");
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(Picture(button->icon()), Picture(ImageStart()));
    EXPECT_EQ(window->StatusPanel(0), QString::fromUtf8("Erfassung läuft"));
    EXPECT_EQ(Picture(window->windowIcon()), Picture(IconRunning()));
    EXPECT_EQ(window->Tray()->Hint(),
              QString::fromUtf8("RS232-Terminalserver S3 [Erfassung läuft]"));
    // The window shows the snapshot that the tests and the control channel read.
    EXPECT_EQ(window->Tray()->Hint(), server->Status().trayHint);
    EXPECT_EQ(window->StatusPanel(0), server->Status().panel0);

    // A refused login keeps capture running; the button, which Qt toggled
    // on the click, shows so again.
    granted = false;
    button->click();
    EXPECT_TRUE(server->Status().running);
    EXPECT_TRUE(button->isChecked());

    granted = true;
    Item("ItemErfassungStarten")->trigger();
    ASSERT_FALSE(server->Status().running);
    EXPECT_EQ(Item("ItemErfassungStarten")->text(), "Erfassung starten");
    EXPECT_EQ(Item("ItemErfassungStarten")->statusTip(), "Startet die Zeiterfassung");
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(Picture(button->icon()), Picture(ImageStop()));
    EXPECT_EQ(Picture(window->windowIcon()), Picture(IconStopped()));

    // The stop schedules the restart; a click into the event log puts the
    // count back to 600.
    server->OnTimer();
    EXPECT_EQ(window->StatusPanel(0), "Autostart in 600s");
    clock.clock.Advance(100000);
    server->OnTimer();
    EXPECT_EQ(window->StatusPanel(0), "Autostart in 500s");
    // A click into the log viewport, and later into the status bar, counts as operator activity
    // and puts the countdown back to 600.
    QTest::mouseClick(window->MemoErfassung()->viewport(), Qt::LeftButton);
    server->OnTimer();
    EXPECT_EQ(window->StatusPanel(0), "Autostart in 600s");
    clock.clock.Advance(100000);
    QTest::mouseClick(window->statusBar(), Qt::LeftButton);
    server->OnTimer();
    EXPECT_EQ(window->StatusPanel(0), "Autostart in 600s");
}

TEST_F(MainWindowTest, FailedPortDisablesTheTerminalCommands) {
    // The radio-clock commands follow their setting, not the ports.
    for (const bool dcf : {true, false}) {
        SCOPED_TRACE(dcf);
        // Each pass throws away the previous window before its server and builds both anew, with
        // portFails set before Start, so the opener fails on COM1.
        window.reset();
        server.reset();
        portFails = true;
        Start(dcf ? "DCF77Active=1" : "DCF77Active=0");
        // op.shown collects the messages shown to the operator; the last one names the busy port.
        ASSERT_FALSE(op.shown.isEmpty());
        EXPECT_EQ(op.shown.last(),
                  "Die Schnittstelle COM1 wird bereits durch ein anderes Programm benutzt.");
        EXPECT_EQ(window->StatusPanel(1), QString::fromUtf8("Fehler beim Öffnen eines Comports"));
        for (const char* name : {"ItemErfassungStarten", "ItemPopErfassungStarten",
                                 "ItemTerminalInit", "ItemPopTerminalInit", "ItemTerminalInfo"})
            EXPECT_FALSE(Item(name)->isEnabled()) << name;
        EXPECT_FALSE(Button("BtnSpeedStartStop")->isEnabled());
        EXPECT_FALSE(Button("BtnSpeedTermInit")->isEnabled());
        for (const char* name : {"ItemDCF", "ItemPopDCF"})
            EXPECT_EQ(Item(name)->isEnabled(), dcf) << name;
        EXPECT_EQ(Button("BtnSpeedDCF77")->isEnabled(), dcf);
        // Every later refresh keeps it so.
        server->UpdateStatus();
        EXPECT_FALSE(Item("ItemErfassungStarten")->isEnabled());
        EXPECT_EQ(Item("ItemDCF")->isEnabled(), dcf);
    }
}

TEST_F(MainWindowTest, SettingsCommandOnlyForExpertsAndOnlyWithADialog) {
    Start();
    struct Case {
        const char* firstName;
        bool dialog;
        bool visible;
    };
    const Case cases[] = {
        {"Install", true, false},
        {"Experten", true, true},
        {"VIP", true, true},
        {"Experten", false, false},  // nothing to open: the command stays hidden
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.firstName) + (c.dialog ? " with dialog" : " without dialog"));
        firstName = c.firstName;
        // A null OpenSettingsDialog means there is no dialog to open, so the command stays hidden
        // even for an expert.
        server->OpenSettingsDialog = c.dialog ? std::function<int()>([] { return 0; }) : nullptr;
        // The login calls CheckRights, which sets the first name of this case before the
        // visibility is checked.
        Item("ItemLogin")->trigger();
        // isVisibleTo is used for the button, because its visibility follows the tool bar's new
        // layout, which happens only once events are processed.
        QApplication::processEvents();  // the tool bar lays itself out again
        EXPECT_EQ(Item("ItemKonfiguration")->isVisible(), c.visible);
        EXPECT_EQ(Button("BtnKonfig")->isVisibleTo(window.get()), c.visible);
    }
    // Starting capture logs the user out and hides it again.
    firstName = "Experten";
    server->OpenSettingsDialog = [] { return 0; };
    Item("ItemLogin")->trigger();
    ASSERT_TRUE(Item("ItemKonfiguration")->isVisible());
    // Starting capture logs the expert out again, and both the menu command and the button are
    // hidden.
    Item("ItemErfassungStarten")->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(Item("ItemKonfiguration")->isVisible());
    EXPECT_FALSE(Button("BtnKonfig")->isVisibleTo(window.get()));
}

TEST_F(MainWindowTest, HintsGoToTheSecondPanel) {
    Start();
    // The tick first puts the clock text into panel 1, so the empty tip further down has something
    // to restore.
    server->OnTimer();
    QStatusTipEvent tip("Stoppt die Zeiterfassung");
    QApplication::sendEvent(window.get(), &tip);
    EXPECT_EQ(window->StatusPanel(1), "Stoppt die Zeiterfassung");
    EXPECT_EQ(window->StatusPanel(0), "Autostart in 10s");
    // An empty status tip ends the hint and brings the clock text back, while panel 0 keeps its
    // countdown throughout.
    QStatusTipEvent none("");
    QApplication::sendEvent(window.get(), &none);
    EXPECT_EQ(window->StatusPanel(1), "7:05   8.Dez.2026");
}

TEST_F(MainWindowTest, MinimisedIntoTheTrayAndBack) {
    Start();
    TTrayIcon* tray = window->Tray();
    // The offscreen platform has no notification area: minimising leaves
    // the window minimised, nothing more.
    ASSERT_FALSE(tray->Available());
    window->showMinimized();
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(tray->Shown());
    window->showNormal();

    // With a notification area reported present, minimising hides the window and shows the tray
    // icon instead.
    tray->SetAvailable(true);
    window->showMinimized();
    QApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(tray->Shown());

    // While another window of the server is open, the icon does nothing.
    Item("ItemHilfeInfo")->trigger();
    ASSERT_NE(window->About(), nullptr);
    tray->Activated(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(window->isVisible());
    window->About()->close();
    QApplication::processEvents();

    tray->Activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(tray->Shown());

    // The tray menu's restore is operator activity too.
    window->ShowMinimizedToTray();
    EXPECT_FALSE(window->isVisible());
    clock.clock.Advance(5000);
    Item("ItemPopRestore")->trigger();
    EXPECT_TRUE(window->isVisible());
    // autostartAt and Now are in days, so the difference times 86400 gives seconds: 600 right
    // after the restore, although the clock had moved 5 s, shows that the restore reset the
    // countdown.
    EXPECT_NEAR((server->Status().autostartAt - clock.clock.Now()) * 86400, 600, 0.01);
}

TEST_F(MainWindowTest, HelpOpensTheManual) {
    Start();
    QList<QUrl> opened;
    // OpenUrl is replaced so the test records each requested URL and reports success without a
    // desktop.
    window->OpenUrl = [&opened](const QUrl& url) {
        opened << url;
        return true;
    };
    // Installed: the copy beside the program wins.
    dir.Write("bin/zarvo.html", "<html></html>");
    Item("ItemHilfeIndex")->trigger();
    ASSERT_EQ(opened.size(), 1);
    // The copy in bin beside the program is taken while it exists.
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(dir.File("bin/zarvo.html")));
    // Opening the help counts as activity.
    EXPECT_NEAR((server->Status().autostartAt - clock.clock.Now()) * 86400, 600, 0.01);

    // Not installed: the manual of the source tree, which the project ships.
    QFile::remove(dir.File("bin/zarvo.html"));
    Button("BtnSpeedHelp")->click();
    ASSERT_EQ(opened.size(), 2);
    QFile manual(opened[1].toLocalFile());
    ASSERT_TRUE(manual.open(QIODevice::ReadOnly)) << opened[1].toString().toStdString();
    EXPECT_TRUE(QString::fromUtf8(manual.readAll()).contains("Autostartoptionen"));

    // A desktop that cannot open it tells the operator.
    op.shown.clear();
    // When opening fails, the operator sees exactly one message.
    window->OpenUrl = [](const QUrl&) { return false; };
    Item("ItemHilfeIndex")->trigger();
    ASSERT_EQ(op.shown.size(), 1);
    EXPECT_TRUE(op.shown[0].contains("konnte nicht"));
}

TEST_F(MainWindowTest, InformationWindowIsOneAndClosesWhenLeft) {
    Start();
    Item("ItemHilfeInfo")->trigger();
    // QPointer turns null when the window is deleted, which the last check waits for.
    QPointer<TFormAbout> about = window->About();
    ASSERT_NE(about, nullptr);
    // A second request through the button brings back the same window, and only one TFormAbout
    // child exists.
    Button("BtnHilfeInfo")->click();
    EXPECT_EQ(window->About(), about);
    EXPECT_EQ(window->findChildren<TFormAbout*>().size(), 1);
    EXPECT_EQ(about->LblDataPath->text(), dir.File("DATA232/"));
    EXPECT_EQ(about->LblProgram->text(), dir.File("bin/zarvo"));
    EXPECT_EQ(about->LblStation->text(), "Werk Nord");

    ASSERT_TRUE(test::WaitUntil([&] { return QApplication::activeWindow() == about.data(); },
                                "the about box active"));
    // Activating the main window takes the focus from the about window, which then closes and is
    // deleted; WaitUntil polls until that has happened.
    window->activateWindow();
    EXPECT_TRUE(test::WaitUntil([&] { return about.isNull(); },
                                "the about box closed and gone once it lost the focus"));
}

TEST(AboutWindow, VersionLine) {
    TAboutInfo info;
    // The version keeps the major number above the low 16 bits and the minor number in them: 5 *
    // 65536 + 20 reads as 5.20.
    info.version = 5 * 65536 + 20;
    info.buildMajor = 3;
    info.buildMinor = 7;
    info.fileDate = EncodeDate(2026, 12, 8) + EncodeTime(7, 5, 9);
    EXPECT_EQ(AboutVersionText(info), "5.20    (Build 3.7)  08.12.2026 07:05:09");
}

TEST_F(MainWindowTest, PlacementIsKeptInTheUsersRegistry) {
    Start();
    window->resize(810, 505);
    window->move(40, 30);
    window->SavePlacement();
    // The defaults 0 and -1 cannot be mistaken for stored values, so a missing key fails the
    // check.
    EXPECT_EQ(user->ReadInt("Forms/FormZarvo232Main", "Width", 0), 810);
    EXPECT_EQ(user->ReadInt("Forms/FormZarvo232Main", "Height", 0), 505);
    EXPECT_EQ(user->ReadInt("Forms/FormZarvo232Main", "Left", -1), 40);
    EXPECT_EQ(user->ReadInt("Forms/FormZarvo232Main", "Top", -1), 30);

    // A new window reads the stored size and position while it is constructed.
    TFormZarvo232Main second(*server);
    EXPECT_EQ(second.size(), QSize(810, 505));
    EXPECT_EQ(second.pos(), QPoint(40, 30));

    // A position off every screen is not restored.
    user->WriteInt("Forms/FormZarvo232Main", "Left", 30000);
    TFormZarvo232Main third(*server);
    EXPECT_EQ(third.size(), QSize(810, 505));
    EXPECT_LT(third.pos().x(), 30000);

    // Closing the window saves it as well.
    window->resize(700, 420);
    // close stores the placement too, without an explicit SavePlacement.
    window->close();
    EXPECT_EQ(user->ReadInt("Forms/FormZarvo232Main", "Width", 0), 700);
}
