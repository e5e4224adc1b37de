// The terminal that zarvo-termsim plays, without any I/O: fed the bytes the
// server wrote and the time, it says what the terminal writes back. It
// answers the time and status requests from its own clock and identity,
// acknowledges commands with "OK" (a Vesko never does), keeps what is
// downloaded, and offers its bookings until each is acknowledged. Faults
// are injected on purpose: wrong check digits, silence, missing
// acknowledgements, bookings that cross a request or a command's "OK" or
// come before the server has spoken.
//
// The wire's "OK" says nothing about what it answers. By default the
// terminal takes any "OK" for its outstanding booking, the worst a terminal
// can do; with `pairing` an "OK" goes first to a time or status reply still
// waiting for its answer, because the server answers every reply but a
// booking only once it is stored; and after a booking that went out more
// than once is answered, the next one waits until the answers to the other
// copies have come.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>

#include "platform/datetime.h"
#include "simdownloads.h"

namespace zarvo::sim {

struct SimOptions {
    QString model = QStringLiteral("KT420");  // the model code of the status reply
    bool vesko = false;                       // plays a Vesko (no replies, no "OK")
    QString firmware = QStringLiteral("V2.10");
    int version = 12;
    uint16_t features = 223;   // PZE,Auf,Zut,POf,PSt,IOf,SoW
    double offsetSeconds = 0;  // terminal clock minus PC clock
    int badCheck = 0;          // the first N booking offers carry a wrong check digit
    bool silent = false;       // never writes anything
    int noAck = 0;             // the first N commands stay without "OK"
    int reofferMs = 2000;      // an unacknowledged booking is offered again after this
    int quietMs = 100;         // a booking waits for this much quiet on the line
    int failPerson = 0;        // the n-th distinct person frame never gets "OK"
    // A booking not yet answered goes out with each time/status reply, and
    // with a command's "OK" unless it went out within the re-offer time.
    bool cross = false;
    bool early = false;    // offers bookings before the server has written anything
    bool pairing = false;  // an "OK" answers a waiting reply before the booking
    // Every answer (an "OK", a time or status reply) goes out this long
    // after the frame it answers; played by whoever carries the bytes.
    int lateMs = 0;
};

// "C4 000123451", "C4:000123451" or "C4000123451": the code byte in hex,
// then the text. Empty when the line is not of that form.
QByteArray ParseBookingLine(const QString& line);

class SimEngine {
  public:
    explicit SimEngine(SimOptions options) : opt_(std::move(options)) {}

    // Bytes from the server at `tick` (ms), local time `now`; returns what
    // the terminal writes in answer.
    QByteArray Receive(const QByteArray& bytes, int64_t tick, TDateTime now);
    // A booking due at `tick` (the first offer or a repeat), or nothing.
    QByteArray Due(int64_t tick);

    void AddBooking(const QByteArray& payload) { bookings_.push_back(payload); }
    int PendingBookings() const { return static_cast<int>(bookings_.size()); }

    // The bookings answered since the last call, in the printable form.
    QStringList TakeAcknowledged();
    // The bookings sent with a time or status reply since the last call.
    QStringList TakeCrossed();
    // Every frame received, in the printable debug form, since the last call.
    QStringList TakeTranscript();
    // What the terminal keeps, one "key value" line each, sorted.
    QString StateText() const;
    bool StateChanged() const { return stateChanged_; }
    // What terminal initialisations downloaded, decoded.
    SimDownloads& Downloads() { return downloads_; }
    void ClearStateChanged() { stateChanged_ = false; }

  private:
    // One complete frame from the server; what the terminal writes back.
    QByteArray Handle(const QByteArray& frame, int64_t tick, TDateTime now);
    // The display text or info values that answer the online booking on offer.
    void TakeDisplayAnswer(unsigned char code);
    QByteArray TimeReply(const QByteArray& text, int64_t tick, TDateTime now);
    QByteArray StatusReply(int64_t tick);
    // What a command downloads or sets, kept.
    void KeepCommand(unsigned char code, const QByteArray& text, TDateTime now);
    // The "OK" a command wants (none from a Vesko, none while --no-ack lasts).
    QByteArray CommandOk(int64_t tick);
    QByteArray Reply(const QByteArray& payload, int64_t tick);
    QByteArray Offer(int64_t tick);
    bool Settling(int64_t tick) const;
    void Answered(bool ok);
    void Keep(const QString& key, const QByteArray& value);

    SimOptions opt_;
    QByteArray rx_;
    QStringList transcript_;
    QStringList acknowledged_;
    QStringList crossed_;
    std::deque<QByteArray> bookings_;
    bool offered_ = false;  // the head booking is out, awaiting "OK"
    int64_t offeredAt_ = 0;
    int64_t lastRx_ = -1000000;
    bool heard_ = false;              // the server has written anything yet
    std::deque<int64_t> repliesOut_;  // when each reply still awaiting "OK" went out
    int sends_ = 0;                   // how often the head booking went out
    int64_t settleUntil_ = 0;         // answers to its copies may come until then
    QMap<QString, QByteArray> state_;
    bool stateChanged_ = false;
    SimDownloads downloads_{opt_.failPerson};
};

}  // namespace zarvo::sim
