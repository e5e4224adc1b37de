// What the capture does with one booking a terminal offered, as a decision
// over values: the offer, what the terminal was answered last and when, the
// store's and the person lookup's outcomes, and the settings go in; whether
// to store, the answer for the terminal, the log lines and the bookkeeping
// of the pass come out. The pass (capture.cpp) does the I/O the decision
// asks for and applies what it says, so every rule of the booking path is
// visible in one function and testable without a port or a file.
//
// The decision asks for its facts one at a time, in the order the I/O must
// run: first the store (only for a new offer), then the person (only for a
// booking that is settled and a lookup the settings want). A caller fills
// in what was asked and decides again:
//
//   facts --DecideBooking--> need Store  --store it-->  facts + stored
//         --DecideBooking--> need Person --look up-->   facts + person
//         --DecideBooking--> the verdict
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "records/minirec.h"
#include "shell/capture/bookings.h"
#include "terminal/terminal.h"

namespace zarvo {

class TStation;

// What the pass needs besides the terminals, the writer and the persons.
struct TPassSettings {
    // How long the pass serves the terminals; 0: until every poll it began
    // has ended.
    int64_t SliceMs = 0;
    bool NFilialFormat = false;
    bool NFilialPersons = false;
    QString Greeting;                   // "Guten Morgen " ...
    const TStation* Station = nullptr;  // the reader names of kind-5 bookings
};

struct TPassEvent {
    QString text;
    bool toErrorLog = false;
};

// What a booking message is, given the booking answered last.
enum class TOfferKind {
    New,      // store and answer
    Crossed,  // a copy that crossed the answer: neither stored nor answered
    Repeat,   // the terminal missed the answer: answered again, not stored
};
// `receivedAt`: the tick the copy was read; `fromStart`: it had waited on
// the line before capture started, unread across the stop, so its true
// time is unknown and it counts as a repeat however long ago the answer was.
TOfferKind ClassifyOffer(const QByteArray& message, int64_t receivedAt, bool fromStart,
                         const TAnswerMemory& answered, int64_t repeatMs);

// The answer to a booking, as a value the pass sends after the store.
struct TBookingAnswer {
    enum class Kind { None, Acknowledge, ShowText, InfoValues };
    Kind kind = Kind::None;
    QString text;     // ShowText: the display line
    TMiniRec person;  // InfoValues: sent with its captions
};

// How appending the booking went.
enum class TStoreOutcome {
    Stored,
    Failed,    // the file refused it: counts towards the stop after 20
    LockBusy,  // another program holds the file: no fault of the file
};

// The person lookup: found, or not, with the record as the lookup left it
// (a person not found still goes out in an info answer). A lookup that
// failed is logged with `error`, and the person counts as not found.
struct TPersonLookup {
    bool found = false;
    TMiniRec person;
    bool failed = false;
    QString error;
};

struct TBookingFacts {
    QByteArray message;      // as the terminal sent it
    int64_t receivedAt = 0;  // tick it was read
    bool fromStart = false;  // it waited on the line before capture started
    TAnswerMemory answered;  // the terminal's booking answered last
    // Another booking of the terminal waits behind this one: it took some
    // "OK" for this one already and waits for none.
    bool movedOn = false;
    int64_t repeatMs = 5000;
    int32_t terminalNumber = 0;
    QString terminalName;
    // Filled in when asked for:
    std::optional<TStoreOutcome> stored;
    TBookingRec record;  // the decoded booking, once stored
    std::optional<TPersonLookup> person;
};

struct TBookingDecision {
    enum class Need {
        Nothing,  // this is the verdict
        Store,    // store the message, then decide again
        Person,   // look up `badge`, then decide again
    };
    Need need = Need::Nothing;
    int32_t badge = 0;  // for Need::Person

    TBookingAnswer answer;           // sent after the store
    std::vector<TPassEvent> events;  // the log lines, in order
    // The answer memory takes this booking and `record` (the terminal is
    // owed no answer any more).
    bool remember = false;
    TBookingRec record;
    // A store that failed: the booking is owed an answer when offered
    // again, or, the terminal having moved on, it stays first in line.
    bool answerOwed = false;
    bool requeue = false;
    enum class FileErrors { Keep, Count, Reset };
    FileErrors fileErrors = FileErrors::Keep;
    int brokerKind = 0;  // 1..5: tell KVLBroker; 0: not
};

TBookingDecision DecideBooking(const TBookingFacts& facts, const TPassSettings& settings);

}  // namespace zarvo
