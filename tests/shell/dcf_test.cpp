// The server's reading of the radio clock end to end, with an edge source
// that plays one of the project's recordings: started by the tick and by
// the operator, capture paused and the terminal ports closed meanwhile, the
// result's log line, the next due time, the restart afterwards.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include "platform/serial_fake.h"
#include "radioclock/recording.h"
#include "shell/server/dcfjob.h"
#include "shell/server/schedule.h"
#include "shell/server/server.h"
#include "support/fakes.h"
#include "support/serveroptions.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace zarvo;

namespace {

// QCoreApplication needs argc and argv to stay valid for its whole lifetime, so they live at
// namespace scope.
int argc = 1;
char arg0[] = "shell_tests";
char* argv[] = {arg0, nullptr};

class DcfServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // One application serves the whole suite; it is created once and never deleted.
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        TKonfig::ResetPathWarning();
        // ServerAutostartTime 20 matches the 20 s restart expected in the first row of
        // OperatorsReadingRestartsCapture. DCFComPort 2 is the port the setup factory is expected
        // to receive.
        const test::Installation inst = test::Installation(dir, {}, user)
                                            .Terminal("KT-420,COM1,A,Eingang,Tor,Hof,7")
                                            .MiniMaster()
                                            .User("SyncAtStart", "0")
                                            .User("ServerAutostart", "1")
                                            .User("ServerAutostartTime", "20")
                                            .User("DCF77Active", "1")
                                            .User("DCF77AtStart", "1")
                                            .User("DCFComPort", "2");
        inst.Write();
        // base is kept so Build can make a fresh server after a setting changes, as the third row
        // of OperatorsReadingRestartsCapture does.
        base = test::InstallationOptions(inst);
        Build();
    }
    // The server on the installation, started as the program starts it.
    void Build() {
        ServerOptions o = base;
        o.headless = true;
        // Maps COM2 to the path the factory must see as seenPath.
        o.portMappings = {"COM2=/dev/funkuhr"};
        // Every terminal port open passes through here and is counted in opened. With portsFail
        // set it fails with the text "belegt". The fake port runs on the test clock.
        o.portOpener = [this](int, QString* error) -> std::unique_ptr<ISerialPort> {
            ++opened;
            if (portsFail) {
                if (error) *error = "belegt";
                return nullptr;
            }
            return std::make_unique<FakeSerialPort>(clock.clock);
        };
        // Replaces the real radio clock setup. It records the port number and path the server
        // asked for, then replays the loaded recording, whose PC clock answers with pcAnswer.
        // replay is kept in the fixture because s.clock and s.pcClock point into it. Play must
        // have run before the job starts.
        SetDcfSetupFactory([this](int port, const QString& path) {
            seenPort = port;
            seenPath = path;
            // On the engine thread, where the terminals may be looked at.
            portOpenDuring = server->Terminals()->PortOpen(1);
            TDcfSetup s;
            replay = std::make_unique<TReplayClock>(recording.pcUtc, QTimeZone(recording.zone));
            replay->result = pcAnswer;
            s.source = std::make_unique<TPlayedEdges>(recording.edges, *replay);
            s.clock = replay.get();
            s.pcClock = replay.get();
            return s;
        });
        server = std::make_unique<TServer>(o);
        ASSERT_TRUE(server->CreateGlobals());
        // The operator's command asks for the login; granted here.
        server->CheckRights = [](int) { return true; };
        server->InitMainWindow();
        // The tick timer is stopped after settling so that the tests drive OnTimer themselves and
        // no tick races them.
        server->Settle();
        server->TimerTakt().stop();
        // finished stays -1 until the job's finished signal arrives.
        QObject::connect(&server->Dcf(), &TDcfJobs::finished, [this](int r) { finished = r; });
    }
    void TearDown() override {
        // The factory captures this, so it is cleared only once the server is down.
        if (server) server->Shutdown();
        SetDcfSetupFactory({});
    }

    void Play(const char* name) {
        // ZARVO_DCF_DATA is a string macro naming the recordings' directory. The parsed recording
        // is what the factory replays.
        QFile f(QStringLiteral(ZARVO_DCF_DATA "/") + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QString error;
        ASSERT_TRUE(ParseRecording(f.readAll(), recording, &error)) << error.toStdString();
    }
    void WaitForResult() {
        // Both conditions must hold, so no test reads a result between the job's end and its
        // signal.
        ASSERT_TRUE(test::WaitUntil([this] { return !server->JobRunning() && finished >= 0; },
                                    "the radio clock job's end"));
    }
    bool Logged(const QString& text) const {
        // Only the end of each line is compared, so whatever the log puts in front of the text
        // does not matter.
        for (const QString& line : server->EventLog().Lines())
            if (line.endsWith(text)) return true;
        return false;
    }
    QString ErrorLog() const {
        // Flushed first so that buffered lines reach the QERROR files before they are read.
        server->EventLog().Flush();
        QString all;
        // All QERROR* files in DATA232 are concatenated, in entryList order.
        for (const QString& name : QDir(dir.File("DATA232")).entryList({"QERROR*"}))
            all += QString::fromLatin1(dir.Read("DATA232/" + name));
        return all;
    }

    test::TempDir dir;
    test::ScriptedOperator op;
    // The test clock starts at 12.12.2026 05:04, so the next hourly reading expected afterwards is
    // 05:55.
    test::ClockScope clock{EncodeDate(2026, 12, 12) + EncodeTime(5, 4)};
    std::shared_ptr<MemoryRegistryKey> user = std::make_shared<MemoryRegistryKey>();
    ServerOptions base;
    std::unique_ptr<TServer> server;
    TDcfRecording recording;
    std::unique_ptr<TReplayClock> replay;
    TPcClockResult pcAnswer;
    int opened = 0;
    bool portsFail = false;
    int seenPort = 0;
    QString seenPath;
    // Atomic because the factory writes it on the engine thread while the test thread reads it. It
    // starts true so that a factory that never ran fails the tick test's check.
    std::atomic<bool> portOpenDuring{true};
    // -1 means no result yet; otherwise it holds 0 or a kDcf code.
    int finished = -1;
};

