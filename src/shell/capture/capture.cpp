#include "shell/capture/capture.h"

#include <functional>
#include <limits>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "records/minirec.h"
#include "records/ministamm.h"
#include "settings/stations.h"
#include "shell/capture/bookings.h"
#include "terminal/protocol.h"
#include "terminal/terminallist.h"

namespace zarvo {

namespace {

// What the operations queued on a terminal are for.
enum : int { kAnswerTag = 1, kClockTag = 2, kBookingAnswerTag = 3 };

// Without a slice the pass gives up waiting for slow answers after the poll
// time; they go on in the next pass.
constexpr int64_t kPassWaitMs = 500;
constexpr int kCancelSliceMs = 50;
// A terminal's own cycle: polled again at once after a message, else after
// the quiet interval (bytes arriving start a poll at once either way).
constexpr int64_t kQuietPollMs = 500;

// A booking of this terminal waits for its store, or its answer is still
// going out: an "OK" now would be taken for it.
bool BookingWaiting(const TTerminal& t) {
    return t.AnswerOwed || t.Answered.inFlight;
}

class TPass {
  public:
    TPass(TTerminalList& terminals, TBookings& bookings, TMinistamm& ministamm,
          const TPassSettings& settings, int fileErrors)
        : terminals_(terminals),
          bookings_(bookings),
          ministamm_(ministamm),
          settings_(settings),
          events_(static_cast<std::size_t>(terminals.Count())) {
        result_.fileErrors = fileErrors;
    }

    void Run(const std::function<bool()>& cancelled);
    TPassResult Take();

  private:
    void Handle(int index, TTerminal& term, const QByteArray& message);
    void Event(int index, const QString& text, bool toErrorLog = false) {
        events_[static_cast<std::size_t>(index)].push_back({text, toErrorLog});
    }

