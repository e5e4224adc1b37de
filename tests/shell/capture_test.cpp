// The capture tick against a terminal on a fake port: what is stored, what
// the terminal gets back, and what happens when the booking file fails.
#include <map>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include "platform/serial_fake.h"
#include "records/ministamm.h"
#include "shell/broker.h"
#include "shell/server.h"
#include "support/fakes.h"
#include "support/serveroptions.h"
#include "support/tempdir.h"
#include "terminal/protocol.h"

using namespace zarvo;

namespace {

int argc = 1;
char arg0[] = "shell_tests";
char* argv[] = {arg0, nullptr};

class CaptureTickTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    void Start(bool ascii = true, const QByteArray& extra = {}) {
        TKonfig::ResetPathWarning();
        dir.Write("DATA232/KORVALIS.INI",
                  "[Installation]\r\nAuswOffset=0\r\nVerwJahreMax=2099\r\nASCIIFormat=" +
                      QByteArray(ascii ? "1" : "0") + "\r\n" + extra +
                      "[Stations]\r\nStation_1=T,,00:01,Werk Nord,,0,T\r\n"
                      "[Terminals_1]\r\nTerminal0=KT-420,COM1,A,Eingang,Tor,Hof,7\r\n");
        // One person in the mini master: badge 42, M. Muster.
        {
            TMiniRec rec;
            rec.SetRecNr(1);
            rec.SetAuswNr(42);
            rec.SetInitial('M');
            rec.SetName("Muster");
            rec.SetUsed(true);
            // Slot 0 is unused; the person is in slot 1.
            dir.Write("DATA232/STAMM/MINI01.DAT",
                      QByteArray(TMiniRec::kSize, '\0') +
                          QByteArray(reinterpret_cast<const char*>(rec.Data()), TMiniRec::kSize));
        }
        user->WriteString("Installation", "SyncAtStart", "0");
        ServerOptions o = test::InstallationOptions(dir, user);
        o.headless = true;
        o.portOpener = [this](int, QString*) -> std::unique_ptr<ISerialPort> {
            auto p = std::make_unique<FakeSerialPort>(clock.clock);
            port = p.get();
            // The terminal answers every command with "OK".
            p->onWrite = [this](const QByteArray& bytes) {
                if (!bytes.isEmpty() && static_cast<unsigned char>(bytes[0]) == 0xE1)
                    port->Arrive("OK\r", 5);
            };
            return p;
        };
        server = std::make_unique<TServer>(o);
        server->ParallelPolling = false;  // the fake clock is not shared between threads
        ASSERT_TRUE(server->CreateGlobals());
        server->InitMainWindow();
        server->Settle();
        server->TimerTakt().stop();  // ticks are driven by the test
        server->StartStopCommand(TSender::None);
        ASSERT_TRUE(server->Running);
        server->TimerTakt().stop();
        server->Settle();  // the start's purge, before the test's bytes arrive
    }

    // One tick with the message waiting at the terminal; returns what the
    // terminal received.
    QList<QByteArray> Tick(const QByteArray& payload) {
        port->ClearWritten();
        port->Arrive(BuildFrame(payload));
        server->OnTimer();
        while (server->Busy) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return port->Written();
    }
    static QByteArray Day() { return QByteArray::number(8); }  // today is the 8th
    QByteArray File() { return dir.Read("DATA232/BUCHUNG1.DAT"); }
    QString LastLog() { return server->EventLog().Lines().last(); }

    test::TempDir dir;
    test::ScriptedOperator op;
    test::ClockScope clock{EncodeDate(2026, 12, 8) + EncodeTime(14, 5)};
    std::shared_ptr<MemoryRegistryKey> user = std::make_shared<MemoryRegistryKey>();
    std::unique_ptr<TServer> server;
    FakeSerialPort* port = nullptr;
};

bool Has(const QList<QByteArray>& frames, const QByteArray& start) {
    for (const QByteArray& f : frames)
        if (f.startsWith(start)) return true;
    return false;
}

