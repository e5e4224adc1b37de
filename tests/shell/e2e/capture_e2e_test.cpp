// Capture end to end: the engine polls simulated terminals on ptys, stores
// their bookings and answers them.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTime>

#include <QDir>
#include <QRandomGenerator>
#include <limits>
#include <map>

#include <fcntl.h>
#include <pty.h>
#include <stdio.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include "platform/clock.h"
#include "records/minirec.h"
#include "shell/capture/bookings.h"
#include "shell/capture/engine.h"
#include "shell/server/server.h"
#include "support/fakes.h"
#include "support/serveroptions.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "terminal/protocol.h"
#include "terminal/terminal.h"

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
        EXPECT_TRUE(test::WaitUntil(
            [this] {
                process_.waitForReadyRead(100);
                out_ += QString::fromLatin1(process_.readAllStandardOutput());
                return out_.contains("PTY ");
            },
            "the simulator's pty at " + link.toStdString()));
    }
    ~SimTerminal() { Stop(); }
    // The bookings the simulator saw answered, in printable form.
    QStringList Acknowledged() {
        QStringList out;
        for (const QString& line : Transcript().split('\n'))
            if (line.startsWith("ACK ")) out << line.mid(4).trimmed();
        return out;
    }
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

// A terminal played by the test itself on a raw pty: it writes exactly
// what a test wants, in one write, and reads what the server sends. With
// nothing written it is a silent terminal.
class RawTerminal {
  public:
    explicit RawTerminal(const QString& link) {
        int slave = -1;
        char name[128];
        if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
        // A serial line echoes nothing, also before the server opens it.
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        ::close(slave);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        QFile::remove(link);
        QFile::link(QString::fromLatin1(name), link);
    }
    ~RawTerminal() {
        if (master_ >= 0) ::close(master_);
    }
    // As much as the line takes now.
    int TryWrite(const QByteArray& bytes) {
        const ssize_t n = ::write(master_, bytes.constData(), static_cast<size_t>(bytes.size()));
        return n > 0 ? static_cast<int>(n) : 0;
    }
    void Write(const QByteArray& bytes) {
        EXPECT_EQ(::write(master_, bytes.constData(), static_cast<size_t>(bytes.size())),
                  bytes.size());
    }
    // Reads what has arrived; the complete frames are kept in order.
    void Drain() {
        char buf[512];
        for (ssize_t n; (n = ::read(master_, buf, sizeof buf)) > 0;) rx_.append(buf, n);
        for (qsizetype cr; (cr = rx_.indexOf('\r')) >= 0; rx_.remove(0, cr + 1))
            frames_ << rx_.left(cr + 1);
    }
    // Every frame received so far, in order.
    QList<QByteArray> Frames() {
        Drain();
        return frames_;
    }
    int Count(const QByteArray& start) {
        int n = 0;
        for (const QByteArray& f : Frames()) n += f.startsWith(start) ? 1 : 0;
        return n;
    }

  private:
    int master_ = -1;
    QByteArray rx_;
    QList<QByteArray> frames_;
};

class CaptureTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    void SetUp() override { TKonfig::ResetPathWarning(); }

    // One person in the mini master: badge 42, M. Muster.
    void WriteMiniMaster() { test::Installation(dir).Person(42, "Muster", 'M').WriteMiniMaster(); }
    // The station with these terminal definitions, started automatically.
    void Install(const QByteArrayList& terminals, bool ascii = true) {
        test::Installation inst(dir, {}, user);
        inst.Setting("ASCIIFormat=" + QByteArray(ascii ? "1" : "0"))
            .User("ServerAutostart", "1")
            .User("ServerAutostartTime", "0")
            .User("SyncAtStart", "0");
        for (const QByteArray& t : terminals) inst.Terminal(t);
        inst.Write();
    }
    std::unique_ptr<TServer> Start(const QStringList& ports) {
        ServerOptions o = test::InstallationOptions(dir, user);
        o.headless = true;
        o.portMappings = ports;
        auto server = std::make_unique<TServer>(o);
        EXPECT_TRUE(server->CreateGlobals());
        server->InitMainWindow();
        // The autostart begins capture on one of the first ticks.
        TServer* s = server.get();
        EXPECT_TRUE(test::WaitUntil([s] { return s->Status().running; }, "capture to run"));
        return server;
    }
    QByteArray Bookings() { return dir.Read("DATA232/BUCHUNG1.DAT"); }
    // The stored records, decoded from either file form.
    std::vector<TBookingRec> Records(bool ascii) {
        std::vector<TBookingRec> out;
        const QByteArray file = Bookings();
        for (qsizetype at = 0; at + TBookingRec::kSize <= file.size(); at += TBookingRec::kSize) {
            const QByteArray r = file.mid(at, TBookingRec::kSize);
            if (!ascii) {
                out.push_back(TBookingRec::FromBytes(r.constData()));
                continue;
            }
            TBookingRec rec;
            rec.Kind = static_cast<uint8_t>(r.left(1).toInt());
            rec.BadgeNo = r.mid(1, 10).trimmed().toInt();
            out.push_back(rec);
        }
        return out;
    }
    QString Log(TServer& s) { return s.EventLog().Lines().join('\n'); }
    static QString Today(const char* hhmm) {
        return QString::asprintf("%02d", DecodeDate(Clock().Now()).day) + hhmm;
    }

    test::TempDir dir;
    test::ScriptedOperator op;
    std::shared_ptr<MemoryRegistryKey> user = std::make_shared<MemoryRegistryKey>();
};

