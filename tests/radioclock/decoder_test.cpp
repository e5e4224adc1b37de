// The decoder on edges made here: bit decisions, telegram checks, the
// continuity rule, the error count, the watchdog and the clock setting.
#include <gtest/gtest.h>

#include <QStringList>

#include "radioclock/dcfsignal.h"
#include "radioclock/reading.h"
#include "radioclock/recording.h"

namespace zarvo {
namespace {

using test::DcfSignal;

TDcfTelegram At(int year, int month, int day, int hour, int minute, bool summer = false) {
    TDcfTelegram t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.summer = summer;
    t.weekday = QDate(year, month, day).dayOfWeek();
    return t;
}

TDcfTelegram Plus(TDcfTelegram t, int minutes) {
    const QDateTime at =
        QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute), QTimeZone::utc())
            .addSecs(60 * minutes);
    return At(at.date().year(), at.date().month(), at.date().day(), at.time().hour(),
              at.time().minute(), t.summer);
}

QDateTime Utc(const char* text) {
    QDateTime at = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
    at.setTimeZone(QTimeZone::utc());
    return at;
}

struct Reading {
    TDcfOutcome out;
    QStringList statuses;   // each status line that differs from the one before
    QStringList telegrams;  // each valid telegram
    int64_t endTick = 0;    // ms after the first edge when the reading ended
    QDateTime pcUtcAfter;
    TDateTime pcLocalAfter = 0;
};

// Runs a whole reading of `edges` on a PC whose clock shows `pcUtc` at the
// first edge, in `zone`, answering a clock setting with `answer`.
Reading Read(const std::vector<TEdge>& edges, const QDateTime& pcUtc,
             const char* zone = "Europe/Berlin", TPcClockResult answer = {}) {
    TReplayClock clock(pcUtc, QTimeZone(zone));
    clock.result = answer;
    const int64_t start = clock.TickMs();
    TPlayedEdges source(edges, clock);
    TDcfReading reading(source, clock, clock);
    Reading r;
    int telegrams = 0;
    reading.onView = [&](const TDcfView& v) {
        if (!v.status.isEmpty() && (r.statuses.isEmpty() || r.statuses.back() != v.status))
            r.statuses << v.status;
        if (v.telegrams != telegrams) r.telegrams << v.telegram;
        telegrams = v.telegrams;
    };
    std::atomic<bool> cancel{false};
    r.out = reading.Run(cancel);
    r.endTick = clock.TickMs() - start;
    r.pcUtcAfter = clock.NowUtc();
    r.pcLocalAfter = clock.Now();
    return r;
}

// --- bits

TEST(DcfDecoder, MarkAndPauseDecideTheBit) {
    // {mark, pause, minute end, bit}: the ratio (mark + pause) * 1000 / mark
    // against 7500 in a second, 15000 across the missing mark of second 59.
    struct Row {
        int64_t mark, pause;
        bool gap;
        const char* bits;
    } rows[] = {
        {100, 900, false, "0 "},  // 10000
        {200, 800, false, "1 "},  // 5000
        {100, 1900, true, "0 "},  // 20000
        {200, 1800, true, "1 "},  // 10000
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mark);
        FakeClock clock;
        FakePcClock pc;
        TDcfDecoder d(clock, pc);
        d.Start(0);
        int64_t t = 0;
        // For the minute end, 58 ordinary seconds first.
        for (int s = 0; row.gap && s < 58; ++s, t += 1000) {
            d.Edge({t, true});
            d.Edge({t + 100, false});
        }
        d.Edge({t, true});
        d.Edge({t + row.mark, false});
        d.Edge({t + row.mark + row.pause, true});
        const QString& shown = row.gap ? d.View().bits2 : d.View().bits1;
        EXPECT_TRUE(shown.endsWith(QString::fromLatin1(row.bits))) << shown.toStdString();
        EXPECT_EQ(shown.size(), row.gap ? 58 : 2);
    }
}

// --- telegrams

