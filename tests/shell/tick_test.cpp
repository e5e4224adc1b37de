// Capture ticks on the fake clock with simulated terminals on fake ports:
// the terminal check that sets every clock, new settings dropped while
// capture runs, and mini master errors that the server lives through.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <functional>
#include <map>

#include "platform/serial_fake.h"
#include "records/minirec.h"
#include "settings/deadrotation.h"
#include "shell/server/schedule.h"
#include "shell/server/server.h"
#include "support/fakes.h"
#include "support/serveroptions.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "terminal/protocol.h"
#include "termsim/simengine.h"

using namespace zarvo;

namespace {

int argc = 1;
char arg0[] = "shell_tests";
char* argv[] = {arg0, nullptr};

const QByteArray kBooking =
    "\xF2"
    "000000042"
    "1"
    "08"
    "0930";

// Badge 42, M. Muster, in the record `recNr` (out of range: a record in
// neither form).
TMiniRec Muster(int32_t recNr) {
    TMiniRec rec;
    rec.SetRecNr(recNr);
    rec.SetAuswNr(42);
    rec.SetInitial('M');
    rec.SetName("Muster");
    rec.SetUsed(true);
    return rec;
}

class TickTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    test::Installation Plant(const QByteArray& name, const QByteArrayList& terminals) {
        test::Installation inst(dir, {}, user);
        inst.Station(1, name);
        for (const QByteArray& t : terminals) inst.Terminal(t);
        return inst;
    }
    QByteArray Ini(const QByteArray& name, const QByteArrayList& terminals) {
        return Plant(name, terminals).Ini();
    }
    QByteArray MiniFile(int32_t recNr) {
        return test::Installation(dir).Person(Muster(recNr)).MiniFile();
    }

    void Start(const QByteArrayList& terminals, bool syncAtStart = false, int32_t recNr = 1) {
        TKonfig::ResetPathWarning();
        const test::Installation inst = Plant("Werk Nord", terminals)
                                            .Person(Muster(recNr))
                                            .User("SyncAtStart", syncAtStart ? "1" : "0");
        inst.Write();
        ServerOptions o = test::InstallationOptions(inst);
        o.headless = true;
        o.portOpener = [this](int number, QString*) -> std::unique_ptr<ISerialPort> {
            auto p = std::make_unique<FakeSerialPort>(clock.clock);
            FakeSerialPort* port = p.get();
            ports[number] = port;
            ++opened[number];
            auto sim = std::make_shared<sim::SimEngine>(simOptions);
            sims[number] = sim;
            port->onWrite = [this, port, sim](const QByteArray& bytes) {
                if (beforeReceive) beforeReceive(*sim, bytes);
                const QByteArray reply =
                    sim->Receive(bytes, clock.clock.TickMs(), clock.clock.Now());
                if (!reply.isEmpty()) port->Arrive(reply, 5);
            };
            return p;
        };
        // The server before this one goes first: its end clears the log
        // sink, which the new one sets up.
        server.reset();
        server = std::make_unique<TServer>(o);
        ASSERT_TRUE(test::StartCapturing(*server));
    }

    void Tick() {
        server->OnTimer();
        server->Settle();
        clock.clock.Advance(500);
    }
    QString Log() const { return server->EventLog().Lines().join('\n'); }
    int Acks(int port) const {
        int n = 0;
        for (const QByteArray& f : ports.at(port)->Written())
            if (f.startsWith("\xE1OK")) ++n;
        return n;
    }

    test::TempDir dir;
    test::ScriptedOperator op;
    test::ClockScope clock{EncodeDate(2026, 12, 8) + EncodeTime(14, 5)};
    std::shared_ptr<MemoryRegistryKey> user = std::make_shared<MemoryRegistryKey>();
    std::unique_ptr<TServer> server;
    std::map<int, FakeSerialPort*> ports;
    std::map<int, int> opened;
    sim::SimOptions simOptions;
    std::map<int, std::shared_ptr<sim::SimEngine>> sims;
    // Runs before a simulated terminal takes what the server wrote.
    std::function<void(sim::SimEngine&, const QByteArray&)> beforeReceive;
};