TEST_F(CaptureTest, TimeBookingIsStoredThenAcknowledged) {
    Install({"KT-420,COM1,A,Eingang,Tor,,6"});
    SimTerminal sim(dir.File("ttyT1"), {"--booking",
                                        "F2 000000042"
                                        "1" +
                                            Today("0930")});
    auto server = Start({"COM1=" + dir.File("ttyT1")});
    ASSERT_TRUE(test::WaitUntil([&] { return Bookings().size() >= 128; }, "a booking stored"))
        << Log(*server).toStdString();
    ASSERT_TRUE(test::WaitUntil([&] { return sim.Transcript().contains("OK"); },
                                "an answer at the terminal"));
    // The pass reports its events when it has finished; wait for them.
    ASSERT_TRUE(test::WaitUntil([&] { return Log(*server).contains("Buchung Ausweis 42"); },
                                "the booking in the event log"));
    server->Shutdown();
    const QByteArray file = Bookings();
    ASSERT_EQ(file.size(), 128);  // stored once
    EXPECT_EQ(file.left(11), "1        42");
    EXPECT_TRUE(file.endsWith("\r\n"));
    EXPECT_TRUE(
        Log(*server).contains(QString::fromUtf8("Buchung Ausweis 42 (Ungültiger Ausweis!) 09:30")))
        << Log(*server).toStdString();
}

// Every kind of booking over a pty: what is stored, in both file forms, and
// what the terminal gets back.
TEST_F(CaptureTest, EachKindStoredAndAnsweredInBothFileForms) {
    for (const bool ascii : {true, false}) {
        SCOPED_TRACE(ascii ? "text lines" : "binary records");
        QFile::remove(dir.File("DATA232/BUCHUNG1.DAT"));
        Install({"KT-420,COM1,A,Eingang,Tor,,6"}, ascii);
        WriteMiniMaster();
        const QString day = Today("");
        SimTerminal sim(dir.File("ttyT1"), {"--reoffer", "500", "--booking",
                                            "F2 000000042"
                                            "1" +
                                                day + "0930",
                                            "--booking",
                                            "D2 000000042"
                                            "1",
                                            "--booking",
                                            "D2 000000077"
                                            "1",
                                            "--booking",
                                            "D2 000000042"
                                            "2",
                                            "--booking", "E3 OK"});
        auto server = Start({"COM1=" + dir.File("ttyT1")});
        ASSERT_TRUE(test::WaitUntil([&] { return sim.Acknowledged().size() == 4; },
                                    "four bookings answered"))
            << Log(*server).toStdString() << sim.Transcript().toStdString();
        ASSERT_TRUE(test::WaitUntil(
            [&] { return Log(*server).contains("Terminal-Quittung (OK) ignoriert"); },
            "the ignored acknowledgement in the event log"));
        server->Shutdown();
        sim.Stop();

        const std::vector<TBookingRec> recs = Records(ascii);
        ASSERT_EQ(recs.size(), 3u);  // neither the info request nor the terminal's OK
        EXPECT_EQ(recs[0].Kind, kBookingTime);
        EXPECT_EQ(recs[1].Kind, kBookingOnline);
        EXPECT_EQ(recs[2].Kind, kBookingOnline);
        EXPECT_EQ(recs[0].BadgeNo, 42);
        EXPECT_EQ(recs[1].BadgeNo, 42);
        EXPECT_EQ(recs[2].BadgeNo, 77);
        if (!ascii) {
            EXPECT_EQ(recs[0].FuncKey, 1);
            EXPECT_EQ(recs[0].TerminalNo, 1);
            EXPECT_EQ(recs[0].StationNo, 1);
            EXPECT_EQ(DecodeTime(recs[0].Stamp).hour, 9);
        }

        const QString t = sim.Transcript();
        // The time and status replies are acknowledged, and of the bookings the
        // time booking only.
        EXPECT_EQ(t.count("#225'OK"), 3) << t.toStdString();
        EXPECT_TRUE(t.contains(QRegularExpression("#193'Guten \\w+ M\\.Muster")))
            << t.toStdString();
        EXPECT_TRUE(t.contains("#193'Ungueltiger Ausweis!")) << t.toStdString();
        EXPECT_TRUE(t.contains("#201'004200000")) << t.toStdString();  // the info values
        EXPECT_TRUE(t.contains("#202'004200000")) << t.toStdString();
        // The terminal's own OK stays unanswered: it was offered more than once.
        EXPECT_GE(sim.Transcript().count("ACK"), 4);
    }
}

TEST_F(CaptureTest, WrongCheckDigitIsRejectedAndTheRepeatStoredOnce) {
    Install({"KT-420,COM1,A,Eingang,Tor,,6"});
    SimTerminal sim(dir.File("ttyT1"), {"--reoffer", "500", "--bad-check", "1", "--booking",
                                        "F2 000000042"
                                        "1" +
                                            Today("0930")});
    auto server = Start({"COM1=" + dir.File("ttyT1")});
    ASSERT_TRUE(
        test::WaitUntil([&] { return sim.Acknowledged().size() == 1; }, "the booking answered"))
        << Log(*server).toStdString();
    // Give a doubled store the time to show.
    test::RunFor(std::chrono::milliseconds(1500));
    server->Shutdown();
    EXPECT_EQ(Bookings().size(), 128);
    EXPECT_EQ(Log(*server).count("Buchung Ausweis 42"), 1);
}

