// The terminal list on fake ports: which terminal gets which port, the
// failing port, modem and inactive terminals, the terminal check and the
// status lines.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/serial_fake.h"
#include "settings/stations.h"
#include "terminal/protocol.h"
#include "terminal/terminallist.h"
#include "terminal/vesko.h"

using namespace zarvo;

namespace {

// One terminal definition for Build; active and non-modem by default, so most entries give only
// model, port and name.
struct Def {
    int model;
    int port;
    const char* name;
    bool active = true;
    bool modem = false;
};

class ListTest : public ::testing::Test {
  protected:
    // The station number 2 set here is the "S2" of the status lines.
    void SetUp() override {
        SetClock(&clock);
        SetLogSink([this](const QString& text, bool) { log << text; });
        TTermSettings s;
        s.StationNumber = 2;
        SetTermSettings(s);
        // Replaces real port opening. Each requested port is recorded in `opened` in call order. A
        // port in `busy` fails with an error text. Any other port gets a FakeSerialPort on the
        // fixture's clock, which the list owns but `ports` keeps in reach for feeding input and
        // reading writes.
        list.SetPortOpener([this](int port, QString* error) -> std::unique_ptr<ISerialPort> {
            opened.push_back(port);
            if (busy.count(port)) {
                *error = "belegt";
                return nullptr;
            }
            auto p = std::make_unique<FakeSerialPort>(clock);
            ports[port] = p.get();
            return p;
        });
    }
    // Resets the global clock, log sink and terminal settings, so that no later test sees this
    // fixture's.
    void TearDown() override {
        SetClock(nullptr);
        SetLogSink({});
        SetTermSettings(TTermSettings{});
    }
    // Definitions are added in the order given, so list index i is definition i; an inactive
    // definition gets no flags.
    void Build(std::initializer_list<Def> defs) {
        for (const Def& d : defs) {
            TTerminalDef& def = station.TerminalDefs.Add();
            def.Model = static_cast<uint8_t>(d.model);
            def.Port = d.port;
            def.Name = d.name;
            def.Flags = d.active ? kFlagTerminalActive : 0;
            def.Modem = d.modem;
        }
        list.BuildFromStation(&station);
    }
    // No bounds check: the index must be below Count.
    TTerminal& T(int i) { return *list.TerminalAt(i); }

