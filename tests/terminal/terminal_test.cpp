// The terminal model on a fake port and a fake clock: Poll with its time
// limits and requests, SendCommand with its attempts, the clock commands,
// the downloads with their layouts, and the Vesko variant.
#include <gtest/gtest.h>

#include <map>

#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/serial_fake.h"
#include "records/minirec.h"
#include "settings/stations.h"
#include "terminal/protocol.h"
#include "terminal/terminal.h"
#include "terminal/vesko.h"

using namespace zarvo;

namespace {

QByteArray B(const char* s) {
    return QByteArray(s);
}

// A frame's payload: without "A", check digit and CR.
QByteArray PayloadOf(const QByteArray& frame) {
    return frame.left(frame.size() - 3);
}

// The display payloads: line digit and text padded to 23, or text padded
// to 28.
QByteArray Line(int n, const char* text) {
    return B("\xEB") + QByteArray::number(n) + QByteArray(text).leftJustified(23);
}
QByteArray Text(const char* text) {
    return B("\xC1") + QByteArray(text).leftJustified(28);
}

class TerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetClock(&clock);
        SetLogSink([this](const QString& text, bool) { log << text; });
        TTermSettings s;
        s.Zone = QTimeZone("Europe/Berlin");
        SetTermSettings(s);
        term.Handle = &port;
    }
    void TearDown() override {
        SetClock(nullptr);
        SetLogSink({});
        SetTermSettings(TTermSettings{});
    }
    // A terminal that has answered its time and status requests.
    void Known(TTerminal& t) { t.TimeKnown = t.StatusKnown = t.TimeOk = true; }
    // Answers every command but acknowledgements with "OK" after 20 ms.
    void AcknowledgeAll() {
        port.onWrite = [this](const QByteArray& frame) {
            if (static_cast<unsigned char>(frame[0]) != 0xE1) port.Arrive("OK\r", 20);
        };
    }
    QList<QByteArray> Payloads() const {
        QList<QByteArray> out;
        for (const QByteArray& f : port.Written()) out << PayloadOf(f);
        return out;
    }

    FakeClock clock{EncodeDate(2026, 12, 13) + EncodeTime(10, 7, 30)};
    FakeSerialPort port{clock};
    TTerminal term{1, 4, QStringLiteral("Eingang"), 1, 'A', kModelKT420};
    QStringList log;
};

TEST_F(TerminalTest, FirstPollAsksTimeThenStatus) {
    QByteArray msg;
    const int64_t t0 = clock.TickMs();
    EXPECT_EQ(term.Poll(msg), kTermNothing);
    ASSERT_EQ(port.Written().size(), 1);
    EXPECT_EQ(PayloadOf(port.Written()[0]), B("\x84") + "30071013122026");
    EXPECT_EQ(clock.TickMs() - t0, 100);                                  // one first-byte wait
    EXPECT_EQ(port.ReadTimeoutMs(), TSerialPort::kDefaultReadTimeoutMs);  // restored

    // The terminal is 90 s ahead.
    port.Arrive(BuildFrame(B("\xFD"
                             "+000090+000000")),
                30);
    EXPECT_EQ(term.Poll(msg), kTermOk);
    EXPECT_EQ(static_cast<unsigned char>(msg[0]), kCodeTimeReply);
    EXPECT_TRUE(term.TimeKnown);
    EXPECT_TRUE(term.TimeOk);
    EXPECT_DOUBLE_EQ(term.TimeOffset, 90 * kSecond);
    EXPECT_EQ(term.PendingUntil, 0);
    EXPECT_EQ(FormatStatusLine(term, 253),
              "T1 Eingang Terminalzeit: 13.12.2026 10:09:00 (synchron)");

    port.ClearWritten();
    EXPECT_EQ(term.Poll(msg), kTermNothing);
    ASSERT_EQ(port.Written().size(), 1);
    EXPECT_EQ(port.Written()[0], B("\x83"
                                   "A6\r"));
    port.Arrive(
        BuildFrame(B("\xFE"
                     "000000415V2.10 KT440 00012")));
    EXPECT_EQ(term.Poll(msg), kTermOk);
    EXPECT_TRUE(term.StatusKnown);
    EXPECT_EQ(term.Model, kModelKT440);
    EXPECT_EQ(term.FeatureBits, 415);
    EXPECT_EQ(FormatStatusLine(term, 254),
              "T1 Eingang (KT-440 V2.10/12 PZE,Auf,Zut,POf,PSt,SoW,9St)");
    EXPECT_EQ(FormatStatusLine(term, 1), "");

    // Known: no more requests.
    port.ClearWritten();
    EXPECT_EQ(term.Poll(msg), kTermNothing);
    EXPECT_TRUE(port.Written().isEmpty());
}