TEST_F(TickTest, AllInStepSetsEveryActiveClockAndMovesTheCheckOn) {
    // Flags 3 lack the active bit.
    Start({"KT-420,COM1,A,Eingang,,,7", "KT-420,COM2,A,Halle,,,7", "KT-420,COM3,A,Lager,,,3"},
          true);
    ASSERT_EQ(server->Status().nextSync, 0);
    for (int i = 0; i < 8 && server->Status().nextSync == 0; ++i) Tick();
    const TDateTime checked = clock.clock.Now();
    EXPECT_TRUE(Log().contains(QString::fromUtf8("Terminalprüfung eingeleitet")));
    EXPECT_TRUE(Log().contains("Terminal \"T1 Eingang\" Zeit synchronisiert"));
    EXPECT_TRUE(Log().contains("Terminal \"T2 Halle\" Zeit synchronisiert"));
    EXPECT_FALSE(Log().contains("Lager"));
    const TKonfig& k = *server->Konfig();
    EXPECT_NEAR(server->Status().nextSync, NextSlot(k.SyncStart, k.SyncTime, checked), 2 * kSecond);
    EXPECT_GT(server->Status().nextSync, checked - kSecond);
    for (int port : {1, 2}) {
        int clocks = 0;
        for (const QByteArray& f : ports[port]->Written())
            if (f.startsWith("\xF4")) ++clocks;
        EXPECT_EQ(clocks, 1) << "COM" << port;
    }
    if (ports.count(3)) {
        EXPECT_TRUE(ports[3]->Written().isEmpty());
    }
    EXPECT_TRUE(server->Status().running);
}

// New settings during capture: the terminal whose definition is unchanged
// keeps its port and what it holds, a new one gets its port, and a terminal
// whose definition changed keeps its port and its answer memory.
TEST_F(TickTest, SettingsDroppedDuringCaptureKeepTheTerminalsAndTheirPorts) {
    Start({"KT-420,COM1,A,Eingang,,,7"});
    Tick();  // the first marker check finds nothing
    ASSERT_EQ(opened[1], 1);
    dir.Write("DATA232/KORVALIS.NEU",
              Ini("Werk Neu", {"KT-420,COM1,A,Eingang,,,7", "KT-420,COM2,A,Halle,,,7"}));
    clock.clock.Advance(5000);
    // On offer while the settings are taken over.
    ports[1]->Arrive(BuildFrame(kBooking));
    Tick();
    EXPECT_TRUE(Log().contains(QString::fromUtf8("Übernehme neue Grundeinstellung")));
    EXPECT_EQ(server->Konfig()->StationName, "Werk Neu");
    EXPECT_FALSE(dir.Exists("DATA232/KORVALIS.NEU"));
    EXPECT_EQ(opened[1], 1);  // never closed
    EXPECT_EQ(opened[2], 1);
    EXPECT_EQ(server->TerminalCount(), 2);
    EXPECT_TRUE(server->Status().running);
    for (int i = 0; i < 4; ++i) Tick();
    EXPECT_EQ(Log().count("Buchung Ausweis 42"), 1);
    EXPECT_EQ(dir.Read("DATA232/BUCHUNG1.DAT").size(), 128);
    // The new terminal's booking is captured.
    for (int i = 0; i < 4; ++i) Tick();  // its time and status first
    int acks = Acks(2);
    ports[2]->Arrive(BuildFrame(kBooking));
    Tick();
    EXPECT_EQ(Acks(2) - acks, 1);
    EXPECT_EQ(dir.Read("DATA232/BUCHUNG1.DAT").size(), 2 * 128);

    // A booking answered, its "OK" lost; T1 renamed and the settings taken
    // over at once (SIGHUP): T1 is made anew on the same port with the
    // answer memory of the old one, so the re-offer is answered again and
    // not stored twice.
    const QByteArray second = QByteArray(kBooking).replace("0930", "0931");
    ports[1]->Arrive(BuildFrame(second));
    Tick();
    ASSERT_EQ(dir.Read("DATA232/BUCHUNG1.DAT").size(), 3 * 128);
    dir.Write("DATA232/KORVALIS.INI",
              Ini("Werk Neu", {"KT-420,COM1,A,Tor,,,7", "KT-420,COM2,A,Halle,,,7"}));
    server->TakeOverSettingsCommand();
    server->Settle();
    ASSERT_TRUE(Log().contains(QString::fromUtf8("Übernahme der Grundeinstellung beendet")));
    EXPECT_EQ(opened[1], 1);
    clock.clock.Advance(1000);  // a re-offer, not a copy that crossed the answer
    acks = Acks(1);
    ports[1]->Arrive(BuildFrame(second));
    Tick();
    EXPECT_EQ(Acks(1) - acks, 1);
    EXPECT_TRUE(Log().contains("Wiederholung beantwortet")) << Log().toStdString();
    EXPECT_EQ(dir.Read("DATA232/BUCHUNG1.DAT").size(), 3 * 128);
}

