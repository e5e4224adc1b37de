// zarvoctl terminit against simulated terminals on ptys: what a technician
// runs at a station whose server is stopped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <memory>
#include <vector>

#include "platform/cp1252.h"
#include "records/minirec.h"
#include "shell/control/stationlock.h"
#include "support/installation.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace zarvo;

namespace {

int argc = 1;
char arg0[] = "terminit_ctl_tests";
char* argv[] = {arg0, nullptr};

class Sim {
  public:
    Sim(const test::TempDir& dir, const QString& name, const QStringList& args)
        : link_(dir.File(name)), downloads_(dir.File(name + ".txt")) {
        proc_.start(TERMSIM_BIN, QStringList{"--link", link_, "--transcript", dir.File(name + ".t"),
                                             "--downloads", downloads_} +
                                     args);
        EXPECT_TRUE(proc_.waitForStarted(static_cast<int>(test::WaitBound().count())));
        // It prints "PTY /dev/pts/n" once linked.
        EXPECT_TRUE(test::WaitUntil(
            [this] { return proc_.bytesAvailable() > 0 || proc_.waitForReadyRead(100); },
            "the simulator's pty at " + link_.toStdString()));
    }
    ~Sim() {
        proc_.terminate();
        if (!proc_.waitForFinished(5000)) proc_.kill();
        proc_.waitForFinished(5000);
    }
    const QString& Link() const { return link_; }
    // The decoded downloads, as the simulator last wrote them.
    QString Downloads() const {
        QFile f(downloads_);
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    }

  private:
    QString link_, downloads_;
    QProcess proc_;
};

struct Result {
    int status = -1;
    QString out, err;
};

// A station of its own in `dir`: station 3 with these terminal
// definitions, and a mini master of these persons, all changed.
void WriteStation(test::TempDir& dir, const QByteArrayList& terminals,
                  std::initializer_list<std::pair<int, const char*>> persons) {
    dir.MakeDir("config");
    dir.MakeDir("sockets");
    test::Installation inst(dir);
    inst.Station(3, "Pforte").MiniMaster(true);
    for (const QByteArray& t : terminals) inst.Terminal(t);
    int recNr = 0;
    for (const auto& [badge, name] : persons) {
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
}

// The Changed marks of the mini master, in record order.
QString Marks(const test::TempDir& dir) {
    const QByteArray mini = dir.Read("DATA232/STAMM/MINI03.DAT");
    QString out;
    for (qsizetype at = TMiniRec::kSize; at + TMiniRec::kSize <= mini.size(); at += TMiniRec::kSize)
        out += QChar(mini.at(at + 57));
    return out;
}

void StartCtl(QProcess& p, const test::TempDir& dir, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.File("config"));
    env.insert("XDG_CONFIG_DIRS", dir.File("config"));
    env.insert("TMPDIR", dir.File("sockets"));
    p.setProcessEnvironment(env);
    p.start(ZARVOCTL_BIN, QStringList{"--root", dir.Path()} + args);
}

class TermInitCtlTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    void SetUp() override {
        // The single-instance sockets of this test stay in its own folder.
        qputenv("TMPDIR", dir.File("sockets").toLocal8Bit());
        WriteStation(dir, {"KT-420,COM1,A,Eingang,,,4", "KT-420,COM2,B,Lager,,,4"},
                     {{42, "Muster"}, {7, "Adam"}});
    }
    void TearDown() override { qunsetenv("TMPDIR"); }
    Result Ctl(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir.File("config"));
        env.insert("XDG_CONFIG_DIRS", dir.File("config"));
        p.setProcessEnvironment(env);
        p.start(ZARVOCTL_BIN, QStringList{"--root", dir.Path()} + args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    QString TermInitLog() { return FromCp1252(dir.Read("DATA232/TERMINIT.LOG")); }

    test::TempDir dir;
};

// Terminals whose every answer comes late, each at its own station, side
// by side: no person is logged as sent that the terminal did not take, and
// the exit status and the marks tell the truth.
TEST_F(TermInitCtlTest, LateTerminalsNeverHaveAFrameClaimed) {
    struct Case {
        int lateMs;
        int failPerson;
    };
    const std::vector<Case> cases = {{900, 0}, {1100, 0}, {1400, 0}, {1600, 0}, {1100, 3}};
    std::vector<std::unique_ptr<test::TempDir>> dirs;
    std::vector<std::unique_ptr<Sim>> sims;
    std::vector<std::unique_ptr<QProcess>> ctls;
    for (const Case& c : cases) {
        dirs.push_back(std::make_unique<test::TempDir>());
        test::TempDir& d = *dirs.back();
        WriteStation(d, {"KT-420,COM1,A,Eingang,,,4"}, {{1, "Eins"}, {2, "Zwei"}, {3, "Drei"}});
        // Persons only: the fewest frames that show the pairing.
        sims.push_back(std::make_unique<Sim>(
            d, "ttyT1",
            QStringList{"--late", QString::number(c.lateMs), "--features", "16", "--fail-person",
                        QString::number(c.failPerson)}));
        ctls.push_back(std::make_unique<QProcess>());
        StartCtl(*ctls.back(), d, {"--port", "COM1=" + sims.back()->Link(), "S:3", "terminit"});
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << c.lateMs << " ms late, failing person " << c.failPerson);
        QProcess& p = *ctls[i];
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString got = sims[i]->Downloads();
        EXPECT_EQ(p.exitCode(), c.failPerson ? 1 : 0) << out.toStdString();
        const QStringList sent =
            out.split('\n').filter(QRegularExpression(QStringLiteral("^\\d{4}  \\d{4}   ")));
        EXPECT_EQ(sent.size(), c.failPerson ? 2 : 3) << out.toStdString();
        for (const QString& line : sent)
            EXPECT_TRUE(got.contains(QStringLiteral("person %1 ").arg(line.mid(6, 4).toInt())))
                << line.toStdString() << "\n"
                << got.toStdString();
        if (c.failPerson) {
            EXPECT_TRUE(out.contains(QString::fromUtf8("0003 Übertragungsfehler 3\n")))
                << out.toStdString();
            EXPECT_FALSE(got.contains("end 1\n"));
        }
        EXPECT_EQ(Marks(*dirs[i]), c.failPerson ? "111" : "000");
    }
}