// The booking file cannot be written (a share gone: a directory in its
// place, or a link to a share that is not mounted): the booking is never
// acknowledged, comes again, and after 20 failures capture stops; once the
// file is back it is stored exactly once.
TEST_F(CaptureTest, UnwritableBookingFileStopsCaptureAndLosesNothing) {
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "dangling link" : "directory");
        QFile::remove(dir.File("DATA232/BUCHUNG1.DAT"));
        Install({"KT-420,COM1,A,Eingang,Tor,,6"});
        if (link)
            ASSERT_TRUE(
                QFile::link(dir.File("share/BUCHUNG1.DAT"), dir.File("DATA232/BUCHUNG1.DAT")));
        else
            dir.MakeDir("DATA232/BUCHUNG1.DAT");
        // A terminal that cannot take the answer to its status reply for
        // the booking's, so that only the file decides here.
        SimTerminal sim(dir.File("ttyT1"), {"--pairing", "--reoffer", "500", "--booking",
                                            "F2 000000042"
                                            "1" +
                                                Today("0930")});
        auto server = Start({"COM1=" + dir.File("ttyT1")});
        ASSERT_TRUE(test::WaitUntil([&] { return !server->Status().running; }, "capture to stop",
                                    2 * test::WaitBound()))
            << Log(*server).toStdString();
        EXPECT_GE(Log(*server).count("Fehler beim Speichern der Buchung!!!"), 20);
        EXPECT_TRUE(Log(*server).contains("Zu viele Dateifehler - Terminalserver angehalten"));
        EXPECT_TRUE(sim.Acknowledged().isEmpty());
        EXPECT_FALSE(sim.Transcript().contains("#225'OK'"));
        EXPECT_FALSE(QFileInfo::exists(dir.File("share")));

        if (link)
            ASSERT_TRUE(QFile::remove(dir.File("DATA232/BUCHUNG1.DAT")));
        else
            ASSERT_TRUE(QDir(dir.File("DATA232/BUCHUNG1.DAT")).removeRecursively());
        server->StartStopCommand(TSender::None);
        ASSERT_TRUE(server->Status().running);
        ASSERT_TRUE(
            test::WaitUntil([&] { return sim.Acknowledged().size() == 1; }, "the booking answered"))
            << Log(*server).toStdString();
        test::RunFor(std::chrono::milliseconds(1000));
        server->Shutdown();
        EXPECT_EQ(Bookings().size(), 128);
    }
}

// A terminal an hour ahead: the terminal check stops capture and leaves the
// terminal's clock alone until the operator has decided.
TEST_F(CaptureTest, TerminalOutOfStepStopsCaptureAtTheCheck) {
    Install({"KT-420,COM1,A,Eingang,Tor,,6", "KT-440,COM2,A,Halle,Tor,,6"});
    user->WriteString("Installation", "SyncAtStart", "1");
    SimTerminal ahead(dir.File("ttyT1"), {"--offset", "3600"});
    SimTerminal inStep(dir.File("ttyT2"), {"--model", "KT-440"});
    auto server = Start({"COM1=" + dir.File("ttyT1"), "COM2=" + dir.File("ttyT2")});
    ASSERT_TRUE(test::WaitUntil(
        [&] { return Log(*server).contains(QString::fromUtf8("Terminalprüfung eingeleitet")); },
        "the terminal check to begin"))
        << Log(*server).toStdString();
    ASSERT_TRUE(test::WaitUntil([&] { return !server->Status().running; }, "capture to stop"))
        << Log(*server).toStdString();
    const QString log = Log(*server);
    const QRegularExpression ahead1h("T1 Eingang Terminalzeit: [^\\n]*\\(\\+");
    EXPECT_TRUE(log.contains(ahead1h)) << log.toStdString();
    EXPECT_TRUE(log.contains("(synchron)")) << log.toStdString();  // the one in step
    EXPECT_FALSE(log.contains("Zeit synchronisiert"));
    server->Shutdown();
    // Neither terminal had its clock set.
    EXPECT_FALSE(ahead.Transcript().contains("#244'")) << ahead.Transcript().toStdString();
    EXPECT_FALSE(inStep.Transcript().contains("#244'"));
}

// Several terminals book without pause from the moment they are switched
// on, while the booking file comes and goes, capture is stopped and started,
// and new settings are taken over; each of the last two asks the terminals
// for time and status, and the terminals send a booking still unanswered in
// the same write as the reply. Every booking a terminal saw answered is in
// the file exactly once, and every booking offered is answered in the end.
//
// Run for both terminal models: the one that pairs an "OK" with what it
// answers, and the worst one, which takes any "OK" for its booking; each
// with a healthy booking file and with one that fails now and then. With a
// healthy file nothing may be lost by either. With failures the worst one
// can still lose a booking that was not stored when an "OK" meant for
// something else reaches it meanwhile: the answer to a time or status reply.
// The wire cannot tell these "OK"s apart.
struct SoakCase {
    bool pairing;
    bool failures;
};
class SoakTest : public CaptureTest, public ::testing::WithParamInterface<SoakCase> {};

