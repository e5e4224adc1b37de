// The server engine's start-up, reload and shutdown without a window.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <optional>
#include <thread>

#include "platform/eventlog.h"
#include "platform/serial_fake.h"
#include "shell/control/control.h"
#include "shell/server/exitcodes.h"
#include "shell/server/server.h"
#include "shell/server/startup.h"
#include "support/fakes.h"
#include "support/serveroptions.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace zarvo;

namespace {

int argc = 1;
char arg0[] = "shell_tests";
char* argv[] = {arg0, nullptr};

// A registry store that counts the writes made off the thread that made
// it (the window thread here); its file may refuse to be written, as one
// in a read-only system folder does.
class WatchedRegistry final : public IRegistryKey {
  public:
    explicit WatchedRegistry(bool flushFails = false) : flushFails_(flushFails) {}
    bool ReadString(const QString& subkey, const QString& name, QString& value) const override {
        return mem_.ReadString(subkey, name, value);
    }
    void WriteString(const QString& subkey, const QString& name, const QString& value) override {
        Note();
        mem_.WriteString(subkey, name, value);
    }
    bool HasSubkey(const QString& subkey) const override { return mem_.HasSubkey(subkey); }
    QMap<QString, QString> ReadTree(const QString& subkey) const override {
        return mem_.ReadTree(subkey);
    }
    void DeleteSubkey(const QString& subkey) override {
        Note();
        mem_.DeleteSubkey(subkey);
    }
    bool Flush() override {
        Note();
        return !flushFails_;
    }
    QString Location() const override { return QStringLiteral("(watched)"); }

    std::atomic<int> writesOffThread{0};

  private:
    void Note() {
        if (QThread::currentThread() != owner_) ++writesOffThread;
    }
    QThread* owner_ = QThread::currentThread();
    MemoryRegistryKey mem_;
    bool flushFails_;
};

class ServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    void SetUp() override { TKonfig::ResetPathWarning(); }

    void Install(const QByteArray& stations) {
        dir.Write("DATA232/KORVALIS.INI",
                  "[Installation]\r\nAuswOffset=0\r\nVerwJahreMax=2027\r\n" + stations);
    }
    std::unique_ptr<TServer> Make(const QString& firstArg = {}) {
        ServerOptions o = test::InstallationOptions(dir, user);
        o.firstArg = firstArg;
        o.headless = true;
        return std::make_unique<TServer>(o);
    }

    // The settings take-over finishes on this thread once the engine is done.
    static bool Reload(TServer& server) {
        std::optional<bool> result;
        server.ReloadGlobals([&](bool ok) { result = ok; });
        if (!test::WaitUntil([&] { return result.has_value(); }, "the settings take-over"))
            return false;
        return *result;
    }

    test::TempDir dir;
    test::ScriptedOperator op;
    test::ClockScope clock{EncodeDate(2026, 12, 8) + EncodeTime(9, 30)};
    std::shared_ptr<MemoryRegistryKey> user = std::make_shared<MemoryRegistryKey>();
};