TEST_F(CaptureTickTest, EachKindIsStoredAndAnswered) {
    for (bool ascii : {true, false}) {
        SCOPED_TRACE(ascii ? "text lines" : "binary records");
        Start(ascii);
        struct Case {
            QByteArray payload;
            const char* answer;  // start of the frame the terminal gets, or nullptr
            bool stored;
            QString log;
        };
        const Case cases[] = {
            {"\xF2"
             "000000042"
             "1"
             "08"
             "0930",
             "\xE1OK", true,
             QString::fromUtf8(
                 "Buchung Ausweis 42 (M.Muster) 09:30 08.12.2026 am Terminal \"S1T1 Eingang\"")},
            {"\xD2"
             "000000042"
             "1",
             "\xC1Guten Tag M.Muster", true,
             QString::fromUtf8(
                 "Buchung Ausweis 42 (M.Muster) 14:05 08.12.2026 am Terminal \"S1T1 Eingang\"")},
            {"\xD2"
             "000000077"
             "1",
             "\xC1Ungueltiger Ausweis!", true,
             QString::fromUtf8("Buchung Ausweis 77 (Ungültiger Ausweis!) 14:05 08.12.2026 am "
                               "Terminal \"S1T1 Eingang\"")},
            {"\xD2"
             "000000042"
             "2",
             "\xC9"
             "004200000",
             false,
             QString::fromUtf8("Infobuchung Ausweis 42 (M.Muster) am Terminal \"S1T1 Eingang\"")},
            {"\xE4"
             "1005 0007 000000042"
             " 0003 "
             "08"
             "1200"
             "X",
             "\xE1OK", true,
             QString::fromUtf8("Auftrag Ausweis 42 (M.Muster) Lohn: 1005 HAuf: 7 Stz: 3) 12:00 "
                               "08.12.2026 am Terminal \"S1T1 Eingang\"")},
            {"\xDA"
             "000000042"
             "J"
             "08"
             "0700"
             "B",
             "\xE1OK", true,
             QString::fromUtf8("Erlaubter Zutritt Ausweis 42 (M.Muster) Leser \"Z2 Hof\" 07:00 "
                               "08.12.2026 am Terminal \"S1T1 Eingang\"")},
            {"\xE3OK", nullptr, false,
             QStringLiteral("Terminal-Quittung (OK) ignoriert am Terminal \"S1T1 Eingang\"")},
            {"\xB0"
             "xyz",
             "\xE1OK", false,
             QStringLiteral("Unbekannte Buchung ignoriert am Terminal \"S1T1 Eingang\"")},
        };
        int stored = 0;
        for (const Case& c : cases) {
            const QList<QByteArray> written = Tick(c.payload);
            SCOPED_TRACE(ToPrintable(c.payload).toStdString());
            EXPECT_EQ(LastLog().mid(19), c.log);
            if (c.answer) {
                EXPECT_TRUE(Has(written, c.answer)) << ToPrintable(written.value(0)).toStdString();
            } else {
                EXPECT_TRUE(written.isEmpty());
            }
            // The info request is answered by both messages of the person's
            // values, nothing else.
            if (c.payload.startsWith("\xD2") && c.payload.endsWith("2")) {
                EXPECT_TRUE(Has(written,
                                "\xCA"
                                "004200000"));
                EXPECT_FALSE(Has(written, "\xE1"));
            }
            if (c.stored) ++stored;
            EXPECT_EQ(File().size(), 128 * stored);
        }
        server->Shutdown();
        QFile::remove(dir.File("DATA232/BUCHUNG1.DAT"));
    }
}

TEST_F(CaptureTickTest, UnwritableBookingFileIsNeverAcknowledgedAndStops) {
    Start();
    dir.MakeDir("DATA232/BUCHUNG1.DAT");  // opening it fails, as a vanished share does
    const QByteArray booking =
        "\xF2"
        "000000042"
        "1"
        "08"
        "0930";
    for (int i = 1; i <= 19; ++i) {
        EXPECT_FALSE(Has(Tick(booking), "\xE1OK")) << i;
        EXPECT_EQ(server->FileErrors, i);
    }
    EXPECT_TRUE(server->EventLog().Lines().last().endsWith("Fehler beim Speichern der Buchung!!!"));
    EXPECT_TRUE(server->Running);
    EXPECT_FALSE(Has(Tick(booking), "\xE1OK"));
    EXPECT_FALSE(server->Running);  // the 20th stops capture and schedules the restart
    EXPECT_NEAR(server->AutostartAt, clock.clock.Now() + 600 * kSecond, kSecond);
    EXPECT_TRUE(server->EventLog().Lines().join('\n').contains(
        "Zu viele Dateifehler - Terminalserver angehalten"));
    server->Settle();  // the box is shown from the main loop once the tick is over
    ASSERT_FALSE(op.shown.isEmpty());
    EXPECT_TRUE(op.shown.last().endsWith(dir.File("DATA232/BUCHUNG1.DAT")));
    EXPECT_TRUE(dir.Read("DATA232/QERROR1.LOG").contains("Zu viele Dateifehler"));

    // The file is back: the booking offered again is stored once and answered.
    QDir(dir.File("DATA232/BUCHUNG1.DAT")).removeRecursively();
    server->StartStopCommand(TSender::None);
    server->Settle();
    EXPECT_TRUE(Has(Tick(booking), "\xE1OK"));
    EXPECT_EQ(File().size(), 128);
    EXPECT_EQ(server->FileErrors, 0);
}

