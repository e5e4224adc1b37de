// zarvoctl terminit against simulated terminals on ptys: what a technician
// runs at a station whose server is stopped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "platform/cp1252.h"
#include "records/minirec.h"
#include "shell/stationlock.h"
#include "support/tempdir.h"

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
        EXPECT_TRUE(proc_.waitForStarted(5000));
        EXPECT_TRUE(proc_.waitForReadyRead(5000));  // "PTY /dev/pts/n" once linked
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

class TermInitCtlTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    void SetUp() override {
        dir.MakeDir("config");
        dir.MakeDir("sockets");
        // The single-instance sockets of this test stay in its own folder.
        qputenv("TMPDIR", dir.File("sockets").toLocal8Bit());
        dir.Write("DATA232/KORVALIS.INI",
                  "[Installation]\r\nAuswOffset=0\r\n"
                  "[Stations]\r\nStation_3=T,,00:01,Pforte,,0,T\r\n"
                  "[Terminals_3]\r\nTerminal0=KT-420,COM1,A,Eingang,,,4\r\n"
                  "Terminal1=KT-420,COM2,B,Lager,,,4\r\n");
        QByteArray mini(TMiniRec::kSize, '\0');
        for (const auto& [badge, name] : {std::pair{42, "Muster"}, std::pair{7, "Adam"}}) {
            TMiniRec r;
            r.SetRecNr(static_cast<int>(mini.size() / TMiniRec::kSize));
            r.SetAuswNr(badge);
            r.SetInitial(name[0]);
            r.SetName(name);
            r.SetUsed(true);
            r.SetChanged(true);
            mini += MiniRecToText(r);
        }
        dir.Write("DATA232/STAMM/MINI03.DAT", mini);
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
    Sim t2(dir, "ttyT2", {"--fail-person", "2"});
    // Only T2: it refuses Muster, the run is broken off.
    const Result r = Ctl({"--port", "COM2=" + t2.Link(), "S:3", "terminit", "T2"});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QString::fromUtf8("0042 Übertragungsfehler 3\n")))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith(QString::fromUtf8("Übertragung abgebrochen\n")));
    EXPECT_FALSE(r.out.contains("Eingang"));
    EXPECT_EQ(dir.Read("DATA232/STAMM/MINI03.DAT").at(TMiniRec::kSize + 57), '1');

    const Result absent = Ctl({"S:3", "terminit", "T5"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_TRUE(absent.err.contains("T5")) << absent.err.toStdString();
    const Result unusable = Ctl({"--port", "COM1=" + dir.File("absent"), "S:3", "terminit", "1"});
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
