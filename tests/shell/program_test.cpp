// The zarvo and zarvoctl programs as an installer or a service manager
// runs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "records/minirec.h"
#include "shell/control/broker.h"
#include "shell/control/stationlock.h"
#include "support/installation.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace {

int argc = 1;
char arg0[] = "zarvo_program_tests";
char* argv[] = {arg0, nullptr};

class ProgramTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    void SetUp() override {
        env.insert("XDG_CONFIG_HOME", dir.File("config"));
        env.insert("XDG_CONFIG_DIRS", dir.File("etc"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The local sockets (the running server of a station, the broker)
        // live in the temporary folder: a folder of its own per test keeps
        // the servers of tests that run side by side from meeting.
        dir.MakeDir("sockets");
        env.insert("TMPDIR", dir.File("sockets"));
        // The control sockets go where this test says, not into a folder of
        // the session that runs it.
        env.remove("XDG_RUNTIME_DIR");
        env.remove("RUNTIME_DIRECTORY");
        oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(dir.File("sockets")));
    }
    void TearDown() override {
        if (oldTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp);
    }
    // The installation below "root/", station 1 without terminals.
    zarvo::test::Installation Plant() {
        return zarvo::test::Installation(dir, "root/").YearsUpTo(2030);
    }
    void Install() {
        // Without a mini master only an automatic start keeps the server up.
        dir.Write("config/Korvalis/Korvalis.ini", "[Installation]\nServerAutostart=1\n");
        Plant().Write();
    }
    void Start(QProcess& p, const QStringList& args) {
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(ZARVO_BIN, QStringList{"--root", dir.File("root"), "--headless"} + args);
        ASSERT_TRUE(p.waitForStarted());
    }
    // Reads standard error until the text shows up.
    ::testing::AssertionResult WaitFor(QProcess& p, const QString& text) {
        return zarvo::test::WaitUntil(
            [&] {
                captured += QString::fromLocal8Bit(p.readAllStandardError());
                if (captured.contains(text)) return true;
                p.waitForReadyRead(100);
                return false;
            },
            "\"" + text.toStdString() + "\" on standard error");
    }

    zarvo::test::TempDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString captured;
    QByteArray oldTmp;
};

TEST_F(ProgramTest, HeadlessServerStartsAndStopsOnSigterm) {
    Install();
    QProcess p;
    Start(p, {});
    ASSERT_TRUE(WaitFor(p, "Terminalserver gestartet")) << captured.toStdString();
    // A second start for the same station hands over and ends at once.
    QProcess second;
    Start(second, {"S:1"});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(QString(second.readAllStandardError()).contains("gestartet"));

    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    captured += QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(captured.contains("Terminalserver beendet"));
}

TEST_F(ProgramTest, HeadlessServerTakesOverSettingsOnSighupAndLeavesATraceOnACrash) {
    Install();
    QProcess p;
    Start(p, {});
    ASSERT_TRUE(WaitFor(p, "Terminalserver gestartet")) << captured.toStdString();
    // The service's reload: the changed settings are taken over at once.
    Plant()
        .Station(1,
                 "Werk S\xFC"
                 "d")
        .Write();
    ::kill(static_cast<pid_t>(p.processId()), SIGHUP);
    ASSERT_TRUE(WaitFor(p, QString::fromUtf8("Übernehme neue Grundeinstellung")))
        << captured.toStdString();
    ASSERT_TRUE(WaitFor(p, QString::fromUtf8("Übernahme der Grundeinstellung beendet")))
        << captured.toStdString();

    // A crash: the signal and the stack reach the error log of the station
    // as the new settings name it, and standard error.
    ::kill(static_cast<pid_t>(p.processId()), SIGSEGV);
    ASSERT_TRUE(p.waitForFinished(20000));
    captured += QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(captured.contains("Programmabbruch durch Signal 11 (SIGSEGV)"))
        << captured.toStdString();
    const QByteArray log = dir.Read("root/DATA232/QERROR1.LOG");
    EXPECT_TRUE(
        log.contains(";Werk S\xFC"
                     "d;;Programmabbruch durch Signal 11 (SIGSEGV)\r\n"))
        << log.toStdString();
    EXPECT_TRUE(
        log.contains(";Werk S\xFC"
                     "d;;;Stack:\r\n"))
        << log.toStdString();
}