TEST_F(ServerTest, StartsLogsAndShutsDown) {
    Install(
        "[Stations]\r\nStation_2=T,,00:01,Werk Nord,,0,T\r\nStation_2A=T,00:30,03:00,00:15\r\n");
    user->WriteString("Installation", "StationNumber", "2");
    user->WriteString("Installation", "ServerAutostart", "1");
    auto server = Make();
    ASSERT_TRUE(server->CreateGlobals());
    EXPECT_EQ(server->Caption(), "RS232-Terminalserver S2");
    // Signed on in the installation's user list.
    const auto users = TNetLock::ReadAll(dir.File("DATA232/VKVLUSRS.NET"));
    ASSERT_FALSE(users.isEmpty());
    EXPECT_EQ(users.last().stationName, "Werk Nord");
    EXPECT_EQ(users.last().function, 1);
    server->InitMainWindow();
    EXPECT_EQ(server->EventLog().Lines().last(), "[08.12.26  09:30]  Terminalserver gestartet");
    server->Settle();  // the queued second stage and its engine work
    EXPECT_EQ(server->StatusText(1), QString::fromUtf8("Comports geöffnet"));
    server->OnTimer();
    EXPECT_EQ(server->StatusText(1), "9:30   8.Dez.2026");
    EXPECT_EQ(server->Status().greeting, "Guten Morgen ");
    EXPECT_EQ(server->StatusText(0), "Autostart in 10s");
    EXPECT_TRUE(server->EventLog().Lines().last().endsWith(
        QString::fromUtf8("Nächste Aktivierung: 08.12.2026 12:30")));
    EXPECT_DOUBLE_EQ(server->Status().autostartAt, clock.clock.Now() + 10 * kSecond);
    EXPECT_EQ(server->Status().nextSync, 0);  // due at once with SyncAtStart
    EXPECT_TRUE(server->TimerTakt().isActive());
    EXPECT_TRUE(server->CloseQuery());
    // What the terminals' side reports while the ports close (a pass in
    // hand meeting a hung-up line) comes before the last line.
    server->Engine([](TJobContext&) { LogEvent("Schnittstelle /dev/x getrennt (aufgelegt)"); });
    server->Shutdown();
    EXPECT_FALSE(server->TimerTakt().isActive());
    const QByteArray log = dir.Read("zarvo-S2.log");
    EXPECT_TRUE(log.startsWith("[08.12.26  09:30]  Terminalserver gestartet\r\n"));
    EXPECT_TRUE(
        log.endsWith("getrennt (aufgelegt)\r\n[08.12.26  09:30]  Terminalserver beendet\r\n"))
        << log.toStdString();
    // The view flags were saved at shutdown.
    EXPECT_EQ(user->ReadText("Anzeige", "ViewFlags"), "11");
}

// A terminal on a port number no COM port has: reported as such, and the
// capture commands stay off as for a port that does not open.
TEST_F(ServerTest, PortOutsideTheComRangeDisablesCapture) {
    Install(
        "[Stations]\r\nStation_2=T,,00:01,Werk Nord,,0,T\r\n"
        "[Terminals_2]\r\nTerminal0=KT-420,COM0,A,Eingang,Tor,,6\r\n");
    user->WriteString("Installation", "StationNumber", "2");
    user->WriteString("Installation", "ServerAutostart", "1");
    auto server = Make();
    ASSERT_TRUE(server->CreateGlobals());
    server->InitMainWindow();
    server->Settle();
    ASSERT_FALSE(op.shown.isEmpty());
    EXPECT_EQ(op.shown.last(),
              QString::fromUtf8("Die Schnittstelle COM0 liegt außerhalb von COM1 bis COM20."));
    EXPECT_EQ(server->StatusText(1), QString::fromUtf8("Fehler beim Öffnen eines Comports"));
    clock.clock.Advance(700 * 1000);  // past any automatic start
    server->OnTimer();
    server->Settle();
    EXPECT_FALSE(server->Status().running);
    server->Shutdown();
}

TEST_F(ServerTest, NoStationQuitsWithItsExitCode) {
    Install("");
    auto server = Make();
    ASSERT_TRUE(server->CreateGlobals());
    QSignalSpy quit(server.get(), &TServer::quitRequested);
    server->InitMainWindow();
    server->Settle();
    ASSERT_EQ(quit.size(), 1);
    EXPECT_EQ(quit[0][0].toInt(), kExitNoStation);
    ASSERT_FALSE(op.shown.isEmpty());
    EXPECT_EQ(op.shown.last(),
              "Keine Station eingerichtet!\r\nBitte erst Broker einrichten und starten!");
}

TEST_F(ServerTest, WithoutMiniMasterAndAutostartTheHeadlessStartEndsWithItsStatus) {
    Install("[Stations]\r\nStation_1=T,,00:01,S,,0,T\r\n");
    auto server = Make();
    ASSERT_TRUE(server->CreateGlobals());
    QSignalSpy close(server.get(), &TServer::closeRequested);
    QSignalSpy quit(server.get(), &TServer::quitRequested);
    server->InitMainWindow();
    server->Settle();
    // Without a person at the screen nobody closes a window: the start has
    // failed, and a service manager learns it from the status.
    EXPECT_EQ(close.size(), 0);
    ASSERT_EQ(quit.size(), 1);
    EXPECT_EQ(quit.first().first().toInt(), kExitNoMasterData);
    ASSERT_FALSE(op.shown.isEmpty());
    EXPECT_EQ(op.shown.last(),
              "Kein Ministamm gefunden!\r\nBitte erst Broker einrichten und starten!");
    EXPECT_FALSE(server->TimerTakt().isActive());
}

