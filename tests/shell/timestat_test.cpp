// The terminal information window's decisions on a terminal list over fake
// ports: the choices and OK, the proposed time and its rounding, and a PC
// clock that refuses to be set.
#include <gtest/gtest.h>

#include <map>

#include "platform/eventlog.h"
#include "platform/pcclock.h"
#include "platform/serial_fake.h"
#include "settings/stations.h"
#include "shell/server/timestat.h"
#include "support/fakes.h"
#include "terminal/terminallist.h"

using namespace zarvo;

namespace {

// Not a constant: the date encoding's own statics may not exist yet when
// this file's are built.
TDateTime Day() {
    return EncodeDate(2026, 12, 13);
}

class TimeStatTest : public ::testing::Test {
  protected:
    TimeStatTest() {
        SetLogSink([this](const QString& text, bool) { log << text; });
        list.SetPortOpener([this](int port, QString*) -> std::unique_ptr<ISerialPort> {
            auto p = std::make_unique<FakeSerialPort>(scope.clock);
            FakeSerialPort* raw = p.get();
            raw->onWrite = [raw](const QByteArray& frame) {
                if (static_cast<unsigned char>(frame[0]) != 0xE1) raw->Arrive("OK\r", 20);
            };
            ports[port] = raw;
            return p;
        });
        // Two terminals that take commands, one behind a modem and one
        // switched off: only the first two may be set.
        AddDef(1, "Eingang");
        AddDef(2, "Kantine");
        AddDef(3, "Lager").Modem = true;
        AddDef(4, "Aus").Flags = 0;
        list.BuildFromStation(&station);
        EXPECT_EQ(list.OpenPorts(), 0);
        for (int i = 0; i < list.Count(); ++i) {
            TTerminal& t = *list.TerminalAt(i);
            t.StatusKnown = t.TimeKnown = true;
        }
    }
    ~TimeStatTest() override { SetLogSink({}); }

    TTerminalDef& AddDef(int port, const char* name) {
        TTerminalDef& def = station.TerminalDefs.Add();
        def.Model = kModelKT420;
        def.Port = port;
        def.Name = name;
        return def;
    }
    // The clock commands ("ss nn hh dd mm yy") each port received.
    std::map<int, QList<QByteArray>> ClockCommands() const {
        std::map<int, QList<QByteArray>> out;
        for (const auto& [port, p] : ports)
            for (const QByteArray& f : p->Written())
                if (static_cast<unsigned char>(f[0]) == 0xF4) out[port] << f.mid(1, 12);
        return out;
    }
    bool ChecksReset() const { return !list.TerminalAt(0)->TimeKnown; }