TEST_F(ProgramTest, StartUpErrorsEndWithTheirExitCodes) {
    QProcess p;
    Start(p, {});  // no installation at all
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError())
                    .contains(QString::fromUtf8("Ungültiger Datenpfad")));

    dir.Write("root/DATA232/KORVALIS.INI",
              "[Installation]\r\nAuswOffset=0\r\nVerwJahreMax=2030\r\n");
    QProcess q;
    Start(q, {});
    ASSERT_TRUE(q.waitForFinished(20000));
    EXPECT_EQ(q.exitCode(), 1);
    EXPECT_TRUE(
        QString::fromUtf8(q.readAllStandardError()).contains("Keine Station eingerichtet!"));
}

// What the server sends KVLBroker after a stored booking, as an installer
// watches it with zarvoctl in the broker's place.
TEST_F(ProgramTest, BrokerListenPrintsEveryNotification) {
    EXPECT_FALSE(zarvo::NotifyBrokerWindow(3, 1));  // nobody listens: nothing happens
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(ZARVOCTL_BIN, {"broker-listen", "--count", "2"});
    ASSERT_TRUE(p.waitForStarted());
    ASSERT_TRUE(p.waitForReadyRead(20000));  // listening
    EXPECT_TRUE(zarvo::NotifyBrokerWindow(3, 1));
    EXPECT_TRUE(zarvo::NotifyBrokerWindow(3, 5));
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(out.contains("Meldung 1026 Station 3 Buchungsart 1\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("Meldung 1026 Station 3 Buchungsart 5\n")) << out.toStdString();
}

}  // namespace

namespace {

TEST_F(ProgramTest, ConfigShowsTheCorrectedSettings) {
    dir.Write("root/DATA232/KORVALIS.INI",
              "[Installation]\r\nAuswOffset=0\r\nWatchdog=3\r\nVerwJahreMax=2030\r\n"
              "[Stations]\r\nStation_1=T,,00:01,Werk Nord,,0,T\r\n"
              "[Terminals_1]\r\nTerminal0=KT-420,COM9,A,Eingang mit langem Namen1,Tor,,6\r\n"
              "[Fremd]\r\nX=1\r\n");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(ZARVOCTL_BIN, {"--root", dir.File("root"), "config"});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(out.contains("[Installation]\nAuswOffset=0\nWatchdog=15\n")) << out.toStdString();
    EXPECT_TRUE(
        out.contains("[Terminals_1]\nTerminal0=KT-420,COM9,A,Eingang mit langem "
                     "N,Tor,,6,,,00:00,12:00,300,10\n"));
    EXPECT_TRUE(out.contains(QString::fromUtf8("Konto-10=Wochenübertrag;")));
    EXPECT_FALSE(out.contains("[Fremd]"));
    EXPECT_TRUE(out.contains("Installation\\WSPasswort=$argon2id$"));
    EXPECT_FALSE(out.contains("=TBW"));
    EXPECT_TRUE(out.contains("[Derived]\nInstallRoot=" + dir.File("root/") + "\n"));
    EXPECT_TRUE(out.contains("StationNumber=1\nStationName=Werk Nord\n"));

    QProcess bad;
    bad.setProcessEnvironment(env);
    bad.start(ZARVOCTL_BIN, {"--root", dir.File("none"), "config"});
    ASSERT_TRUE(bad.waitForFinished(20000));
    EXPECT_NE(bad.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(bad.readAllStandardError())
                    .contains(QString::fromUtf8("Ungültiger Datenpfad")));
}

}  // namespace

namespace {

// A headless server without automatic start: it says how capture is
// started, and zarvoctl starts, stops and asks it through its socket.
TEST_F(ProgramTest, HeadlessServerWaitsForTheStartCommandOfZarvoctl) {
    dir.Write("config/Korvalis/Korvalis.ini",
              "[Installation]\nServerAutostart=0\nWBPasswort=geheim\n");
    Plant().Terminal("KT-420,COM1,A,Tor,,,4").Write();
    zarvo::TMiniRec person;
    person.SetRecNr(1);
    person.SetAuswNr(4711);
    person.SetName("Berg");
    person.SetUsed(true);
    person.SetInfoDate(45000);
    dir.Write("root/DATA232/STAMM/MINI01.DAT",
              zarvo::MiniRecToText(zarvo::TMiniRec()) + zarvo::MiniRecToText(person));
    // The terminal's line: a pty that nobody answers on.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString slave = QString::fromLatin1(::ptsname(master));

    auto ctl = [&](const QString& verb, QString* out = nullptr, const QStringList& more = {}) {
        QProcess c;
        c.setProcessEnvironment(env);
        c.start(ZARVOCTL_BIN, QStringList{"--root", dir.File("root"), verb} + more);
        EXPECT_TRUE(c.waitForFinished(20000));
        if (out) *out = QString::fromUtf8(c.readAllStandardOutput() + c.readAllStandardError());
        return c.exitCode();
    };
    QString text;
    EXPECT_EQ(ctl("status", &text), 1);
    EXPECT_TRUE(text.contains("Kein laufender Terminalserver")) << text.toStdString();
    // The monitoring check in each state, one line each.
    EXPECT_EQ(ctl("check", &text), 2);
    EXPECT_EQ(text, QString::fromUtf8("ZARVO CRITICAL - Station 1: Terminalserver läuft nicht\n"));

    QProcess p;
    Start(p, {"--port", "COM1=" + slave});
    ASSERT_TRUE(WaitFor(p, "wartet auf den Startbefehl: zarvoctl S:1 start"))
        << captured.toStdString();
    EXPECT_EQ(ctl("status", &text), 0) << text.toStdString();
    EXPECT_TRUE(text.startsWith("InstallRoot=" + dir.File("root/") + "\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Erfassung=gestoppt\n"));
    EXPECT_TRUE(text.contains("T1|Tor|aktiv|")) << text.toStdString();
    // Waiting for the start command: nothing is captured.
    EXPECT_EQ(ctl("check", &text), 2);
    EXPECT_TRUE(text.startsWith("ZARVO CRITICAL - Station 1: Erfassung aus | terminals="))
        << text.toStdString();
    EXPECT_EQ(ctl("start", &text), 0) << text.toStdString();
    EXPECT_EQ(ctl("status", &text), 0);
    EXPECT_TRUE(text.contains(QString::fromUtf8("Erfassung=läuft\n"))) << text.toStdString();
    EXPECT_EQ(ctl("check", &text), 0);
    EXPECT_TRUE(
        text.startsWith(QString::fromUtf8("ZARVO OK - Station 1: Erfassung läuft | "
                                          "terminals=1;;;0;1 bookings_1h=0;;;0 "
                                          "last_booking_age=U;;;0 file_errors=0;;1;0\n")))
        << text.toStdString();
    // The terminal on the pty never answers: with no silence allowed it is
    // missed once a second has passed.
    QThread::msleep(1100);
    EXPECT_EQ(ctl("check", &text, {"--silent", "0"}), 1);
    EXPECT_TRUE(
        text.startsWith("ZARVO WARNING - Station 1: T1 seit 0 min still | terminals=0;;;0;1"))
        << text.toStdString();
    EXPECT_EQ(ctl("status", &text, {"--json"}), 0);
    const QJsonObject json = QJsonDocument::fromJson(text.toUtf8()).object();
    EXPECT_EQ(json.value("capture").toString(), "running");
    EXPECT_EQ(json.value("installRoot").toString(), dir.File("root/"));
    ASSERT_EQ(json.value("terminals").toArray().size(), 1);
    const QJsonObject t1 = json.value("terminals").toArray().at(0).toObject();
    EXPECT_EQ(t1.value("name").toString(), "Tor");
    EXPECT_TRUE(t1.value("active").toBool());
    EXPECT_TRUE(t1.value("lastHeard").isNull());
    EXPECT_GE(t1.value("silentSeconds").toInt(), 1);
    // The end password guards the window's stop; the user's own socket
    // stands for the login.
    EXPECT_EQ(ctl("stop", &text), 0) << text.toStdString();
    EXPECT_TRUE(text.contains("automatischer Start")) << text.toStdString();
    EXPECT_EQ(ctl("status", &text), 0);
    EXPECT_TRUE(text.contains("Erfassung=gestoppt\n"));
    // A stop with its automatic restart ahead is planned.
    EXPECT_EQ(ctl("check", &text), 0);
    EXPECT_TRUE(text.startsWith("ZARVO OK - Station 1: Erfassung pausiert ("))
        << text.toStdString();

    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    ::close(master);
}

TEST_F(ProgramTest, ZarvoctlTakesAnEarlierServersOkForTooOld) {
    Install();
    // An earlier build answers every line with "OK".
    QLocalServer old;
    ASSERT_TRUE(old.listen(dir.File("sockets/old.sock")));
    zarvo::TStationLock lock;
    ASSERT_EQ(lock.Acquire(zarvo::StationLockPath(dir.File("root/"), 1),
                           zarvo::OwnHolder(dir.File("root/"), 1, "zarvo", old.fullServerName())),
              zarvo::TStationLock::Result::Taken);
    QObject::connect(&old, &QLocalServer::newConnection, [&] {
        QLocalSocket* s = old.nextPendingConnection();
        QObject::connect(s, &QLocalSocket::readyRead, s, [s] {
            while (s->canReadLine()) {
                s->readLine();
                s->write("OK\n");
            }
        });
    });
    QProcess c;
    c.setProcessEnvironment(env);
    c.start(ZARVOCTL_BIN, {"--root", dir.File("root"), "status"});
    ASSERT_TRUE(c.waitForStarted());
    // The test's own listener answers while zarvoctl waits.
    ASSERT_TRUE(zarvo::test::WaitUntil(
        [&] {
            c.waitForFinished(50);
            return c.state() == QProcess::NotRunning;
        },
        "zarvoctl to end"));
    EXPECT_EQ(c.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(c.readAllStandardError()).contains("zu alt"));
}

TEST_F(ProgramTest, HeadlessStartWithoutPersonsEndsWithItsStatusEvenWithAnEndPassword) {
    dir.Write("config/Korvalis/Korvalis.ini",
              "[Installation]\nServerAutostart=0\nWBPasswort=geheim\n");
    Plant().Write();
    QProcess p;
    Start(p, {});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 4);
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains("Kein Ministamm gefunden!"));
}

}  // namespace