TEST_P(SoakTest, NothingLostNothingDoubled) {
    const bool pairing = GetParam().pairing;
    const bool failures = GetParam().failures;
    // The four cases share the default time of one long run.
    const int seconds = qEnvironmentVariableIntValue("ZARVO_SOAK_SECONDS") > 0
                            ? qEnvironmentVariableIntValue("ZARVO_SOAK_SECONDS")
                            : 60;
    // Any seed printed can be given back, the ones above INT_MAX too.
    quint32 seed = QRandomGenerator::global()->generate();
    if (qEnvironmentVariableIsSet("ZARVO_SOAK_SEED")) {
        bool ok = false;
        seed = qgetenv("ZARVO_SOAK_SEED").trimmed().toUInt(&ok);
        ASSERT_TRUE(ok) << "ZARVO_SOAK_SEED is no seed: " << qgetenv("ZARVO_SOAK_SEED").data();
    }
    std::printf("soak seed %u (ZARVO_SOAK_SEED)\n", seed);
    RecordProperty("seed", std::to_string(seed));
    // Every failure names it, however long the output before it.
    SCOPED_TRACE("ZARVO_SOAK_SEED=" + std::to_string(seed));
    Install({"KT-420,COM1,A,Eingang,Tor,,6", "KT-440,COM2,A,Halle,Tor,,6",
             "Vesko,COM3,A,Lager,Tor,,6"});
    user->WriteString("Installation", "SyncAtStart", "1");
    const QByteArray settings = dir.Read("DATA232/KORVALIS.INI");
    const char* models[] = {"KT-420", "KT-440", "Vesko"};
    std::vector<std::unique_ptr<SimTerminal>> sims;
    QStringList ports;
    for (int i = 0; i < 3; ++i) {
        const QString link = dir.File(QStringLiteral("ttyT%1").arg(i + 1));
        QStringList options{"--model", models[i], "--reoffer", "700", "--early", "--cross"};
        if (pairing) options << "--pairing";
        sims.push_back(std::make_unique<SimTerminal>(link, options));
        ports << QStringLiteral("COM%1=%2").arg(i + 1).arg(link);
    }
    int offered = 0;
    auto offer = [&] {
        // Badge numbers are unique across terminals: terminal * 100000 + n.
        const int t = offered % 3;
        const int badge = (t + 1) * 100000 + offered;
        const QTime now = QTime::currentTime();
        sims[static_cast<std::size_t>(t)]->Offer(
            QStringLiteral("F2 %1%2%3%4%5")
                .arg(badge, 9, 10, QChar('0'))
                .arg(1 + offered % 2)  // function key 3 is no time booking
                .arg(Today(""))
                .arg(now.hour(), 2, 10, QChar('0'))
                .arg(now.minute(), 2, 10, QChar('0')));
        ++offered;
    };
    // Waiting before the server has opened the ports.
    for (int i = 0; i < 3; ++i) offer();

    // The file and a directory change places in one step, so that the
    // file is never missing (the server would start a new one) and nothing
    // written to it is lost; while the directory stands in its place every
    // store fails.
    const QByteArray file = QFile::encodeName(dir.File("DATA232/BUCHUNG1.DAT"));
    const QByteArray other = QFile::encodeName(dir.File("DATA232/BUCHUNG1.SWP"));
    {
        QFile f(QString::fromLocal8Bit(file));
        ASSERT_TRUE(f.open(QIODevice::Append));
    }
    dir.MakeDir("DATA232/BUCHUNG1.SWP");
    auto swap = [&] {
        return ::renameat2(AT_FDCWD, file.constData(), AT_FDCWD, other.constData(),
                           RENAME_EXCHANGE) == 0;
    };

    auto server = Start(ports);
    int outages = 0, stops = 0, takeOvers = 0;
    QElapsedTimer soak;
    soak.start();
    QRandomGenerator generator(seed);
    auto* rng = &generator;
    qint64 nextBooking = 0, nextToggle = failures ? 3000 : std::numeric_limits<qint64>::max(),
           nextStop = 2000 + rng->bounded(3000), nextTakeOver = 4000 + rng->bounded(4000),
           nextSighup = 3000 + rng->bounded(3000);
    int sighups = 0;
    bool outage = false;
    while (soak.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const qint64 now = soak.elapsed();
        if (now >= nextBooking) {
            offer();
            nextBooking = now + 60 + rng->bounded(120);
        }
        if (now >= nextToggle) {
            ASSERT_TRUE(swap());
            outage = !outage;
            if (outage) ++outages;
            // Short outages: long ones would reach the automatic stop.
            nextToggle = now + (outage ? 800 + rng->bounded(700) : 3000 + rng->bounded(4000));
        }
        if (now >= nextStop) {
            // Stopped for a moment; the terminals keep offering meanwhile.
            server->StartStopCommand(TSender::None);
            if (!server->Status().running) ++stops;
            nextStop = now + (server->Status().running ? 3000 + rng->bounded(3000)
                                                       : 500 + rng->bounded(1000));
        }
        if (now >= nextTakeOver && server->Status().running) {
            dir.Write("DATA232/KORVALIS.NEU", settings);
            ++takeOvers;
            nextTakeOver = now + 6000 + rng->bounded(4000);
        }
        if (now >= nextSighup) {
            // As the service's reload does it, running or not.
            server->TakeOverSettingsCommand();
            ++sighups;
            nextSighup = now + 2000 + rng->bounded(3000);
        }
    }
    if (outage) {
        ASSERT_TRUE(swap());
    }
    if (!server->Status().running) server->StartStopCommand(TSender::None);
    ASSERT_TRUE(server->Status().running) << Log(*server).toStdString();
    auto answered = [&] {
        int n = 0;
        for (auto& s : sims) n += static_cast<int>(s->Acknowledged().size());
        return n;
    };
    EXPECT_TRUE(test::WaitUntil([&] { return answered() == offered; },
                                "every offered booking answered", 2 * test::WaitBound()));
    test::RunFor(std::chrono::milliseconds(1500));
    server->Shutdown();

    std::map<int, int> stored;
    for (const TBookingRec& r : Records(true)) ++stored[r.BadgeNo];
    std::map<int, int> acked;
    int crossings = 0;
    for (auto& s : sims) {
        for (const QString& a : s->Acknowledged()) ++acked[a.mid(5, 9).toInt()];
        crossings += static_cast<int>(s->Transcript().count("\nCROSS "));
    }
    int doubled = 0, lost = 0;
    for (const auto& [badge, n] : stored)
        if (n != 1) {
            ++doubled;
            std::printf("doubled %d\n", badge);
        }
    for (const auto& [badge, n] : acked) {
        EXPECT_EQ(n, 1) << badge;
        if (!stored.count(badge)) {
            ++lost;
            std::printf("lost %d\n", badge);
        }
    }
    const QString log = Log(*server);
    const int failedStores = log.count("Fehler beim Speichern der Buchung!!!");
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(static_cast<int>(acked.size()), offered);
    // With failing stores the worst terminals' losses are counted, not
    // refused: the wire allows them (see above).
    if (pairing || !failures) {
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(static_cast<int>(stored.size()), offered);
    }
    std::printf(
        "soak (%s terminals, %s): %d s, %d offered, %d acknowledged, %d stored, %d doubled, "
        "%d lost; %d crossings, %d capture stops, %d take-overs, %d SIGHUPs, %d outages, "
        "%d failed stores, %d repeats answered again, %d copies not answered\n",
        pairing ? "pairing" : "worst", failures ? "store failures" : "healthy file", seconds,
        offered, static_cast<int>(acked.size()), static_cast<int>(Bookings().size() / 128), doubled,
        lost, crossings, stops, takeOvers, sighups, outages, failedStores,
        static_cast<int>(log.count("Wiederholung")),
        static_cast<int>(log.count("ohne Antwort ignoriert")));
    RecordProperty("offered", offered);
    RecordProperty("lost", lost);
    RecordProperty("doubled", doubled);
    RecordProperty("crossings", crossings);
    RecordProperty("failed_stores", failedStores);
}