// A terminal whose port is missing, or held by another process, is not
// settled: the marks stay and the run fails; the process holding the port
// is named.
TEST_F(TermInitCtlTest, TerminalWithoutItsPortKeepsTheMarks) {
    Sim t1(dir, "ttyT1", {});
    const Result missing = Ctl(
        {"--port", "COM1=" + t1.Link(), "--port", "COM2=" + dir.File("absent"), "S:3", "terminit"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.out.contains("0001  0042   M.Muster")) << missing.out.toStdString();
    EXPECT_TRUE(missing.out.contains("-----Terminal \"Lager\"-----\nKeine Verbindung\nCOM2: "))
        << missing.out.toStdString();
    EXPECT_TRUE(missing.out.endsWith(QString::fromUtf8("Übertragung abgebrochen\n")));
    EXPECT_TRUE(t1.Downloads().contains("person 42 M.Muster"));
    EXPECT_EQ(Marks(dir), "11");

    // COM1 held by a live process through its lock file: nothing can be
    // reached, so no mode is claimed.
    Sim t2(dir, "ttyT2", {});
    QProcess holder;
    holder.start("sleep", {"60"});
    ASSERT_TRUE(holder.waitForStarted(5000));
    const QString device = QFileInfo(t1.Link()).canonicalFilePath();
    const QString lock = "/var/lock/LCK.." + QString(device).remove(0, 5).replace('/', '_');
    if (!QFileInfo("/var/lock").isWritable()) GTEST_SKIP() << "/var/lock cannot be written";
    {
        QFile f(lock);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(holder.processId()).rightJustified(10) + "\n");
    }
    const Result held =
        Ctl({"--port", "COM1=" + t1.Link(), "--port", "COM2=" + t2.Link(), "S:3", "terminit"});
    const qint64 holderPid = holder.processId();
    QFile::remove(lock);
    holder.kill();
    holder.waitForFinished(5000);
    EXPECT_EQ(held.status, 1);
    EXPECT_FALSE(held.out.contains(QString::fromUtf8("übertragen"))) << held.out.toStdString();
    EXPECT_TRUE(held.out.contains(QStringLiteral("wird von Prozess %1 benutzt").arg(holderPid)))
        << held.out.toStdString();
    EXPECT_EQ(held.out.count("Keine Verbindung"), 2);
    EXPECT_FALSE(t2.Downloads().contains("person"));
    EXPECT_EQ(Marks(dir), "11");
}

// The first Ctrl+C waits for the step in progress; a second one ends the
// program at once, the marks untouched.
TEST_F(TermInitCtlTest, SecondInterruptEndsAtOnce) {
    Sim t1(dir, "ttyT1", {"--silent"});
    QProcess p;
    StartCtl(
        p, dir,
        {"--port", "COM1=" + t1.Link(), "--port", "COM2=" + dir.File("absent"), "S:3", "terminit"});
    ASSERT_TRUE(p.waitForStarted(5000));
    // The basic settings of a silent terminal: ten attempts, the step in
    // progress that a first Ctrl+C would wait for.
    QString out;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            p.waitForReadyRead(100);
            out += QString::fromUtf8(p.readAllStandardOutput());
            return out.contains("Grundeinstellungen");
        },
        "the basic settings step"))
        << out.toStdString();
    const auto pid = static_cast<pid_t>(p.processId());
    ::kill(pid, SIGINT);
    // Two interrupts sent together may arrive as one: the second is sent
    // until the program has ended (the basic settings alone would hold it
    // 15 s more after the first).
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            if (p.state() != QProcess::NotRunning) ::kill(pid, SIGINT);
            return p.waitForFinished(100) || p.state() == QProcess::NotRunning;
        },
        "the program to end at the second interrupt"));
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains("sofort beendet"));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(Marks(dir), "11");
}

