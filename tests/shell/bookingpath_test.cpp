// The booking path decided over values: which offers are stored, what the
// terminal is answered, what is logged and counted, for every kind of
// booking and every state of the terminal's answer memory.
#include <gtest/gtest.h>

#include "platform/datetime.h"
#include "settings/stations.h"
#include "shell/capture/bookingpath.h"

using namespace zarvo;

namespace {

using Need = TBookingDecision::Need;
using Kind = TBookingAnswer::Kind;
using Errors = TBookingDecision::FileErrors;

// kOffer and kOther differ in their middle and closing bytes, so the decision sees kOther as a
// different booking, not as a copy of kOffer.
const QByteArray kOffer =
    "\xF2"
    "000042108140"
    "5A7\r";
const QByteArray kOther =
    "\xF2"
    "000043108140"
    "6A1\r";

// Gives a record for badge 42 at terminal 1 of station 1 with one fixed time stamp. Order bookings
// also get Lohn 5, HAuf 6 and Stz 7, which reappear in the order log line. Access bookings get
// reader 2 and Allowed -1, which the access case expects to log as an allowed entry at "Z2 Hof".
TBookingRec Rec(uint8_t kind) {
    TBookingRec r;
    r.Kind = kind;
    r.BadgeNo = 42;
    r.Stamp = EncodeDate(2026, 12, 8) + EncodeTime(14, 5);
    r.TerminalNo = 1;
    r.StationNo = 1;
    if (kind == kBookingOrder) r.Lohn = 5, r.HAuf = 6, r.Stz = 7;
    if (kind == kBookingAccess) r.ReaderNo = 2, r.Allowed = -1;
    return r;
}

// A found, used person with badge 42 and initial M, which the log lines show as "M.Muster".
TPersonLookup Muster() {
    TPersonLookup p;
    p.found = true;
    p.person.SetRecNr(1);
    p.person.SetAuswNr(42);
    p.person.SetInitial('M');
    p.person.SetName("Muster");
    p.person.SetUsed(true);
    return p;
}

// Only the badge is set and found stays false. The info test expects this badge to come back in
// the answer.
TPersonLookup Nobody() {
    TPersonLookup p;
    p.person.SetAuswNr(42);  // as the lookup leaves the record
    return p;
}

// The terminal answered kOffer at tick 10000; the answer's last byte is out.
TAnswerMemory Answered(const TBookingRec& rec = Rec(kBookingTime)) {
    // The record is stored with the memory, so a repeat can be answered from the stored booking.
    TAnswerMemory m;
    m.booking = kOffer;
    m.record = rec.Bytes();
    m.answeredAt = 10000;
    return m;
}

// With the default answer memory, the offer is new. With Answered() and repeatMs 5000, the repeat
// time ends at tick 15000: the cases treat 15000 as a repeat and 15001 as a new booking.
TBookingFacts Offer(int64_t at = 10000, TAnswerMemory answered = {}) {
    TBookingFacts f;
    f.message = kOffer;
    f.receivedAt = at;
    f.answered = std::move(answered);
    f.repeatMs = 5000;
    f.terminalNumber = 1;
    f.terminalName = "Eingang";
    return f;
}

// lookedUp records whether the decision asked for the person lookup.
struct Settled {
    bool stored = false;  // the decision asked for the store
    bool lookedUp = false;
    TBookingDecision d;
};

// Runs the decision as the pass does, giving each fact when asked.
Settled Settle(TBookingFacts f, const TPassSettings& s, TStoreOutcome store = TStoreOutcome::Stored,
               const TBookingRec& stored = Rec(kBookingTime),
               const TPersonLookup& person = Muster()) {
    // The decision is asked again each time it names a need: first the store outcome with the
    // stored record, then the person. If it asks for the store after the person, it fails the
    // final Need::Nothing check. The badge it asks about must be the stored record's, not the
    // message's.
    Settled out;
    out.d = DecideBooking(f, s);
    if (out.d.need == Need::Store) {
        out.stored = true;
        f.stored = store;
        f.record = stored;
        out.d = DecideBooking(f, s);
    }
    if (out.d.need == Need::Person) {
        out.lookedUp = true;
        EXPECT_EQ(out.d.badge, stored.BadgeNo);
        f.person = person;
        out.d = DecideBooking(f, s);
    }
    EXPECT_EQ(out.d.need, Need::Nothing);
    return out;
}

// Each event is flattened into one string, and error-log events are marked " [QERROR]", so a
// single comparison checks both the text and where it goes.
QStringList Texts(const TBookingDecision& d) {
    QStringList out;
    for (const TPassEvent& e : d.events) out << e.text + (e.toErrorLog ? " [QERROR]" : "");
    return out;
}

// kLine logs a stored time booking and names the terminal with its station, "S1T1". kCrossed logs
// an ignored copy and names the terminal without it.
const QString kLine = QString::fromUtf8(
    "Buchung Ausweis 42 (M.Muster) 14:05 08.12.2026 am Terminal \"S1T1 Eingang\"");
const QString kCrossed = QString::fromUtf8(
    "Kopie der beantworteten Buchung ohne Antwort ignoriert am Terminal \"T1 Eingang\"");

// The timing cases center on the answer written at tick 10000. A copy from just before it up to
// kCrossMs after it crossed the answer, so it is ignored. A later copy up to the end of the repeat
// time is answered again but not stored. A store failure leaves the answer owed, unless the
// terminal moved on, in which case the booking is requeued instead.
TEST(BookingPath, OffersByAnswerMemoryAndStore) {
    struct Case {
        const char* legend;
        TBookingFacts facts;
        TStoreOutcome store;
        bool stored;  // asked for the store
        Kind answer;
        QStringList log;
        bool remember, owed, requeue;
        Errors errors;
        int broker;
    };
    // A copy whose answer was still being sent counts as crossed, even though it arrives 1000 ms
    // before the answer's tick.
    TBookingFacts inFlight = Offer(9000, Answered());
    inFlight.answered.inFlight = true;
    TBookingFacts movedOn = Offer(10000);
    movedOn.movedOn = true;
    TBookingFacts repeatMovedOn = Offer(12000, Answered());
    repeatMovedOn.movedOn = true;
    // Arrives 60 s after the answer, far past the 5000 ms repeat time. The fromStart flag alone
    // keeps it a repeat.
    TBookingFacts fromStart = Offer(10000 + 60000, Answered());
    fromStart.fromStart = true;
    // These different bytes arrive 100 ms after the answer and are still stored and answered as a
    // new booking.
    TBookingFacts other = Offer(10100, Answered());
    other.message = kOther;
    const auto ok = TStoreOutcome::Stored;
    const QString repeat =
        QString::fromUtf8("Wiederholung beantwortet, nicht erneut gespeichert: ") + kLine;
    const QString failed = QString::fromUtf8("Fehler beim Speichern der Buchung!!! [QERROR]");
    const Case cases[] = {
        {"new offer",
         Offer(),
         ok,
         true,
         Kind::Acknowledge,
         {kLine},
         true,
         false,
         false,
         Errors::Reset,
         1},
        {"another booking right after an answer",
         other,
         ok,
         true,
         Kind::Acknowledge,
         {kLine},
         true,
         false,
         false,
         Errors::Reset,
         1},
        {"copy sent while the answer went out",
         inFlight,
         ok,
         false,
         Kind::None,
         {kCrossed},
         false,
         false,
         false,
         Errors::Keep,
         0},
        {"copy before the answer was written",
         Offer(9999, Answered()),
         ok,
         false,
         Kind::None,
         {kCrossed},
         false,
         false,
         false,
         Errors::Keep,
         0},
        {"copy within a read time-out of the answer",
         Offer(10000 + kCrossMs, Answered()),
         ok,
         false,
         Kind::None,
         {kCrossed},
         false,
         false,
         false,
         Errors::Keep,
         0},
        {"copy after it: the answer was lost",
         Offer(10000 + kCrossMs + 1, Answered()),
         ok,
         false,
         Kind::Acknowledge,
         {repeat},
         true,
         false,
         false,
         Errors::Keep,
         0},
        {"copy at the end of the repeat time",
         Offer(15000, Answered()),
         ok,
         false,
         Kind::Acknowledge,
         {repeat},
         true,
         false,
         false,
         Errors::Keep,
         0},
        {"same bytes after the repeat time: a new booking",
         Offer(15001, Answered()),
         ok,
         true,
         Kind::Acknowledge,
         {kLine},
         true,
         false,
         false,
         Errors::Reset,
         1},
        {"copy kept across a capture stop",
         fromStart,
         ok,
         false,
         Kind::Acknowledge,
         {repeat},
         true,
         false,
         false,
         Errors::Keep,
         0},
        {"repeat of a terminal that moved on",
         repeatMovedOn,
         ok,
         false,
         Kind::None,
         {kCrossed},
         false,
         false,
         false,
         Errors::Keep,
         0},
        {"terminal moved on: stored, not answered",
         movedOn,
         ok,
         true,
         Kind::None,
         {kLine},
         false,
         false,
         false,
         Errors::Reset,
         1},
        {"store failed",
         Offer(),
         TStoreOutcome::Failed,
         true,
         Kind::None,
         {failed},
         false,
         true,
         false,
         Errors::Count,
         0},
        {"file held by another program",
         Offer(),
         TStoreOutcome::LockBusy,
         true,
         Kind::None,
         {},
         false,
         true,
         false,
         Errors::Keep,
         0},
        {"store failed, terminal moved on",
         movedOn,
         TStoreOutcome::Failed,
         true,
         Kind::None,
         {failed},
         false,
         false,
         true,
         Errors::Count,
         0},
    };
    const TPassSettings settings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        // Settle takes the facts by value, so each case's store outcome and record never leak into
        // the next case.
        const Settled s = Settle(c.facts, settings, c.store);
        EXPECT_EQ(s.stored, c.stored);
        EXPECT_EQ(s.d.answer.kind, c.answer);
        EXPECT_EQ(Texts(s.d), c.log);
        EXPECT_EQ(s.d.remember, c.remember);
        EXPECT_EQ(s.d.answerOwed, c.owed);
        EXPECT_EQ(s.d.requeue, c.requeue);
        EXPECT_EQ(s.d.fileErrors, c.errors);
        EXPECT_EQ(s.d.brokerKind, c.broker);
        // A repeat is answered as the stored booking was.
        if (c.remember) {
            EXPECT_EQ(s.d.record, Rec(kBookingTime));
        }
    }
}