TEST_F(CaptureTickTest, NineteenFailuresThenSuccessResetTheCount) {
    Start();
    dir.MakeDir("DATA232/BUCHUNG1.DAT");
    const QByteArray booking =
        "\xF2"
        "000000042"
        "1"
        "08"
        "0930";
    for (int i = 0; i < 19; ++i) Tick(booking);
    QDir(dir.File("DATA232/BUCHUNG1.DAT")).removeRecursively();
    EXPECT_TRUE(Has(Tick(booking), "\xE1OK"));
    EXPECT_EQ(server->FileErrors, 0);
    EXPECT_TRUE(server->Running);
}

TEST_F(CaptureTickTest, InactiveTerminalIsNeverPolled) {
    // Flags 3 lack the active bit.
    dir.Write("DATA232/KORVALIS.INI",
              "[Installation]\r\nAuswOffset=0\r\nVerwJahreMax=2099\r\n"
              "[Stations]\r\nStation_1=T,,00:01,Werk Nord,,0,T\r\n"
              "[Terminals_1]\r\nTerminal0=KT-420,COM1,A,Eingang,,,3\r\n"
              "Terminal1=KT-420,COM2,A,Halle,,,7\r\n");
    ServerOptions o = test::InstallationOptions(dir, user);
    o.headless = true;
    std::map<int, FakeSerialPort*> ports;
    o.portOpener = [&](int number, QString*) -> std::unique_ptr<ISerialPort> {
        auto p = std::make_unique<FakeSerialPort>(clock.clock);
        ports[number] = p.get();
        return p;
    };
    user->WriteString("Installation", "SyncAtStart", "0");
    server = std::make_unique<TServer>(o);
    server->ParallelPolling = false;
    ASSERT_TRUE(server->CreateGlobals());
    server->InitMainWindow();
    server->Settle();
    server->TimerTakt().stop();
    server->StartStopCommand(TSender::None);
    server->TimerTakt().stop();
    ASSERT_TRUE(server->Running);
    server->Settle();
    ASSERT_TRUE(ports.count(2));
    EXPECT_EQ(ports.count(1), 0u);  // its port is not even opened
    // Were it given one, with a booking waiting, it would still not be polled.
    FakeSerialPort idle(clock.clock);
    // The terminals belong to the engine thread: the port is handed over there.
    TTerminal* inactive = nullptr;
    server->Engine([&](TJobContext& c) {
        inactive = c.Terminals.TerminalAt(0);
        if (inactive) inactive->Handle = &idle;
    });
    server->Settle();
    ASSERT_NE(inactive, nullptr);
    ASSERT_FALSE(inactive->Active());
    idle.Arrive(
        BuildFrame("\xF2"
                   "000000042"
                   "1"
                   "08"
                   "0930"));
    server->OnTimer();
    while (server->Busy) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(idle.ReadTicks().isEmpty());
    EXPECT_TRUE(idle.Written().isEmpty());
    EXPECT_FALSE(ports[2]->ReadTicks().isEmpty());  // the active one is polled
    EXPECT_TRUE(dir.Read("DATA232/BUCHUNG1.DAT").isEmpty());
    server->Engine([&](TJobContext&) { inactive->Handle = nullptr; });
    server->Settle();
    server->Shutdown();
}

// KVLBroker learns of each booking of kinds 1 to 5 with the station and the
// kind, info requests included, and of none that could not be stored.
TEST_F(CaptureTickTest, BookingsAreToldToTheBroker) {
    // A socket folder of its own, so that servers of other tests that run
    // side by side do not reach this listener.
    dir.MakeDir("sockets");
    struct TmpDirScope {
        explicit TmpDirScope(const QString& path) : old(qgetenv("TMPDIR")) {
            qputenv("TMPDIR", QFile::encodeName(path));
        }
        ~TmpDirScope() {
            if (old.isNull())
                qunsetenv("TMPDIR");
            else
                qputenv("TMPDIR", old);
        }
        QByteArray old;
    } sockets(dir.File("sockets"));
    Start();
    QLocalServer broker;
    ASSERT_TRUE(broker.listen(BrokerSocketName())) << broker.errorString().toStdString();
    const auto next = [&broker](int waitMs = 2000) -> QByteArray {
        if (!broker.hasPendingConnections() && !broker.waitForNewConnection(waitMs)) return {};
        QLocalSocket* s = broker.nextPendingConnection();
        while (!s->canReadLine() && s->waitForReadyRead(2000)) {
        }
        const QByteArray line = s->readLine();
        delete s;
        return line;
    };
    const QByteArray booking =
        "\xF2"
        "000000042"
        "1"
        "08"
        "0930";
    Tick(booking);
    EXPECT_EQ(next(), "1026 1 1\n");
    Tick(
        "\xD2"
        "000000042"
        "2");  // an info request
    EXPECT_EQ(next(), "1026 1 3\n");
    Tick("\xE3OK");  // the terminal's own acknowledgement (kind 6)
    EXPECT_EQ(next(300), "");
    QFile::remove(dir.File("DATA232/BUCHUNG1.DAT"));
    dir.MakeDir("DATA232/BUCHUNG1.DAT");
    Tick(booking);  // could not be stored
    EXPECT_EQ(next(300), "");
    server->Shutdown();
}

