// One polling pass over the station's terminals, as the capture tick runs
// it. All active terminals are served at once on the calling thread: each
// terminal's exchange is a state machine (TTerminal::Step) fed with what
// its port delivers and with the tick, and the pass waits on all ports
// together. A pass over silent terminals thus takes one first-byte wait
// however many there are, and the window's thread never waits on a port.
//
// Each terminal keeps its own exchange in order: poll, store, then the
// answer. Bookings are stored one at a time, and a booking is answered only
// after it is in the booking file; a booking that could not be stored is not
// answered, so the terminal offers it again. A terminal that is slow to
// take a command (a silent one at the clock setting takes 10 × 1000 ms)
// goes on with it in the next passes while the others are polled.
#pragma once

#include <QString>
#include <functional>
#include <vector>

namespace zarvo {

class TBookings;
class TMinistamm;
class TTerminalList;
class TStation;

// What the pass needs besides the terminals, the writer and the persons.
struct TPassSettings {
    bool NFilialFormat = false;
    bool NFilialPersons = false;
    QString Greeting;                   // "Guten Morgen " ...
    const TStation* Station = nullptr;  // the reader names of kind-5 bookings
};

struct TPassEvent {
    QString text;
    bool toErrorLog = false;
};

struct TPassResult {
    bool anyMessage = false;         // some terminal answered: fast ticks follow
    int fileErrors = 0;              // the running count after the pass
    std::vector<TPassEvent> events;  // the event-log lines, in terminal order
    std::vector<int> brokerKinds;    // booking kinds to announce to KVLBroker
};

// Runs one pass: polls every active terminal that is not busy with a
// command, handles what arrives, and returns once every poll has ended and
// the answers are out (a command still unanswered after the poll time goes
// on in the next pass). Once `cancelled` says so (it is asked at least every
// 50 ms) the pass ends at once. Not thread-safe: the terminal list, the
// writer and the mini master belong to the caller's thread.
TPassResult RunPollPass(TTerminalList& terminals, TBookings& bookings, TMinistamm& ministamm,
                        const TPassSettings& settings, int fileErrors,
                        const std::function<bool()>& cancelled = {});

// The clock setting of the terminal check: every usable active terminal
// begins its SetClock, all at once, within the following passes; the pass
// that sees one end reports "Terminal \"T%d %s\" Zeit synchronisiert" or
// "... Fehler: Zeit nicht synchronisiert" in its events.
void StartClockSetting(TTerminalList& terminals);

}  // namespace zarvo