TEST_F(TerminalTest, SilentTerminalTakenAsStdAfter500ms) {
    QByteArray msg;
    int polls = 0;
    while (!(term.TimeKnown && term.StatusKnown) && polls < 20) {
        EXPECT_EQ(term.Poll(msg), kTermNothing);
        ++polls;
    }
    // Each silent poll costs its 100 ms first-byte wait; the sixth is past.
    EXPECT_EQ(polls, 6);
    EXPECT_EQ(term.Firmware, "STD");
    EXPECT_EQ(term.Version, 0);
    EXPECT_TRUE(term.TimeOk);
    EXPECT_EQ(term.TimeOffset, 0);
    EXPECT_EQ(port.Written().size(), 1);  // the time request only
    EXPECT_EQ(term.FeatureBits, kDefaultFeatures);
}

TEST_F(TerminalTest, OutOfStepWhenBeyondMaxTermTimeDiff) {
    const struct {
        const char* reply;
        bool timeWarn;
        bool ok;
    } cases[] = {
        {"+000000+000000", true, true},  {"+002700+000000", true, true},  // exactly 45 minutes
        {"+002701+000000", true, false}, {"-002701+000000", true, false},
        {"+000000+000001", false, true},  // no warning wanted
        {"+0000x0+000001", true, true},   // not a number: offset 0
    };
    for (const auto& c : cases) {
        TTermSettings s = TermSettings();
        s.TermTimeWarn = c.timeWarn;
        SetTermSettings(s);
        term.ParseTime(BuildFrame(B("\xFD") + c.reply));
        EXPECT_EQ(term.TimeOk, c.ok) << c.reply;
    }
}

TEST_F(TerminalTest, StatusWithBadVersionGivesZeroAndALogLine) {
    Known(term);
    term.StatusKnown = false;
    term.PendingUntil = clock.TickMs() + 500;
    port.Arrive(
        BuildFrame(B("\xFE"
                     "000000033V1.0  KT410 1.2.3")));
    QByteArray msg;
    EXPECT_EQ(term.Poll(msg), kTermOk);
    EXPECT_TRUE(term.StatusKnown);
    EXPECT_EQ(term.Version, 0);
    EXPECT_EQ(term.Model, kModelKT410);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].contains("Versionsnummer")) << log[0].toStdString();
}

TEST_F(TerminalTest, WrongCheckDigitIsRejectedAndReadOn) {
    Known(term);
    const QByteArray good =
        BuildFrame(B("\xC4"
                     "000123451"));
    QByteArray bad = good;
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';

    // Followed by silence: rejected, and nothing to hand over.
    port.Arrive(bad);
    QByteArray msg;
    EXPECT_EQ(term.Poll(msg), kTermNothing);
    ASSERT_EQ(port.Written().size(), 1);
    EXPECT_EQ(PayloadOf(port.Written()[0]), "\xE1RJ");
    EXPECT_EQ(term.ErrorCount, 1);

    // Repeated correctly within the 500 ms: handed over by the same poll.
    port.Arrive(bad);
    port.Arrive(good, 90);
    EXPECT_EQ(term.Poll(msg), kTermOk);
    EXPECT_EQ(msg, good);
    EXPECT_EQ(term.ErrorCount, 2);

    // The limit ends the poll right after a rejection (a slow write): 3.
    port.Arrive(bad);
    port.onWrite = [this](const QByteArray&) { clock.Advance(600); };
    EXPECT_EQ(term.Poll(msg), kTermNotAcknowledged);
    EXPECT_EQ(msg, bad);
}

TEST_F(TerminalTest, PollReadsOnUntil500ms) {
    Known(term);
    const QByteArray good =
        BuildFrame(B("\xC4"
                     "12345"));
    // Noise keeps the line busy; the message completes after the limit.
    for (int t = 0; t < 480; t += 80) port.Arrive("x", t);
    port.Arrive(good.left(4), 480);
    port.Arrive(good.mid(4), 560);
    QByteArray msg;
    const int64_t start = clock.TickMs();
    EXPECT_EQ(term.Poll(msg), kTermNothing);
    EXPECT_EQ(clock.TickMs() - start, 560);
    // Left complete in the buffer: handed over first thing, without a read.
    const int reads = static_cast<int>(port.ReadTicks().size());
    EXPECT_EQ(term.Poll(msg), kTermOk);
    EXPECT_EQ(msg, good);
    EXPECT_EQ(port.ReadTicks().size(), reads);
}