const QByteArray kBooking =
    "\xF2"
    "000000042"
    "1"
    "08"
    "0930";

int Count(const QList<QByteArray>& frames, const QByteArray& start) {
    int n = 0;
    for (const QByteArray& f : frames) n += f.startsWith(start) ? 1 : 0;
    return n;
}

// The terminal answers the time request and offers its booking in one
// write: the booking is stored and gets an answer of its own.
TEST_F(CaptureTickTest, BookingCrossingTheTimeReplyIsStoredAndAnswered) {
    Start();
    port->onWrite = [this](const QByteArray& bytes) {
        const auto code = static_cast<unsigned char>(bytes[0]);
        if (code == 0x84) port->Arrive(BuildFrame("\xFD+000000+000000") + BuildFrame(kBooking), 5);
        if (code == 0xE1) port->Arrive("OK\r", 5);
    };
    QList<QByteArray> written;
    for (int i = 0; i < 3; ++i) {
        port->ClearWritten();
        server->OnTimer();
        while (server->Busy) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        written += port->Written();
    }
    EXPECT_EQ(File().size(), 128);
    EXPECT_EQ(Count(written, "\xE1OK"), 2);  // the reply's and the booking's
    EXPECT_TRUE(server->EventLog().Lines().join('\n').contains("Buchung Ausweis 42"));
}

// Bookings offered while capture was stopped: the newest is handled first
// thing when capture starts, at the first start and at the restart after a
// stop, before any request goes to the terminal.
TEST_F(CaptureTickTest, BookingWaitingAtCaptureStartIsHandledFirst) {
    Start();
    int stored = 0;
    for (const char* minute : {"0931", "0932"}) {
        SCOPED_TRACE(minute);
        server->StartStopCommand(TSender::None);  // a stop, as for a clock too far off
        ASSERT_FALSE(server->Running);
        const QByteArray booking = QByteArray(
                                       "\xF2"
                                       "000000042"
                                       "1"
                                       "08") +
                                   minute;
        port->Arrive(BuildFrame("\xFD+000000+000000") + BuildFrame(booking) + BuildFrame("\xE3OK"));
        server->StartStopCommand(TSender::None);
        server->TimerTakt().stop();
        ASSERT_TRUE(server->Running);
        port->ClearWritten();
        server->OnTimer();
        while (server->Busy) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_FALSE(port->Written().isEmpty());
        EXPECT_TRUE(port->Written()[0].startsWith("\xE1OK"));
        EXPECT_EQ(File().size(), 128 * ++stored);
    }
}

// The terminal missed the answer and offers the same booking again: within
// TermRepeatTime it gets the answer again and is stored once; later it is a
// new booking (two swipes of one minute).
TEST_F(CaptureTickTest, RepeatThatCrossedItsAnswerIsStoredOnce) {
    Start();
    EXPECT_TRUE(Has(Tick(kBooking), "\xE1OK"));
    ASSERT_EQ(File().size(), 128);
    clock.clock.Advance(1000);
    EXPECT_TRUE(Has(Tick(kBooking), "\xE1OK"));
    EXPECT_EQ(File().size(), 128);
    EXPECT_TRUE(LastLog().contains("Wiederholung"))
        << server->EventLog().Lines().join('\n').toStdString();
    EXPECT_TRUE(LastLog().contains("Buchung Ausweis 42"));
    clock.clock.Advance(6000);
    EXPECT_TRUE(Has(Tick(kBooking), "\xE1OK"));
    EXPECT_EQ(File().size(), 2 * 128);

    // The repeat waiting at a capture start counts however late it comes.
    server->StartStopCommand(TSender::None);
    clock.clock.Advance(600000);
    port->Arrive(BuildFrame(kBooking));
    server->StartStopCommand(TSender::None);
    server->TimerTakt().stop();
    port->ClearWritten();
    server->OnTimer();
    while (server->Busy) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(Has(port->Written(), "\xE1OK"));
    EXPECT_EQ(File().size(), 2 * 128);
    EXPECT_TRUE(LastLog().contains("Wiederholung"));
}

TEST_F(CaptureTickTest, RepeatTimeIsASetting) {
    user->WriteString("Installation", "TermRepeatTime", "0");
    Start();
    Tick(kBooking);
    clock.clock.Advance(1000);
    Tick(kBooking);
    EXPECT_EQ(File().size(), 2 * 128);
}

}  // namespace