TEST_F(ServerTest, MissingInstallationEndsTheStart) {
    auto server = Make();
    EXPECT_FALSE(server->CreateGlobals());
    // The settings only say what is wrong; the start shows it.
    EXPECT_EQ(op.shown, QStringList(QString::fromUtf8("Ungültiger Datenpfad: ") +
                                    dir.File("DATA232/") + "\r\nBitte neu einstellen!"));
}

TEST_F(ServerTest, AutostartOptionsComeBackAsANewSnapshot) {
    Install("[Stations]\r\nStation_1=T,,00:01,Werk,,0,T\r\n");
    user->WriteString("Installation", "PollIntv", "7");
    auto server = Make();
    ASSERT_TRUE(server->CreateGlobals());
    std::shared_ptr<const TKonfig> before;
    server->Engine([&](TJobContext& c) { before = c.Globals.Konfig; });
    server->Settle();
    ASSERT_EQ(before.get(), server->Konfig());

    server->ApplyAutostartOptions({true, 42, true});
    const TKonfig* now = server->Konfig();
    EXPECT_NE(now, before.get());
    EXPECT_EQ((std::tuple{now->ServerAutostart, now->ServerAutostartTime, now->ServerMinTaskbar}),
              (std::tuple{true, 42, true}));
    EXPECT_DOUBLE_EQ(now->PollIntv, 7 * kSecond);
    // What was handed out stays as it was.
    EXPECT_FALSE(before->ServerAutostart);
    EXPECT_EQ(before->ServerAutostartTime, 10);
    const TKonfig* engines = nullptr;
    server->Engine([&](TJobContext& c) { engines = c.Globals.Konfig.get(); });
    server->Settle();
    EXPECT_EQ(engines, now);
    EXPECT_EQ(user->ReadText("Installation", "ServerAutostartTime"), "42");
    EXPECT_EQ(user->ReadText("Installation", "ServerMinTaskbar"), "1");
    EXPECT_EQ(user->ReadText("Installation", "PollIntv"), "7");
}

// A run with "-PERSVIEW" shows the person view, but the view flags go
// back to the user registry as they were stored: at a settings take-over
// (those of the settings it replaces) and at the end.
TEST_F(ServerTest, PersonViewOfTheRunIsNeverStored) {
    Install("[Stations]\r\nStation_1=T,,00:01,Halle,,0,T\r\n");
    user->WriteString("Installation", "StationNumber", "1");
    user->WriteString("Anzeige", "ViewFlags", "6");
    auto server = Make("-PERSVIEW");
    ASSERT_TRUE(server->CreateGlobals());
    EXPECT_EQ(server->Konfig()->ViewFlags, 6 | 16);
    // What the new settings read, to tell the two writes apart.
    user->WriteString("Anzeige", "ViewFlags", "3");
    ASSERT_TRUE(Reload(*server));
    EXPECT_EQ(server->Konfig()->ViewFlags, 3 | 16);
    EXPECT_EQ(user->ReadText("Anzeige", "ViewFlags"), "6");
    server->Shutdown();
    EXPECT_EQ(user->ReadText("Anzeige", "ViewFlags"), "3");
}

