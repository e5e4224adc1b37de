// The capture tick against a terminal on a fake port: what is stored, what
// the terminal gets back, and what happens when the booking file fails.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include "platform/serial_fake.h"
#include "records/ministamm.h"
#include "settings/stations.h"
#include "shell/capture/bookings.h"
#include "shell/capture/engine.h"
#include "shell/control/broker.h"
#include "shell/server/server.h"
#include "support/fakes.h"
#include "support/serveroptions.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "terminal/protocol.h"
#include "terminal/terminallist.h"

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

    void Start(bool ascii = true) {
        TKonfig::ResetPathWarning();
        // One person in the mini master: badge 42, M. Muster.
        test::Installation(dir, {}, user)
            .Setting("ASCIIFormat=" + QByteArray(ascii ? "1" : "0"))
            .Terminal("KT-420,COM1,A,Eingang,Tor,Hof,7")
            .Person(42, "Muster", 'M')
            .User("SyncAtStart", "0")
            .Write();
        ServerOptions o = test::InstallationOptions(dir, user);
        o.headless = true;
        o.brokerSend = brokerSend;
        o.portOpener = [this](int, QString*) -> std::unique_ptr<ISerialPort> {
            auto p = std::make_unique<FakeSerialPort>(clock.clock);
            port = p.get();
            // The terminal takes every command with "OK".
            p->onWrite = [this](const QByteArray& bytes) {
                if (!bytes.isEmpty() && static_cast<unsigned char>(bytes[0]) != 0xE1)
                    port->Arrive("OK\r", 5);
            };
            return p;
        };
        server = std::make_unique<TServer>(o);
        ASSERT_TRUE(test::StartCapturing(*server));
    }

    // One tick with the message waiting at the terminal; returns what the
    // terminal received.
    QList<QByteArray> Tick(const QByteArray& payload) {
        port->ClearWritten();
        port->Arrive(BuildFrame(payload));
        server->OnTimer();
        EXPECT_TRUE(TickDone());
        return port->Written();
    }
    [[nodiscard]] ::testing::AssertionResult TickDone() {
        return test::WaitUntil([this] { return !server->Status().busy; }, "the tick's pass to end");
    }
    static QByteArray Day() { return QByteArray::number(8); }  // today is the 8th
    QByteArray File() { return dir.Read("DATA232/BUCHUNG1.DAT"); }
    QString LastLog() { return server->EventLog().Lines().last(); }

    test::TempDir dir;
    test::ScriptedOperator op;
    test::ClockScope clock{EncodeDate(2026, 12, 8) + EncodeTime(14, 5)};
    std::shared_ptr<MemoryRegistryKey> user = std::make_shared<MemoryRegistryKey>();
    TBrokerNotifier::TSend brokerSend;  // empty: the broker's window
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
        EXPECT_EQ(server->Status().fileErrors, i);
    }
    EXPECT_TRUE(server->EventLog().Lines().last().endsWith("Fehler beim Speichern der Buchung!!!"));
    EXPECT_TRUE(server->Status().running);
    EXPECT_FALSE(Has(Tick(booking), "\xE1OK"));
    EXPECT_FALSE(server->Status().running);  // the 20th stops capture and schedules the restart
    EXPECT_NEAR(server->Status().autostartAt, clock.clock.Now() + 600 * kSecond, kSecond);
    EXPECT_TRUE(server->EventLog().Lines().join('\n').contains(
        "Zu viele Dateifehler - Terminalserver angehalten"));
    EXPECT_TRUE(op.shown.last().endsWith(dir.File("DATA232/BUCHUNG1.DAT")));
    server->EventLog().Flush();
    EXPECT_TRUE(dir.Read("DATA232/QERROR1.LOG").contains("Zu viele Dateifehler"));

    // The file is back: the booking offered again is stored once and answered.
    QDir(dir.File("DATA232/BUCHUNG1.DAT")).removeRecursively();
    server->StartStopCommand(TSender::None);
    server->Settle();
    EXPECT_TRUE(Has(Tick(booking), "\xE1OK"));
    EXPECT_EQ(File().size(), 128);
    EXPECT_EQ(server->Status().fileErrors, 0);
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
    EXPECT_EQ(server->Status().fileErrors, 0);
    EXPECT_TRUE(server->Status().running);
}