// A program that died while rotating new settings in leaves KORVALIS.SNE
// behind, which holds off every later rotation. The running server's
// regular look at its settings takes it up once the same file has stood
// there for five minutes, and capture goes on throughout.
TEST_F(TickTest, ADeadRotationIsTakenUpByTheRunningServerAfterFiveMinutes) {
    Start({"KT-420,COM1,A,Eingang,,,7"});
    Tick();
    dir.Write("DATA232/KORVALIS.SNE", Ini("Werk Neu", {"KT-420,COM1,A,Eingang,,,7"}));
    // On the program's tick, which the passes' own waits move on as well.
    const int64_t written = clock.clock.TickMs();
    int64_t gone = -1;
    while (gone < 0 && clock.clock.TickMs() - written < 2 * kDeadRotationMs) {
        clock.clock.Advance(4500);
        Tick();
        if (!dir.Exists("DATA232/KORVALIS.SNE")) gone = clock.clock.TickMs() - written;
        if (gone < 0) ASSERT_EQ(server->Konfig()->StationName, "Werk Nord");
    }
    ASSERT_GE(gone, kDeadRotationMs) << "taken for dead too soon";
    EXPECT_LT(gone, kDeadRotationMs + 30000);
    EXPECT_TRUE(Log().contains(QString::fromUtf8("Übernehme neue Grundeinstellung")))
        << Log().toStdString();
    EXPECT_EQ(server->Konfig()->StationName, "Werk Neu");
    EXPECT_TRUE(server->Status().running);
}

// The terminal offers a booking while the terminal check waits for the
// "OK" of its clock command: the clock is set with one command, and the
// booking is stored and answered once.
TEST_F(TickTest, BookingCrossingTheClockCommandIsStoredAndAnsweredOnce) {
    simOptions.cross = true;
    bool offered = false;
    beforeReceive = [&](sim::SimEngine& sim, const QByteArray& bytes) {
        if (!offered && bytes.startsWith("\xF4")) {
            sim.AddBooking(kBooking);
            offered = true;
        }
    };
    Start({"KT-420,COM1,A,Eingang,,,7"}, true);
    for (int i = 0; i < 8 && server->Status().nextSync == 0; ++i) Tick();
    Tick();
    Tick();
    ASSERT_TRUE(offered);
    EXPECT_EQ(sims[1]->TakeCrossed().size(), 1);
    EXPECT_TRUE(Log().contains("Terminal \"T1 Eingang\" Zeit synchronisiert"))
        << Log().toStdString();
    int clocks = 0;
    for (const QByteArray& f : ports[1]->Written())
        if (f.startsWith("\xF4")) ++clocks;
    EXPECT_EQ(clocks, 1);
    EXPECT_EQ(sims[1]->TakeAcknowledged(), QStringList{ToPrintable(kBooking)});
    EXPECT_EQ(sims[1]->PendingBookings(), 0);
    EXPECT_EQ(dir.Read("DATA232/BUCHUNG1.DAT").size(), 128);
    EXPECT_EQ(Log().count("Buchung Ausweis 42"), 1) << Log().toStdString();
}

