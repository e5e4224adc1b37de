// Capture end to end: the engine polls simulated terminals on ptys, stores
// their bookings and answers them.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include "platform/clock.h"
#include "shell/server.h"
#include "support/fakes.h"
#include "support/tempdir.h"

using namespace zarvo;

namespace {

int argc = 1;
char arg0[] = "capture_e2e_tests";
char* argv[] = {arg0, nullptr};

class SimTerminal {
  public:
    SimTerminal(const QString& link, const QStringList& extra) {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(TERMSIM_BIN, QStringList{"--link", link} + extra);
        // The simulator prints "PTY <path>" once the link exists.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000 && !out_.contains("PTY ")) {
            process_.waitForReadyRead(100);
            out_ += QString::fromLatin1(process_.readAllStandardOutput());
        }
    }
    ~SimTerminal() { Stop(); }
    void Offer(const QString& booking) {
        process_.write(booking.toLatin1() + "\n");
        process_.waitForBytesWritten(1000);
    }
    // Everything the simulator received, in printable form.
    QString Transcript() {
        out_ += QString::fromLatin1(process_.readAllStandardOutput());
        return out_;
    }
    void Stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        process_.waitForFinished(5000);
        out_ += QString::fromLatin1(process_.readAllStandardOutput());
    }

  private:
    QProcess process_;
    QString out_;
};

class CaptureTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    void SetUp() override { TKonfig::ResetPathWarning(); }

    void Install(const QByteArray& terminals, bool ascii = true) {
        dir.Write("DATA232/KORVALIS.INI",
                  "[Installation]\r\nAuswOffset=0\r\nVerwJahreMax=2099\r\nASCIIFormat=" +
                      QByteArray(ascii ? "1" : "0") +
                      "\r\n[Stations]\r\nStation_1=T,,00:01,Werk Nord,,0,T\r\n"
                      "[Terminals_1]\r\n" +
                      terminals);
        user->WriteString("Installation", "ServerAutostart", "1");
        user->WriteString("Installation", "ServerAutostartTime", "0");
        user->WriteString("Installation", "SyncAtStart", "0");
    }
    std::unique_ptr<TServer> Start(const QStringList& ports) {
        ServerOptions o;
        o.installRoot = dir.Path();
        o.programPath = dir.File("bin/zarvo");
        o.windowLogDir = dir.Path();
        o.headless = true;
        o.portMappings = ports;
        o.userHive = user;
        o.machineHive = std::make_shared<MemoryRegistryKey>();
        auto server = std::make_unique<TServer>(o);
        EXPECT_TRUE(server->CreateGlobals());
        server->InitMainWindow();
        return server;
    }
    // Runs the event loop until the condition holds or the time is up.
    template <typename F>
    bool RunUntil(F cond, int ms = 15000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (cond()) return true;
        }
        return false;
    }
    QByteArray Bookings() { return dir.Read("DATA232/BUCHUNG1.DAT"); }
    QString Log(TServer& s) { return s.EventLog().Lines().join('\n'); }
    static QString Today(const char* hhmm) {
        return QString::asprintf("%02d", DecodeDate(Clock().Now()).day) + hhmm;
    }

    test::TempDir dir;
    test::ScriptedOperator op;
    std::shared_ptr<MemoryRegistryKey> user = std::make_shared<MemoryRegistryKey>();
};

TEST_F(CaptureTest, TimeBookingIsStoredThenAcknowledged) {
    Install("Terminal0=KT-420,COM1,A,Eingang,Tor,,6\r\n");
    SimTerminal sim(dir.File("ttyT1"), {"--booking",
                                        "F2 000000042"
                                        "1" +
                                            Today("0930")});
    auto server = Start({"COM1=" + dir.File("ttyT1")});
    ASSERT_TRUE(RunUntil([&] { return Bookings().size() >= 128; })) << Log(*server).toStdString();
    ASSERT_TRUE(RunUntil([&] { return sim.Transcript().contains("OK"); }));
    // The pass reports its events when it has finished; wait for them.
    ASSERT_TRUE(RunUntil([&] { return Log(*server).contains("Buchung Ausweis 42"); }));
    server->Shutdown();
    const QByteArray file = Bookings();
    ASSERT_EQ(file.size(), 128);  // stored once
    EXPECT_EQ(file.left(11), "1        42");
    EXPECT_TRUE(file.endsWith("\r\n"));
    EXPECT_TRUE(
        Log(*server).contains(QString::fromUtf8("Buchung Ausweis 42 (Ungültiger Ausweis!) 09:30")))
        << Log(*server).toStdString();
}

}  // namespace