TEST_F(CaptureTickTest, InactiveTerminalIsNeverPolled) {
    // Flags 3 lack the active bit.
    const test::Installation inst = test::Installation(dir, {}, user)
                                        .Terminal("KT-420,COM1,A,Eingang,,,3")
                                        .Terminal("KT-420,COM2,A,Halle,,,7")
                                        .User("SyncAtStart", "0");
    inst.Write();
    ServerOptions o = test::InstallationOptions(inst);
    o.headless = true;
    std::map<int, FakeSerialPort*> ports;
    o.portOpener = [&](int number, QString*) -> std::unique_ptr<ISerialPort> {
        auto p = std::make_unique<FakeSerialPort>(clock.clock);
        ports[number] = p.get();
        return p;
    };
    server = std::make_unique<TServer>(o);
    ASSERT_TRUE(test::StartCapturing(*server));
    ASSERT_TRUE(ports.count(2));
    EXPECT_EQ(ports.count(1), 0u);  // its port is not even opened
    // Were it given one, with a booking waiting, it would still not be polled.
    FakeSerialPort idle(clock.clock);
    // The terminals belong to the engine: handed the port there.
    bool inactive = false;
    const auto setHandle = [&](ISerialPort* handle) {
        server->Engine([&, handle](TJobContext& c) {
            TTerminal* t = c.Terminals.TerminalAt(0);
            inactive = !t->Active();
            t->Handle = handle;
        });
        server->Settle();
    };
    setHandle(&idle);
    ASSERT_TRUE(inactive);
    idle.Arrive(
        BuildFrame("\xF2"
                   "000000042"
                   "1"
                   "08"
                   "0930"));
    server->OnTimer();
    ASSERT_TRUE(TickDone());
    EXPECT_TRUE(idle.ReadTicks().isEmpty());
    EXPECT_TRUE(idle.Written().isEmpty());
    EXPECT_FALSE(ports[2]->ReadTicks().isEmpty());  // the active one is polled
    EXPECT_TRUE(dir.Read("DATA232/BUCHUNG1.DAT").isEmpty());
    setHandle(nullptr);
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
    const auto next = [&broker](int waitMs =
                                    static_cast<int>(test::WaitBound().count())) -> QByteArray {
        if (!broker.hasPendingConnections() && !broker.waitForNewConnection(waitMs)) return {};
        QLocalSocket* s = broker.nextPendingConnection();
        while (!s->canReadLine() && s->waitForReadyRead(waitMs)) {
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

// A broker that takes nothing (a hung process: it never accepts, never
// reads) holds neither the tick nor the terminal's answers, and hears of
// every booking in booking order once it takes them again.
TEST_F(CaptureTickTest, ABrokerThatTakesNothingHoldsNoTick) {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool tickHeld = false;  // a notification had to give up waiting
    std::vector<int> heard;
    brokerSend = [&](int station, int kind) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; }))
            tickHeld = true;
        heard.push_back(station * 10 + kind);
        changed.notify_all();
        return true;
    };
    Start();
    const std::pair<QByteArray, QByteArray> bookings[] = {
        {"\xF2"
         "000000042"
         "1"
         "08"
         "0930",
         "\xE1OK"},
        {"\xD2"
         "000000042"
         "2",
         "\xC9"},  // an info request: answered with the values, not stored
        {"\xF2"
         "000000042"
         "2"
         "08"
         "0931",
         "\xE1OK"}};
    for (const auto& [booking, answer] : bookings) EXPECT_TRUE(Has(Tick(booking), answer));
    EXPECT_EQ(File().size(), 2 * 128);
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(tickHeld);
        EXPECT_TRUE(heard.empty());
        released = true;
        changed.notify_all();
    }
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return heard.size() == 3; });
    }
    server->Shutdown();
    EXPECT_EQ(heard, (std::vector<int>{11, 13, 11}));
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
// The booking first (offered before the request came) or the reply first.
TEST_F(CaptureTickTest, BookingCrossingTheTimeReplyIsStoredAndAnswered) {
    for (const bool bookingFirst : {true, false}) {
        SCOPED_TRACE(bookingFirst ? "booking, then reply" : "reply, then booking");
        Start();
        const QByteArray reply = BuildFrame("\xFD+000000+000000");
        const QByteArray booking = BuildFrame(kBooking);
        port->onWrite = [&, this](const QByteArray& bytes) {
            if (static_cast<unsigned char>(bytes[0]) == 0x84)
                port->Arrive(bookingFirst ? booking + reply : reply + booking, 5);
        };
        QList<QByteArray> written;
        for (int i = 0; i < 3; ++i) {
            port->ClearWritten();
            server->OnTimer();
            ASSERT_TRUE(TickDone());
            written += port->Written();
        }
        EXPECT_EQ(File().size(), 128);
        EXPECT_EQ(Count(written, "\xE1OK"), 2);  // the booking's and the reply's
        const QString log = server->EventLog().Lines().join('\n');
        EXPECT_TRUE(log.contains("Buchung Ausweis 42"));
        EXPECT_TRUE(log.contains("Terminalzeit"));
        server->Shutdown();
        QFile::remove(dir.File("DATA232/BUCHUNG1.DAT"));
    }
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
        ASSERT_FALSE(server->Status().running);
        const QByteArray booking = QByteArray(
                                       "\xF2"
                                       "000000042"
                                       "1"
                                       "08") +
                                   minute;
        port->Arrive(BuildFrame("\xFD+000000+000000") + BuildFrame(booking) + BuildFrame("\xE3OK"));
        server->StartStopCommand(TSender::None);
        server->TimerTakt().stop();
        ASSERT_TRUE(server->Status().running);
        port->ClearWritten();
        server->OnTimer();
        ASSERT_TRUE(TickDone());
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
    ASSERT_TRUE(TickDone());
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

// The pass itself over terminals on fake ports, all on one fake clock: the
// terminals' waits overlap, and a terminal slow to take a command holds
// nobody.
class PassTest : public ::testing::Test {
  protected:
    void Build(int terminals) {
        for (int i = 0; i < terminals; ++i) {
            TTerminalDef& d = station.TerminalDefs.Add();
            d.Port = i + 1;
            d.Flags = kFlagTerminalActive;
            d.Name = QStringLiteral("T%1").arg(i + 1);
        }
        list.SetPortOpener([this](int, QString*) -> std::unique_ptr<ISerialPort> {
            auto p = std::make_unique<FakeSerialPort>(clock.clock);
            ports.push_back(p.get());
            return p;
        });
        list.BuildFromStation(&station);
        ASSERT_EQ(list.OpenPorts(), 0);
        for (int i = 0; i < terminals; ++i) {
            TTerminal* t = list.TerminalAt(i);
            t->TimeKnown = t->StatusKnown = t->TimeOk = true;
        }
        station.StationPath = dir.Path() + '/';
        TBookingSettings s;
        s.settingsDir = dir.Path() + '/';
        bookings = std::make_unique<TBookings>(s, station);
        dir.MakeDir("STAMM");
        mini = std::make_unique<TMinistamm>(dir.Path() + "/STAMM/");
        mini->SelectStation(1);
    }
    // The terminal on this port answers every command but an answer.
    void Answering(FakeSerialPort* p) {
        p->onWrite = [p](const QByteArray& bytes) {
            if (static_cast<unsigned char>(bytes[0]) != 0xE1) p->Arrive("OK\r", 20);
        };
    }
    TPassResult Pass(const std::function<bool()>& cancelled = {}) {
        TPassSettings settings;
        settings.Station = &station;
        return RunPollPass(list, *bookings, *mini, settings, 0, cancelled);
    }
    static QStringList Texts(const TPassResult& r) {
        QStringList out;
        for (const TPassEvent& e : r.events) out << e.text;
        return out;
    }

    test::TempDir dir;
    test::ClockScope clock{EncodeDate(2026, 12, 8) + EncodeTime(14, 5)};
    TStation station;
    TTerminalList list;
    std::vector<FakeSerialPort*> ports;
    std::unique_ptr<TBookings> bookings;
    std::unique_ptr<TMinistamm> mini;
};

TEST_F(PassTest, SilentTerminalsWaitSideBySide) {
    Build(16);
    const int64_t t0 = clock.clock.TickMs();
    const TPassResult r = Pass();
    EXPECT_EQ(clock.clock.TickMs() - t0, 100);  // one first-byte wait for all 16
    EXPECT_FALSE(r.anyMessage);
    for (FakeSerialPort* p : ports) EXPECT_FALSE(p->ReadTicks().isEmpty());
}

// The clock setting of a terminal check: a silent terminal tries for its
// 10 × 1500 ms over the following passes, while the other is set at once
// and goes on booking.
TEST_F(PassTest, SilentTerminalAtTheClockSettingHoldsNobody) {
    Build(2);
    Answering(ports[1]);
    StartClockSetting(list);
    const int64_t t0 = clock.clock.TickMs();
    TPassResult r = Pass();
    EXPECT_LE(clock.clock.TickMs() - t0, 600);
    EXPECT_EQ(Texts(r), QStringList{"Terminal \"T2 T2\" Zeit synchronisiert"});

    ports[1]->Arrive(BuildFrame(kBooking));
    r = Pass();
    EXPECT_TRUE(Has(ports[1]->Written(), "\xE1OK"));
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_TRUE(r.events[0].text.startsWith("Buchung Ausweis 42"))
        << r.events[0].text.toStdString();

    QStringList later;
    while (clock.clock.TickMs() - t0 < 16000) later += Texts(Pass());
    EXPECT_EQ(later, QStringList{"Terminal \"T1 T1\" Fehler: Zeit nicht synchronisiert"});
    EXPECT_EQ(Count(ports[0]->Written(), "\xF4"), 10);
    EXPECT_EQ(list.TerminalAt(0)->ErrorCount, 1);
}

// The events of one pass come in terminal order, whichever terminal was
// done first.
TEST_F(PassTest, EventsInTerminalOrder) {
    Build(2);
    ports[0]->Arrive(BuildFrame(kBooking).left(5));
    ports[0]->Arrive(BuildFrame(kBooking).mid(5), 60);
    ports[1]->Arrive(BuildFrame("\xFD+000000+000000"));
    const QStringList texts = Texts(Pass());
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[0].startsWith("Buchung Ausweis 42"));
    EXPECT_TRUE(texts[1].startsWith("T2 T2 Terminalzeit"));
}