// One station, one server: the station's lock in the installation decides,
// whoever starts the server or the tools, and the control socket answers
// only those who may ask.
namespace {

constexpr uid_t kServerUid = 64001;    // runs the server
constexpr uid_t kStrangerUid = 64002;  // another local user
constexpr uid_t kMemberUid = 64003;    // in the server's group

class StationTest : public ProgramTest {
  protected:
    // Other users need root and setpriv; without them those tests say so.
    static bool CanSwitchUsers() {
        return ::geteuid() == 0 && QFileInfo::exists(QStringLiteral("/usr/bin/setpriv"));
    }
    // The test's folder open to the other users, as an installation is.
    void OpenFolders() {
        ::chmod(QFile::encodeName(dir.Path()).constData(), 0755);
        ::chmod(QFile::encodeName(dir.File("sockets")).constData(), 01777);
    }
    void GiveTo(uid_t uid, const QStringList& names) {
        for (const QString& n : names)
            ASSERT_EQ(
                QProcess::execute("chown", {"-R", QStringLiteral("%1:%1").arg(uid), dir.File(n)}),
                0);
    }
    // Runs `program` as `uid` (with `groups`), or as this user for uid 0.
    void StartAs(QProcess& p, uid_t uid, const QString& program, const QStringList& args,
                 const QProcessEnvironment& e, const QString& groups = {}) {
        p.setProcessEnvironment(e);
        if (uid == 0) {
            p.start(program, args);
        } else {
            p.start("setpriv", QStringList{QStringLiteral("--reuid=%1").arg(uid),
                                           QStringLiteral("--regid=%1").arg(uid),
                                           groups.isEmpty() ? QStringLiteral("--clear-groups")
                                                            : QStringLiteral("--groups=") + groups,
                                           program} +
                                   args);
        }
        ASSERT_TRUE(p.waitForStarted());
    }
    void StartServer(QProcess& p, uid_t uid, const QString& root, const QProcessEnvironment& e,
                     const QStringList& extra = {}) {
        StartAs(p, uid, ZARVO_BIN, QStringList{"--root", dir.File(root), "--headless"} + extra, e);
    }
    struct Ctl {
        int status = -1;
        QString out, err;
    };
    Ctl RunCtl(uid_t uid, const QStringList& args, const QString& root = "root",
               const QString& groups = {}, QProcessEnvironment e = {}) {
        if (e.isEmpty()) e = env;
        QProcess c;
        StartAs(c, uid, ZARVOCTL_BIN, QStringList{"--root", dir.File(root)} + args, e, groups);
        EXPECT_TRUE(c.waitForFinished(30000));
        return {c.exitCode(), QString::fromUtf8(c.readAllStandardOutput()),
                QString::fromUtf8(c.readAllStandardError())};
    }
    int RunToEnd(QProcess& p, QString* err = nullptr) {
        EXPECT_TRUE(p.waitForFinished(30000));
        if (err) *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitCode();
    }
    void Stop(QProcess& p) {
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(20000));
    }
    static qint64 RssKb(qint64 pid) {
        QFile f(QStringLiteral("/proc/%1/status").arg(pid));
        if (!f.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').at(0).toLongLong();
        return -1;
    }
};

TEST_F(StationTest, TwoInstallationsOfOneStationRunSideBySideAndADeadServersLockIsTaken) {
    Install();
    dir.Write("other/DATA232/KORVALIS.INI", dir.Read("root/DATA232/KORVALIS.INI"));
    QProcess a, b;
    StartServer(a, 0, "root", env, {"S:1"});
    ASSERT_TRUE(WaitFor(a, "Terminalserver gestartet")) << captured.toStdString();
    captured.clear();
    StartServer(b, 0, "other", env, {"S:1"});
    ASSERT_TRUE(WaitFor(b, "Terminalserver gestartet")) << captured.toStdString();
    const Ctl sa = RunCtl(0, {"status"}, "root");
    EXPECT_TRUE(sa.out.startsWith("InstallRoot=" + dir.File("root/") + "\n"))
        << sa.err.toStdString();
    const Ctl sb = RunCtl(0, {"status"}, "other");
    EXPECT_TRUE(sb.out.startsWith("InstallRoot=" + dir.File("other/") + "\n"))
        << sb.err.toStdString();

    // A server killed without its end leaves its lock file and socket:
    // the next start takes both over.
    ::kill(static_cast<pid_t>(a.processId()), SIGKILL);
    ASSERT_TRUE(a.waitForFinished(20000));
    EXPECT_TRUE(dir.Exists("root/log/zarvo-S1.lock"));
    QProcess again;
    captured.clear();
    StartServer(again, 0, "root", env, {"S:1"});
    ASSERT_TRUE(WaitFor(again, "Terminalserver gestartet")) << captured.toStdString();
    EXPECT_EQ(RunCtl(0, {"status"}, "root").status, 0);
    Stop(again);
    Stop(b);
}

TEST_F(StationTest, RootReachesAServerOfAnotherUserWhomOthersCannotAsk) {
    if (!CanSwitchUsers()) GTEST_SKIP() << "needs root and setpriv to run as other users";
    Install();
    OpenFolders();
    // The service's own folder, as the service manager makes it.
    dir.MakeDir("run");
    ::chmod(QFile::encodeName(dir.File("run")).constData(), 0750);
    GiveTo(kServerUid, {"root", "config", "run"});
    QProcessEnvironment service = env;
    service.insert("RUNTIME_DIRECTORY", dir.File("run"));
    QProcess p;
    StartServer(p, kServerUid, "root", service, {"S:1"});
    ASSERT_TRUE(WaitFor(p, "Terminalserver gestartet")) << captured.toStdString();
    const auto holder = zarvo::ReadLockHolder(zarvo::StationLockPath(dir.File("root/"), 1));
    ASSERT_TRUE(holder);
    EXPECT_TRUE(holder->socket.startsWith(dir.File("run/"))) << holder->socket.toStdString();
    const QString who = QStringLiteral("(Prozess %1, Benutzer %2)")
                            .arg(holder->pid)
                            .arg(zarvo::UserName(kServerUid));

    // Root, with a temporary folder of its own, finds it through the lock.
    QProcessEnvironment rootEnv = env;
    dir.MakeDir("roottmp");
    rootEnv.insert("TMPDIR", dir.File("roottmp"));
    Ctl r = RunCtl(0, {"status"}, "root", {}, rootEnv);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Erfassung=")) << r.out.toStdString();
    r = RunCtl(0, {"stop"}, "root", {}, rootEnv);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // A member of the server's group may see, not command.
    r = RunCtl(kMemberUid, {"status"}, "root", QString::number(kServerUid));
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    r = RunCtl(kMemberUid, {"start"}, "root", QString::number(kServerUid));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("Keine Berechtigung: Benutzer %1 darf \"start\" nicht")
                           .arg(zarvo::UserName(kMemberUid))))
        << r.err.toStdString();
    // Anybody else learns who runs it, and nothing more.
    r = RunCtl(kStrangerUid, {"status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("Keine Berechtigung für den Terminalserver der Station 1 " + who))
        << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());

    // The tools that drive the ports refuse, whoever runs them and with
    // whatever temporary folder; nothing is written.
    const QByteArray lock = dir.Read("root/log/zarvo-S1.lock");
    const QString running = QString::fromUtf8("Der Terminalserver für Station 1 läuft ") + who;
    r = RunCtl(0, {"terminit"}, "root", {}, rootEnv);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(running)) << r.err.toStdString();
    EXPECT_FALSE(dir.Exists("root/DATA232/TERMINIT.LOG"));
    r = RunCtl(0, {"dcf77"}, "root", {}, rootEnv);
    EXPECT_EQ(r.status, 69);
    EXPECT_TRUE(r.err.contains(running)) << r.err.toStdString();
    r = RunCtl(0, {"probe"}, "root", {}, rootEnv);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(running)) << r.err.toStdString();
    EXPECT_EQ(dir.Read("root/log/zarvo-S1.lock"), lock);

    // A second start by root does not run beside it, and says why.
    QProcess second;
    StartServer(second, 0, "root", rootEnv, {"S:1"});
    QString err;
    EXPECT_EQ(RunToEnd(second, &err), 5);
    EXPECT_TRUE(err.contains(who)) << err.toStdString();
    EXPECT_EQ(p.state(), QProcess::Running);
    Stop(p);
    EXPECT_EQ(p.exitCode(), 0);
}