INSTANTIATE_TEST_SUITE_P(Terminals, SoakTest,
                         ::testing::Values(SoakCase{true, false}, SoakCase{false, false},
                                           SoakCase{true, true}, SoakCase{false, true}),
                         [](const ::testing::TestParamInfo<SoakCase>& info) {
                             return std::string(info.param.pairing ? "Pairing" : "Worst") +
                                    (info.param.failures ? "FailingStores" : "");
                         });

// Whether another program holds a lock (flock) on the file.
bool HeldByAnother(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

QByteArray TimeBooking(const char* hhmm) {
    return BuildFrame(
        "\xF2"
        "000000042"
        "1" +
        QString::asprintf("%02d", DecodeDate(Clock().Now()).day).toLatin1() + hhmm);
}

// The terminal's booking, offered as the time request came, and its answer
// to the request arrive in one write: the booking is stored and
// acknowledged on its own, and so is the reply.
TEST_F(CaptureTest, BookingCrossingTheTimeReplyOverAPty) {
    Install({"KT-420,COM1,A,Eingang,Tor,,6"});
    RawTerminal term(dir.File("ttyT1"));
    auto server = Start({"COM1=" + dir.File("ttyT1")});
    ASSERT_TRUE(test::WaitUntil([&] { return term.Count("\x84") == 1; },
                                "the time request at the terminal"));
    term.Write(TimeBooking("0930") + BuildFrame("\xFD+000000+000000"));
    ASSERT_TRUE(
        test::WaitUntil([&] { return term.Count("\xE1OK") == 2; }, "two answers at the terminal"))
        << Log(*server).toStdString();
    ASSERT_TRUE(test::WaitUntil([&] { return Log(*server).contains("Buchung Ausweis 42"); },
                                "the booking in the event log"));
    server->Shutdown();
    EXPECT_EQ(Bookings().size(), 128);
}

// Offers made while capture was stopped: at the first start and at a
// restart, the newest booking waiting is answered before anything else is
// sent, and stored once.
TEST_F(CaptureTest, BookingWaitingAtCaptureStartOverAPty) {
    Install({"KT-420,COM1,A,Eingang,Tor,,6"});
    user->WriteString("Installation", "ServerAutostart", "0");
    user->WriteString("Installation", "SyncAtStart", "1");
    WriteMiniMaster();  // without persons or autostart the server would end
    RawTerminal term(dir.File("ttyT1"));
    ServerOptions o = test::InstallationOptions(dir, user);
    o.headless = true;
    o.portMappings = QStringList{"COM1=" + dir.File("ttyT1")};
    auto server = std::make_unique<TServer>(o);
    ASSERT_TRUE(server->CreateGlobals());
    server->InitMainWindow();
    TServer* s = server.get();
    ASSERT_TRUE(test::WaitUntil([s] { return s->TerminalCount() == 1; },
                                "the ports to open"));  // ports open
    for (const char* minute : {"0931", "0932"}) {
        SCOPED_TRACE(minute);
        const int before = static_cast<int>(term.Frames().size());
        // A reply and an acknowledgement left over, then the booking, twice.
        term.Write(BuildFrame("\xFD+000000+000000") + TimeBooking(minute) + BuildFrame("\xE3OK") +
                   TimeBooking(minute));
        test::RunFor(std::chrono::milliseconds(200));
        server->StartStopCommand(TSender::None);
        ASSERT_TRUE(server->Status().running);
        ASSERT_TRUE(test::WaitUntil([&] { return term.Frames().size() > before; },
                                    "another frame at the terminal"));
        EXPECT_TRUE(term.Frames()[before].startsWith("\xE1OK"))
            << ToPrintable(term.Frames()[before]).toStdString();
        ASSERT_TRUE(test::WaitUntil(
            [&] { return Log(*server).count("Buchung Ausweis 42") == (minute[3] == '1' ? 1 : 2); },
            "the booking in the event log"))
            << Log(*server).toStdString();
        // Stopped as after a clock too far off; the restart comes next.
        server->StartStopCommand(TSender::None);
        ASSERT_FALSE(server->Status().running);
        server->Settle();
    }
    server->Shutdown();
    EXPECT_EQ(Bookings().size(), 2 * 128);
}

// The same booking again: at once it crossed the "OK" on the line and gets
// no second one (a terminal would take it for its next booking); a second
// later it is the terminal's repeat after a lost "OK": answered again, not
// stored; 6 s later it is a second booking.
TEST_F(CaptureTest, CopiesOfTheAnsweredBookingOverAPty) {
    Install({"KT-420,COM1,A,Eingang,Tor,,6"});
    RawTerminal term(dir.File("ttyT1"));
    auto server = Start({"COM1=" + dir.File("ttyT1")});
    // Let the time and status requests go unanswered: defaults after 500 ms.
    test::RunFor(std::chrono::milliseconds(1500));
    term.Write(TimeBooking("0930"));
    ASSERT_TRUE(
        test::WaitUntil([&] { return term.Count("\xE1OK") == 1; }, "one answer at the terminal"))
        << Log(*server).toStdString();
    term.Write(TimeBooking("0930"));  // sent before the "OK" reached the terminal
    ASSERT_TRUE(test::WaitUntil([&] { return Log(*server).contains("ohne Antwort ignoriert"); },
                                "the unanswered line in the event log"))
        << Log(*server).toStdString();
    test::RunFor(std::chrono::milliseconds(1000));
    EXPECT_EQ(term.Count("\xE1OK"), 1);
    term.Write(TimeBooking("0930"));  // the "OK" was lost
    ASSERT_TRUE(
        test::WaitUntil([&] { return term.Count("\xE1OK") == 2; }, "two answers at the terminal"));
    ASSERT_TRUE(test::WaitUntil([&] { return Log(*server).contains("Wiederholung"); },
                                "the repeat in the event log"));
    EXPECT_EQ(Bookings().size(), 128);
    test::RunFor(std::chrono::milliseconds(6000));
    term.Write(TimeBooking("0930"));
    ASSERT_TRUE(test::WaitUntil([&] { return term.Count("\xE1OK") == 3; },
                                "three answers at the terminal"));
    ASSERT_TRUE(
        test::WaitUntil([&] { return Bookings().size() == 2 * 128; }, "two bookings stored"));
    server->Shutdown();
}

// A line that carries nothing but noise: nothing of it is kept, and the
// terminal's booking afterwards comes through.
TEST_F(CaptureTest, NoiseWithoutCodeBytesKeepsNothing) {
    Install({"KT-420,COM1,A,Eingang,Tor,,6"});
    RawTerminal term(dir.File("ttyT1"));
    auto server = Start({"COM1=" + dir.File("ttyT1")});
    const QByteArray noise = QByteArray(1000, 'x') + "\r\n";
    int poured = 0;
    QElapsedTimer t;
    t.start();
    while (poured < 512 * 1024 && t.elapsed() < 60000) {
        poured += term.TryWrite(noise);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        term.Drain();
    }
    test::RunFor(std::chrono::milliseconds(1000));
    // What the terminal holds, looked at on the engine that owns it.
    qsizetype held = -1, queued = -1;
    server->Engine([&](TJobContext& c) {
        held = c.Terminals.TerminalAt(0)->RxBuffer.size();
        queued = static_cast<qsizetype>(c.Terminals.TerminalAt(0)->RxQueue.size());
    });
    server->Settle();
    EXPECT_GT(poured, 256 * 1024);
    EXPECT_LE(held, kRxBufferMax);
    EXPECT_EQ(queued, 0);
    term.Write(TimeBooking("0930"));
    EXPECT_TRUE(test::WaitUntil([&] { return Bookings().size() == 128; }, "one booking stored"))
        << Log(*server).toStdString();
    server->Shutdown();
}

// Six of seven terminals fall silent before a terminal check: their clock
// setting takes its 10 × 1000 ms, while the seventh goes on booking, and the
// server ends at once when told to.
TEST_F(CaptureTest, SixSilentTerminalsAtACheckHoldNobody) {
    QByteArrayList defs{"KT-420,COM1,A,Eingang,Tor,,6"};
    for (int i = 2; i <= 7; ++i)
        defs << QStringLiteral("KT-420,COM%1,A,Stumm%1,Tor,,6").arg(i).toLatin1();
    Install(defs);
    user->WriteString("Installation", "SyncAtStart", "1");
    SimTerminal talking(dir.File("ttyT1"), {"--reoffer", "500"});
    std::vector<std::unique_ptr<RawTerminal>> silent;
    QStringList ports{"COM1=" + dir.File("ttyT1")};
    for (int i = 2; i <= 7; ++i) {
        const QString link = dir.File(QStringLiteral("ttyT%1").arg(i));
        silent.push_back(std::make_unique<RawTerminal>(link));
        ports << QStringLiteral("COM%1=%2").arg(i).arg(link);
    }
    auto server = Start(ports);
    // The clock setting has begun once the silent terminals get their 0xF4.
    ASSERT_TRUE(test::WaitUntil([&] { return silent[0]->Count("\xF4") >= 1; },
                                "the clock setting of the silent terminals to begin"))
        << Log(*server).toStdString();
    talking.Offer(
        "F2 000000042"
        "1" +
        Today("0930"));
    ASSERT_TRUE(test::WaitUntil([&] { return talking.Acknowledged().size() == 1; },
                                "the talking terminal's booking answered"))
        << Log(*server).toStdString();
    // Booked while the silent ones are still being asked for their clock.
    EXPECT_FALSE(Log(*server).contains("Fehler: Zeit nicht synchronisiert"));
    EXPECT_LT(silent[0]->Count("\xF4"), 10);
    EXPECT_TRUE(Log(*server).contains("Terminal \"T1 Eingang\" Zeit synchronisiert"))
        << Log(*server).toStdString();
    // The shutdown waits for no clock setting: none of the silent terminals
    // gets a try after the one it may be in, and it takes less than one
    // terminal's ten tries of a second (a bound a loaded machine keeps).
    std::vector<int> triesBefore;
    for (const auto& t : silent) triesBefore.push_back(t->Count("\xF4"));
    QElapsedTimer shutdown;
    shutdown.start();
    server->Shutdown();
    EXPECT_LT(shutdown.elapsed(), 10 * 1000);
    for (std::size_t i = 0; i < silent.size(); ++i)
        EXPECT_LE(silent[i]->Count("\xF4"), triesBefore[i] + 1) << "silent terminal " << i + 2;
    EXPECT_EQ(Bookings().size(), 128);
}

// What a terminal sent while the port was closed is still its offer: before
// the server's first open, and while a job had the ports closed.
TEST_F(CaptureTest, BookingWrittenWhileThePortWasClosedIsStoredOnce) {
    Install({"KT-420,COM1,A,Eingang,Tor,,6"});
    RawTerminal term(dir.File("ttyT1"));
    term.Write(TimeBooking("0930"));  // nobody has the line open yet
    auto server = Start({"COM1=" + dir.File("ttyT1")});
    ASSERT_TRUE(test::WaitUntil([&] { return Bookings().size() == 128; }, "one booking stored"))
        << Log(*server).toStdString();
    ASSERT_TRUE(
        test::WaitUntil([&] { return term.Count("\xE1OK") == 1; }, "one answer at the terminal"));

    bool ran = false;
    TJob job;
    job.closePorts = true;
    job.run = [&term](TJobContext&) {
        term.Write(TimeBooking("0931"));
        QThread::msleep(300);
        return 0;
    };
    job.done = [&ran](int) { ran = true; };
    ASSERT_TRUE(server->RunJob(std::move(job)));
    ASSERT_TRUE(test::WaitUntil([&] { return ran; }, "the job to run"));
    ASSERT_TRUE(
        test::WaitUntil([&] { return Bookings().size() == 2 * 128; }, "two bookings stored"))
        << Log(*server).toStdString();
    ASSERT_TRUE(
        test::WaitUntil([&] { return term.Count("\xE1OK") == 2; }, "two answers at the terminal"));
    test::RunFor(std::chrono::milliseconds(1000));
    server->Shutdown();
    EXPECT_EQ(Bookings().size(), 2 * 128);
    EXPECT_EQ(term.Count("\xE1OK"), 2);
}

// A terminal took some "OK" for its older booking and offers the next one;
// both wait at the capture start. Both are stored, in order, and only the
// one still on offer is answered: a second "OK" would be taken for the
// booking after it.
TEST_F(CaptureTest, TwoDistinctBookingsWaitingAtCaptureStartAreBothStored) {
    Install({"KT-420,COM1,A,Eingang,Tor,,6"});
    user->WriteString("Installation", "ServerAutostart", "0");
    WriteMiniMaster();
    RawTerminal term(dir.File("ttyT1"));
    ServerOptions o = test::InstallationOptions(dir, user);
    o.headless = true;
    o.portMappings = QStringList{"COM1=" + dir.File("ttyT1")};
    auto server = std::make_unique<TServer>(o);
    ASSERT_TRUE(server->CreateGlobals());
    server->InitMainWindow();
    TServer* s = server.get();
    ASSERT_TRUE(test::WaitUntil([s] { return s->TerminalCount() == 1; }, "the ports to open"));
    term.Write(TimeBooking("0931") + TimeBooking("0931") + TimeBooking("0932"));
    test::RunFor(std::chrono::milliseconds(200));
    server->StartStopCommand(TSender::None);
    ASSERT_TRUE(
        test::WaitUntil([&] { return Bookings().size() == 2 * 128; }, "two bookings stored"))
        << Log(*server).toStdString();
    test::RunFor(std::chrono::milliseconds(1500));
    server->Shutdown();
    const QByteArray file = Bookings();
    ASSERT_EQ(file.size(), 2 * 128);
    EXPECT_TRUE(file.left(128).contains("09:31") || file.left(128).contains("0931"))
        << file.toStdString();
    EXPECT_EQ(term.Count("\xE1OK"), 1);
}

// Bookings on offer while the settings are taken over, by SIGHUP and by a
// KORVALIS.NEU, for both terminal models: every booking stored once.
TEST_F(CaptureTest, BookingsOnOfferDuringTakeOversAreStoredOnce) {
    for (const bool pairing : {false, true}) {
        SCOPED_TRACE(pairing ? "pairing" : "worst");
        QFile::remove(dir.File("DATA232/BUCHUNG1.DAT"));
        QFile::remove(WindowLogFile(dir.Path(), dir.File("bin/zarvo"), 1));
        Install({"KT-420,COM1,A,Eingang,Tor,,6"});
        const QByteArray settings = dir.Read("DATA232/KORVALIS.INI");
        QStringList options{"--reoffer", "700", "--early", "--cross"};
        if (pairing) options << "--pairing";
        SimTerminal sim(dir.File("ttyT1"), options);
        auto server = Start({"COM1=" + dir.File("ttyT1")});
        int offered = 0;
        for (int round = 0; round < 4; ++round) {
            sim.Offer(QStringLiteral("F2 %1%2%3")
                          .arg(100 + round, 9, 10, QChar('0'))
                          .arg(1)
                          .arg(Today("0930")));
            ++offered;
            test::RunFor(std::chrono::milliseconds(30));
            if (round % 2 == 0) {
                server->TakeOverSettingsCommand();
            } else {
                dir.Write("DATA232/KORVALIS.NEU", settings);
            }
            test::RunFor(std::chrono::milliseconds(round % 2 == 0 ? 300 : 5500));
        }
        ASSERT_TRUE(test::WaitUntil([&] { return sim.Acknowledged().size() == offered; },
                                    "every offered booking answered"))
            << Log(*server).toStdString();
        test::RunFor(std::chrono::milliseconds(1500));
        server->Shutdown();
        sim.Stop();
        std::map<int, int> stored;
        for (const TBookingRec& r : Records(true)) ++stored[r.BadgeNo];
        EXPECT_EQ(static_cast<int>(stored.size()), offered) << Log(*server).toStdString();
        for (const auto& [badge, n] : stored) EXPECT_EQ(n, 1) << badge;
        EXPECT_EQ(Log(*server).count(QString::fromUtf8("Übernehme neue Grundeinstellung")), 4);
    }
}

// A terminal that offers its booking again every 2 s until it hears an
// "OK", across ten capture stops and starts: it never gets more "OK"s than
// it sent offers that were answered (bookings and time and status replies),
// and nothing is lost or doubled.
TEST_F(CaptureTest, ReofferingTerminalAcrossCaptureStartsGetsNoExtraOk) {
    Install({"KT-420,COM1,A,Eingang,Tor,,6"});
    SimTerminal sim(dir.File("ttyT1"), {"--reoffer", "2000", "--early"});
    auto server = Start({"COM1=" + dir.File("ttyT1")});
    int offered = 0;
    for (int round = 0; round < 10; ++round) {
        sim.Offer(QStringLiteral("F2 %1%2%3")
                      .arg(200 + round, 9, 10, QChar('0'))
                      .arg(1)
                      .arg(Today("0930")));
        ++offered;
        test::RunFor(std::chrono::milliseconds(150 + 130 * round));
        server->StartStopCommand(TSender::None);  // stop
        test::RunFor(std::chrono::milliseconds(2100));
        server->StartStopCommand(TSender::None);  // start
        ASSERT_TRUE(server->Status().running);
    }
    ASSERT_TRUE(test::WaitUntil([&] { return sim.Acknowledged().size() == offered; },
                                "every offered booking answered"));
    test::RunFor(std::chrono::milliseconds(2500));
    server->Shutdown();
    sim.Stop();
    const QString t = sim.Transcript();
    int oks = 0, requests = 0;
    for (const QString& line : t.split('\n')) {
        if (line.startsWith("#225'OK")) ++oks;
        if (line.startsWith("#131") || line.startsWith("#132")) ++requests;
    }
    EXPECT_LE(oks, offered + requests) << t.toStdString();
    std::map<int, int> stored;
    for (const TBookingRec& r : Records(true)) ++stored[r.BadgeNo];
    EXPECT_EQ(static_cast<int>(stored.size()), offered);
    for (const auto& [badge, n] : stored) EXPECT_EQ(n, 1) << badge;
}

// Another program holds the booking file's lock for 10 s (as while it takes
// the bookings): the booking waits without counting as a file error, the
// other terminal's info requests are answered throughout, and the booking
// is stored once when the file is free again.
TEST_F(CaptureTest, BookingFileLockedByAnotherProgramStallsNobody) {
    Install({"KT-420,COM1,A,Eingang,Tor,,6", "KT-440,COM2,A,Halle,Tor,,6"});
    WriteMiniMaster();
    dir.Write("DATA232/BUCHUNG1.DAT", "");
    SimTerminal booking(dir.File("ttyT1"), {"--pairing", "--reoffer", "200"});
    SimTerminal info(dir.File("ttyT2"), {"--model", "KT-440", "--reoffer", "500"});
    auto server = Start({"COM1=" + dir.File("ttyT1"), "COM2=" + dir.File("ttyT2")});
    // The other program holds the file until the test closes its input.
    QProcess holder;
    holder.start("flock", {dir.File("DATA232/BUCHUNG1.DAT"), "cat"});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(test::WaitUntil([&] { return HeldByAnother(dir.File("DATA232/BUCHUNG1.DAT")); },
                                "the other program's lock on the booking file"));
    booking.Offer(
        "F2 000000042"
        "1" +
        Today("0930"));
    int infos = 0;
    for (; infos < 10; ++infos) {
        info.Offer(QStringLiteral("D2 000000042") + QString::number(2));
        test::RunFor(std::chrono::milliseconds(900));
    }
    // Still held: nothing stored, nothing answered, no file error counted.
    EXPECT_TRUE(Bookings().isEmpty());
    EXPECT_TRUE(booking.Acknowledged().isEmpty());
    EXPECT_TRUE(server->Status().running) << Log(*server).toStdString();
    EXPECT_EQ(Log(*server).count("von einem anderen Programm gesperrt"), 1);
    EXPECT_FALSE(Log(*server).contains("Fehler beim Speichern der Buchung!!!"));
    // Each info request had its answer while the file was held.
    EXPECT_GE(info.Acknowledged().size(), infos - 1) << Log(*server).toStdString();
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));
    ASSERT_TRUE(
        test::WaitUntil([&] { return booking.Acknowledged().size() == 1; }, "the booking answered"))
        << Log(*server).toStdString();
    test::RunFor(std::chrono::milliseconds(1000));
    server->Shutdown();
    EXPECT_EQ(Bookings().size(), 128);
}