// The window thread is the registry's one writer while the engine runs:
// a settings take-over loads on the engine and must not move the
// installation's keys to the machine's store, which the start could not.
TEST_F(ServerTest, TakeOverWritesNoRegistryOffTheWindowThread) {
    Install("[Stations]\r\nStation_1=T,,00:01,Halle,,0,T\r\n");
    auto userHive = std::make_shared<WatchedRegistry>();
    auto machineHive = std::make_shared<WatchedRegistry>(true);
    userHive->WriteBool(QString(), "Install_Local_Machine", true);
    userHive->WriteString("Installation", "StationNumber", "1");
    ServerOptions o = test::InstallationOptions(dir, user);
    o.headless = true;
    o.userHive = userHive;
    o.machineHive = machineHive;
    auto server = std::make_unique<TServer>(o);
    ASSERT_TRUE(server->CreateGlobals());
    EXPECT_TRUE(server->EventLog().Lines().last().contains("nicht verschoben"))
        << server->EventLog().Lines().last().toStdString();
    ASSERT_TRUE(Reload(*server));
    EXPECT_EQ(server->Konfig()->StationName, "Halle");
    server->Shutdown();
    EXPECT_EQ(userHive->writesOffThread, 0);
    EXPECT_EQ(machineHive->writesOffThread, 0);
    EXPECT_EQ(userHive->ReadText("Installation", "StationNumber"), "1");
}

TEST_F(ServerTest, ReloadKeepsTheRunningSettingsWhenTheNewOnesAreBroken) {
    Install("[Stations]\r\nStation_1=T,,00:01,Alt,,0,T\r\n");
    auto server = Make();
    ASSERT_TRUE(server->CreateGlobals());
    // Settings without an installation in the file's place (a KORVALIS.NEU
    // of that kind is never rotated in).
    dir.Write("DATA232/KORVALIS.INI", "[Installation]\r\nKaputt=1\r\n");
    EXPECT_FALSE(Reload(*server));
    ASSERT_NE(server->Konfig(), nullptr);
    EXPECT_EQ(server->Konfig()->StationName, "Alt");
    // What the load says is shown by the window thread, never by the engine.
    QCoreApplication::processEvents();
    ASSERT_EQ(op.shown.size(), 1);
    EXPECT_TRUE(op.shown[0].contains("AuswOffset fehlt")) << op.shown[0].toStdString();
    EXPECT_TRUE(server->EventLog().Lines().last().contains(QString::fromUtf8("nicht übernommen")));

    dir.Write("DATA232/KORVALIS.NEU",
              "[Installation]\r\nAuswOffset=0\r\nVerwJahreMax=2027\r\n"
              "[Stations]\r\nStation_1=T,,00:01,Neu,,0,T\r\n");
    EXPECT_TRUE(Reload(*server));
    EXPECT_EQ(server->Konfig()->StationName, "Neu");
    bool errorLog = false;
    server->Engine([&](TJobContext& c) { errorLog = c.Globals.ErrorLog != nullptr; });
    server->Settle();
    EXPECT_TRUE(errorLog);
}

TEST_F(ServerTest, QuitCommandPostponesAutostartAndNeedsTheLogin) {
    Install("[Stations]\r\nStation_1=T,,00:01,S,,0,T\r\n");
    auto server = Make();
    ASSERT_TRUE(server->CreateGlobals());
    QSignalSpy close(server.get(), &TServer::closeRequested);
    server->CheckRights = [](int) { return false; };
    // A refused login leaves a restart scheduled; the quit moves it on.
    EXPECT_FALSE(server->CloseQuery());
    ASSERT_GT(server->Status().autostartAt, 0);
    clock.clock.Advance(100 * 1000);
    server->QuitCommand();
    EXPECT_DOUBLE_EQ(server->Status().autostartAt, clock.clock.Now() + 600 * kSecond);
    EXPECT_EQ(close.size(), 0);
    EXPECT_FALSE(server->CloseQuery());
    server->CheckRights = [](int) { return true; };
    server->QuitCommand();
    EXPECT_EQ(close.size(), 1);
}

TEST(CommandLine, OptionsAndFirstArgument) {
    const CommandLine cl =
        ParseCommandLine({"--root", "/srv/k", "--headless", "--port=COM1=/dev/pts/3", "s:3", "x"});
    EXPECT_EQ(cl.root, "/srv/k");
    EXPECT_TRUE(cl.headless);
    EXPECT_EQ(cl.portMappings, QStringList{"COM1=/dev/pts/3"});
    EXPECT_EQ(cl.firstArg, "s:3");
    EXPECT_TRUE(cl.error.isEmpty());
    EXPECT_FALSE(ParseCommandLine({"--bogus"}).error.isEmpty());
    EXPECT_FALSE(ParseCommandLine({"--root"}).error.isEmpty());
}