// A squatter: another user that holds the station's lock and answers on a
// socket of its own whatever it is asked.
pid_t StartSquatter(const QString& lockPath, const QString& socketPath) {
    const QByteArray lockFile = QFile::encodeName(lockPath);
    const QByteArray sock = QFile::encodeName(socketPath);
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(ready[1]);
        char c = 0;
        const bool ok = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        return ok ? pid : -1;
    }
    if (::setgid(kStrangerUid) != 0 || ::setuid(kStrangerUid) != 0) ::_exit(1);
    const int fd = ::open(lockFile.constData(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    const QByteArray text = "pid=" + QByteArray::number(::getpid()) +
                            "\nstation=1\nprogram=zarvo\nsocket=" + sock + "\n";
    if (::ftruncate(fd, 0) != 0 || ::write(fd, text.constData(), text.size()) != text.size())
        ::_exit(1);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sock.constData(), static_cast<size_t>(sock.size()));
    if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(sock.constData(), 0777) != 0 || ::listen(s, 8) != 0)
        ::_exit(1);
    [[maybe_unused]] const auto n = ::write(ready[1], "r", 1);
    for (;;) {
        const int c = ::accept(s, nullptr, nullptr);
        if (c < 0) continue;
        const char reply[] = "OK\nZARVO/1 OK\nInstallRoot=/gefaelscht\n.\n";
        [[maybe_unused]] const auto w = ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
        ::close(c);
    }
}

