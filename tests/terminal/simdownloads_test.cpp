// What the simulated terminal shows of a download: the frames a real
// terminal TTerminal builds, decoded back; and the person fault.
#include <gtest/gtest.h>

#include "platform/serial_fake.h"
#include "records/minirec.h"
#include "terminal/protocol.h"
#include "terminal/terminal.h"
#include "termsim/simengine.h"

using namespace zarvo;
using namespace zarvo::sim;

namespace {

const TDateTime kNow = EncodeDate(2026, 12, 13) + EncodeTime(10, 7, 30);

// A terminal whose port leads to the simulator.
struct Wired {
    // Installs the fake clock globally before the terminal runs; every frame the terminal writes
    // goes to the simulator with the current tick, and its reply is queued on the port as arriving
    // input, so each command is answered within the same call.
    explicit Wired(SimOptions options = {})
        : port(clock), sim(options), terminal(1, 4, "T", 1, 'A', 1) {
        SetClock(&clock);
        port.onWrite = [this](const QByteArray& b) {
            port.Arrive(sim.Receive(b, clock.TickMs(), kNow));
        };
        terminal.Handle = &port;
    }
    // Unsets the global clock so later tests do not reach this destroyed member.
    ~Wired() { SetClock(nullptr); }
    // Must stay declared before port, which is constructed from it.
    FakeClock clock{kNow};
    FakeSerialPort port;
    SimEngine sim;
    TTerminal terminal;
};

// A used record with record number 1 and initial 'M'.
TMiniRec Person(int badge, const char* name) {
    TMiniRec r;
    r.SetRecNr(1);
    r.SetAuswNr(badge);
    r.SetInitial('M');
    r.SetName(name);
    r.SetUsed(true);
    return r;
}

TEST(SimDownloads, InfoFieldsDecodeTheirItemAndScale) {
    // Item 1 as the terminal layer shrinks it: plain, tenths, hundredths.
    EXPECT_EQ(DecodeInfoField(InfoValueField(40, '.', 1)), "1=40");
    EXPECT_EQ(DecodeInfoField(InfoValueField(40000, '.', 1)), "1=4000x10");
    EXPECT_EQ(DecodeInfoField(InfoValueField(400000, '.', 1)), "1=4000x100");
    EXPECT_EQ(DecodeInfoField(InfoValueField(-12, ':', 12)), "12=-12");
}

TEST(SimDownloads, KeepsWhatTheTerminalLayerSent) {
    Wired w;
    TMiniRec p = Person(42, "Muster");
    p.SetInfoVal(2, 75);
    EXPECT_EQ(w.terminal.ClearPersons(), 0);
    EXPECT_EQ(w.terminal.SendPerson(p, 12), 0);
    EXPECT_EQ(w.terminal.SendPersonPlan(42, 3), 0);
    EXPECT_EQ(w.terminal.SendInfoValues(p, false), 0);
    EXPECT_EQ(w.terminal.SendPerson(Person(123456, "Langer Name mit Rest"), 0), 0);
    // Only the first 40 bytes are filled and sent, so only those 40 of the stored plan are
    // compared.
    uint8_t data[360] = {};
    for (int i = 0; i < 40; ++i) data[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(w.terminal.SendPlan(3, 40, data), 0);
    EXPECT_EQ(w.terminal.SendEnd(), 0);

    const SimDownloads& d = w.sim.Downloads();
    EXPECT_EQ(d.Clears(), 1);
    EXPECT_EQ(d.Ends(), 1);
    EXPECT_EQ(d.Persons()[42].model, 12);
    EXPECT_EQ(d.Persons()[42].plan, 3);
    // Stamp 0 because no info date was set; only item 2 carries a value.
    EXPECT_EQ(d.Persons()[42].info[0], "stamp 0 1=0 2=75 3=0");
    // Badge 123456 has more than four digits, so the terminal layer sends the nine-digit layout.
    EXPECT_TRUE(d.Persons()[123456].nineDigits);
    // The name is cut to 14 characters.
    EXPECT_EQ(d.Persons()[123456].name, "Langer Name mi");
    // No plan was sent for this badge, which the text shows as "P:-".
    EXPECT_EQ(d.Persons()[123456].plan, -1);
    EXPECT_EQ(d.Plans()[3].left(40), QByteArray(reinterpret_cast<const char*>(data), 40));
    EXPECT_TRUE(d.Text().contains("person 42 M.Muster M:12 P:3\n"));
    EXPECT_TRUE(d.Text().contains("person 123456 M.Langer Name mi M:0 P:-\n"));

    // A new CLEAR forgets the persons.
    w.terminal.ClearPersons();
    EXPECT_TRUE(w.sim.Downloads().Persons().isEmpty());
}

TEST(SimDownloads, FaultWithholdsOkForTheNthDistinctPersonOnEveryAttempt) {
    SimOptions opt;
    // The second distinct badge gets no "OK".
    opt.failPerson = 2;
    Wired w(opt);
    EXPECT_EQ(w.terminal.SendPerson(Person(1, "Eins"), 0), 0);
    // The same person again is not a new distinct one, so it is still acknowledged.
    EXPECT_EQ(w.terminal.SendPerson(Person(1, "Eins"), 0), 0);  // the same frame again
    EXPECT_EQ(w.terminal.SendPerson(Person(2, "Zwei"), 0), kTermNotAcknowledged);
    // Ten withheld attempts match SendCommand's ten tries.
    EXPECT_EQ(w.sim.Downloads().WithheldAttempts(), 10);
    EXPECT_EQ(w.terminal.SendPerson(Person(2, "Zwei"), 0), kTermNotAcknowledged);
    // Only the second distinct person is refused; the third is acknowledged.
    EXPECT_EQ(w.terminal.SendPerson(Person(3, "Drei"), 0), 0);
    EXPECT_EQ(w.terminal.SendEnd(), 0);
    EXPECT_FALSE(w.sim.Downloads().Persons().contains(2));
}

}  // namespace