TEST_F(TerminalTest, PollHandsOverEveryMessageOfOneReadInOrder) {
    Known(term);
    const QByteArray first =
        BuildFrame(B("\xC4"
                     "1111"));
    const QByteArray second =
        BuildFrame(B("\xC4"
                     "2222"));
    port.Arrive(first + second + '\n');
    QByteArray msg;
    EXPECT_EQ(term.Poll(msg), kTermOk);
    EXPECT_EQ(msg, first);
    const int reads = static_cast<int>(port.ReadTicks().size());
    EXPECT_EQ(term.Poll(msg), kTermOk);  // from the same read
    EXPECT_EQ(msg, second);
    EXPECT_EQ(port.ReadTicks().size(), reads);
    EXPECT_EQ(term.Poll(msg), kTermNothing);  // the LF after the CR is no message
}

// The time reply and a booking in one read: the booking is handed out by
// the next poll, and no request goes out while it waits.
TEST_F(TerminalTest, BookingCrossingAReplyIsKept) {
    const QByteArray booking =
        BuildFrame(B("\xF2"
                     "0000000421080930"));
    port.onWrite = [&](const QByteArray& frame) {
        if (static_cast<unsigned char>(frame[0]) == 0x84)
            port.Arrive(BuildFrame(B("\xFD+000000+000000")) + booking, 30);
    };
    QByteArray msg;
    EXPECT_EQ(term.Poll(msg), kTermOk);
    EXPECT_EQ(static_cast<unsigned char>(msg[0]), kCodeTimeReply);
    port.ClearWritten();
    EXPECT_EQ(term.Poll(msg), kTermOk);
    EXPECT_EQ(msg, booking);
    EXPECT_TRUE(port.Written().isEmpty());  // the status request waits for its answer
}

// At capture start (or when a port opens): every distinct booking that
// waited stays, in the order sent, copies collapsed; stale replies and
// acknowledgements go; the polls hand the bookings out before any request.
TEST_F(TerminalTest, WaitingInputKeepsEveryDistinctBookingInOrder) {
    const QByteArray older =
        BuildFrame(B("\xF2"
                     "0000000421080929"));
    const QByteArray newer =
        BuildFrame(B("\xF2"
                     "0000000421080930"));
    port.Arrive(older + BuildFrame(B("\xFD+000000+000000")) + older + newer +
                BuildFrame(B("\xE3OK")) + newer + "\xF2" + "00000");
    term.TakeWaitingInput();
    EXPECT_FALSE(port.Pending());
    EXPECT_EQ(term.Queued(), (QList<QByteArray>{older, newer}));
    QByteArray msg;
    for (const QByteArray& expected : {older, newer}) {
        EXPECT_EQ(term.Poll(msg), kTermOk);
        EXPECT_EQ(msg, expected);
        EXPECT_TRUE(term.FromStart);
        EXPECT_TRUE(port.Written().isEmpty());
    }
    // The unfinished offer was kept: its rest completes it.
    port.Arrive(QByteArray("0001080931") + "\r");
    EXPECT_EQ(term.Poll(msg), kTermNothing);  // its check digit is no digit
    EXPECT_FALSE(term.FromStart);
    ASSERT_FALSE(port.Written().isEmpty());

    // Nothing but stale replies: nothing kept.
    port.Arrive(BuildFrame(B("\xFD+000000+000000")) + BuildFrame(B("\xE3OK")));
    term.TakeWaitingInput();
    EXPECT_TRUE(term.RxQueue.empty());

    // A booking gathered while a command waited comes before the line's.
    term.RxQueue.push_back({older, 0, false});
    port.Arrive(newer + BuildFrame(B("\xE3OK")));
    term.TakeWaitingInput();
    EXPECT_EQ(term.Queued(), (QList<QByteArray>{older, newer}));
}