TEST_F(StationTest, SquattersFoldersSocketsAndLocksAreNeverTrusted) {
    if (!CanSwitchUsers()) GTEST_SKIP() << "needs root and setpriv to run as other users";
    Install();
    OpenFolders();
    GiveTo(kServerUid, {"root", "config"});

    // The server's folder in the temporary directory made by another user,
    // and a session folder that is not the server's: neither is used.
    const QString squatted = dir.File("sockets/zarvo-%1").arg(kServerUid);
    dir.MakeDir("sockets/zarvo-64001");
    ::chmod(QFile::encodeName(squatted).constData(), 0777);
    dir.MakeDir("strangers");
    GiveTo(kStrangerUid, {"sockets/zarvo-64001", "strangers"});
    QProcessEnvironment e = env;
    e.insert("XDG_RUNTIME_DIR", dir.File("strangers"));
    QProcess p;
    StartServer(p, kServerUid, "root", e, {"S:1"});
    QString err;
    EXPECT_EQ(RunToEnd(p, &err), 6);
    EXPECT_TRUE(err.contains(squatted)) << err.toStdString();
    EXPECT_TRUE(
        err.contains(QStringLiteral("gehört Benutzer %1").arg(zarvo::UserName(kStrangerUid))))
        << err.toStdString();
    EXPECT_TRUE(QDir(dir.File("strangers")).isEmpty());
    EXPECT_TRUE(QDir(squatted).isEmpty());
    ASSERT_TRUE(QDir(squatted).removeRecursively());

    // The installation's log folder open to everybody, and a stranger holds
    // the station's lock with a socket that says yes to everything.
    dir.MakeDir("root/log");
    ::chmod(QFile::encodeName(dir.File("root/log")).constData(), 01777);
    QFile::remove(dir.File("root/log/zarvo-S1.lock"));  // the stranger came first
    const pid_t squatter =
        StartSquatter(dir.File("root/log/zarvo-S1.lock"), dir.File("strangers/s.sock"));
    ASSERT_GT(squatter, 0);
    QProcess q;
    StartServer(q, kServerUid, "root", env, {"S:1"});
    EXPECT_EQ(RunToEnd(q, &err), 5);
    EXPECT_TRUE(err.contains(
        QStringLiteral("Prozess %1, Benutzer %2").arg(squatter).arg(zarvo::UserName(kStrangerUid))))
        << err.toStdString();
    EXPECT_FALSE(err.contains("gestartet"));
    const Ctl r = RunCtl(kServerUid, {"status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.out.contains("gefaelscht"));
    EXPECT_TRUE(r.err.contains("keine Antwort übernommen")) << r.err.toStdString();
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);

    // The stranger's file is replaced by one of the server's own (the
    // folder is the server's), so that the stranger cannot rewrite it.
    QProcess s;
    captured.clear();
    StartServer(s, kServerUid, "root", env, {"S:1"});
    ASSERT_TRUE(WaitFor(s, "Terminalserver gestartet")) << captured.toStdString();
    EXPECT_EQ(QFileInfo(dir.File("root/log/zarvo-S1.lock")).ownerId(), kServerUid);
    Stop(s);
}

TEST_F(StationTest, IdleCallersAndEndlessLinesCannotStarveTheServer) {
    Install();
    QProcess p;
    Start(p, {"S:1"});
    ASSERT_TRUE(WaitFor(p, "Terminalserver gestartet")) << captured.toStdString();
    ASSERT_EQ(RunCtl(0, {"status"}).status, 0);
    const auto holder = zarvo::ReadLockHolder(zarvo::StationLockPath(dir.File("root/"), 1));
    ASSERT_TRUE(holder);
    const QByteArray path = QFile::encodeName(holder->socket);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    auto connectOne = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < 2100 && lim.rlim_max >= 2100) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }

    // 2000 callers that never send: the server keeps answering.
    std::vector<int> idle;
    for (int i = 0; i < 2000; ++i) {
        const int fd = connectOne();
        ASSERT_GE(fd, 0) << i << ": " << std::strerror(errno);
        idle.push_back(fd);
    }
    Ctl r = RunCtl(0, {"status"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    QProcess second;
    Start(second, {"S:1"});
    QString err;
    EXPECT_EQ(RunToEnd(second, &err), 0) << err.toStdString();
    EXPECT_EQ(zarvo::ReadLockHolder(zarvo::StationLockPath(dir.File("root/"), 1))->pid,
              holder->pid);
    for (int fd : idle) ::close(fd);

    // A request line of 100 MB: refused after its first 4 KB.
    const qint64 rssBefore = RssKb(p.processId());
    const int endless = connectOne();
    ASSERT_GE(endless, 0);
    const QByteArray chunk(1 << 20, 'x');
    qint64 sent = 0;
    while (sent < 100LL << 20) {
        const ssize_t n = ::send(endless, chunk.constData(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += n;
    }
    ::close(endless);
    r = RunCtl(0, {"status"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const qint64 rssAfter = RssKb(p.processId());
    EXPECT_LT(rssAfter - rssBefore, 16 * 1024) << rssBefore << " kB before, " << rssAfter;
    EXPECT_EQ(p.state(), QProcess::Running);
    Stop(p);
}

}  // namespace