// Every case stores successfully. What differs is the answer, the log line and brokerKind: time 1,
// online 2, info 3, order 4, access 5, and 0 for unknown bookings and for the terminal's own
// acknowledgement, which alone is not remembered.
TEST(BookingPath, AnswersAndLinesByKindAndPerson) {
    TStation station;
    station.TerminalDefs.Add();
    station.TerminalDefs[0].Reader1Name = "Tor";
    station.TerminalDefs[0].Reader2Name = "Hof";
    TPassSettings plain;
    plain.Greeting = "Guten Tag ";
    plain.Station = &station;
    // With NFilialFormat set, no lookup is made, and the person is shown as the badge in four
    // digits, 42 becoming "0042".
    TPassSettings numbers = plain;  // persons known by number only
    numbers.NFilialFormat = true;
    TPassSettings built = numbers;  // ... built from the person master
    built.NFilialPersons = true;
    // A failed lookup must log its error text to the error log first, and is then treated like an
    // unknown badge.
    TPersonLookup broken;
    broken.failed = true;
    broken.error = "-Dateifehler\rFehler beim Lesen";

    struct Case {
        const char* legend;
        uint8_t kind;
        const TPassSettings& settings;
        TPersonLookup person;
        bool lookedUp;
        Kind answer;
        QString shown;  // ShowText
        QStringList log;
        bool remember;
        int broker;
    };
    // The time and terminal end every booking line, so each case adds only the part before it.
    const QString at = " 14:05 08.12.2026 am Terminal \"S1T1 Eingang\"";
    const QString invalid = QString::fromUtf8("(Ungültiger Ausweis!)");
    const Case cases[] = {
        {"time booking",
         kBookingTime,
         plain,
         Muster(),
         true,
         Kind::Acknowledge,
         {},
         {kLine},
         true,
         1},
        {"online booking",
         kBookingOnline,
         plain,
         Muster(),
         true,
         Kind::ShowText,
         "Guten Tag M.Muster",
         {kLine},
         true,
         2},
        {"online booking, unknown badge",
         kBookingOnline,
         plain,
         Nobody(),
         true,
         Kind::ShowText,
         "Ungueltiger Ausweis!",
         {"Buchung Ausweis 42 " + invalid + at},
         true,
         2},
        {"online booking, persons by number",
         kBookingOnline,
         numbers,
         Muster(),
         false,
         Kind::ShowText,
         "Guten Tag 0042",
         {"Buchung Ausweis 42 (0042)" + at},
         true,
         2},
        {"online booking, lookup failed",
         kBookingOnline,
         plain,
         broken,
         true,
         Kind::ShowText,
         "Ungueltiger Ausweis!",
         {broken.error + " [QERROR]", "Buchung Ausweis 42 " + invalid + at},
         true,
         2},
        {"info request",
         kBookingInfo,
         plain,
         Muster(),
         true,
         Kind::InfoValues,
         {},
         {"Infobuchung Ausweis 42 (M.Muster) am Terminal \"S1T1 Eingang\""},
         true,
         3},
        {"order booking",
         kBookingOrder,
         plain,
         Muster(),
         true,
         Kind::Acknowledge,
         {},
         {"Auftrag Ausweis 42 (M.Muster) Lohn: 5 HAuf: 6 Stz: 7)" + at},
         true,
         4},
        {"access booking",
         kBookingAccess,
         plain,
         Muster(),
         true,
         Kind::Acknowledge,
         {},
         {"Erlaubter Zutritt Ausweis 42 (M.Muster) Leser \"Z2 Hof\"" + at},
         true,
         5},
        {"unknown booking",
         kBookingUnknown,
         plain,
         Muster(),
         true,
         Kind::Acknowledge,
         {},
         {"Unbekannte Buchung ignoriert am Terminal \"S1T1 Eingang\""},
         true,
         0},
        {"the terminal's own acknowledgement",
         kBookingTermAck,
         plain,
         Muster(),
         true,
         Kind::None,
         {},
         {"Terminal-Quittung (OK) ignoriert am Terminal \"S1T1 Eingang\""},
         false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legend);
        // Each case stores a record of its own kind with the case's person, always on the default
        // offer with an empty answer memory.
        const Settled s = Settle(Offer(), c.settings, TStoreOutcome::Stored, Rec(c.kind), c.person);
        EXPECT_TRUE(s.stored);
        EXPECT_EQ(s.lookedUp, c.lookedUp);
        EXPECT_EQ(s.d.answer.kind, c.answer);
        if (c.answer == Kind::ShowText) {
            EXPECT_EQ(s.d.answer.text, c.shown);
        }
        EXPECT_EQ(Texts(s.d), c.log);
        EXPECT_EQ(s.d.remember, c.remember);
        EXPECT_EQ(s.d.brokerKind, c.broker);
        // A successful store resets the file error count whatever the kind of booking.
        EXPECT_EQ(s.d.fileErrors, Errors::Reset);
    }
}