TEST_F(TermInitCtlTest, RunsTheWholeListAndPrintsEveryLine) {
    Sim t1(dir, "ttyT1", {});
    Sim t2(dir, "ttyT2", {});
    const Result r =
        Ctl({"--port", "COM1=" + t1.Link(), "--port", "COM2=" + t2.Link(), "S:3", "terminit"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 8) << r.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("Terminalinitialisierung "));
    EXPECT_EQ(lines[1], QString::fromUtf8("komplett übertragen"));
    EXPECT_EQ(lines.filter("0001  0042   M.Muster").size(), 2);
    EXPECT_EQ(TermInitLog(), QString(r.out).replace('\n', "\r\n"));
    for (Sim* s : {&t1, &t2}) {
        EXPECT_TRUE(s->Downloads().contains("person 42 M.Muster M:0 P:0\n"))
            << s->Downloads().toStdString();
        EXPECT_TRUE(s->Downloads().contains("end 1\n"));
    }
    // Both terminals have everyone: the marks are written back.
    const QByteArray mini = dir.Read("DATA232/STAMM/MINI03.DAT");
    EXPECT_EQ(mini.at(TMiniRec::kSize + 57), '0');
    EXPECT_EQ(mini.at(2 * TMiniRec::kSize + 57), '0');
}

TEST_F(TermInitCtlTest, OneTerminalAndItsFailures) {
    // COM1 gets a simulator too: a test never opens a real serial port, and
    // another run holding that port's lock would refuse the whole run.
    Sim t1(dir, "ttyT1", {});
    Sim t2(dir, "ttyT2", {"--fail-person", "2"});
    // Only T2: it refuses Muster, the run is broken off.
    const Result r = Ctl(
        {"--port", "COM1=" + t1.Link(), "--port", "COM2=" + t2.Link(), "S:3", "terminit", "T2"});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QString::fromUtf8("0042 Übertragungsfehler 3\n")))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith(QString::fromUtf8("Übertragung abgebrochen\n")));
    EXPECT_FALSE(r.out.contains("Eingang"));
    EXPECT_EQ(dir.Read("DATA232/STAMM/MINI03.DAT").at(TMiniRec::kSize + 57), '1');

    const Result absent = Ctl({"S:3", "terminit", "T5"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_TRUE(absent.err.contains("T5")) << absent.err.toStdString();
    const Result unusable = Ctl({"--port", "COM1=" + dir.File("absent"), "--port",
                                 "COM2=" + dir.File("absent"), "S:3", "terminit", "1"});
    EXPECT_EQ(unusable.status, 1);
    EXPECT_TRUE(unusable.err.contains("T1 Eingang")) << unusable.err.toStdString();
    EXPECT_EQ(Ctl({"S:3", "terminit", "--bogus"}).status, 2);
}

TEST_F(TermInitCtlTest, RefusesWhileTheStationsServerRuns) {
    // The station's server, as far as the tool can tell: the holder of the
    // station's lock. It is not asked anything.
    TStationLock server;
    ASSERT_EQ(server.Acquire(StationLockPath(dir.Path(), 3),
                             OwnHolder(dir.Path(), 3, "zarvo", dir.File("none.sock"))),
              TStationLock::Result::Taken);
    const QByteArray lock = dir.Read("log/zarvo-S3.lock");
    const Result r = Ctl({"S:3", "terminit"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(
        QString::fromUtf8("Der Terminalserver für Station 3 läuft (Prozess %1").arg(::getpid())))
        << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_FALSE(dir.Exists("DATA232/TERMINIT.LOG"));
    EXPECT_EQ(dir.Read("log/zarvo-S3.lock"), lock);

    // While a run holds the station, the station is its own.
    server.Release();
    TStationLock run;
    ASSERT_EQ(run.Acquire(StationLockPath(dir.Path(), 3),
                          OwnHolder(dir.Path(), 3, "zarvoctl terminit", {})),
              TStationLock::Result::Taken);
    const Result busy = Ctl({"S:3", "terminit"});
    EXPECT_EQ(busy.status, 1);
    EXPECT_TRUE(busy.err.contains("Station 3 wird gerade von zarvoctl terminit benutzt"))
        << busy.err.toStdString();
}

}  // namespace