// COM1 and COM2 given the same device: said by name, COM1 served, COM2 not
// opened a second time.
TEST_F(CaptureTest, TheSameDeviceForTwoPortsServesTheFirst) {
    Install({"KT-420,COM1,A,Eingang,Tor,,6", "KT-420,COM2,A,Halle,Tor,,6"});
    SimTerminal sim(dir.File("ttyT1"), {"--booking",
                                        "F2 000000042"
                                        "1" +
                                            Today("0930")});
    auto server = Start({"COM1=" + dir.File("ttyT1"), "COM2=" + dir.File("ttyT1")});
    ASSERT_TRUE(
        test::WaitUntil([&] { return sim.Acknowledged().size() == 1; }, "the booking answered"))
        << Log(*server).toStdString();
    const QString log = Log(*server);
    EXPECT_TRUE(log.contains(QString::fromUtf8("COM1 und COM2 benutzen dasselbe Gerät ")))
        << log.toStdString();
    EXPECT_FALSE(log.contains("durch ein anderes Programm benutzt")) << log.toStdString();
    EXPECT_FALSE(log.contains("wird von Prozess")) << log.toStdString();
    server->Shutdown();
    EXPECT_EQ(Bookings().size(), 128);
}

// The port is held by another program when the server starts: it is tried
// again every few seconds, and once it is free capture starts as it would
// have (here by the automatic start) and the booking waiting is stored.
TEST_F(CaptureTest, PortHeldAtStartIsTriedAgain) {
    Install({"KT-420,COM1,A,Eingang,Tor,,6"});
    RawTerminal term(dir.File("ttyT1"));
    QProcess holder;
    // Held until the test closes the holder's input.
    holder.start("flock", {"--exclusive", QFileInfo(dir.File("ttyT1")).canonicalFilePath(), "cat"});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(test::WaitUntil([&] { return HeldByAnother(dir.File("ttyT1")); },
                                "the other program's lock on the port"));
    ServerOptions o = test::InstallationOptions(dir, user);
    o.headless = true;
    o.portMappings = QStringList{"COM1=" + dir.File("ttyT1")};
    auto server = std::make_unique<TServer>(o);
    ASSERT_TRUE(server->CreateGlobals());
    server->InitMainWindow();
    TServer* s = server.get();
    ASSERT_TRUE(test::WaitUntil([&] { return !op.shown.isEmpty(); }, "the operator's message"));
    EXPECT_TRUE(op.shown[0].contains("COM1")) << op.shown[0].toStdString();
    EXPECT_FALSE(server->CommandsEnabled());
    term.Write(TimeBooking("0930"));
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));
    ASSERT_TRUE(test::WaitUntil([s] { return s->Status().running; }, "capture to run"))
        << Log(*server).toStdString();
    EXPECT_TRUE(Log(*server).contains(QString::fromUtf8("COM1 jetzt verfügbar")));
    ASSERT_TRUE(test::WaitUntil([&] { return Bookings().size() == 128; }, "one booking stored"))
        << Log(*server).toStdString();
    server->Shutdown();
}

}  // namespace
