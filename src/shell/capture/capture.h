// The capture's service of the station's terminals, as the capture tick runs
// it. All active terminals are served at once on the calling thread, each
// on its own poll cycle: a terminal's exchange is a state machine
// (TTerminal::Step) fed with what its port delivers and with the tick, and
// the pass waits on all ports and all deadlines together. A terminal is
// polled when bytes arrive on its line or when its own next poll is due, so
// a terminal that answered is polled again without waiting for another's
// first-byte time-out, and one that is slow to take a command (a silent one
// at the clock setting takes 10 × 1000 ms) holds no other.
//
// Each terminal keeps its own exchange in order: poll, store, then the
// answer. Bookings are stored one at a time, and a booking is answered only
// after it is in the booking file; a booking that could not be stored is not
// answered, so the terminal offers it again.
//
// The wire's "OK" says nothing about what it answers, so an "OK" the
// terminal did not ask for can cost a booking while a missing one costs
// only a re-offer. Hence (DecideBooking, bookingpath.h, holds these rules):
//   - a copy of the booking answered last that was received before its
//     answer was written, or within kCrossMs after it, crossed that answer
//     on the line: it gets no second answer;
//   - a later copy within the repeat time is the terminal's repeat after a
//     lost answer: answered again, not stored;
//   - a booking followed by another booking of the same terminal was taken
//     as answered by the terminal already: it is stored and not answered;
//   - a time or status reply is not answered while a booking of that
//     terminal waits for its store or its answer.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "shell/capture/bookingpath.h"
#include "terminal/terminal.h"

namespace zarvo {

class TBookings;
class TMinistamm;
class TTerminalList;
class TStation;

struct TPassResult {
    bool anyMessage = false;         // some terminal answered: fast ticks follow
    int fileErrors = 0;              // the running count after the pass
    std::vector<TPassEvent> events;  // the event-log lines, in terminal order
    std::vector<int> brokerKinds;    // booking kinds to announce to KVLBroker
    QStringList notices;             // record-file failures the operator is to see
};

// Runs one pass. With a slice, every active terminal is served on its own
// cycle until the slice is over, or sooner once a message was handled and
// its answer is out (the window then shows it); whatever exchange is under
// way goes on in the next pass. Without a slice, every idle terminal is
// polled once and the pass returns when those polls have ended. Once
// `cancelled` says so (it is asked at least every 50 ms) the pass ends at
// once. Not thread-safe: the terminal list, the writer and the mini master
// belong to the caller's thread.
TPassResult RunPollPass(TTerminalList& terminals, TBookings& bookings, TMinistamm& ministamm,
                        const TPassSettings& settings, int fileErrors,
                        const std::function<bool()>& cancelled = {});

// The clock setting of the terminal check: every usable active terminal
// begins its SetClock, all at once, within the following passes; the pass
// that sees one end reports "Terminal \"T%d %s\" Zeit synchronisiert" or
// "... Fehler: Zeit nicht synchronisiert" in its events.
void StartClockSetting(TTerminalList& terminals);

}  // namespace zarvo