// The info answer holds a copy of the person as the lookup gave it. With NFilialFormat and
// NFilialPersons set, the name remains but Used is false. For an unknown badge, it is the record
// the lookup left: badge 42 and unused.
TEST(BookingPath, InfoAnswerCarriesThePersonAsLookedUp) {
    TPassSettings built;
    built.NFilialFormat = true;
    built.NFilialPersons = true;
    // The answer is a value of its own: nothing of the pass's locals.
    Settled s = Settle(Offer(), TPassSettings(), TStoreOutcome::Stored, Rec(kBookingInfo));
    EXPECT_EQ(s.d.answer.person.Name(), "Muster");
    EXPECT_TRUE(s.d.answer.person.Used());
    // Terminals that know persons by number get the values as unused.
    s = Settle(Offer(), built, TStoreOutcome::Stored, Rec(kBookingInfo));
    EXPECT_EQ(s.d.answer.person.Name(), "Muster");
    EXPECT_FALSE(s.d.answer.person.Used());
    // Not found: the record as the lookup left it, badge and all.
    s = Settle(Offer(), TPassSettings(), TStoreOutcome::Stored, Rec(kBookingInfo), Nobody());
    EXPECT_EQ(s.d.answer.person.AuswNr(), 42);
    EXPECT_FALSE(s.d.answer.person.Used());
}

}  // namespace