TEST(DcfTelegram, Checks) {
    const TDcfTelegram sat = At(2026, 12, 12, 5, 7);  // a Saturday
    struct Row {
        const char* name;
        std::function<void(TDcfBits&)> change;
        bool valid;
    } rows[] = {
        {"as sent", [](TDcfBits&) {}, true},
        {"bit 20 = 0", [](TDcfBits& b) { b[20] = 0; }, false},
        {"bits 17 and 18", [](TDcfBits& b) { b[17] = b[18] = 1; }, false},
        {"neither 17 nor 18", [](TDcfBits& b) { b[17] = b[18] = 0; }, false},
        {"minute parity", [](TDcfBits& b) { b[22] ^= 1; }, false},
        {"hour parity", [](TDcfBits& b) { b[35] ^= 1; }, false},
        {"date parity", [](TDcfBits& b) { b[58] ^= 1; }, false},
        {"weekday", [](TDcfBits& b) { b[42] ^= 1, b[43] ^= 1; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TDcfBits bits = EncodeTelegram(sat);
        row.change(bits);
        const auto t = DecodeTelegram(bits);
        EXPECT_EQ(t.has_value(), row.valid);
        if (t) {
            EXPECT_EQ(FormatTelegram(*t), "Sa  12.12.2026  5:07");
        }
    }
}

TEST(DcfTelegram, FieldRangesAndYears) {
    struct Row {
        TDcfTelegram t;
        bool valid;
        int year;
    } rows[] = {
        {At(2097, 1, 7, 0, 0), true, 2097},    // digits 97
        {At(1998, 3, 2, 23, 59), true, 1998},  // digits 98
        {At(2026, 2, 28, 12, 0), true, 2026},
    };
    for (const Row& row : rows) {
        const auto t = DecodeTelegram(EncodeTelegram(row.t));
        ASSERT_EQ(t.has_value(), row.valid);
        EXPECT_EQ(t->year, row.year);
    }
    // A day the month does not have, month 13, hour 24: invalid even with
    // correct parity.
    for (auto [month, day, hour] : {std::tuple{2, 30, 10}, {13, 1, 10}, {4, 0, 10}, {5, 1, 24}}) {
        TDcfTelegram t = At(2026, 1, 1, 0, 0);
        t.month = month, t.day = day, t.hour = hour, t.weekday = 1;
        EXPECT_FALSE(DecodeTelegram(EncodeTelegram(t))) << month << "/" << day << " " << hour;
    }
}

TEST(DcfTelegram, RepeatedHourIsTheLastSundayOfOctoberAtTwo) {
    EXPECT_TRUE(InRepeatedHour(At(2004, 10, 31, 2, 30, true)));
    EXPECT_TRUE(InRepeatedHour(At(2026, 10, 25, 2, 0)));
    EXPECT_FALSE(InRepeatedHour(At(2026, 10, 25, 3, 0)));
    EXPECT_FALSE(InRepeatedHour(At(2026, 10, 18, 2, 0)));
    EXPECT_FALSE(InRepeatedHour(At(2026, 3, 29, 2, 0)));
}

// --- status and log lines

TEST(DcfDecoder, StatusLines) {
    EXPECT_EQ(DcfStatusText(3, 0), "Synchronisiere neu");
    EXPECT_EQ(DcfStatusText(3, 1), "Synchronisiere neu (noch 3 Versuche)");
    EXPECT_EQ(DcfStatusText(4, 2), QString::fromUtf8("prüfe Kontinuität (noch 2 Versuche)"));
    EXPECT_EQ(DcfStatusText(3, 3), "Synchronisiere neu (noch 1 Versuch)");
    EXPECT_EQ(DcfStatusText(2, 0), QString::fromUtf8("Empfang gestört"));
    EXPECT_EQ(DcfStatusText(5, 0), QString::fromUtf8("Zeit läuft synchron"));
}

TEST(DcfDecoder, LogLines) {
    const TDateTime attempt = EncodeDate(2026, 12, 12) + EncodeTime(5, 7, 0);
    struct Row {
        int result;
        TDateTime set;
        const char* text;
        bool toErrorLog;
    } rows[] = {
        {0, attempt + 720 * kSecond, "Funkuhrzeit gestellt auf 12.12.26  05:19:00", false},
        {0, attempt - 721 * kSecond,
         "Funkuhrzeit gestellt von 12.12.26  05:07:00 nach 12.12.26  04:54:59", true},
        {1, 0, "Funkuhr: PC-Uhr konnte nicht gestellt werden", true},
        {2, 0, "Funkuhr: PC-Uhr konnte nicht gestellt werden (keine Berechtigung)", true},
        {3, 0, "Funkuhr: Timeout (Signal fehlt)", true},
        {4, 0, "Funkuhr: Zu viele Datenfehler", true},
        {5, 0, "Funkuhr: Einlesen abgebrochen", true},
    };
    for (const Row& row : rows) {
        const auto line = DcfLogLine(row.result, attempt, row.set, "keine Berechtigung");
        ASSERT_TRUE(line);
        EXPECT_EQ(line->text, row.text);
        EXPECT_EQ(line->toErrorLog, row.toErrorLog) << row.text;
    }
}

// --- whole readings

TEST(DcfReading, PcThreeMinutesOffIsSetAtTheFirstTelegram) {
    // The minute before 05:07 CET begins while the PC shows 04:03 UTC, three
    // minutes behind the 04:06 UTC it really is.
    const TDcfTelegram t = At(2026, 12, 12, 5, 7);
    DcfSignal s;
    s.Before(t).Second0();
    const Reading r = Read(s.Edges(), Utc("2026-12-12T04:03:00.000"));
    EXPECT_EQ(r.out.result, kDcfSet);
    EXPECT_EQ(r.telegrams, QStringList{"Sa  12.12.2026  5:07"});
    EXPECT_EQ(r.statuses,
              QStringList({"Synchronisiere neu", QString::fromUtf8("Zeit läuft synchron")}));
    // Set to second 0 of 05:07 CET = 04:07 UTC, plus what passed since its edge.
    const int64_t late =
        r.pcUtcAfter.toMSecsSinceEpoch() - Utc("2026-12-12T04:07:00").toMSecsSinceEpoch();
    EXPECT_GE(late, 0);
    EXPECT_LE(late, TDcfReading::kStepMs);
    const auto line = DcfLogLine(r.out.result, r.out.attemptTime, r.out.setTime, {});
    EXPECT_EQ(line->text, "Funkuhrzeit gestellt auf 12.12.26  05:07:00");
    EXPECT_FALSE(line->toErrorLog);
}

TEST(DcfReading, ClockIsSetInUtcWhateverTheZone) {
    // Summer and winter, on a PC in German time and on one kept in UTC: the
    // PC's UTC time becomes the telegram's, its local time follows its zone.
    struct Row {
        TDcfTelegram t;
        const char* zone;
        const char* pcBefore;
        const char* utc;
        const char* local;
    } rows[] = {
        {At(2026, 12, 12, 5, 7), "Europe/Berlin", "2026-12-12T04:05:00", "2026-12-12T04:07:00",
         "05:07"},
        {At(2026, 12, 12, 5, 7), "UTC", "2026-12-12T04:05:00", "2026-12-12T04:07:00", "04:07"},
        {At(2026, 7, 15, 10, 0, true), "Europe/Berlin", "2026-07-15T07:57:00",
         "2026-07-15T08:00:00", "10:00"},
        {At(2026, 7, 15, 10, 0, true), "UTC", "2026-07-15T07:57:00", "2026-07-15T08:00:00",
         "08:00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.zone);
        DcfSignal s;
        s.Before(row.t).Second0();
        const Reading r = Read(s.Edges(), Utc(row.pcBefore), row.zone);
        ASSERT_EQ(r.out.result, kDcfSet);
        EXPECT_LE(std::abs(r.pcUtcAfter.toMSecsSinceEpoch() - Utc(row.utc).toMSecsSinceEpoch()),
                  TDcfReading::kStepMs);
        EXPECT_EQ(FormatDateTime("hh:nn", r.pcLocalAfter), row.local);
    }
}

TEST(DcfReading, PcTwentyMinutesOffNeedsTwoTelegramsInARow) {
    const TDcfTelegram t = At(2026, 12, 12, 5, 7);
    DcfSignal s;
    s.Before(t).Before(Plus(t, 1)).Second0();
    const Reading r = Read(s.Edges(), Utc("2026-12-12T03:46:00"));
    EXPECT_EQ(r.out.result, kDcfSet);
    EXPECT_EQ(r.telegrams, QStringList({"Sa  12.12.2026  5:07", "Sa  12.12.2026  5:08"}));
    EXPECT_EQ(r.statuses, QStringList({"Synchronisiere neu", QString::fromUtf8("prüfe Kontinuität"),
                                       QString::fromUtf8("Zeit läuft synchron")}));
    const auto line = DcfLogLine(r.out.result, r.out.attemptTime, r.out.setTime, {});
    EXPECT_EQ(line->text, "Funkuhrzeit gestellt von 12.12.26  04:48:00 nach 12.12.26  05:08:00");
    EXPECT_TRUE(line->toErrorLog);
}

TEST(DcfReading, TelegramsThatDoNotFollowCountAsErrors) {
    // Far off and each telegram jumping: every second inconsecutive one is
    // an error, the fourth ends the reading.
    const TDcfTelegram t = At(2026, 12, 12, 5, 7);
    DcfSignal s;
    for (int i = 0; i < 9; ++i) s.Before(Plus(t, 3 * i));
    s.Second0();
    const Reading r = Read(s.Edges(), Utc("2026-12-12T01:00:00"));
    EXPECT_EQ(r.out.result, kDcfDataErrors);
    EXPECT_EQ(r.statuses.back(), QString::fromUtf8("prüfe Kontinuität (noch 0 Versuche)"));
}

TEST(DcfReading, RepeatedHourIsNotSet) {
    const TDcfTelegram t = At(2004, 10, 31, 2, 30, true);
    DcfSignal s;
    s.Before(t).Second0();
    const Reading r = Read(s.Edges(), Utc("2004-10-31T00:29:00"));
    EXPECT_EQ(r.out.result, kDcfRepeatedHour);
    EXPECT_EQ(r.pcUtcAfter.toString(Qt::ISODate).left(16), "2004-10-31T00:30");
}

TEST(DcfReading, RefusedSettingIsResultTwoWithTheReason) {
    const TDcfTelegram t = At(2026, 12, 12, 5, 7);
    DcfSignal s;
    s.Before(t).Second0();
    const Reading r = Read(s.Edges(), Utc("2026-12-12T04:06:00"), "Europe/Berlin",
                           {TPcClockResult::Refused, "keine Berechtigung"});
    EXPECT_EQ(r.out.result, kDcfRefused);
    EXPECT_EQ(r.out.refusal, "keine Berechtigung");
    EXPECT_EQ(r.pcUtcAfter.toString(Qt::ISODate).left(16), "2026-12-12T04:07");
}

TEST(DcfReading, StartInTheMiddleOfAMinuteCostsOneError) {
    const TDcfTelegram t = At(2026, 12, 12, 5, 7);
    DcfSignal s;
    s.Before(Plus(t, -1), 40).Before(t).Second0();
    const Reading r = Read(s.Edges(), Utc("2026-12-12T04:06:00"));
    EXPECT_EQ(r.out.result, kDcfSet);
    EXPECT_EQ(r.statuses,
              QStringList({"Synchronisiere neu", "Synchronisiere neu (noch 3 Versuche)",
                           QString::fromUtf8("Zeit läuft synchron (noch 3 Versuche)")}));
}

TEST(DcfReading, FourBadMinutesEndWithDataErrors) {
    const TDcfTelegram t = At(2026, 12, 12, 5, 7);
    std::function<void(TDcfBits&)> faults[] = {
        [](TDcfBits& b) { b[20] = 0; },
        [](TDcfBits& b) { b[17] = 1; },
        [](TDcfBits& b) { b[30] ^= 1; },
        [](TDcfBits& b) { b[42] ^= 1; },
    };
    DcfSignal s;
    for (int i = 0; i < 4; ++i) {
        TDcfBits bits = EncodeTelegram(Plus(t, i));
        faults[i](bits);
        s.Minute(bits);
    }
    s.Before(Plus(t, 4)).Second0();
    const Reading r = Read(s.Edges(), Utc("2026-12-12T04:06:00"));
    EXPECT_EQ(r.out.result, kDcfDataErrors);
    EXPECT_TRUE(r.telegrams.isEmpty());
    EXPECT_EQ(r.statuses, QStringList({"Synchronisiere neu", "Synchronisiere neu (noch 3 Versuche)",
                                       "Synchronisiere neu (noch 2 Versuche)",
                                       "Synchronisiere neu (noch 1 Versuch)",
                                       "Synchronisiere neu (noch 0 Versuche)"}));
    // Ended at the fourth minute's end, not after the good fifth one.
    EXPECT_LT(r.endTick, 4 * 60000 + 1000);
}

TEST(DcfReading, SignalLostAfterOneMinuteTimesOut) {
    const TDcfTelegram t = At(2026, 12, 12, 5, 7);
    DcfSignal s;
    s.Before(t);  // one minute of marks, and then nothing
    const Reading r = Read(s.Edges(), Utc("2026-12-12T02:00:00"));
    EXPECT_EQ(r.out.result, kDcfNoSignal);
    EXPECT_EQ(r.statuses.back(), QString::fromUtf8("Empfang gestört"));
    // Five seconds after the last edge, the end of second 58's mark.
    const int64_t last = s.Edges().back().tickMs;
    EXPECT_GE(r.endTick, last + 5000);
    EXPECT_LE(r.endTick, last + 5000 + TDcfReading::kStepMs);
}

TEST(DcfReading, NoEdgesAtAllTimesOutAfterFiveSeconds) {
    const Reading r = Read({}, Utc("2026-12-12T02:00:00"));
    EXPECT_EQ(r.out.result, kDcfNoSignal);
    EXPECT_LE(r.endTick, 5000 + TDcfReading::kStepMs);
}

// Never a wrong minute: the PC shows the start of one of the minutes sent
// (from 04:07 UTC on), give or take the jitter of its edge.
void ExpectOneOfTheMinutesSent(const Reading& r, int64_t tolerance) {
    const int64_t off =
        r.pcUtcAfter.toMSecsSinceEpoch() - Utc("2026-12-12T04:07:00").toMSecsSinceEpoch();
    const int64_t d = ((off % 60000) + 60000 + 30000) % 60000 - 30000;
    EXPECT_LE(std::abs(d), tolerance + TDcfReading::kStepMs) << off;
    EXPECT_GE(off, -tolerance);
    EXPECT_LT(off, 5 * 60000);
}

TEST(DcfReading, JitterOnEveryEdgeStillSetsTheRightTime) {
    // Each mark up to 30 ms early or late, and each edge a further 10 ms:
    // marks of 80-120 and 180-220 ms in seconds of 920-1080 ms.
    const TDcfTelegram t = At(2026, 12, 12, 5, 7);
    for (unsigned seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        DcfSignal s;
        s.Jitter(30, 10, seed);
        for (int i = 0; i < 4; ++i) s.Before(Plus(t, i));
        s.Second0();
        const Reading r = Read(s.Edges(), Utc("2026-12-12T04:05:00"));
        EXPECT_EQ(r.out.result, kDcfSet);
        EXPECT_EQ(r.telegrams.size(), 1);
        ExpectOneOfTheMinutesSent(r, 40);
    }
}

TEST(DcfReading, JitterThatBlursTheMarksNeverSetsAWrongTime) {
    // Each edge on its own up to 30 ms off: a "0" may then last 160 ms,
    // past the 133 ms the ratio limit leaves it, and read as a "1". Parity
    // and continuity catch those minutes; the clock is set right or not at
    // all.
    const TDcfTelegram t = At(2026, 12, 12, 5, 7);
    int set = 0;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        DcfSignal s;
        s.Jitter(0, 30, seed);
        for (int i = 0; i < 6; ++i) s.Before(Plus(t, i));
        s.Second0();
        const Reading r = Read(s.Edges(), Utc("2026-12-12T04:05:00"));
        ASSERT_TRUE(r.out.result == kDcfSet || r.out.result == kDcfDataErrors) << r.out.result;
        if (r.out.result == kDcfSet) {
            ++set;
            ExpectOneOfTheMinutesSent(r, 30);
        } else {
            EXPECT_EQ(
                r.pcUtcAfter.toMSecsSinceEpoch() - Utc("2026-12-12T04:05:00").toMSecsSinceEpoch(),
                r.endTick);
        }
    }
    RecordProperty("readings_set_of_20", set);
}

TEST(DcfReading, MissingMarkCostsItsMinute) {
    const TDcfTelegram t = At(2026, 12, 12, 5, 7);
    DcfSignal s;
    s.SkipMarks([](int second) { return second == 30; });
    s.Before(t).Before(Plus(t, 1)).Second0();
    const Reading r = Read(s.Edges(), Utc("2026-12-12T04:06:00"));
    EXPECT_EQ(r.out.result, kDcfSet);
    EXPECT_EQ(r.telegrams, QStringList{"Sa  12.12.2026  5:08"});
    EXPECT_EQ(r.statuses.back(), QString::fromUtf8("Zeit läuft synchron (noch 2 Versuche)"));
    EXPECT_LE(
        std::abs(r.pcUtcAfter.toMSecsSinceEpoch() - Utc("2026-12-12T04:08:00").toMSecsSinceEpoch()),
        TDcfReading::kStepMs);
}

TEST(DcfReading, SpikesNeverSetAWrongTime) {
    // Spikes of 3 ms in the pauses of the first minute spoil it; the next
    // clean minute sets the clock right.
    const TDcfTelegram t = At(2026, 12, 12, 5, 7);
    DcfSignal s;
    s.Spikes([](int second) { return second == 10 || second == 33; });
    s.Before(t).Before(Plus(t, 1)).Second0();
    const Reading r = Read(s.Edges(), Utc("2026-12-12T04:06:00"));
    EXPECT_EQ(r.out.result, kDcfSet);
    EXPECT_EQ(r.telegrams, QStringList{"Sa  12.12.2026  5:08"});
    EXPECT_LE(
        std::abs(r.pcUtcAfter.toMSecsSinceEpoch() - Utc("2026-12-12T04:08:00").toMSecsSinceEpoch()),
        TDcfReading::kStepMs);
}

TEST(DcfReading, CancelAndPortFailure) {
    const TDcfTelegram t = At(2026, 12, 12, 5, 7);
    DcfSignal s;
    s.Before(t).Second0();
    TReplayClock clock(Utc("2026-12-12T04:06:00"), QTimeZone("Europe/Berlin"));
    TPlayedEdges source(s.Edges(), clock);
    TDcfReading reading(source, clock, clock);
    std::atomic<bool> cancel{false};
    reading.onView = [&](const TDcfView& v) {
        if (v.edges == 10) cancel = true;
    };
    EXPECT_EQ(reading.Run(cancel).result, kDcfCancelled);

    class Missing final : public IEdgeSource {
      public:
        bool Open(QString* error) override {
            *error = "COM2 ist nicht vorhanden";
            return false;
        }
        void Close() override {}
        void Take(std::vector<TEdge>&) override {}
    } missing;
    TDcfReading failed(missing, clock, clock);
    const int64_t before = clock.TickMs();
    cancel = false;
    const TDcfOutcome out = failed.Run(cancel);
    EXPECT_EQ(out.result, kDcfNoSignal);
    EXPECT_EQ(out.openError, "COM2 ist nicht vorhanden");
    EXPECT_EQ(clock.TickMs(), before);  // no waiting for a port that is not there
    EXPECT_EQ(failed.Decoder().View().status, QString::fromUtf8("Empfang gestört"));
}

}  // namespace
}  // namespace zarvo