TEST(CommandLine, InstallRootAndProgramName) {
    EXPECT_EQ(ResolveInstallRoot("", "/srv/korvalis/bin/zarvo"), "/srv/korvalis/");
    EXPECT_EQ(ResolveInstallRoot("/data/k", "/srv/korvalis/bin/zarvo"), "/data/k/");
    EXPECT_NE(ResolveInstallRoot("", "/usr/bin/zarvo"), "/usr/");
    EXPECT_EQ(ExpectedTitle("/x/zarvo"), kApplicationTitle);
    EXPECT_EQ(ExpectedTitle("/x/Zarvo.bin"), "Korvalis 32 - Terminalserver");
    EXPECT_EQ(ExpectedTitle("/x/zarvo485.exe"), "Korvalis 32 - Terminalserver");
}

// Commands from outside that arrive before the ports are open or after the
// end began are refused with the reason, and nothing of them runs.
TEST_F(ServerTest, CommandsTheStateDoesNotTakeAreRefusedWithTheReason) {
    Install(
        "[Stations]\r\nStation_1=T,,00:01,S,,0,T\r\n"
        "[Terminals_1]\r\nTerminal0=KT-420,COM1,A,Eingang,Tor,,6\r\n");
    user->WriteString("Installation", "ServerAutostart", "1");
    ServerOptions o = test::InstallationOptions(dir, user);
    o.headless = true;
    o.portOpener = [this](int, QString*) -> std::unique_ptr<ISerialPort> {
        return std::make_unique<FakeSerialPort>(clock.clock);
    };
    auto server = std::make_unique<TServer>(o);
    ASSERT_TRUE(server->CreateGlobals());
    QSignalSpy close(server.get(), &TServer::closeRequested);
    server->CheckRights = [](int) { return true; };
    const auto control = [&](const char* verb) {
        QByteArray reply;
        RunControlRequest(*server, ControlRequest(verb), [&](const QByteArray& r) { reply = r; });
        server->Settle();  // the status reply waits for the engine
        return QString::fromUtf8(reply.left(reply.indexOf('\n')));
    };
    ASSERT_EQ(server->State(), TServerState::Starting);
    EXPECT_TRUE(
        control("start").endsWith("ERR Erfassung nicht gestartet: Terminalserver startet noch"));
    EXPECT_TRUE(
        control("stop").endsWith("ERR Erfassung nicht gestoppt: Terminalserver startet noch"));
    EXPECT_TRUE(control("status").endsWith(" OK"));
    // The operator's commands do nothing either: no box about terminals the
    // start has not listed yet.
    server->StartStopCommand(TSender::Operator);
    server->TerminalInitCommand();
    EXPECT_TRUE(op.shown.isEmpty());
    EXPECT_FALSE(server->Status().running);

    server->InitMainWindow();
    server->Settle();
    ASSERT_EQ(server->State(), TServerState::WaitingForStart);
    EXPECT_TRUE(control("start").endsWith(" OK"));
    EXPECT_EQ(server->State(), TServerState::Capturing);

    server->Shutdown();
    ASSERT_EQ(server->State(), TServerState::Ending);
    EXPECT_TRUE(
        control("stop").endsWith("ERR Erfassung nicht gestoppt: Terminalserver wird beendet"));
    server->QuitCommand();
    EXPECT_EQ(close.size(), 0);
}

// The second start-up stage runs once: a second run would build the terminal
// list and the booking writer again under a running capture.
TEST_F(ServerTest, SecondStageInAStartedServerIsAnAssertedFault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Install("[Stations]\r\nStation_1=T,,00:01,S,,0,T\r\n");
    user->WriteString("Installation", "ServerAutostart", "1");
    auto server = Make();
    ASSERT_TRUE(server->CreateGlobals());
    server->InitMainWindow();
    server->Settle();
    ASSERT_EQ(server->State(), TServerState::WaitingForStart);
    EXPECT_DEATH(server->InitServer(), "InitServer.*not allowed in state WaitingForStart");
    server->Shutdown();
}

}  // namespace
