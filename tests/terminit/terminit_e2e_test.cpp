// The terminal initialisation in the running server, end to end over ptys:
// the headless server finds CHANGES.DAT at start, transfers the master data
// into two simulated terminals by itself and then captures bookings; the
// operator's command runs a complete transfer after the login.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/cp1252.h"
#include "records/minirec.h"
#include "shell/server/server.h"
#include "shell/server/terminitjob.h"
#include "support/fakes.h"
#include "support/serveroptions.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace zarvo;

namespace {

// QCoreApplication keeps references to argc and argv, so both live at namespace scope and outlast
// the application object made in SetUpTestSuite.
int argc = 1;
char arg0[] = "terminit_e2e_tests";
char* argv[] = {arg0, nullptr};

// Runs the terminal simulator as a child process bound to a pty at link_; its stdout carries the
// "PTY " notice and the ACK lines, and the decoded downloads land in the file downloads_.
class SimTerminal {
  public:
    // Blocks until the simulator has printed "PTY ", so the link exists before the server tries to
    // open the mapped port.
    SimTerminal(const test::TempDir& dir, const QString& name, const QStringList& extra = {})
        : link_(dir.File(name)), downloads_(dir.File(name + ".txt")) {
        process_.start(TERMSIM_BIN,
                       QStringList{"--link", link_, "--downloads", downloads_} + extra);
        EXPECT_TRUE(test::WaitUntil(
            [this] {
                process_.waitForReadyRead(100);
                // Output is kept in out_, not dropped, so ACK lines printed along with the pty
                // notice still count for Acknowledged.
                out_ += QString::fromLatin1(process_.readAllStandardOutput());
                return out_.contains("PTY ");
            },
            "the simulator's pty at " + link_.toStdString()));
    }
    ~SimTerminal() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    const QString& Link() const { return link_; }
    QString Downloads() const {
        QFile f(downloads_);
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    }
    // Writes one booking line to the simulator's stdin as Latin-1 and waits up to a second for it
    // to leave, so the offer is on its way before the test starts polling for the answer.
    void Offer(const QString& booking) {
        process_.write(booking.toLatin1() + "\n");
        process_.waitForBytesWritten(1000);
    }
    // Appends whatever output is new and rescans all of out_, so each call returns every ACK seen
    // so far rather than only new ones; callers compare the count.
    QStringList Acknowledged() {
        out_ += QString::fromLatin1(process_.readAllStandardOutput());
        QStringList acks;
        for (const QString& line : out_.split('\n'))
            if (line.startsWith("ACK ")) acks << line.mid(4).trimmed();
        return acks;
    }