    test::ClockScope scope{Day() + EncodeTime(10, 7, 40)};
    FakePcClock pc{&scope.clock};
    test::ScriptedOperator op;
    TStation station;
    TTerminalList list;
    std::map<int, FakeSerialPort*> ports;
    QStringList log;
};

TEST_F(TimeStatTest, OkNeedsARealClickOnAChoice) {
    TTimeStat ts(list, pc, true);
    EXPECT_EQ(ts.Lines().size(), 4);
    EXPECT_EQ(ts.Selected(), 0);
    EXPECT_EQ(ts.Choice(), TTimeChoice::None);
    EXPECT_FALSE(ts.OkEnabled());
    EXPECT_FALSE(ts.EditEnabled());
    // The PC time, rounded, is proposed from the start.
    EXPECT_EQ(ts.EditDate(), QDate(2026, 12, 13));
    EXPECT_EQ(ts.EditTime(), QTime(10, 8));

    // OK before any choice, or after one made by the program, does nothing.
    EXPECT_FALSE(ts.Ok());
    ts.Choose(TTimeChoice::Rechner, false);
    EXPECT_FALSE(ts.OkEnabled());
    EXPECT_FALSE(ts.Ok());
    EXPECT_TRUE(ClockCommands().empty());
    EXPECT_FALSE(ChecksReset());

    ts.Choose(TTimeChoice::Edit, true);
    EXPECT_TRUE(ts.OkEnabled());
    EXPECT_TRUE(ts.EditEnabled());
    ts.Choose(TTimeChoice::Rechner, true);
    EXPECT_FALSE(ts.EditEnabled());
}

TEST_F(TimeStatTest, PcClockRightSetsOnlyUsableTerminals) {
    TTimeStat ts(list, pc, true);
    ts.Choose(TTimeChoice::Rechner, true);
    EXPECT_TRUE(ts.Ok());
    EXPECT_TRUE(pc.set.isEmpty());
    const auto clocks = ClockCommands();
    EXPECT_EQ(clocks.size(), 2u);
    EXPECT_EQ(clocks.at(1), QList<QByteArray>{"400710131226"});
    EXPECT_EQ(clocks.count(3), 0u);
    EXPECT_EQ(clocks.count(4), 0u);
    EXPECT_TRUE(ChecksReset());
}

TEST_F(TimeStatTest, TerminalAheadSetsPcClockThenTerminals) {
    list.TerminalAt(1)->TimeOffset = 5 * kMinute;
    TTimeStat ts(list, pc, true);
    ts.Choose(TTimeChoice::Terminal, true);
    // Terminal 1 is in step: its time is the PC's.
    EXPECT_EQ(ts.EditTime(), QTime(10, 8));
    ts.Select(1);
    EXPECT_EQ(ts.EditDate(), QDate(2026, 12, 13));
    EXPECT_EQ(ts.EditTime(), QTime(10, 13));  // 10:12:40 rounded

    scope.clock.Advance(2000);  // the operator takes a moment
    EXPECT_TRUE(ts.Ok());
    ASSERT_EQ(pc.set.size(), 1);
    EXPECT_NEAR(pc.set[0], Day() + EncodeTime(10, 12, 42), 1e-9);  // with the seconds
    // The terminals take the new PC time.
    const auto clocks = ClockCommands();
    EXPECT_EQ(clocks.at(1), QList<QByteArray>{"421210131226"});
    EXPECT_EQ(clocks.at(2).size(), 1);
    EXPECT_TRUE(ChecksReset());
    EXPECT_TRUE(log.contains(QStringLiteral("Rechneruhr gestellt auf 13.12.2026 10:12:42")));
}

TEST_F(TimeStatTest, TypedTimeIsSetWithoutSeconds) {
    TTimeStat ts(list, pc, true);
    ts.Choose(TTimeChoice::Edit, true);
    scope.clock.Advance(90000);
    ts.Choose(TTimeChoice::Edit, true);  // leaves the fields to the operator
    EXPECT_EQ(ts.EditTime(), QTime(10, 8));
    ts.SetEditDate(QDate(2027, 1, 2));
    ts.SetEditTime(QTime(7, 30, 59));
    EXPECT_TRUE(ts.Ok());
    ASSERT_EQ(pc.set.size(), 1);
    EXPECT_NEAR(pc.set[0], EncodeDate(2027, 1, 2) + EncodeTime(7, 30), 1e-9);
    EXPECT_EQ(ClockCommands().at(2).value(0), QByteArray("003007020127"));
}

// A PC clock that was not set is shown, and then nothing else happens: the
// terminals keep their time, the check stays, the window stays open.
TEST_F(TimeStatTest, PcClockNotSetLeavesTerminalsAlone) {
    const struct {
        TPcClockResult::Kind kind;
        const char* reason;
    } cases[] = {
        {TPcClockResult::Refused, "Dem Programm fehlt die Berechtigung, die Uhrzeit zu stellen."},
        {TPcClockResult::Failed, "Invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        op.shown.clear();
        pc.set.clear();
        pc.result = {c.kind, QString::fromUtf8(c.reason)};
        list.TerminalAt(1)->TimeOffset = 5 * kMinute;
        const TDateTime before = scope.clock.Now();
        TTimeStat ts(list, pc, true);
        ts.Select(1);
        for (TTimeChoice choice : {TTimeChoice::Terminal, TTimeChoice::Edit}) {
            ts.Choose(choice, true);
            EXPECT_FALSE(ts.Ok());
        }
        EXPECT_EQ(pc.set.size(), 2);
        EXPECT_EQ(
            op.shown,
            QStringList(2, QString::fromUtf8("Die Rechneruhr konnte nicht gestellt werden: ") +
                               QString::fromUtf8(c.reason)));
        EXPECT_TRUE(ClockCommands().empty());
        EXPECT_FALSE(ChecksReset());
        EXPECT_EQ(scope.clock.Now(), before);

        // The operator may still decide that the PC clock is right.
        ts.Choose(TTimeChoice::Rechner, true);
        EXPECT_TRUE(ts.Ok());
        EXPECT_EQ(ClockCommands().size(), 2u);
        for (auto& [port, p] : ports) p->ClearWritten();
        for (int i = 0; i < list.Count(); ++i) list.TerminalAt(i)->TimeKnown = true;
    }
}

TEST_F(TimeStatTest, ProposalRoundsTheWholeDateTime) {
    const struct {
        TDateTime now;
        QDate date;
        QTime time;
    } cases[] = {
        {EncodeDate(2026, 12, 31) + EncodeTime(23, 59, 30), QDate(2027, 1, 1), QTime(0, 0)},
        {EncodeDate(2026, 12, 31) + EncodeTime(23, 59, 29, 999), QDate(2026, 12, 31),
         QTime(23, 59)},
        {EncodeDate(2028, 2, 28) + EncodeTime(23, 59, 45), QDate(2028, 2, 29), QTime(0, 0)},
        {Day() + EncodeTime(10, 12, 30), QDate(2026, 12, 13), QTime(10, 13)},
        {Day() + EncodeTime(0, 0, 29), QDate(2026, 12, 13), QTime(0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time.toString().toStdString());
        scope.clock.SetNow(c.now);
        TTimeStat ts(list, pc, true);
        EXPECT_EQ(ts.EditDate(), c.date);
        EXPECT_EQ(ts.EditTime(), c.time);
    }
    // A terminal 30 s ahead just before midnight proposes the next day.
    scope.clock.SetNow(EncodeDate(2026, 12, 31) + EncodeTime(23, 59, 10));
    list.TerminalAt(0)->TimeOffset = 30 * kSecond;
    TTimeStat ts(list, pc, true);
    ts.Choose(TTimeChoice::Terminal, true);
    EXPECT_EQ(ts.EditDate(), QDate(2027, 1, 1));
    EXPECT_EQ(ts.EditTime(), QTime(0, 0));
}

TEST(LocalToTimespecTest, ConvertsThroughTheZone) {
    const QTimeZone berlin("Europe/Berlin");
    const struct {
        TDateTime local;
        const QTimeZone zone;
        int64_t sec;
        long nsec;
    } cases[] = {
        {EncodeDate(1970, 1, 1), QTimeZone("UTC"), 0, 0},
        {EncodeDate(2026, 12, 13) + EncodeTime(10, 7, 40, 250), berlin, 1797152860, 250000000},
        // Summer time: two hours ahead of UTC.
        {EncodeDate(2026, 7, 1) + EncodeTime(12, 0), berlin, 1782900000, 0},
        // A hair before midnight: the next day, not a millisecond short.
        {EncodeDate(1970, 1, 1) + 1.0 - 1e-12, QTimeZone("UTC"), 86400, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), c.local).toStdString());
        const std::optional<timespec> ts = LocalToTimespec(c.local, c.zone);
        ASSERT_TRUE(ts.has_value());
        EXPECT_EQ(ts->tv_sec, c.sec);
        EXPECT_EQ(ts->tv_nsec, c.nsec);
    }
    // The repeated hour of the change back: one of its two turns.
    const std::optional<timespec> fold =
        LocalToTimespec(EncodeDate(2026, 10, 25) + EncodeTime(2, 30), berlin);
    ASSERT_TRUE(fold.has_value());
    EXPECT_TRUE(fold->tv_sec == 1792888200 || fold->tv_sec == 1792891800) << fold->tv_sec;
    // The hour skipped by the change to summer time does not exist.
    EXPECT_FALSE(LocalToTimespec(EncodeDate(2026, 3, 29) + EncodeTime(2, 30), berlin));
    EXPECT_FALSE(LocalToTimespec(std::nan(""), berlin));

    // The system's zone agrees with the local time the program reads.
    const QDateTime now = QDateTime::currentDateTime();
    const std::optional<timespec> ts =
        LocalToTimespec(FromQDateTime(now), QTimeZone::systemTimeZone());
    ASSERT_TRUE(ts.has_value());
    EXPECT_EQ(ts->tv_sec * 1000 + ts->tv_nsec / 1000000, now.toMSecsSinceEpoch());
}

}  // namespace
