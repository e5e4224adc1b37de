#include "shell/capture/capture.h"

#include <functional>
#include <limits>

#include "platform/clock.h"
#include "platform/error.h"
#include "records/minirec.h"
#include "records/ministamm.h"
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
    // One message a poll handed out: answered at once when it is no
    // booking; a booking goes through the decision, with the store and the
    // person lookup it asks for, and what it says is applied.
    void Handle(int index, TTerminal& term, const QByteArray& message);
    TPersonLookup LookUp(int32_t badge);
    void Apply(int index, TTerminal& term, const QByteArray& message,
               const TBookingDecision& decision);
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

void SendAnswer(TTerminal& t, const TBookingAnswer& answer) {
    switch (answer.kind) {
        case TBookingAnswer::Kind::None:
            break;
        case TBookingAnswer::Kind::Acknowledge:
            t.Acknowledge();
            break;
        case TBookingAnswer::Kind::ShowText:
            t.ShowText(answer.text);
            break;
        case TBookingAnswer::Kind::InfoValues:
            t.SendInfoValues(answer.person, true);
            break;
    }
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

    TBookingFacts facts;
    facts.message = message;
    facts.receivedAt = t.PolledAt;
    facts.fromStart = t.FromStart;
    facts.answered = t.Answered;
    facts.movedOn = t.MovedOnFrom(message);
    facts.repeatMs = TermSettings().RepeatMs;
    facts.terminalNumber = t.Number;
    facts.terminalName = t.Name;
    TBookingDecision d = DecideBooking(facts, settings_);
    if (d.need == TBookingDecision::Need::Store) {
        if (bookings_.Store(message, index)) {
            facts.stored = TStoreOutcome::Stored;
            facts.record = bookings_.Rec();
        } else {
            facts.stored = bookings_.LockBusy() ? TStoreOutcome::LockBusy : TStoreOutcome::Failed;
        }
        d = DecideBooking(facts, settings_);
    }
    if (d.need == TBookingDecision::Need::Person) {
        facts.person = LookUp(d.badge);
        d = DecideBooking(facts, settings_);
    }
    Apply(index, t, message, d);
}

TPersonLookup TPass::LookUp(int32_t badge) {
    TPersonLookup found;
    try {
        found.found = ministamm_.FindByBadge(found.person, badge);
    } catch (const TError& e) {
        found = TPersonLookup();
        found.failed = true;
        found.error = e.Message();
        if (const QString notice = NoticeOf(e); !notice.isEmpty()) result_.notices << notice;
    }
    return found;
}

void TPass::Apply(int index, TTerminal& t, const QByteArray& message, const TBookingDecision& d) {
    Q_ASSERT(d.need == TBookingDecision::Need::Nothing);
    for (const TPassEvent& e : d.events) Event(index, e.text, e.toErrorLog);
    if (d.requeue) t.RxQueue.push_front({message, t.PolledAt, t.FromStart});
    if (d.answerOwed) t.AnswerOwed = true;
    if (d.answer.kind != TBookingAnswer::Kind::None) {
        // The answer goes out with the terminal's next step, after the
        // store; it carries its own copy of what it sends.
        TTerminal* term = &t;
        term->QueueOperation([term, answer = d.answer] { SendAnswer(*term, answer); },
                             kBookingAnswerTag);
    }
    if (d.remember) {
        t.AnswerOwed = false;
        t.Answered.booking = message;
        t.Answered.record = d.record.Bytes();
        t.Answered.answeredAt = Clock().TickMs();
        // Until the answer's last byte is out.
        t.Answered.inFlight = t.Operating();
    }
    switch (d.fileErrors) {
        case TBookingDecision::FileErrors::Keep:
            break;
        case TBookingDecision::FileErrors::Count:
            ++result_.fileErrors;
            break;
        case TBookingDecision::FileErrors::Reset:
            result_.fileErrors = 0;
            break;
    }
    if (d.brokerKind != 0) result_.brokerKinds.push_back(d.brokerKind);
}

}  // namespace

TPassResult RunPollPass(TTerminalList& terminals, TBookings& bookings, TMinistamm& ministamm,
                        const TPassSettings& settings, int fileErrors,
                        const std::function<bool()>& cancelled) {
    TPass pass(terminals, bookings, ministamm, settings, fileErrors);
    pass.Run(cancelled);
    return pass.Take();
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