// A terminal that asks for initialisation gets the clock first; when that
// fails, nothing more is sent.
TEST_F(PassTest, InitialisationStopsWhenTheClockFails) {
    Build(2);
    Answering(ports[1]);
    for (FakeSerialPort* p : ports) p->Arrive(BuildFrame("\xC4"));
    while (list.TerminalAt(0)->Operating() || list.TerminalAt(1)->Operating() ||
           ports[0]->Written().isEmpty())
        Pass();
    EXPECT_EQ(Count(ports[0]->Written(), "\xF4"), 10);
    EXPECT_EQ(Count(ports[0]->Written(), "\xEB"), 0);
    EXPECT_EQ(Count(ports[1]->Written(), "\xF4"), 1);
    EXPECT_EQ(Count(ports[1]->Written(), "\xEB"), 4);
    EXPECT_EQ(Count(ports[1]->Written(), "\xE5"), 1);
    EXPECT_EQ(Count(ports[1]->Written(), "\xE6"), 1);
}

// A booking that could not be stored stays unanswered, and so does a time
// reply of that terminal until the booking is stored: a terminal that takes
// any "OK" for its booking's would count it as done.
TEST_F(PassTest, NoOkWhileABookingWaitsForItsStore) {
    Build(1);
    ASSERT_TRUE(QDir().mkpath(bookings->FileName()));  // opening it fails
    ports[0]->Arrive(BuildFrame(kBooking) + BuildFrame("\xFD+000000+000000"));
    Pass();
    Pass();
    EXPECT_EQ(Count(ports[0]->Written(), "\xE1OK"), 0);
    QDir(bookings->FileName()).removeRecursively();
    ports[0]->Arrive(BuildFrame(kBooking));
    Pass();
    ports[0]->Arrive(BuildFrame("\xFD+000000+000000"));
    Pass();
    EXPECT_EQ(Count(ports[0]->Written(), "\xE1OK"), 2);
}

TEST_F(PassTest, CancelEndsThePassAtOnce) {
    Build(1);
    StartClockSetting(list);
    const int64_t t0 = clock.clock.TickMs();
    Pass([] { return true; });
    EXPECT_LE(clock.clock.TickMs() - t0, 50);
}

}  // namespace