    FakeClock clock{EncodeDate(2026, 12, 13) + EncodeTime(10, 0)};
    TStation station;
    TTerminalList list;
    std::vector<int> opened;
    std::set<int> busy;
    std::map<int, FakeSerialPort*> ports;
    QStringList log;
};

// Port 1 is opened once, for the first terminal only. The third terminal shares it, and the modem
// and inactive ones are never opened, so the opener sees just 1 and 3.
TEST_F(ListTest, FirstUsableTerminalHoldsThePort) {
    Build({{kModelKT420, 1, "Eingang"},
           {kModelVesko, 3, "Kantine"},
           {kModelKT410, 1, "Zweiter"},
           {kModelKT420, 4, "Modem", true, true},
           {kModelKT420, 5, "Aus", false}});
    ASSERT_EQ(list.Count(), 5);
    // Number is the 1-based position: index 0 is 1 and index 4 is 5.
    EXPECT_EQ(T(0).Number, 1);
    EXPECT_EQ(T(4).Number, 5);
    EXPECT_NE(dynamic_cast<TTerminalVesko*>(&T(1)), nullptr);
    EXPECT_EQ(dynamic_cast<TTerminalVesko*>(&T(0)), nullptr);
    EXPECT_TRUE(T(3).IsModem);

    // 0 means every port opened; otherwise the failing port's number comes back, as the next test
    // shows.
    EXPECT_EQ(list.OpenPorts(), 0);
    EXPECT_EQ(opened, (std::vector<int>{1, 3}));
    EXPECT_EQ(T(0).Handle, ports[1]);
    EXPECT_EQ(T(1).Handle, ports[3]);
    EXPECT_EQ(T(2).Handle, nullptr);  // same port as T1: silent
    EXPECT_EQ(T(3).Handle, nullptr);
    EXPECT_EQ(T(4).Handle, nullptr);
    EXPECT_TRUE(list.PortOpen(1) && list.PortOpen(3) && !list.PortOpen(4));
    EXPECT_TRUE(list.IsUsable(T(0)));
    EXPECT_FALSE(list.IsUsable(T(2)));

    // The second terminal on COM1 never receives what the first one gets.
    ports[1]->Arrive(
        BuildFrame(QByteArray("\xC4"
                              "1")));
    QByteArray msg;
    // With both flags set, Poll has no request to send; and with no handle, the frame waiting on
    // COM1 never reaches this terminal.
    T(2).TimeKnown = T(2).StatusKnown = true;
    EXPECT_EQ(T(2).Poll(msg), kTermNothing);

    list.ClosePorts();
    EXPECT_EQ(T(0).Handle, nullptr);
    EXPECT_FALSE(list.PortOpen(1));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

// Port 3 fails, so opening stops there and returns 3. Ports 4 and 5 are never asked for, while the
// ports opened before keep their handles.
TEST_F(ListTest, OpenStopsAtTheFirstFailingPort) {
    busy = {3};
    Build({{kModelKT420, 1, "A"},
           {kModelKT420, 2, "B"},
           {kModelKT420, 3, "C"},
           {kModelKT420, 4, "D"},
           {kModelKT420, 5, "E"}});
    EXPECT_EQ(list.OpenPorts(), 3);
    EXPECT_TRUE(list.LastOpenError().contains("COM3"));
    EXPECT_NE(T(1).Handle, nullptr);
    EXPECT_EQ(T(3).Handle, nullptr);
    EXPECT_EQ(T(4).Handle, nullptr);
    EXPECT_EQ(opened, (std::vector<int>{1, 2, 3}));
}

TEST_F(ListTest, PortNumbersOutsideTheTrackedRangeAreRefused) {
    // Ports 0, 21 and 107 are refused before the opener is called, so only port 1 is recorded.
    // Port 0 is reported as kPortZero, because a return of 0 already means success.
    for (int bad : {0, 21, 107}) {
        // Clears the list, the definitions and the record each round, so that each case builds
        // exactly three terminals.
        list.Clear();
        station.TerminalDefs.Clear();
        opened.clear();
        Build({{kModelKT420, 1, "A"}, {kModelKT420, bad, "X"}, {kModelKT420, 2, "B"}});
        EXPECT_EQ(list.OpenPorts(), bad == 0 ? TTerminalList::kPortZero : bad);
        EXPECT_EQ(opened, std::vector<int>{1});  // as for a port that does not open
        EXPECT_TRUE(list.LastOpenError().contains(QStringLiteral("COM%1").arg(bad)))
            << list.LastOpenError().toStdString();
        EXPECT_FALSE(list.PortOpen(bad));
    }
}

TEST_F(ListTest, EmptyListAndMissingStation) {
    // A null station gives an empty list; both checks then hold, since there is no terminal to
    // fail them.
    list.BuildFromStation(nullptr);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.OpenPorts(), 0);
    EXPECT_TRUE(list.AllAnswered());
    EXPECT_TRUE(list.AllInStep());
}

TEST_F(ListTest, TerminalCheckIgnoresModemAndInactive) {
    // Only the first terminal counts in the checks. AllAnswered needs TimeKnown and StatusKnown,
    // and AllInStep also needs TimeOk.
    Build({{kModelKT420, 1, "Eingang"},
           {kModelKT420, 2, "Modem", true, true},
           {kModelKT420, 3, "Aus", false}});
    ASSERT_EQ(list.OpenPorts(), 0);
    EXPECT_FALSE(list.AllAnswered());
    T(0).TimeKnown = T(0).StatusKnown = true;
    EXPECT_TRUE(list.AllAnswered());
    EXPECT_FALSE(list.AllInStep());
    T(0).TimeOk = true;
    EXPECT_TRUE(list.AllInStep());

    T(1).TimeKnown = T(2).TimeKnown = true;
    // ResetChecks clears the inactive terminal's flags but leaves the modem's.
    list.ResetChecks();
    EXPECT_FALSE(T(0).TimeKnown);
    EXPECT_TRUE(T(1).TimeKnown);   // modem: left alone
    EXPECT_FALSE(T(2).TimeKnown);  // inactive: cleared
    EXPECT_FALSE(list.AllAnswered());
}

TEST_F(ListTest, UnansweredRequestIsAskedAgainAfterTheCheck) {
    Build({{kModelKT420, 1, "Eingang"}});
    ASSERT_EQ(list.OpenPorts(), 0);
    QByteArray msg;
    // Six polls are enough for the terminal to learn its time and status, with a single frame
    // written.
    for (int i = 0; i < 6; ++i) T(0).Poll(msg);
    ASSERT_TRUE(T(0).TimeKnown && T(0).StatusKnown);
    EXPECT_EQ(T(0).Firmware, "STD");
    EXPECT_EQ(ports[1]->Written().size(), 1);

    // After ResetChecks the next poll writes exactly one new request, starting with byte 0x84.
    list.ResetChecks();
    ports[1]->ClearWritten();
    T(0).Poll(msg);
    ASSERT_EQ(ports[1]->Written().size(), 1);
    EXPECT_EQ(static_cast<unsigned char>(ports[1]->Written()[0][0]), 0x84);
}

TEST_F(ListTest, PurgeDiscardsWaitingInput) {
    Build({{kModelKT420, 1, "Eingang"}});
    ASSERT_EQ(list.OpenPorts(), 0);
    // Puts bytes on COM1's input that PurgePorts must drop.
    ports[1]->Arrive("stale");
    list.PurgePorts();
    EXPECT_FALSE(ports[1]->Pending());
}

// A clock setting a pass left waiting for its "OK" ends before a command
// sent directly, which would otherwise take that "OK" for its own.
TEST_F(ListTest, ExchangesLeftByAPassEndBeforeDirectCommands) {
    // Both terminals start a clock-setting operation with tag 7, and one Step leaves each waiting
    // for its acknowledgement.
    Build({{kModelKT420, 1, "Eingang"}, {kModelKT420, 2, "Halle"}});
    ASSERT_EQ(list.OpenPorts(), 0);
    for (int i : {0, 1}) {
        T(i).QueueOperation([&t = T(i)] { t.SetClock(); }, 7);
        T(i).Step();
        ASSERT_TRUE(T(i).Operating());
    }
    // COM1's reply arrives 300 ms later on the fake clock.
    ports[1]->Arrive("OK\r", 300);  // COM2 stays silent
    const int64_t t0 = clock.TickMs();
    list.FinishExchanges();
    // 10 × 1500 = 15000 ms, so COM1's 300 ms must not add to the total.
    EXPECT_EQ(clock.TickMs() - t0, 10 * 1500);  // COM2's ten attempts, side by side with COM1
    int tag = 0, result = -1;
    ASSERT_TRUE(T(0).TakeDone(tag, result));
    EXPECT_EQ(result, kTermOk);
    ASSERT_TRUE(T(1).TakeDone(tag, result));
    EXPECT_EQ(result, kTermNotAcknowledged);
    ports[1]->ClearWritten();
    // Each write is answered with "OK" 20 ms later, so the direct command gets its own
    // acknowledgement. A single write shows that nothing left from the pass was sent again.
    ports[1]->onWrite = [this](const QByteArray&) { ports[1]->Arrive("OK\r", 20); };
    EXPECT_EQ(T(0).SendCommand("\xE6"
                               "0"),
              kTermOk);
    EXPECT_EQ(ports[1]->Written().size(), 1);

    // Cancelled: gives up at once.
    T(1).QueueOperation([&t = T(1)] { t.SetClock(); }, 7);
    const int64_t t1 = clock.TickMs();
    // A predicate that returns true cancels the wait; at most 50 ms of fake time may pass.
    list.FinishExchanges([] { return true; });
    EXPECT_LE(clock.TickMs() - t1, 50);
}

TEST_F(ListTest, StatusLines) {
    Build(
        {{kModelKT420, 1, "Eingang"}, {kModelVesko, 2, "Kantine"}, {kModelKT440, 3, "Tor", false}});
    T(0).TimeKnown = true;
    T(0).FeatureBits = kDefaultFeatures | kFeatSoW;
    // The first terminal runs 90 s ahead yet is listed as "synchron". The inactive third one shows
    // its offset, with milliseconds after a comma.
    T(0).TimeOffset = 90 * kSecond;
    T(2).TimeOffset = -(5 * kMinute + 1.25 * kSecond);
    // The "old" entry is absent from the expected result, so StatusLines replaces what the list
    // held.
    QStringList lines{"old"};
    list.StatusLines(lines);
    EXPECT_EQ(lines, (QStringList{
                         "S2T1 Eingang;KT-420;x;x;13.12.2026 10:01:30 (synchron)",
                         "S2T2 Kantine;Vesko; ; ;13.12.2026 10:00:00 (synchron)",
                         "S2T3 Tor;KT-440; ; ;13.12.2026 09:54:58 (-00:05:01,250)",
                     }));
}

}  // namespace
