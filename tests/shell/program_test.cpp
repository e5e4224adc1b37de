// The zarvo and zarvoctl programs as an installer or a service manager
// runs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <cstdlib>

#include "records/minirec.h"
#include "shell/broker.h"
#include "shell/singleinstance.h"
#include "support/tempdir.h"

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
        oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(dir.File("sockets")));
    }
    void TearDown() override {
        if (oldTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp);
    }
    void Install(const QByteArray& extra = {}) {
        // Without a mini master only an automatic start keeps the server up.
        dir.Write("config/Korvalis/Korvalis.ini", "[Installation]\nServerAutostart=1\n");
        dir.Write("root/DATA232/KORVALIS.INI",
                  "[Installation]\r\nAuswOffset=0\r\nVerwJahreMax=2030\r\n" + extra +
                      "[Stations]\r\nStation_1=T,,00:01,Werk Nord,,0,T\r\n");
    }
    void Start(QProcess& p, const QStringList& args) {
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(ZARVO_BIN, QStringList{"--root", dir.File("root"), "--headless"} + args);
        ASSERT_TRUE(p.waitForStarted());
    }
    // Reads standard error until the text shows up (or 20 s pass).
    bool WaitFor(QProcess& p, const QString& text) {
        for (int i = 0; i < 200; ++i) {
            captured += QString::fromLocal8Bit(p.readAllStandardError());
            if (captured.contains(text)) return true;
            p.waitForReadyRead(100);
        }
        return false;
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
    dir.Write("root/DATA232/KORVALIS.INI",
              "[Installation]\r\nAuswOffset=0\r\nVerwJahreMax=2030\r\n"
              "[Stations]\r\nStation_1=T,,00:01,Werk S\xFC"
              "d,,0,T\r\n");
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
    dir.Write("root/DATA232/KORVALIS.INI",
              "[Installation]\r\nAuswOffset=0\r\nVerwJahreMax=2030\r\n"
              "[Stations]\r\nStation_1=T,,00:01,Werk Nord,,0,T\r\n"
              "[Terminals_1]\r\nTerminal0=KT-420,COM1,A,Tor,,,4\r\n");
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

    auto ctl = [&](const QString& verb, QString* out = nullptr) {
        QProcess c;
        c.setProcessEnvironment(env);
        c.start(ZARVOCTL_BIN, {"--root", dir.File("root"), verb});
        EXPECT_TRUE(c.waitForFinished(20000));
        if (out) *out = QString::fromUtf8(c.readAllStandardOutput() + c.readAllStandardError());
        return c.exitCode();
    };
    QString text;
    EXPECT_EQ(ctl("status", &text), 1);
    EXPECT_TRUE(text.contains("Kein laufender Terminalserver")) << text.toStdString();

    QProcess p;
    Start(p, {"--port", "COM1=" + slave});
    ASSERT_TRUE(WaitFor(p, "wartet auf den Startbefehl: zarvoctl S:1 start"))
        << captured.toStdString();
    EXPECT_EQ(ctl("status", &text), 0) << text.toStdString();
    EXPECT_TRUE(text.startsWith("InstallRoot=" + dir.File("root/") + "\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Erfassung=gestoppt\n"));
    EXPECT_TRUE(text.contains("T1|Tor|aktiv|")) << text.toStdString();
    EXPECT_EQ(ctl("start", &text), 0) << text.toStdString();
    EXPECT_EQ(ctl("status", &text), 0);
    EXPECT_TRUE(text.contains(QString::fromUtf8("Erfassung=läuft\n"))) << text.toStdString();
    // The end password guards the window's stop; the user's own socket
    // stands for the login.
    EXPECT_EQ(ctl("stop", &text), 0) << text.toStdString();
    EXPECT_TRUE(text.contains("automatischer Start")) << text.toStdString();
    EXPECT_EQ(ctl("status", &text), 0);
    EXPECT_TRUE(text.contains("Erfassung=gestoppt\n"));

    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    ::close(master);
}

TEST_F(ProgramTest, ZarvoctlTakesAnEarlierServersOkForTooOld) {
    Install();
    // An earlier build answers every line with "OK".
    QLocalServer old;
    ASSERT_TRUE(
        old.listen(zarvo::InstanceSocketName("TFormZarvo232Main", "RS232-Terminalserver S1")));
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
    while (c.state() != QProcess::NotRunning) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        c.waitForFinished(50);
    }
    EXPECT_EQ(c.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(c.readAllStandardError()).contains("zu alt"));
}

TEST_F(ProgramTest, HeadlessStartWithoutPersonsEndsWithItsStatusEvenWithAnEndPassword) {
    dir.Write("config/Korvalis/Korvalis.ini",
              "[Installation]\nServerAutostart=0\nWBPasswort=geheim\n");
    dir.Write("root/DATA232/KORVALIS.INI",
              "[Installation]\r\nAuswOffset=0\r\nVerwJahreMax=2030\r\n"
              "[Stations]\r\nStation_1=T,,00:01,Werk Nord,,0,T\r\n");
    QProcess p;
    Start(p, {});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 4);
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains("Kein Ministamm gefunden!"));
}

}  // namespace