    TTerminalList& terminals_;
    TBookings& bookings_;
    TMinistamm& ministamm_;
    const TPassSettings& settings_;
    std::vector<std::vector<TPassEvent>> events_;  // by terminal
    TPassResult result_;
};

QString ReaderName(const TStation* station, int terminalNo, int reader) {
    if (!station || terminalNo < 1 || terminalNo > station->TerminalDefs.Count()) return {};
    const TTerminalDef& def = station->TerminalDefs[terminalNo - 1];
    return reader == 1 ? def.Reader1Name : def.Reader2Name;
}

QString TimeSuffix(double stamp) {
    const DateParts d = DecodeDate(stamp);
    const TimeParts t = DecodeTime(stamp);
    return QString::asprintf(" %2.2d:%2.2d %2.2d.%2.2d.%4.4d", t.hour, t.minute, d.day, d.month,
                             d.year);
}

void TPass::Run(const std::function<bool()>& cancelled) {
    IClock& clock = Clock();
    const int64_t start = clock.TickMs();
    const bool sliced = settings_.SliceMs > 0;
    const int64_t end = start + settings_.SliceMs;
    const int count = terminals_.Count();
    if (!sliced) {
        for (int i = 0; i < count; ++i) {
            TTerminal* t = terminals_.TerminalAt(i);
            // A poll that a cancelled pass left open goes on where it stopped.
            if (t && t->Active() && !t->Operating() && !t->Polling()) t->BeginPoll();
        }
    }
    std::vector<ISerialPort*> waitOn;
    bool handled = false;
    for (;;) {
        bool polling = false, operating = false, answering = false;
        int64_t until = std::numeric_limits<int64_t>::max();
        waitOn.clear();
        for (int i = 0; i < count; ++i) {
            TTerminal* t = terminals_.TerminalAt(i);
            if (!t || !t->Active()) continue;
            if (sliced && !t->Polling() && !t->Operating() &&
                (clock.TickMs() >= t->NextPollAt || t->InputWaiting()))
                t->BeginPoll();
            t->Step();
            int result = 0;
            QByteArray message;
            if (t->TakePoll(result, message)) {
                const bool got = result == kTermOk && !message.isEmpty();
                if (got) {
                    result_.anyMessage = true;
                    handled = true;
                    Handle(i, *t, message);
                    t->Step();
                }
                t->NextPollAt = clock.TickMs() + (got ? 0 : kQuietPollMs);
            }
            for (int tag = 0; t->TakeDone(tag, result);) {
                if (tag == kBookingAnswerTag) {
                    t->Answered.inFlight = false;
                    t->Answered.answeredAt = clock.TickMs();
                }
                if (tag != kClockTag) continue;
                Event(i, result == 0 ? QStringLiteral("Terminal \"T%1 %2\" Zeit synchronisiert")
                                           .arg(t->Number)
                                           .arg(t->Name)
                                     : QStringLiteral(
                                           "Terminal \"T%1 %2\" Fehler: Zeit nicht synchronisiert")
                                           .arg(t->Number)
                                           .arg(t->Name));
            }
            answering |= t->Answered.inFlight;
            if (t->Polling() || t->Operating()) {
                polling |= t->Polling();
                operating |= t->Operating();
                until = std::min(until, t->Deadline());
                waitOn.push_back(t->Handle);
            } else if (sliced) {
                // Idle: woken by its bytes, or polled when its cycle says.
                until = std::min(until, t->NextPollAt);
                waitOn.push_back(t->Handle);
            }
        }
        if (sliced) {
            // Back to the window once what arrived is answered, so that its
            // log lines show at once; the next pass follows straight away.
            if (clock.TickMs() >= end || (handled && !answering)) break;
            until = std::min(until, end);
        } else {
            if (!polling && (!operating || clock.TickMs() - start >= kPassWaitMs)) break;
            if (!polling) until = std::min(until, start + kPassWaitMs);
        }
        if (cancelled && cancelled()) break;
        WaitForInput(waitOn, until, cancelled ? kCancelSliceMs : -1);
    }
}

TPassResult TPass::Take() {
    for (auto& list : events_)
        for (TPassEvent& e : list) result_.events.push_back(std::move(e));
    return std::move(result_);
}

void TPass::Handle(int index, TTerminal& t, const QByteArray& message) {
    TTerminal* term = &t;
    const auto code = static_cast<unsigned char>(message[0]);
    if (code == 0xC4 || code == 0xCB || code == 0xCC || code == 0xD4) {
        term->QueueOperation([term] { term->Initialise(); }, kAnswerTag);
        return;
    }
    if (code == 0xFD || code == 0xFE) {
        // While a booking of this terminal waits for its store or its
        // answer, an "OK" for the reply could be taken for the booking's.
        if (!BookingWaiting(*term))
            term->QueueOperation([term] { term->Acknowledge(); }, kAnswerTag);
        Event(index, FormatStatusLine(*term, code));
        return;
    }

    const TOfferKind offer = ClassifyOffer(message, term->PolledAt, term->FromStart, term->Answered,
                                           TermSettings().RepeatMs);
    const auto crossed = [&] {
        Event(index, QStringLiteral("Kopie der beantworteten Buchung ohne Antwort ignoriert "
                                    "am Terminal \"T%1 %2\"")
                         .arg(term->Number)
                         .arg(term->Name));
    };
    if (offer == TOfferKind::Crossed) {
        crossed();
        return;
    }
    const bool repeat = offer == TOfferKind::Repeat;
    // The terminal sent another booking after this one: it took some "OK"
    // for this one already and waits for none.
    const bool movedOn = term->MovedOnFrom(message);
    if (repeat && movedOn) {
        crossed();
        return;
    }
    TBookingRec rec;
    if (repeat) {
        rec = TBookingRec::FromBytes(term->Answered.record.constData());
    } else if (!bookings_.Store(message, index)) {
        // Another program holding the file is no fault of the file (the
        // writer has said so once); the booking waits all the same.
        if (!bookings_.LockBusy()) {
            ++result_.fileErrors;
            Event(index, QStringLiteral("Fehler beim Speichern der Buchung!!!"), true);
        }
        if (movedOn) {
            // It will not be offered again: it stays first in line.
            term->RxQueue.push_front({message, term->PolledAt, term->FromStart});
        } else {
            term->AnswerOwed = true;
        }
        return;
    } else {
        rec = bookings_.Rec();
    }
    TMiniRec person;
    bool found = false;
    QString first, second;
    if (!settings_.NFilialFormat || settings_.NFilialPersons) {
        // The booking is stored: whatever the mini master does now, the
        // terminal gets its answer. A lookup that fails (a record in
        // neither form, an unreadable file) is logged and the person
        // counts as not found.
        try {
            found = ministamm_.FindByBadge(person, rec.BadgeNo) && person.Used();
        } catch (const TError& e) {
            Event(index, e.Message(), true);
            person = TMiniRec();
            found = false;
        }
        if (found) {
            first = QString(person.Initial()) + '.';
            second = person.Name();
        } else {
            first = QString::fromUtf8("Ungültiger ");
            second = QStringLiteral("Ausweis!");
        }
    } else {
        second = QString::asprintf("%4.4d", rec.BadgeNo);
    }

    // The answer goes out with the terminal's next step, after the store;
    // none to a terminal that has moved on.
    const auto answer = [term, movedOn](const std::function<void()>& op) {
        if (!movedOn) term->QueueOperation(op, kBookingAnswerTag);
    };
    QString text;
    switch (rec.Kind) {
        case kBookingUnknown:
            answer([term] { term->Acknowledge(); });
            text = QStringLiteral("Unbekannte Buchung ignoriert");
            break;
        case kBookingTime:
            answer([term] { term->Acknowledge(); });
            text = QStringLiteral("Buchung Ausweis %1 (%2%3)").arg(rec.BadgeNo).arg(first, second);
            break;
        case kBookingOnline: {
            const QString shown = found || settings_.NFilialFormat
                                      ? settings_.Greeting + first + second
                                      : QStringLiteral("Ungueltiger Ausweis!");
            answer([term, shown] { term->ShowText(shown); });
            text = QStringLiteral("Buchung Ausweis %1 (%2%3)").arg(rec.BadgeNo).arg(first, second);
            break;
        }
        case kBookingInfo:
            if (settings_.NFilialFormat) person.SetUsed(false);
            // Recorded at once: the person is gone when the answer is sent.
            answer([term, &person] { term->SendInfoValues(person, true); });
            text =
                QStringLiteral("Infobuchung Ausweis %1 (%2%3)").arg(rec.BadgeNo).arg(first, second);
            break;
        case kBookingOrder:
            answer([term] { term->Acknowledge(); });
            text = QStringLiteral("Auftrag Ausweis %1 (%2%3) Lohn: %4 HAuf: %5 Stz: %6)")
                       .arg(rec.BadgeNo)
                       .arg(first, second)
                       .arg(rec.Lohn)
                       .arg(rec.HAuf)
                       .arg(rec.Stz);
            break;
        case kBookingAccess:
            answer([term] { term->Acknowledge(); });
            text =
                QStringLiteral("%1 Zutritt Ausweis %2 (%3%4) Leser \"Z%5 %6\"")
                    .arg(rec.Allowed ? QStringLiteral("Erlaubter") : QStringLiteral("Unerlaubter"))
                    .arg(rec.BadgeNo)
                    .arg(first, second)
                    .arg(rec.ReaderNo)
                    .arg(ReaderName(settings_.Station, rec.TerminalNo, rec.ReaderNo));
            break;
        default:  // the terminal's own acknowledgement
            text = QStringLiteral("Terminal-Quittung (OK) ignoriert");
            break;
    }
    if (rec.Kind == kBookingTime || rec.Kind == kBookingOnline || rec.Kind == kBookingOrder ||
        rec.Kind == kBookingAccess)
        text += TimeSuffix(rec.Stamp);
    text = QStringLiteral("%1 am Terminal \"S%2T%3 %4\"")
               .arg(text)
               .arg(rec.StationNo)
               .arg(rec.TerminalNo)
               .arg(term->Name);
    if (rec.Kind != kBookingTermAck && !movedOn) {
        term->AnswerOwed = false;
        term->Answered.booking = message;
        term->Answered.record = rec.Bytes();
        term->Answered.answeredAt = Clock().TickMs();
        // Until the answer's last byte is out.
        term->Answered.inFlight = term->Operating();
    }
    if (repeat) {
        Event(index, QStringLiteral("Wiederholung beantwortet, nicht erneut gespeichert: ") + text);
        return;
    }
    Event(index, text);
    result_.fileErrors = 0;
    if (rec.Kind >= kBookingTime && rec.Kind <= kBookingAccess)
        result_.brokerKinds.push_back(rec.Kind);
}

}  // namespace

TPassResult RunPollPass(TTerminalList& terminals, TBookings& bookings, TMinistamm& ministamm,
                        const TPassSettings& settings, int fileErrors,
                        const std::function<bool()>& cancelled) {
    TPass pass(terminals, bookings, ministamm, settings, fileErrors);
    pass.Run(cancelled);
    return pass.Take();
}

TOfferKind ClassifyOffer(const QByteArray& message, int64_t receivedAt, bool fromStart,
                         const TAnswerMemory& answered, int64_t repeatMs) {
    if (answered.booking.isEmpty() || message != answered.booking) return TOfferKind::New;
    if (answered.inFlight || receivedAt <= answered.answeredAt + kCrossMs)
        return TOfferKind::Crossed;
    if (fromStart || receivedAt - answered.answeredAt <= repeatMs) return TOfferKind::Repeat;
    return TOfferKind::New;
}

void StartClockSetting(TTerminalList& terminals) {
    for (int i = 0; i < terminals.Count(); ++i) {
        TTerminal* t = terminals.TerminalAt(i);
        // Only usable terminals: a modem terminal would only fail.
        if (!t || !t->Active() || !terminals.IsUsable(*t)) continue;
        t->QueueOperation([t] { t->SetClock(); }, kClockTag);
    }
}

}  // namespace zarvo