// A mini master that fails while a booking is in hand, or at start-up:
// the booking is stored and answered once, the error logged, capture goes
// on.
TEST_F(TickTest, MiniMasterErrorsAreSurvivedAndTheBookingAnsweredOnce) {
    for (bool atStart : {false, true}) {
        SCOPED_TRACE(atStart ? "at start-up" : "during a pass");
        // A record in neither form (its number out of range).
        Start({"KT-420,COM1,A,Eingang,,,7"}, false, atStart ? 99999 : 1);
        if (!atStart) {
            // A delivery replaces the file while capture runs.
            dir.Write("DATA232/STAMM/MINI01.DAT", MiniFile(99999));
            QFile f(dir.File("DATA232/STAMM/MINI01.DAT"));
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            f.setFileTime(QDateTime::currentDateTime().addSecs(60),
                          QFileDevice::FileModificationTime);
        }
        ports[1]->ClearWritten();
        ports[1]->Arrive(BuildFrame(kBooking));
        Tick();
        Tick();
        // Answered (the time reply the terminal also sent gets its own "OK")
        // and stored once.
        EXPECT_GE(Acks(1), 1);
        EXPECT_EQ(dir.Read("DATA232/BUCHUNG1.DAT").size(), 128);
        EXPECT_EQ(Log().count(QString::fromUtf8("Buchung Ausweis 42 (Ungültiger Ausweis!)")), 1)
            << Log().toStdString();
        server->EventLog().Flush();
        EXPECT_TRUE(dir.Read("DATA232/QERROR1.LOG").contains("Ministamm"))
            << Log().toStdString() << dir.Read("DATA232/QERROR1.LOG").toStdString();
        EXPECT_TRUE(server->Status().running);
        server->Shutdown();
        QFile::remove(dir.File("DATA232/BUCHUNG1.DAT"));
        QFile::remove(dir.File("DATA232/QERROR1.LOG"));
        QFile::remove(dir.File("zarvo-S1.log"));
    }
}

}  // namespace

// An automatic start that comes due while capture runs toggles it off, so
// a command that leaves capture running must leave no start scheduled:
// here the terminal information asked again while its dialog is open, whose
// own run starts capture.
TEST_F(TickTest, TerminalInformationAskedAgainWhileItsDialogIsOpenLeavesCaptureRunning) {
    // Flags 3 lack the active bit: no clock to wait for, every one in step.
    Start({"KT-420,COM1,A,Eingang,,,3"});
    server->CheckRights = [](int) { return true; };
    // Until the command's wait for the answers is over (1 s per terminal
    // plus 1 s on the tick clock) and its result has been looked at.
    // Settle cannot be used inside the dialog: the engine's answer that
    // opened it counts as pending until the dialog is closed.
    const auto runCommand = [this] {
        for (int i = 0; i < 8; ++i) {
            server->OnTimer();
            test::RunFor(std::chrono::milliseconds(80));
            clock.clock.Advance(500);
        }
    };
    int shown = 0;
    server->ShowTimeStat = [&](TTimeStat&) {
        if (++shown == 1) {
            server->TerminalInfoCommand();
            runCommand();
        }
        return true;
    };
    server->TerminalInfoCommand();
    runCommand();
    ASSERT_EQ(shown, 1) << "the first command shows the dialog, the second finds it open";
    ASSERT_TRUE(server->Status().running);
    EXPECT_EQ(server->Status().autostartAt, 0);
    clock.clock.Advance(700 * 1000);
    Tick();
    EXPECT_TRUE(server->Status().running) << "the automatic start stopped capture";
}