  private:
    QProcess process_;
    QString link_;
    QString downloads_;
    // Everything read from the simulator's stdout so far, across the constructor and all calls to
    // Acknowledged.
    QString out_;
};

class TermInitE2eTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    // Each test gets a fresh installation: KT-420 on COM1, KT-440 on COM2, the mini master on,
    // capture started automatically with no delay and no sync at start.
    void SetUp() override {
        TKonfig::ResetPathWarning();
        test::Installation inst(dir, {}, user);
        inst.Terminal("KT-420,COM1,A,Eingang,,,4")
            .Terminal("KT-440,COM2,B,Lager,,,4")
            .MiniMaster(true)
            .User("ServerAutostart", "1")
            .User("ServerAutostartTime", "0")
            .User("SyncAtStart", "0");
        // Muster (badge 42) becomes record 1 and Adam (badge 7) record 2, both marked changed, so
        // the start run has both to send.
        int recNr = 0;
        for (const auto& [badge, name] : {std::pair{42, "Muster"}, std::pair{7, "Adam"}}) {
            TMiniRec r;
            r.SetRecNr(++recNr);
            r.SetAuswNr(badge);
            r.SetInitial(name[0]);
            r.SetName(name);
            r.SetUsed(true);
            r.SetChanged(true);
            inst.Person(r);
        }
        inst.Write();
        // Each terminal's plan file has an all-zero header record (plan count 0) and record 1 for
        // Muster. Record 1 is marked changed, flagged as having an individual plan, gets access
        // model 4 and a plan of length 30 starting with byte 0xAB. That yields "M:4 P:1" and "plan
        // 1 AB00" below. Adam's record 2 is absent, so he goes out as "M:0 P:0".
        for (const char* t : {"01", "02"}) {
            QByteArray plans(380 * 2, '\0');
            auto* p = reinterpret_cast<unsigned char*>(plans.data()) + 380;
            p[0] = 1;
            p[2] = 1;
            PutLE<int32_t>(p + 4, 4);
            PutLE<int16_t>(p + 16, 30);
            p[20] = 0xAB;
            dir.Write(QStringLiteral("DATA232/STAMM/ZPLN01%1.DAT").arg(t), plans);
            // Five 66-byte model records with only record 4 marked changed and otherwise zero,
            // which the terminals decode as "model 4 kind0 0000/0000".
            QByteArray models(66 * 5, '\0');
            models[66 * 4] = 1;
            dir.Write(QStringLiteral("DATA232/STAMM/ZMOD01%1.DAT").arg(t), models);
        }
        // All zero: no complete byte and no terminal marks, so the run at start transfers only
        // changes and sends no CLEAR.
        dir.Write("DATA232/STAMM/CHANGES.DAT", QByteArray(483, '\0'));
    }
    // A headless server whose COM1 and COM2 point at the simulator links; the simulators must
    // already be running when it is built.
    std::unique_ptr<TServer> Start() {
        ServerOptions o = test::InstallationOptions(dir, user);
        o.headless = true;
        o.portMappings = QStringList{"COM1=" + dir.File("ttyT1"), "COM2=" + dir.File("ttyT2")};
        auto server = std::make_unique<TServer>(o);
        EXPECT_TRUE(server->CreateGlobals());
        server->InitMainWindow();
        return server;
    }
    // The server's event log as one string, used only in failure messages.
    QString Log(TServer& s) { return s.EventLog().Lines().join('\n'); }
    QString TermInitLog() { return FromCp1252(dir.Read("DATA232/TERMINIT.LOG")); }

    test::TempDir dir;
    test::ScriptedOperator op;
    std::shared_ptr<MemoryRegistryKey> user = std::make_shared<MemoryRegistryKey>();
};

TEST_F(TermInitE2eTest, ServerTransfersChangesAtStartThenCaptures) {
    SimTerminal t1(dir, "ttyT1"), t2(dir, "ttyT2");
    auto server = Start();
    QStringList lines;
    // Collects every line the job emits so the list can be compared line by line with
    // TERMINIT.LOG.
    QObject::connect(&server->TermInit(), &TTermInitJobs::lineAdded, server.get(),
                     [&](const QString& line) { lines << line; });
    // The access plan line comes late in the run, but the job may still be finishing, so the test
    // also waits for Running() to turn false.
    ASSERT_TRUE(test::WaitUntil([&] { return TermInitLog().contains("Zutrittsplan 1"); },
                                "the access plan in the initialisation log"))
        << Log(*server).toStdString() << TermInitLog().toStdString();
    ASSERT_TRUE(test::WaitUntil([&] { return !server->TermInit().Running(); },
                                "the initialisation run to end"));
    EXPECT_TRUE(Log(*server).contains("Terminalinitialisierung"));
    EXPECT_TRUE(server->Status().running);
    const QStringList file = TermInitLog().split("\r\n", Qt::SkipEmptyParts);
    EXPECT_EQ(lines, file);
    EXPECT_EQ(file.at(1), QString::fromUtf8("nur Änderungen übertragen"));
    EXPECT_EQ(file.filter("-----Terminal").size(), 2);
    for (SimTerminal* t : {&t1, &t2}) {
        const QString got = t->Downloads();
        EXPECT_TRUE(got.contains("person 42 M.Muster M:4 P:1\n")) << got.toStdString();
        EXPECT_TRUE(got.contains("person 7 A.Adam M:0 P:0\n")) << got.toStdString();
        EXPECT_TRUE(got.contains("plan 1 AB00")) << got.toStdString();
        EXPECT_TRUE(got.contains("model 4 kind0 0000/0000")) << got.toStdString();
        EXPECT_TRUE(got.contains("cleared 0\n"));  // changes only: no CLEAR
    }
    // Both terminals have both persons: the marks are cleared.
    const QByteArray mini = dir.Read("DATA232/STAMM/MINI01.DAT");
    // The Changed mark sits at byte 57 of each record; record 0 is skipped, so these are Muster
    // and Adam.
    EXPECT_EQ(mini.at(TMiniRec::kSize + 57), '0');
    EXPECT_EQ(mini.at(2 * TMiniRec::kSize + 57), '0');

    // Capture goes on: a booking is stored and acknowledged.
    const QString day = QString::asprintf("%02d", DecodeDate(Clock().Now()).day);
    t1.Offer("F2 0000000421" + day + "0930");
    ASSERT_TRUE(
        test::WaitUntil([&] { return t1.Acknowledged().size() == 1; }, "T1's booking answered"))
        << Log(*server).toStdString();
    // One stored booking leaves the booking file exactly 128 bytes long.
    EXPECT_EQ(dir.Read("DATA232/BUCHUNG1.DAT").size(), 128);
    server->Shutdown();
}