TEST_F(TerminalTest, SendCommandAttemptsAndWaits) {
    // Empty: nothing sent, success.
    EXPECT_EQ(term.SendCommand({}), 0);
    EXPECT_TRUE(port.Written().isEmpty());

    // Acknowledgement and rejection never wait.
    const int64_t t0 = clock.TickMs();
    EXPECT_EQ(term.SendCommand(B("\xE1OK")), 0);
    EXPECT_EQ(term.SendCommand(B("\xE1RJ")), 0);
    EXPECT_EQ(clock.TickMs(), t0);
    EXPECT_TRUE(port.ReadTicks().isEmpty());

    // Silent: ten attempts, each of reads of 500 ms until the first that
    // ends after 1000 ms, then 3.
    port.ClearWritten();
    EXPECT_EQ(term.SendCommand(B("\xE6"
                                 "0")),
              kTermNotAcknowledged);
    EXPECT_EQ(port.Written().size(), 10);
    EXPECT_EQ(clock.TickMs() - t0, 10 * 1500);
    EXPECT_EQ(term.ErrorCount, 1);
    // Any of those ten may still be answered: the next command waits one
    // attempt window first.
    clock.Advance(1500);

    // "OK" anywhere in the reply on the third attempt.
    port.ClearWritten();
    int writes = 0;
    port.onWrite = [&](const QByteArray&) {
        if (++writes == 3) port.Arrive("xxOKyy\r", 40);
    };
    EXPECT_EQ(term.SendCommand(B("\xE6"
                                 "0")),
              0);
    EXPECT_EQ(port.Written().size(), 3);
    EXPECT_EQ(term.ErrorCount, 1);

    // A reply without "OK" counts as none.
    port.ClearWritten();
    port.onWrite = [&](const QByteArray&) { port.Arrive("NO\r", 10); };
    EXPECT_EQ(term.SendCommand(B("\xE6"
                                 "0")),
              kTermNotAcknowledged);
    EXPECT_EQ(port.Written().size(), 10);
}

// A terminal whose answers come late: every answer belongs to the frame it
// answers, never to the next command, however late within what the wire
// allows; an answer later than an attempt costs a resend but claims nothing.
TEST_F(TerminalTest, LateAnswersNeverPairWithTheNextCommand) {
    TTermSettings debug = TermSettings();
    debug.TermDebug = true;
    SetTermSettings(debug);
    struct Case {
        int lateMs;
        int refused;     // this command is never answered (0: none)
        int writesEach;  // writes of each answered command
        int lateOks;     // answers taken as late ones before a next command
    };
    for (const Case c : {Case{900, 0, 1, 0}, Case{1100, 0, 1, 0}, Case{1400, 0, 1, 0},
                         Case{1600, 0, 2, 4}, Case{1100, 3, 1, 0}, Case{1600, 3, 2, 3}}) {
        SCOPED_TRACE(testing::Message() << c.lateMs << " ms late, refused " << c.refused);
        FakeSerialPort line(clock);
        TTerminal t(1, 4, QStringLiteral("Eingang"), 1, 'A', kModelKT420);
        t.Handle = &line;
        std::map<QByteArray, int64_t> answeredAt;  // frame -> when its first answer arrives
        int current = 0;
        line.onWrite = [&](const QByteArray& frame) {
            if (current == c.refused) return;
            answeredAt.try_emplace(frame, clock.TickMs() + c.lateMs);
            line.Arrive("OK\r", c.lateMs);
        };
        log.clear();
        for (current = 1; current <= 5; ++current) {
            SCOPED_TRACE(current);
            const QByteArray payload = B("\xE6") + QByteArray::number(current);
            line.ClearWritten();
            const int r = t.SendCommand(payload);
            if (current == c.refused) {
                EXPECT_EQ(r, kTermNotAcknowledged);
                continue;
            }
            EXPECT_EQ(r, kTermOk);
            const auto it = answeredAt.find(BuildFrame(payload));
            ASSERT_NE(it, answeredAt.end());
            EXPECT_LE(it->second, clock.TickMs());  // its own answer was in
            EXPECT_EQ(line.Written().size(), c.writesEach);
        }
        // The answers to the resent frames were taken as late ones.
        EXPECT_EQ(log.filter("LateOK").size(), c.lateOks) << log.join('\n').toStdString();
    }
}

// An attempt ends with the first read that ends after 1000 ms with nothing,
// so an answer begun before then is read to its CR.
TEST_F(TerminalTest, ReplyBegunLateIsReadToItsEnd) {
    struct Case {
        std::vector<std::pair<int, QByteArray>> arrivals;
        int writes;
    };
    for (const Case& c : {Case{{{1499, "O"}, {1540, "K\r"}}, 1}, Case{{{1100, "OK\r"}}, 1},
                          Case{{{1501, "OK\r"}}, 2}}) {
        SCOPED_TRACE(c.arrivals.front().first);
        FakeSerialPort line(clock);
        TTerminal t(1, 4, QStringLiteral("Eingang"), 1, 'A', kModelKT420);
        t.Handle = &line;
        bool first = true;
        line.onWrite = [&](const QByteArray&) {
            if (first)
                for (const auto& [at, bytes] : c.arrivals) line.Arrive(bytes, at);
            first = false;
        };
        EXPECT_EQ(t.SendCommand(B("\xE6"
                                  "0")),
                  kTermOk);
        EXPECT_EQ(line.Written().size(), c.writes);
    }
}