TEST_F(DcfServerTest, TickReadsTheClockWithCapturePausedAndPortsClosed) {
    Play("clean.rec");
    // StartStopCommand toggles capture; here it starts it. The tick timer started with it is then
    // stopped again.
    server->StartStopCommand(TSender::None);
    server->TimerTakt().stop();
    server->Settle();
    ASSERT_TRUE(server->Status().running);
    // Taken before the reading, so exactly one more open afterwards shows the ports were reopened
    // once.
    const int openedBefore = opened;
    // With DCF77AtStart the first tick of running capture starts it.
    server->OnTimer();
    server->Settle();
    EXPECT_TRUE(server->JobRunning() || finished >= 0);
    WaitForResult();
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(seenPort, 2);
    EXPECT_EQ(seenPath, "/dev/funkuhr");
    EXPECT_FALSE(portOpenDuring);         // the terminal ports were closed
    EXPECT_EQ(opened, openedBefore + 1);  // and opened again
    EXPECT_TRUE(Logged("Funkuhrzeit gestellt auf 12.12.26  05:07:00"));
    // Headless: the status lines went to the event log.
    EXPECT_TRUE(Logged("Funkuhr: Synchronisiere neu (noch 3 Versuche)"));
    // Capture runs on; the next reading at the next 0:55 + n h.
    EXPECT_TRUE(server->Status().running);
    EXPECT_EQ(server->StatusText(0), QString::fromUtf8("Erfassung läuft"));
    EXPECT_EQ(FormatDateTime("dd.mm.yy hh:nn", server->Status().nextDcf), "12.12.26 05:55");
    // 0 means no automatic start is pending: a tick's reading leaves capture running, so no
    // restart is scheduled.
    EXPECT_EQ(server->Status().autostartAt, 0);
}

TEST_F(DcfServerTest, OperatorsReadingRestartsCapture) {
    // {capture ran, a restart pending, the restart afterwards in s (0: none)}
    struct Row {
        bool ran;
        bool pending;
        int restart;
    } rows[] = {{true, false, 20}, {false, true, 600}, {false, false, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ran);
        Play("lost.rec");
        finished = -1;
        // The third row rebuilds with ServerAutostart 0, so once capture stops nothing is
        // scheduled.
        if (!row.ran && !row.pending) {
            // Stopped with nothing scheduled: a start without the automatic
            // start.
            server->Shutdown();
            user->WriteString("Installation", "ServerAutostart", "0");
            Build();
        }
        // Toggles only when the current state differs from the row's.
        if (server->Status().running != row.ran) server->StartStopCommand(TSender::None);
        server->TimerTakt().stop();
        server->Settle();
        ASSERT_EQ(server->Status().autostartAt > 0, row.pending);
        server->DcfCommand(TSender::Operator);
        // The operator's reading stops capture at once, which the status text shows before the job
        // ends.
        EXPECT_EQ(server->StatusText(0), QStringLiteral("Funkuhr wird gelesen"));
        EXPECT_FALSE(server->Status().running);
        WaitForResult();
        // lost.rec carries no usable signal. The timeout reaches both the event log and the error
        // files.
        EXPECT_EQ(finished, kDcfNoSignal);
        EXPECT_TRUE(Logged("Funkuhr: Timeout (Signal fehlt)"));
        EXPECT_TRUE(ErrorLog().contains("Funkuhr: Timeout (Signal fehlt)"));
        EXPECT_FALSE(server->Status().running);
        if (row.restart)
            EXPECT_NEAR((server->Status().autostartAt - clock.clock.Now()) * 86400, row.restart,
                        0.01);
        else
            EXPECT_EQ(server->Status().autostartAt, 0);
    }
}

TEST_F(DcfServerTest, RefusedClockIsLoggedWithItsReason) {
    Play("clean.rec");
    // A refused PC clock: its reason appears in parentheses in both log lines.
    pcAnswer = {TPcClockResult::Refused,
                "Dem Programm fehlt die Berechtigung, die Uhrzeit zu stellen."};
    server->DcfCommand(TSender::None);
    WaitForResult();
    EXPECT_EQ(finished, kDcfRefused);
    const QString line =
        "Funkuhr: PC-Uhr konnte nicht gestellt werden (Dem Programm fehlt die "
        "Berechtigung, die Uhrzeit zu stellen.)";
    EXPECT_TRUE(Logged(line));
    EXPECT_TRUE(ErrorLog().contains(line));
}

TEST_F(DcfServerTest, PortsThatDoNotOpenAgainAreShown) {
    Play("lost.rec");
    server->StartStopCommand(TSender::None);
    server->Settle();
    portsFail = true;
    server->DcfCommand(TSender::None);
    WaitForResult();
    EXPECT_EQ(server->StatusText(1), QString::fromUtf8("Fehler beim Öffnen eines Comports"));
    EXPECT_TRUE(Logged(QString::fromUtf8("Fehler beim Öffnen eines Comports (COM1)")));
}

}  // namespace