TEST_F(TermInitE2eTest, CommandRunsACompleteTransferAfterTheLogin) {
    // No run at server start here, so the only run is the one the command starts; capture restarts
    // after a nonzero autostart time.
    user->WriteString("Installation", "ServerTermInitStart", "0");
    user->WriteString("Installation", "ServerAutostartTime", "1");
    SimTerminal t1(dir, "ttyT1"), t2(dir, "ttyT2");
    auto server = Start();
    ASSERT_TRUE(test::WaitUntil([&] { return server->Status().running; }, "capture to run"));
    int logins = 0;
    // Counts logins and grants only mode 2, so the command has to ask exactly once and for that
    // mode.
    server->CheckRights = [&](int mode) {
        ++logins;
        return mode == 2;
    };
    // cancelled starts true, so the test fails both when finished never fires and when the run
    // reports a cancel.
    bool finished = false, cancelled = true;
    QObject::connect(&server->TermInit(), &TTermInitJobs::finished, server.get(), [&](bool c) {
        finished = true;
        cancelled = c;
    });
    server->TerminalInitCommand();
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(server->StatusText(0), QString::fromUtf8("Terminalinit läuft"));
    // A second start while the command's run is active must be refused.
    EXPECT_FALSE(server->TermInit().Start(false, TJob::TRestart::Keep));  // one at a time
    ASSERT_TRUE(test::WaitUntil([&] { return finished; }, "the initialisation run to finish"))
        << Log(*server).toStdString();
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(TermInitLog().contains(QString::fromUtf8("komplett übertragen")));
    for (SimTerminal* t : {&t1, &t2}) {
        EXPECT_TRUE(t->Downloads().contains("cleared 1\n"));
        EXPECT_TRUE(t->Downloads().contains("end 1\n"));
    }
    // Capture stays stopped; it restarts automatically.
    EXPECT_FALSE(server->Status().running);
    EXPECT_GT(server->Status().autostartAt, Clock().Now());
    ASSERT_TRUE(test::WaitUntil([&] { return server->Status().running; }, "capture to run"));
    server->Shutdown();
}

// The download frames of a transcript: without the clock and status
// requests, the answers to them and the clock setting, which differ with
// the time and with capture.
QStringList DownloadFrames(const QByteArray& transcript) {
    QStringList out;
    // The transcript is Latin-1 text, one frame per line; frames starting with these codes depend
    // on the time or on capture and are dropped before comparing.
    for (const QString& f : QString::fromLatin1(transcript).split('\n', Qt::SkipEmptyParts))
        if (!f.startsWith("#132") && !f.startsWith("#131") && !f.startsWith("#225") &&
            !f.startsWith("#244") && !f.startsWith("#247"))
            out << f;
    return out;
}