// The terminal offers a message of its own while a command waits for its
// "OK": the message is kept for the next poll (once, however often it was
// offered), and the command goes on waiting for its own reply.
TEST_F(TerminalTest, MessageCrossingACommandIsKeptAndTheCommandWaitsOn) {
    const QByteArray booking =
        BuildFrame(B("\xF2"
                     "0000000421080930"));
    // A firmware text with "OK" in it: the terminal's message, not the reply.
    const QByteArray status =
        BuildFrame(B("\xFE"
                     "000000223OKV1  KT420 00012"));
    struct Case {
        const char* name;
        // What arrives after each write of the command (delay, bytes).
        std::vector<std::pair<int, QByteArray>> arrivals;
        int result;
        int writes;
        QList<QByteArray> kept;
    };
    const Case cases[] = {
        {"booking and OK in one read", {{20, booking + "OK\r"}}, kTermOk, 1, {booking}},
        {"OK and booking in one read", {{20, "OK\r" + booking}}, kTermOk, 1, {booking}},
        {"booking, OK later", {{20, booking}, {300, "OK\r"}}, kTermOk, 1, {booking}},
        {"booking with CR LF, then OK",
         {{20, booking + "\n"}, {40, "OK\r"}},
         kTermOk,
         1,
         {booking}},
        {"booking in two reads, then OK",
         {{20, booking.left(6)}, {40, booking.mid(6)}, {60, "OK\r"}},
         kTermOk,
         1,
         {booking}},
        {"terminal acknowledgement frame", {{20, BuildFrame(B("\xE3OK"))}}, kTermOk, 1, {}},
        {"status reply with OK in it, no reply",
         {{20, status}},
         kTermNotAcknowledged,
         10,
         {status}},
        {"booking offered with every attempt, never OK",
         {{20, booking}},
         kTermNotAcknowledged,
         10,
         {booking}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        term.RxBuffer.clear();
        term.RxQueue.clear();
        term.ErrorCount = 0;
        port.ClearWritten();
        port.onWrite = [&](const QByteArray&) {
            for (const auto& [delay, bytes] : c.arrivals) port.Arrive(bytes, delay);
        };
        EXPECT_EQ(term.SendCommand(B("\xF4"
                                     "300709131226")),
                  c.result);
        EXPECT_EQ(port.Written().size(), c.writes);
        port.onWrite = nullptr;
        clock.Advance(2000);
        EXPECT_FALSE(port.Pending());
        EXPECT_EQ(term.Queued(), c.kept);
        // The next poll hands out what was kept, before asking anything.
        Known(term);
        port.ClearWritten();
        for (const QByteArray& m : c.kept) {
            QByteArray msg;
            EXPECT_EQ(term.Poll(msg), kTermOk);
            EXPECT_EQ(msg, m);
        }
        EXPECT_TRUE(port.Written().isEmpty());
    }
}

TEST_F(TerminalTest, NoPortMeansSilenceWithoutBlocking) {
    term.Handle = nullptr;
    const int64_t t0 = clock.TickMs();
    EXPECT_EQ(term.SendCommand(B("\xE6"
                                 "0")),
              kTermNotAcknowledged);
    EXPECT_EQ(term.ErrorCount, 1);
    Known(term);
    QByteArray msg;
    EXPECT_EQ(term.Poll(msg), kTermNothing);
    EXPECT_EQ(clock.TickMs(), t0);
}

TEST_F(TerminalTest, SendCommandTransliterates) {
    AcknowledgeAll();
    EXPECT_EQ(term.SendCommand(B("\xC4M\xFCller")), 0);
    EXPECT_EQ(port.Written()[0], BuildFrame(B("\xC4Mueller")));
}

TEST_F(TerminalTest, PayloadsOver124BytesAreNotSent) {
    AcknowledgeAll();
    EXPECT_EQ(term.SendCommand(B("\xE6") + QByteArray(123, 'x')), 0);
    EXPECT_EQ(port.Written().value(0).size(), 127);
    port.ClearWritten();
    // 124 bytes before, 125 after transliteration.
    EXPECT_EQ(term.SendCommand(B("\xE6") + QByteArray(122, 'x') + "\xE4"), kTermNotAcknowledged);
    EXPECT_TRUE(port.Written().isEmpty());
    EXPECT_EQ(term.ErrorCount, 1);
    EXPECT_EQ(log.size(), 1);
}

TEST_F(TerminalTest, SetClockSendsTheChangeDateOnlyWhenAsked) {
    AcknowledgeAll();
    term.FeatureBits = kDefaultFeatures;  // no bit 7
    EXPECT_EQ(term.SetClock(), 0);
    EXPECT_EQ(Payloads(), QList<QByteArray>{B("\xF4") + "300710131226"});

    port.ClearWritten();
    term.FeatureBits = kDefaultFeatures | kFeatSoW;
    EXPECT_EQ(term.SetClock(), 0);
    EXPECT_EQ(Payloads(),
              (QList<QByteArray>{B("\xF4") + "300710131226", B("\xF7") + "W000228032027"}));

    port.ClearWritten();
    TTermSettings s = TermSettings();
    s.Zone = QTimeZone("UTC");
    SetTermSettings(s);
    EXPECT_EQ(term.SetClock(), 0);
    EXPECT_EQ(port.Written().size(), 1);
}

TEST_F(TerminalTest, SetClockFailsWhenTheClockCommandFailed) {
    term.FeatureBits = kDefaultFeatures | kFeatSoW;
    // Only the change date is acknowledged.
    port.onWrite = [this](const QByteArray& frame) {
        if (static_cast<unsigned char>(frame[0]) == 0xF7) port.Arrive("OK\r", 10);
    };
    EXPECT_EQ(term.SetClock(), kTermNotAcknowledged);
    EXPECT_EQ(term.Initialise(), kTermNoConnection);
}

TEST_F(TerminalTest, InitialiseSendsIdleLinesAndOrderOffset) {
    AcknowledgeAll();
    TTermSettings s = TermSettings();
    s.AufOffset = 1000;
    s.IdleAccountNames = {QString::fromUtf8("Überstunden"), "Gleitzeit", "Urlaub"};
    SetTermSettings(s);
    EXPECT_EQ(term.Initialise(), 0);
    const QList<QByteArray> p = Payloads();
    ASSERT_EQ(p.size(), 7);
    EXPECT_EQ(p[1], Line(1, "* INFORMATION *"));
    EXPECT_EQ(p[2], Line(2, "Ueberstunden"));
    EXPECT_EQ(p[4], Line(4, "Urlaub"));
    EXPECT_EQ(p[5], B("\xE5") + "1000");
    EXPECT_EQ(p[6], B("\xE6") + "0");
}

TEST_F(TerminalTest, DisplayTextsAreTransliteratedThenPadded) {
    term.ShowLine(2, QString::fromUtf8("Grüße"));
    term.ShowText(QStringLiteral("Guten Morgen, Frau Mustermann-Schulze"));
    const QList<QByteArray> p = Payloads();
    EXPECT_EQ(p[0], Line(2, "Gruesse"));
    EXPECT_EQ(p[0].size(), 1 + 1 + 23);
    EXPECT_EQ(p[1], B("\xC1") + "Guten Morgen, Frau Mustermann-Schulze");  // never cut
    EXPECT_TRUE(port.ReadTicks().isEmpty());                               // write only
}

TEST_F(TerminalTest, PersonLayoutsAndTheNineDigitRule) {
    AcknowledgeAll();
    TMiniRec rec;
    rec.SetUsed(true);
    rec.SetInitial('J');
    rec.SetName(QString::fromUtf8("Müllerschönberger"));
    struct Case {
        int32_t badge;
        uint16_t features;
        QByteArray payload;
    };
    const Case cases[] = {
        {1234, kDefaultFeatures, B("\xA8") + "12340007JMuellerschoenb"},
        {12345, kDefaultFeatures, B("\xA8") + "0000123450007JMuellerschoenb"},
        {1234, kDefaultFeatures | kFeat9St, B("\xA8") + "0000012340007JMuellerschoenb"},
    };
    for (const Case& c : cases) {
        port.ClearWritten();
        rec.SetAuswNr(c.badge);
        term.FeatureBits = c.features;
        EXPECT_EQ(term.SendPerson(rec, 7), 0);
        EXPECT_EQ(Payloads().value(0), c.payload) << c.badge;
        port.ClearWritten();
        EXPECT_EQ(term.SendPersonPlan(c.badge, 3), 0);
        EXPECT_EQ(Payloads().value(0),
                  B("\xF8") + c.payload.mid(1, c.payload.size() - 20) + "0003");
    }
    // Empty initial and name become blanks.
    port.ClearWritten();
    TMiniRec empty;
    empty.SetAuswNr(5);
    term.FeatureBits = kDefaultFeatures;
    term.SendPerson(empty, 0);
    EXPECT_EQ(Payloads().value(0), B("\xA8") + "00050000" + QByteArray(15, ' '));
}

TEST_F(TerminalTest, InfoValuesTwoMessagesWithCaptions) {
    AcknowledgeAll();
    TMiniRec rec;
    rec.SetUsed(true);
    rec.SetAuswNr(4711);
    rec.SetInfoDate(EncodeDate(2026, 12, 13) + EncodeTime(10, 7));
    const struct {
        QString caption;
        char format;
        int32_t value;
    } items[6] = {{"Saldo", ':', -75}, {"Urlaub", '.', 1250},
                  {"", ' ', 400000},   {"Krank", ' ', 3},
                  {"", ' ', 0},        {QString::fromUtf8("Überstunden gesamt"), ':', 600}};
    for (int i = 0; i < 6; ++i) {
        rec.SetInfoCaption(i + 1, items[i].caption);
        rec.SetInfoFormat(i + 1, items[i].format);
        rec.SetInfoVal(i + 1, items[i].value);
    }
    EXPECT_EQ(term.SendInfoValues(rec, true), 0);
    // stamp = 13 * 1440 + 10 * 60 + 7 = 19327
    const QList<QByteArray> expected = {
        B("\x82") + "1:Saldo",
        B("\x82") + "2.Urlaub",
        B("\xC9") + "471119327-75   11250  24000  C",
        B("\x82") + "4 Krank",
        B("\x82") + "6:Ueberstunden ge",
        B("\xCA") + "4711193273     40     5600   6",
    };
    EXPECT_EQ(Payloads(), expected);
}

TEST_F(TerminalTest, InfoSelectionByItem12) {
    AcknowledgeAll();
    TMiniRec rec;
    for (int i = 1; i <= 11; ++i) rec.SetInfoVal(i, i * 10);
    rec.SetInfoFormat(12, 'S');
    rec.SetInfoVal(12, -312);  // "-312000...": the sign selects nothing
    EXPECT_EQ(term.SendInfoValues(rec, false), 0);
    const QList<QByteArray> p = Payloads();
    ASSERT_EQ(p.size(), 2);
    // Not used: stamp 0.
    EXPECT_EQ(p[0], B("\xC9") +
                        "0000"
                        "00000"
                        "0     0"
                        "30    3"
                        "10    1");
    EXPECT_EQ(p[1], B("\xCA") +
                        "0000"
                        "00000"
                        "20    2"
                        "0     0"
                        "0     0");
}

TEST_F(TerminalTest, CaptionsAccessModelsAndPlans) {
    AcknowledgeAll();
    EXPECT_EQ(term.SendInfoCaption(3, ':', {}), 0);
    EXPECT_TRUE(port.Written().isEmpty());

    const int16_t first[8] = {100, -5, 0, 0, 0, 0, 0, 32767};
    const int16_t second[8] = {200, 0, 0, 0, 0, 0, 0, -32768};
    EXPECT_EQ(term.SendAccessModel(1, 12, first, second), 0);
    EXPECT_EQ(Payloads().value(0),
              B("\xFC") + "0012" + "01000200" + "-00050000" + QByteArray(40, '0') + "32767-32768");

    uint8_t plan[360] = {};
    for (int i = 0; i < 360; ++i) plan[i] = static_cast<uint8_t>(i);
    port.ClearWritten();
    EXPECT_EQ(term.SendPlan(7, 45, plan), 0);
    const QList<QByteArray> p = Payloads();
    ASSERT_EQ(p.size(), 2);
    EXPECT_EQ(p[0].left(9), B("\xF9P0007000"));
    EXPECT_EQ(p[0].mid(9, 6), "000102");
    EXPECT_EQ(p[0].size(), 9 + 60);
    // The second block: bytes 30..44, then zeros; hex digits upper case.
    EXPECT_EQ(p[1].mid(9), "1E1F202122232425262728292A2B2C" + QByteArray(30, '0'));

    port.ClearWritten();
    EXPECT_EQ(term.SendPlanHeader(3, EncodeDate(2026, 1, 5)), 0);
    EXPECT_EQ(Payloads().value(0), B("\xF9H") + "050120260003");
}

TEST_F(TerminalTest, DebugLogLines) {
    TTermSettings s = TermSettings();
    s.TermDebug = true;
    SetTermSettings(s);
    port.onWrite = [this](const QByteArray&) { port.Arrive("OK\r", 10); };
    term.SendCommand(
        B("\xE6"
          "0"));
    term.Acknowledge();
    ASSERT_EQ(log.size(), 4);
    EXPECT_TRUE(log[0].startsWith("---  Send #230'0A"));
    EXPECT_TRUE(log[1].startsWith("---  ReadOK 'OK'#13 "));
    EXPECT_EQ(log[3], "---  SendOK " + QString::number(clock.TickMs()));
}

TEST(SyncText, InStepAndOffsets) {
    EXPECT_EQ(SyncText(120 * kSecond, kModelKT420), "synchron");
    EXPECT_EQ(SyncText(-121 * kSecond, kModelKT420), "-00:02:01,000");
    EXPECT_EQ(SyncText(1 * kSecond, kModelNimbra), "+00:00:01,000");
    EXPECT_EQ(SyncText(0, kModelNimbra), "synchron");
}

// --- Vesko

class VeskoTest : public TerminalTest {
  protected:
    void SetUp() override {
        TerminalTest::SetUp();
        vesko.Handle = &port;
    }
    TTerminalVesko vesko{2, 4, QStringLiteral("Kantine"), 2, 'A', kModelVesko};
};

TEST_F(VeskoTest, NoTrafficOfItsOwnAndNoWaiting) {
    QByteArray msg;
    EXPECT_EQ(vesko.Poll(msg), kTermNothing);
    EXPECT_TRUE(vesko.TimeKnown && vesko.StatusKnown && vesko.TimeOk);
    EXPECT_EQ(vesko.Firmware, "STD");
    EXPECT_TRUE(port.Written().isEmpty());

    // Commands are written once and never wait.
    const int64_t t0 = clock.TickMs();
    EXPECT_EQ(vesko.SendCommand(B("\xE6"
                                  "0")),
              0);
    EXPECT_EQ(port.Written().size(), 1);
    EXPECT_EQ(clock.TickMs(), t0);

    // Downloads send nothing.
    port.ClearWritten();
    TMiniRec rec;
    rec.SetAuswNr(1);
    EXPECT_EQ(vesko.SendPerson(rec, 1), 0);
    EXPECT_EQ(vesko.ClearPersons(), 0);
    EXPECT_EQ(vesko.SendInfoCaption(1, ':', "x"), 0);
    uint8_t plan[360] = {};
    EXPECT_EQ(vesko.SendPlan(1, 360, plan), 0);
    EXPECT_TRUE(port.Written().isEmpty());
}

TEST_F(VeskoTest, FeaturesStay33AndClockWithoutChangeDate) {
    vesko.ParseStatus(
        BuildFrame(B("\xFE"
                     "000000511V3    KT410 00002")));
    EXPECT_EQ(vesko.FeatureBits, 511);
    EXPECT_EQ(vesko.Firmware, "V3");
    EXPECT_EQ(vesko.Model, kModelKT410);
    EXPECT_EQ(vesko.Features(), 33);
    EXPECT_EQ(FormatStatusLine(vesko, 254), "T2 Kantine (KT-410 V3/2 PZE,IOn)");

    EXPECT_EQ(vesko.Initialise(), 0);
    const QList<QByteArray> p = Payloads();
    ASSERT_EQ(p.size(), 7);
    EXPECT_EQ(p[4], B("\xF4") + "300710131226");
    EXPECT_EQ(p[5], B("\xE4"
                      "0"));
    EXPECT_EQ(p[6], B("\xEC"
                      "3"));
}

TEST_F(VeskoTest, InfoOnTheDisplayUntilQuiet) {
    TMiniRec rec;
    rec.SetAuswNr(9);
    rec.SetInitial('E');
    rec.SetName(QString::fromUtf8("Möller"));
    vesko.SendInfoValues(rec, false);
    EXPECT_EQ(Payloads(), QList<QByteArray>{Text("Keine Info verfuegbar!")});
    EXPECT_FALSE(vesko.InfoShown);

    port.ClearWritten();
    rec.SetUsed(true);
    rec.SetInfoDate(EncodeDate(2026, 12, 1));
    rec.SetInfoCaption(1, "Saldo");
    rec.SetInfoFormat(1, ':');
    rec.SetInfoVal(1, -75);
    rec.SetInfoCaption(2, "Urlaub");
    rec.SetInfoFormat(2, '.');
    rec.SetInfoVal(2, 1234);
    rec.SetInfoCaption(3, "Tage");
    rec.SetInfoVal(3, 4);
    EXPECT_EQ(vesko.SendInfoValues(rec, true), 0);
    EXPECT_EQ(Payloads(), (QList<QByteArray>{
                              Text("* INFORMATION * E.Moeller"),
                              Line(1, "Info E.Moeller"),
                              Line(2, "Saldo -1:15"),
                              Line(3, "Urlaub  12.34"),
                              Line(4, "Tage  4"),
                          }));
    EXPECT_TRUE(vesko.InfoShown);

    // Quiet polls within 5 s leave it; the first one after restores the
    // idle lines.
    port.ClearWritten();
    QByteArray msg;
    vesko.Poll(msg);
    EXPECT_TRUE(port.Written().isEmpty());
    clock.Advance(5000);
    vesko.Poll(msg);
    EXPECT_EQ(port.Written().size(), 4);
    EXPECT_FALSE(vesko.InfoShown);
}

}  // namespace
