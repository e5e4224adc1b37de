// One polling pass over the station's terminals, as the capture tick runs
// it. Every active terminal is polled on a thread of its own, so a pass over
// silent terminals takes one read time-out instead of one per terminal, and
// the window's thread never waits on a serial port. Each terminal keeps its
// own exchange in order: poll, store, then the answer. Bookings are stored
// one at a time, and a booking is answered only after it is in the booking
// file; a booking that could not be stored is not answered, so the terminal
// offers it again.
#pragma once

#include <QString>
#include <mutex>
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
    std::vector<TPassEvent> events;  // the event-log lines, in order
    std::vector<int> brokerKinds;    // booking kinds to announce to KVLBroker
};

// Runs one pass; blocks until every terminal's exchange is done. Safe to
// call on any thread as long as nothing else uses the terminal list, the
// writer or the mini master meanwhile.
TPassResult RunPollPass(TTerminalList& terminals, TBookings& bookings, TMinistamm& ministamm,
                        const TPassSettings& settings, int fileErrors, bool parallel = true);

}  // namespace zarvo
