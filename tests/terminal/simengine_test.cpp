// The simulator's terminal without a pty: what it answers, and when it
// offers a booking again.
#include <gtest/gtest.h>

#include "terminal/protocol.h"
#include "termsim/simengine.h"

using namespace zarvo;
using namespace zarvo::sim;

namespace {

const TDateTime kNow = EncodeDate(2026, 12, 13) + EncodeTime(10, 7, 30);

QByteArray Frame(const QByteArray& payload) {
    return BuildFrame(payload);
}

TEST(SimEngine, RepliesParseOnTheServerSide) {
    SimOptions opt;
    opt.model = "KT440";
    opt.firmware = "V3.01";
    opt.version = 7;
    opt.features = 479;
    opt.offsetSeconds = -90;
    SimEngine sim(opt);

    const QByteArray status = sim.Receive(Frame("\x83"), 0, kNow);
    ASSERT_TRUE(IsCompleteMessage(status) && MessageCheckOk(status));
    const StatusReply r = ParseStatusReply(status);
    EXPECT_EQ(r.features, 479);
    EXPECT_EQ(r.firmware, "V3.01");
    EXPECT_EQ(r.model, 2);
    EXPECT_EQ(r.version, 7);

    // The request carries the PC time; the reply is terminal minus PC.
    const QByteArray time =
        sim.Receive(Frame("\x84" + TerminalTimeText(kNow - 1.0 - 100 * kSecond, true)), 0, kNow);
    ASSERT_TRUE(MessageCheckOk(time));
    EXPECT_EQ(time.mid(1, 14), "+000010+000001");
    EXPECT_DOUBLE_EQ(ParseTimeReply(time), 1.0 + 10 * kSecond);

    // Commands get "OK", display writes and answers nothing; a garbled frame
    // nothing either.
    EXPECT_EQ(sim.Receive(Frame("\xE6"
                                "0"),
                          0, kNow),
              "OK\r");
    EXPECT_EQ(sim.Receive(Frame("\xEB"
                                "1Hallo"),
                          0, kNow),
              "");
    QByteArray garbled = Frame(
        "\xE6"
        "0");
    garbled[garbled.size() - 2] = garbled[garbled.size() - 2] == '9' ? '0' : '9';
    EXPECT_EQ(sim.Receive(garbled, 0, kNow), "");
    EXPECT_EQ(sim.TakeTranscript().size(), 5);
}

TEST(SimEngine, BookingsOfferedUntilAcknowledged) {
    SimOptions opt;
    opt.badCheck = 1;
    SimEngine sim(opt);
    const QByteArray booking = QByteArray("\xF2") + "0000123411310007";
    sim.AddBooking(booking);
    sim.Receive(Frame("\xE6"
                      "0"),
                1000, kNow);
    EXPECT_EQ(sim.Due(1050), "");  // the line is not quiet yet
    const QByteArray bad = sim.Due(1100);
    EXPECT_FALSE(MessageCheckOk(bad));
    EXPECT_EQ(sim.Due(1200), "");
    // Rejected: offered again, correctly, once the line is quiet.
    sim.Receive(Frame("\xE1RJ"), 1300, kNow);
    EXPECT_EQ(sim.Due(1450), Frame(booking));
    // Not answered: offered again after the re-offer time only.
    EXPECT_EQ(sim.Due(3000), "");
    EXPECT_EQ(sim.Due(3450), Frame(booking));
    sim.Receive(Frame("\xE1OK"), 3500, kNow);
    EXPECT_EQ(sim.PendingBookings(), 0);
    EXPECT_EQ(sim.Due(9000), "");
}

TEST(SimEngine, OnlineBookingAndInfoRequestAreAnsweredByTheirReplies) {
    SimEngine sim{SimOptions{}};
    sim.AddBooking(QByteArray("\xD2") + "0000000421");
    sim.AddBooking(QByteArray("\xD2") + "0000000422");
    sim.AddBooking(QByteArray("\xF2") + "0000000421131200");
    EXPECT_EQ(sim.Due(100), "");  // the server has not been heard yet
    sim.Receive(Frame("\xE6"
                      "0"),
                500, kNow);
    ASSERT_FALSE(sim.Due(1000).isEmpty());
    sim.Receive(Frame("\xC1Guten Tag M.Muster"), 1010, kNow);
    EXPECT_EQ(sim.PendingBookings(), 2);
    ASSERT_FALSE(sim.Due(1200).isEmpty());
    sim.Receive(Frame("\xC9"
                      "000000042000001234567"),
                1210, kNow);
    EXPECT_EQ(sim.PendingBookings(), 1);
    // A display text does not answer a time booking.
    ASSERT_FALSE(sim.Due(1400).isEmpty());
    sim.Receive(Frame("\xC1Hallo"), 1410, kNow);
    EXPECT_EQ(sim.PendingBookings(), 1);
    EXPECT_EQ(sim.TakeAcknowledged(), QStringList({"#210'0000000421'", "#210'0000000422'"}));
}

TEST(SimEngine, VeskoAndSilentAndMissingAcknowledgements) {
    SimOptions vesko;
    vesko.vesko = true;
    SimEngine v(vesko);
    EXPECT_EQ(v.Receive(Frame("\x83") + Frame("\x84" + TerminalTimeText(kNow, true)) +
                            Frame("\xE6"
                                  "0"),
                        0, kNow),
              "");

    SimOptions noAck;
    noAck.noAck = 1;
    SimEngine n(noAck);
    EXPECT_EQ(n.Receive(Frame("\xE6"
                              "0"),
                        0, kNow),
              "");
    EXPECT_EQ(n.Receive(Frame("\xE6"
                              "0"),
                        0, kNow),
              "OK\r");

    SimOptions silent;
    silent.silent = true;
    SimEngine s(silent);
    s.AddBooking(
        "\xF2"
        "1");
    EXPECT_EQ(s.Receive(Frame("\x83"), 0, kNow), "");
    EXPECT_EQ(s.Due(100000), "");
}

TEST(SimEngine, KeepsDownloads) {
    SimEngine sim({});
    sim.Receive(Frame(QByteArray("\xA8") + "12340007JMeier         "), 0, kNow);
    sim.Receive(Frame(QByteArray("\xA8") + "0000123450007JMeier         "), 0, kNow);
    sim.Receive(Frame(QByteArray("\xF9") + "P0007001" + QByteArray(60, 'A')), 0, kNow);
    const QString state = sim.StateText();
    EXPECT_TRUE(state.contains("person.1234 '0007JMeier         '")) << state.toStdString();
    EXPECT_TRUE(state.contains("person.000012345 ")) << state.toStdString();
    EXPECT_TRUE(state.contains("plan.0007.block.001 ")) << state.toStdString();
    sim.Receive(Frame(QByteArray("\xA8") + "CLEAR"), 0, kNow);
    EXPECT_FALSE(sim.StateText().contains("person.1234"));
}

// A booking not yet answered goes out in the same write as the reply to a
// time or status request; with `early` it is offered before the server has
// written anything.
TEST(SimEngine, CrossingAndEarlyOffers) {
    const QByteArray booking = QByteArray("\xF2") + "0000000421131200";
    SimOptions opt;
    opt.cross = true;
    opt.early = true;
    SimEngine sim(opt);
    sim.AddBooking(booking);
    EXPECT_EQ(sim.Due(0), Frame(booking));
    const QByteArray out = sim.Receive(Frame("\x83"), 50, kNow);
    ASSERT_TRUE(out.startsWith(Frame(booking))) << ToPrintable(out).toStdString();
    const QByteArray reply = out.mid(Frame(booking).size());
    EXPECT_TRUE(reply.startsWith("\xFE") && MessageCheckOk(reply));
    // The crossing counts as an offer: no repeat before the re-offer time.
    EXPECT_EQ(sim.Due(1000), "");
    EXPECT_EQ(sim.TakeCrossed(), QStringList{ToPrintable(booking)});

    // Without a booking the reply goes alone; without `cross` too.
    sim.Receive(Frame("\xE1OK"), 100, kNow);
    ASSERT_EQ(sim.PendingBookings(), 0);
    EXPECT_TRUE(sim.Receive(Frame("\x83"), 200, kNow).startsWith("\xFE"));

    // A command's "OK": the booking goes before it, again only once the
    // re-offer time has passed.
    sim.AddBooking(booking);
    const QByteArray clock = Frame("\xF4" + TerminalTimeText(kNow, false));
    EXPECT_EQ(sim.Receive(clock, 300, kNow), Frame(booking) + "OK\r");
    EXPECT_EQ(sim.Receive(clock, 1300, kNow), "OK\r");
    EXPECT_EQ(sim.Receive(clock, 2300, kNow), Frame(booking) + "OK\r");
    EXPECT_EQ(sim.TakeCrossed().size(), 2);
    SimEngine plain{SimOptions{}};
    plain.AddBooking(booking);
    EXPECT_EQ(plain.Due(5000), "");  // not heard yet
    EXPECT_TRUE(plain.Receive(Frame("\x83"), 5000, kNow).startsWith("\xFE"));
}

// Which booking an "OK" acknowledges, in the worst model and the pairing
// one: the server drops the crossed booking (or cannot store it) and answers
// the reply only; then answers both.
TEST(SimEngine, OkPairing) {
    const QByteArray booking = QByteArray("\xF2") + "0000000421131200";
    struct Case {
        bool pairing;
        int oks;           // answers the server sends after booking + reply
        int acknowledged;  // bookings the terminal takes as answered
    } cases[] = {{false, 1, 1}, {false, 2, 1}, {true, 1, 0}, {true, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pairing " << c.pairing << ", oks " << c.oks);
        SimOptions opt;
        opt.cross = true;
        opt.pairing = c.pairing;
        SimEngine sim(opt);
        sim.AddBooking(booking);
        sim.Receive(Frame("\x84" + TerminalTimeText(kNow, true)), 0, kNow);
        for (int i = 0; i < c.oks; ++i) sim.Receive(Frame("\xE1OK"), 20 + i, kNow);
        EXPECT_EQ(sim.TakeAcknowledged().size(), c.acknowledged);
        // A booking still out is offered again.
        if (c.acknowledged == 0) {
            EXPECT_EQ(sim.Due(5000), Frame(booking));
        }
    }

    // A booking that went out twice gets two answers (the second to its
    // repeat): the next booking waits until both could have come.
    {
        SimOptions opt;
        opt.pairing = true;
        opt.early = true;
        opt.reofferMs = 500;
        SimEngine sim(opt);
        sim.AddBooking(booking);
        sim.AddBooking(QByteArray("\xF2") + "0000000431131200");
        ASSERT_FALSE(sim.Due(0).isEmpty());
        ASSERT_FALSE(sim.Due(600).isEmpty());
        sim.Receive(Frame("\xE1OK"), 700, kNow);
        EXPECT_EQ(sim.TakeAcknowledged().size(), 1);
        EXPECT_EQ(sim.Due(1000), "");
        sim.Receive(Frame("\xE1OK"), 1100, kNow);  // the repeat's answer
        EXPECT_EQ(sim.PendingBookings(), 1);
        EXPECT_FALSE(sim.Due(4000).isEmpty());
    }

    // A reply whose answer never came does not take a later booking's "OK".
    SimOptions opt;
    opt.pairing = true;
    SimEngine sim(opt);
    sim.Receive(Frame("\x83"), 0, kNow);
    sim.AddBooking(booking);
    ASSERT_EQ(sim.Due(6000), Frame(booking));
    sim.Receive(Frame("\xE1OK"), 6100, kNow);
    EXPECT_EQ(sim.PendingBookings(), 0);
}

TEST(SimEngine, BookingLines) {
    EXPECT_EQ(ParseBookingLine("F2 0000123411310007"), QByteArray("\xF2") + "0000123411310007");
    EXPECT_EQ(ParseBookingLine("d2:00001234"), QByteArray("\xD2") + "00001234");
    EXPECT_EQ(ParseBookingLine("41 text"), "");  // no code byte
    EXPECT_EQ(ParseBookingLine("booking"), "");
}

}  // namespace