// zarvoctl terminit sends each terminal the frames the server's run sends:
// both ask the terminals first, so nine-digit badges go to the terminal
// that wants them and nothing of persons to one that stores none.
TEST_F(TermInitE2eTest, ZarvoctlSendsTheFramesOfTheServersRun) {
    // No run at start: the transcripts hold only the command's run before zarvoctl adds its own
    // frames.
    user->WriteString("Installation", "ServerTermInitStart", "0");
    // The feature values make T1 want nine-digit badges and T2 store no persons, as the #168
    // checks below confirm.
    SimTerminal t1(dir, "ttyT1", {"--features", "479", "--transcript", dir.File("t1.t")});
    SimTerminal t2(dir, "ttyT2", {"--features", "5", "--transcript", dir.File("t2.t")});
    auto server = Start();
    ASSERT_TRUE(test::WaitUntil([&] { return server->Status().running; }, "capture to run"));
    server->CheckRights = [](int) { return true; };
    bool finished = false, cancelled = true;
    QObject::connect(&server->TermInit(), &TTermInitJobs::finished, server.get(), [&](bool c) {
        finished = true;
        cancelled = c;
    });
    server->TerminalInitCommand();
    ASSERT_TRUE(test::WaitUntil([&] { return finished; }, "the initialisation run to finish"))
        << Log(*server).toStdString();
    EXPECT_FALSE(cancelled);
    server->Shutdown();
    // Destroying the server releases both ports before zarvoctl opens them.
    server.reset();
    // Taken before zarvoctl runs, because zarvoctl appends to the same transcript files.
    const QStringList fromServer[2] = {DownloadFrames(dir.Read("t1.t")),
                                       DownloadFrames(dir.Read("t2.t"))};
    EXPECT_EQ(fromServer[0].filter("#168'000000042").size(), 1)
        << fromServer[0].join('\n').toStdString();
    EXPECT_TRUE(fromServer[1].filter("#168").isEmpty()) << fromServer[1].join('\n').toStdString();

    // XDG_CONFIG_HOME and XDG_CONFIG_DIRS point at this folder so zarvoctl reads no settings from
    // the machine.
    dir.MakeDir("config");
    QProcess ctl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.File("config"));
    env.insert("XDG_CONFIG_DIRS", dir.File("config"));
    ctl.setProcessEnvironment(env);
    ctl.start(ZARVOCTL_BIN, {"--root", dir.Path(), "--port", "COM1=" + t1.Link(), "--port",
                             "COM2=" + t2.Link(), "S:1", "terminit"});
    ASSERT_TRUE(ctl.waitForFinished(60000));
    EXPECT_EQ(ctl.exitCode(), 0) << ctl.readAllStandardError().toStdString();
    const QStringList all[2] = {DownloadFrames(dir.Read("t1.t")), DownloadFrames(dir.Read("t2.t"))};
    for (int i : {0, 1}) {
        SCOPED_TRACE(i + 1);
        // Whatever follows the server's frames in each transcript is zarvoctl's run, and it must
        // equal them frame for frame.
        EXPECT_EQ(all[i].mid(fromServer[i].size()), fromServer[i]);
    }
}

// An automatic run that meets a broken record file leaves its trace in the
// station's error log, with the terminal and the reason.
TEST_F(TermInitE2eTest, RecordFileErrorReachesTheErrorLog) {
    // T1's plan file cannot be read: the run meets it at T1.
    QFile::remove(dir.File("DATA232/STAMM/ZPLN0101.DAT"));
    // A directory in place of T1's plan file cannot be read as a file, so the automatic start run
    // fails on reaching T1.
    dir.MakeDir("DATA232/STAMM/ZPLN0101.DAT");
    SimTerminal t1(dir, "ttyT1"), t2(dir, "ttyT2");
    auto server = Start();
    ASSERT_TRUE(test::WaitUntil(
        [&] { return TermInitLog().contains(QString::fromUtf8("Übertragung abgebrochen")); },
        "the cancel in the initialisation log"))
        << Log(*server).toStdString() << TermInitLog().toStdString();
    ASSERT_TRUE(test::WaitUntil([&] { return !server->TermInit().Running(); },
                                "the initialisation run to end"));
    // The error log's lines are appended by its writer thread: waited for.
    const auto errors = [&] { return FromCp1252(dir.Read("DATA232/QERROR1.LOG")); };
    // Polled rather than read once, since the writer thread may not have appended the terminal's
    // error and the abort reason yet.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            return errors().contains(QString::fromUtf8("T1 Eingang: Übertragungsfehler ")) &&
                   errors().contains(QString::fromUtf8("Übertragung abgebrochen (T1 Eingang"));
        },
        "both lines in the error log"))
        << errors().toStdString();
    server->Shutdown();
}

}  // namespace
