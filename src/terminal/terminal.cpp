#include "terminal/terminal.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/eventlog.h"
#include "records/minirec.h"
#include "settings/stations.h"
#include "terminal/protocol.h"

namespace zarvo {

namespace {

TTermSettings& Settings() {
    static TTermSettings settings;
    return settings;
}

constexpr int kPollFirstByteMs = 100;
constexpr int kPollLimitMs = 500;
constexpr int kRequestWaitMs = 500;
constexpr int kCommandAttempts = 10;
constexpr int kReplyWaitMs = 1000;
// A read of a command's wait: the port's standing time-out.
constexpr int kReadWaitMs = 500;
// A reply under way is read to its CR, but no attempt listens longer.
constexpr int kAttemptLimitMs = 2000;
// Requests of the clock and the status before a download.
constexpr int kAskAttempts = 2;
constexpr int kInfoShownMs = 5000;
constexpr int kPollReadMax = 255;
constexpr int kMaxFrame = 127;  // payload of at most 124 bytes, "A", digit, CR

QString TickText() {
    return QString::number(Clock().TickMs());
}

// A one-character text for the "%.1s"/"%1s" layouts; blanks for empty and
// control characters.
QByteArray InitialBytes(QChar initial) {
    if (initial.unicode() < 0x20) return " ";
    return TransliterateText(QString(initial));
}

QByteArray NameBytes(const QString& name) {
    QByteArray b = TransliterateText(name);
    for (char& c : b)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return b.isEmpty() ? QByteArray(" ") : b;
}

}  // namespace

const TTermSettings& TermSettings() {
    return Settings();
}
void SetTermSettings(const TTermSettings& settings) {
    Settings() = settings;
}

void TermDebugLog(const QString& text) {
    if (Settings().TermDebug) LogEvent("---  " + text);
}

TTerminal::TTerminal(int number, int flags, const QString& name, int port, char address, int model,
                     bool isModem)
    : Number(number),
      Flags(flags),
      Address(address),
      Port(static_cast<uint16_t>(port)),
      Model(static_cast<uint8_t>(model)),
      DefinedModel(static_cast<uint8_t>(model)),
      Name(name),
      ListedAt(Clock().Now()),
      IsModem(isModem) {}

void TTerminal::WriteFrame(const QByteArray& payload) {
    const QByteArray frame = BuildFrame(payload);
    if (recording_) {
        recording_->steps.push_back({TScriptStep::Write, frame, 0});
        return;
    }
    if (Handle) Handle->Write(frame);
    TermDebugLog("Send " + ToPrintable(frame) + " " + TickText());
}

bool TTerminal::NineDigits(int32_t badge) {
    return (Features() & kFeat9St) != 0 || badge > 9999;
}

int TTerminal::Poll(QByteArray& message) {
    TPollRun run;
    PollBegin(run);
    while (!PollStep(run)) WaitForInput({Handle}, run.readUntil);
    return PollEnd(run, message);
}

void TTerminal::PollBegin(TPollRun& run) {
    run = TPollRun{};
    FromStart = false;
    // A message in hand is answered first: a request now would bring an
    // "OK" the terminal takes for that message's answer.
    if (RxQueue.empty()) {
        if (!TimeKnown && PendingUntil == 0) RequestTime();
        if (TimeKnown && !StatusKnown && PendingUntil == 0) RequestStatus();
    }
    run.start = Clock().TickMs();
    run.readUntil = run.start + kPollFirstByteMs;
}

bool TTerminal::PollStep(TPollRun& run) {
    IClock& clock = Clock();
    for (;;) {
        if (!RxQueue.empty()) {
            // A message left complete by an earlier read is checked first;
            // after a rejection of it we still read on.
            const TRxMessage next = std::move(RxQueue.front());
            RxQueue.pop_front();
            run.fromStart = next.kept;
            run.receivedAt = next.at;
            run.message = TrimMessage(next.bytes);
            if (MessageCheckOk(run.message)) {
                run.result = kTermOk;
            } else {
                SendCommand(QByteArray("\xE1RJ"));
                ++ErrorCount;
                run.result = kTermNotAcknowledged;
            }
        } else {
            // A read: what is waiting, or else the first byte within 100 ms.
            char buf[kPollReadMax];
            const int n = Handle ? ReadNow(buf, kPollReadMax) : 0;
            if (n > 0) {
                Gather(buf, n);
                run.readUntil = clock.TickMs() + kPollFirstByteMs;
            } else if (Handle && clock.TickMs() < run.readUntil) {
                return false;
            }
            run.lastRead = n;
            run.result = kTermNothing;
        }
        if (run.result == kTermOk || run.lastRead == 0 || clock.TickMs() - run.start > kPollLimitMs)
            return true;
    }
}

int TTerminal::PollEnd(TPollRun& run, QByteArray& message) {
    IClock& clock = Clock();
    const int result = run.result;
    message = run.message;
    if (result == kTermOk) HeardAt = clock.Now();
    FromStart = run.fromStart;
    PolledAt = run.receivedAt;
    if (result == kTermOk && static_cast<unsigned char>(message[0]) == kCodeStatusReply) {
        ParseStatus(message);
        StatusKnown = true;
        PendingUntil = 0;
    } else if (result == kTermOk && static_cast<unsigned char>(message[0]) == kCodeTimeReply) {
        ParseTime(message);
        TimeKnown = true;
        PendingUntil = 0;
    }
    if (PendingUntil != 0 && clock.TickMs() > PendingUntil) {
        if (!StatusKnown) {
            StatusKnown = true;
            Firmware = QStringLiteral("STD");
            Version = 0;
        }
        if (!TimeKnown) {
            TimeKnown = true;
            TimeOk = true;
            TimeOffset = 0;
        }
    }
    if (InfoShown && clock.TickMs() - InfoShownAt > kInfoShownMs && run.lastRead == 0) {
        ShowIdleInfo();
        InfoShown = false;
    }
    if (result == kTermOk) TermDebugLog("Polled " + ToPrintable(message) + " " + TickText());
    return result;
}

int TTerminal::ReadNow(char* data, int max) {
    const int saved = Handle->ReadTimeoutMs();
    Handle->SetReadTimeoutMs(0);
    const int n = Handle->Read(data, max);
    Handle->SetReadTimeoutMs(saved);
    return n;
}

void TTerminal::Gather(const char* data, int size) {
    QList<QByteArray> complete;
    GatherMessages(RxBuffer, complete, data, size);
    const int64_t now = Clock().TickMs();
    for (QByteArray& m : complete) RxQueue.push_back({std::move(m), now, false});
}

QList<QByteArray> TTerminal::Queued() const {
    QList<QByteArray> out;
    for (const TRxMessage& m : RxQueue) out << m.bytes;
    return out;
}

bool TTerminal::MovedOnFrom(const QByteArray& message) const {
    for (const TRxMessage& m : RxQueue) {
        const QByteArray other = TrimMessage(m.bytes);
        if (other != message && IsBookingMessage(other)) return true;
    }
    return false;
}

bool TTerminal::InputWaiting() const {
    if (!RxQueue.empty()) return true;
    if (!Handle) return false;
    if (const int fd = Handle->ReadyFd(); fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        // A hang-up counts too: the poll's read finds the port gone.
        return ::poll(&p, 1, 0) > 0 && p.revents != 0;
    }
    const int64_t due = Handle->DueTick();
    return due >= 0 && due <= Clock().TickMs();
}

void TTerminal::TakeWaitingInput() {
    // Messages gathered but not yet handed out (offered while a command
    // waited, say during a terminal initialisation) came before what waits
    // on the line.
    QList<QByteArray> waiting = Queued();
    RxQueue.clear();
    DropExchanges();
    if (Handle) {
        const int savedTimeout = Handle->ReadTimeoutMs();
        Handle->SetReadTimeoutMs(0);
        char buf[kPollReadMax];
        // A line that never stops talking is cut off after a few kilobytes;
        // the rest is read by the polls.
        for (int reads = 0, n; reads < 64 && (n = Handle->Read(buf, kPollReadMax)) > 0; ++reads)
            GatherMessages(RxBuffer, waiting, buf, n);
        Handle->SetReadTimeoutMs(savedTimeout);
    }
    // Every distinct booking, in the order the terminal sent them: a
    // booking followed by another one was taken as answered by the
    // terminal (by some "OK" it heard) and must be stored all the same. An
    // unfinished message stays in RxBuffer: its rest is still on its way.
    const int64_t now = Clock().TickMs();
    QList<QByteArray> seen;
    for (const QByteArray& raw : waiting) {
        const QByteArray m = TrimMessage(raw);
        if (!IsBookingMessage(m) || seen.contains(m)) continue;
        seen << m;
        RxQueue.push_back({m, now, true});
        TermDebugLog("Kept " + ToPrintable(m) + " " + TickText());
    }
}

int TTerminal::SetClock() {
    const TDateTime now = Clock().Now();
    if (recording_) recording_->clockStep = static_cast<int>(recording_->steps.size());
    const int r = SendCommand("\xF4" + TerminalTimeText(now, false));
    if (Features() & kFeatSoW) {
        const QByteArray change = ChangeDateText(Settings().Zone, now);
        if (!change.isEmpty()) SendCommand("\xF7" + change);
    }
    // The clock command decides: a terminal that took only the change date
    // still runs on its old time.
    return r;
}

int TTerminal::SendOrderOffset(int value) {
    return SendCommand("\xE5" + FormatBytes("%d", value));
}

int TTerminal::SendParamE6(int value) {
    return SendCommand("\xE6" + FormatBytes("%d", value));
}

int TTerminal::ClearPersons() {
    return SendCommand(
        "\xA8"
        "CLEAR");
}

int TTerminal::BeginPersons() {
    return 0;
}
int TTerminal::EndPersons(int) {
    return 0;
}
int TTerminal::BeginJobPersons() {
    return 0;
}
int TTerminal::EndJobPersons(int) {
    return 0;
}
int TTerminal::SendJobPersonLine(const QString&) {
    return 0;
}

int TTerminal::SendPerson(const TMiniRec& person, int model) {
    const QByteArray initial = InitialBytes(person.Initial());
    const QByteArray name = NameBytes(person.Name());
    const int32_t badge = person.AuswNr();
    const char* layout = NineDigits(badge) ? "%9.9d%4.4d%.1s%-14.14s" : "%4.4d%4.4d%.1s%-14.14s";
    return SendCommand("\xA8" +
                       FormatBytes(layout, badge, model, initial.constData(), name.constData()));
}

int TTerminal::SendPersonPlan(int32_t badge, int plan) {
    return SendCommand("\xF8" +
                       FormatBytes(NineDigits(badge) ? "%9.9d%4.4d" : "%4.4d%4.4d", badge, plan));
}

int TTerminal::SendEnd() {
    return SendCommand(
        "\xA8"
        "END");
}

int TTerminal::SendInfoValues(const TMiniRec& person, bool withCaptions) {
    const TDateTime infoDate = person.InfoDate();
    int stamp = 0;
    if (person.Used() && infoDate > 0) {
        const DateParts d = DecodeDate(infoDate);
        const TimeParts t = DecodeTime(infoDate);
        stamp = d.day * 1440 + t.hour * 60 + t.minute;
    }
    // Which item each of the six positions shows.
    int items[7] = {0, 1, 2, 3, 4, 5, 6};
    if (person.InfoFormat(12) == QChar('S')) {
        const QByteArray selection = QByteArray::number(person.InfoVal(12)) + "0000000000000000";
        for (int p = 1; p <= 6; ++p) {
            const char digit = selection[p - 1];
            // A sign is no item number: that position stays empty.
            items[p] = digit >= '0' && digit <= '9' ? digit - '0' : 0;
        }
    }
    const int32_t badge = person.AuswNr();
    int result = 0;
    for (const unsigned char code : {0xC9, 0xCA}) {
        QByteArray text(1, static_cast<char>(code));
        text += FormatBytes(NineDigits(badge) ? "%9.9d%5.5d" : "%4.4d%5.5d", badge, stamp);
        const int first = code == 0xC9 ? 1 : 4;
        for (int p = first; p < first + 3; ++p) {
            const int i = items[p];
            const int32_t v = i == 0 ? 0 : person.InfoVal(i);
            const char format = i == 0 ? ' ' : static_cast<char>(person.InfoFormat(i).unicode());
            text += InfoValueField(v, format, i);
            if (withCaptions) SendInfoCaption(p, person.InfoFormat(p), person.InfoCaption(p));
        }
        result = SendCommand(text);
    }
    return result;
}

int TTerminal::SendInfoCaption(int position, QChar format, const QString& caption) {
    if (caption.isEmpty()) return 0;
    const QByteArray text = TransliterateText(caption).left(15);
    QByteArray payload("\x82");
    payload += QByteArray::number(position);
    payload += TransliterateText(QString(format)).left(1);
    return SendCommand(payload + text);
}

int TTerminal::SendAccessModel(int kind, int model, const int16_t first[8],
                               const int16_t second[8]) {
    static const unsigned char codes[4] = {0xFD, 0xFC, 0xFB, 0xFA};
    if (kind < 0 || kind > 3) {
        LogEvent(QStringLiteral("T%1 %2: unbekannte Art %3 eines Zutrittsmodells")
                     .arg(Number)
                     .arg(Name)
                     .arg(kind),
                 true);
        return kTermNotAcknowledged;
    }
    QByteArray payload(1, static_cast<char>(codes[kind]));
    payload += FormatBytes("%4.4d", model);
    for (int i = 0; i < 8; ++i) payload += FormatBytes("%4.4d%4.4d", first[i], second[i]);
    return SendCommand(payload);
}

int TTerminal::ShowLine(int line, const QString& text) {
    WriteFrame("\xEB" + FormatBytes("%1d%-23s", line, TransliterateText(text).constData()));
    return 0;
}

int TTerminal::SendPlanHeader(int count, TDateTime date) {
    const DateParts d = DecodeDate(date);
    return SendCommand(
        "\xF9"
        "H" +
        FormatBytes("%2.2d%2.2d%4.4d%4.4d", d.day, d.month, d.year, count));
}

int TTerminal::SendPlan(int plan, int length, const uint8_t data[360]) {
    length = std::clamp(length, 0, 360);
    int result = 0;
    for (int k = 0; 30 * k < length; ++k) {
        // Positions past the plan's length go out as zeros.
        uint8_t block[30] = {};
        const int n = std::min(30, length - 30 * k);
        std::copy(data + 30 * k, data + 30 * k + n, block);
        result = SendPlanBlock(plan, k, block);
    }
    return result;
}

int TTerminal::ShowText(const QString& text) {
    WriteFrame("\xC1" + FormatBytes("%-28s", TransliterateText(text).constData()));
    return 0;
}

void TTerminal::Acknowledge() {
    SendCommand(QByteArray("\xE1OK"));
    TermDebugLog("SendOK " + TickText());
}

int TTerminal::Initialise() {
    if (SetClock() != 0) return kTermNoConnection;
    // Recorded, the clock command's result is known only when it is sent.
    if (recording_) recording_->steps.push_back({TScriptStep::Gate, {}, 0});
    ShowIdleInfo();
    SendOrderOffset(Settings().AufOffset);
    SendParamE6(0);
    return 0;
}

uint16_t TTerminal::Features() {
    return FeatureBits;
}

void TTerminal::RequestStatus() {
    StatusKnown = false;
    PendingUntil = Clock().TickMs() + kRequestWaitMs;
    WriteFrame(QByteArray("\x83"));
}

void TTerminal::RequestTime() {
    TimeOffset = 0;
    TimeOk = false;
    TimeKnown = false;
    PendingUntil = Clock().TickMs() + kRequestWaitMs;
    WriteFrame("\x84" + TerminalTimeText(Clock().Now(), true));
}

int TTerminal::SendCommand(const QByteArray& payload) {
    if (payload.isEmpty()) return 0;
    const bool isAnswer = static_cast<unsigned char>(payload[0]) == 0xE1;
    const QByteArray frame = BuildFrame(payload);
    const auto failed = [&] {
        ++ErrorCount;
        if (recording_)
            recording_->steps.push_back({TScriptStep::Failed, frame, kTermNotAcknowledged});
        return kTermNotAcknowledged;
    };
    if (!Handle && !isAnswer) {
        // Nothing to wait for: ten attempts of silence would only block.
        TermDebugLog("Send " + ToPrintable(frame) + " " + TickText());
        return failed();
    }
    if (frame.size() > kMaxFrame) {
        // Longer than the terminal's receive buffer: it would take a cut
        // frame for a command.
        LogEvent(QStringLiteral("T%1 %2: Befehl zu lang (%3 Bytes), nicht gesendet: %4")
                     .arg(Number)
                     .arg(Name)
                     .arg(frame.size())
                     .arg(ToPrintable(frame)),
                 true);
        return failed();
    }
    if (recording_) {
        recording_->steps.push_back({TScriptStep::Command, frame, 0});
        return 0;
    }
    TCommandRun run;
    run.frame = frame;
    run.answer = isAnswer;
    while (!CommandStep(run)) WaitForInput({Handle}, run.replyUntil);
    return run.result;
}

bool TTerminal::CommandStep(TCommandRun& run) {
    IClock& clock = Clock();
    for (;;) {
        if (!run.waiting) {
            // An answer awaits nothing, so nothing can pair with it.
            if (run.attempt == 0 && !run.answer && !TakeLateAnswers(run)) return false;
            if (run.attempt == kCommandAttempts) {
                ++ErrorCount;
                run.result = kTermNotAcknowledged;
                // Any of the attempts may still be answered.
                lateOwed_ = kCommandAttempts;
                lateUntil_ = clock.TickMs() + kReplyWaitMs + kReadWaitMs;
                return true;
            }
            ++run.attempt;
            if (Handle) Handle->Write(run.frame);
            TermDebugLog("Send " + ToPrintable(run.frame) + " " + TickText());
            if (run.answer) {
                run.result = kTermOk;
                return true;
            }
            run.waiting = true;
            run.reply.clear();
            run.sent = clock.TickMs();
            if (run.attempt == 1) run.firstSent = run.sent;
            run.replyUntil = run.sent + kReadWaitMs;
        }
        char buf[kPollReadMax];
        const int n = Handle ? ReadNow(buf, kPollReadMax) : 0;
        int used = 0;
        const bool complete = TakeReply(run.reply, buf, n, used);
        const int64_t now = clock.TickMs();
        if (!complete) {
            // Bytes end a read and start the next one, so a reply that has
            // begun is read to its CR.
            if (n > 0) run.replyUntil = std::min(now + kReadWaitMs, run.sent + kAttemptLimitMs);
            if (now < run.replyUntil) return false;
            // A read that ran out within the first second is followed by
            // another: an answer up to 1.5 s late is still this attempt's.
            if (run.replyUntil <= run.sent + kReplyWaitMs) {
                run.replyUntil += kReadWaitMs;
                return false;
            }
        }
        run.waiting = false;
        if (!run.reply.isEmpty())
            TermDebugLog("ReadOK " + ToPrintable(run.reply) + " " + TickText());
        if (run.reply.contains("OK")) {
            run.result = kTermOk;
            if (run.attempt > 1) {
                // The "OK" may be the first attempt's, late by all the time
                // since it went out; the later attempts' answers then come
                // as late after them. The next command must not take them.
                lateOwed_ = run.attempt - 1;
                lateUntil_ = now + (run.sent - run.firstSent) + kReadWaitMs;
            }
            TakeLate(buf + used, n - used);
            return true;
        }
        KeepOffers(buf + used, n - used);
    }
}

bool TTerminal::TakeLateAnswers(TCommandRun& run) {
    IClock& clock = Clock();
    while (lateOwed_ > 0) {
        if (!Handle || clock.TickMs() >= lateUntil_) {
            lateOwed_ = 0;
            lateReply_.clear();
            break;
        }
        char buf[kPollReadMax];
        const int n = ReadNow(buf, kPollReadMax);
        if (n == 0) {
            run.replyUntil = lateUntil_;
            return false;
        }
        TakeLate(buf, n);
    }
    return true;
}

void TTerminal::TakeLate(const char* data, int size) {
    while (size > 0 && lateOwed_ > 0) {
        int used = 0;
        if (!TakeReply(lateReply_, data, size, used)) return;
        if (lateReply_.contains("OK")) {
            --lateOwed_;
            TermDebugLog("LateOK " + ToPrintable(lateReply_) + " " + TickText());
        }
        lateReply_.clear();
        data += used;
        size -= used;
    }
    if (lateOwed_ == 0) lateReply_.clear();
    KeepOffers(data, size);
}

bool TTerminal::TakeReply(QByteArray& reply, const char* data, int size, int& used) {
    // The terminal offers its messages whenever it likes, also while a
    // command waits: a message (a code byte other than the acknowledgement's,
    // up to its CR) is the terminal's offer, gathered for the next poll, and
    // the command goes on waiting. Taken for the reply, a booking would be
    // neither stored nor answered, and an "OK" in it would pass for the
    // command's. The reply is the rest, up to its CR.
    QList<QByteArray> offers;
    int i = 0;
    bool complete = false;
    for (; i < size && !complete; ++i) {
        const char c = data[i];
        const auto code = static_cast<unsigned char>(c);
        if ((code >= 0x80 && code != kCodeTermAck) || (code < 0x80 && !RxBuffer.isEmpty())) {
            GatherMessages(RxBuffer, offers, &c, 1);
            continue;
        }
        if (code >= 0x80) RxBuffer.clear();  // as any code byte ends an unfinished message
        // The line feed after an offer's CR.
        if (c == '\n' && reply.isEmpty()) continue;
        reply += c;
        complete = c == '\r';
    }
    used = i;
    for (const QByteArray& m : offers) KeepOnce(m);
    return complete;
}

void TTerminal::KeepOffers(const char* data, int size) {
    if (size <= 0) return;
    QList<QByteArray> offers;
    GatherMessages(RxBuffer, offers, data, size);
    // Until it hears an answer the terminal offers the same message again;
    // the copies must not be answered one by one.
    for (const QByteArray& m : offers) KeepOnce(m);
}

void TTerminal::KeepOnce(const QByteArray& message) {
    if (std::any_of(RxQueue.begin(), RxQueue.end(),
                    [&](const TRxMessage& q) { return q.bytes == message; }))
        return;
    RxQueue.push_back({message, Clock().TickMs(), false});
}

bool TTerminal::AskTimeAndStatus() {
    Q_ASSERT(!recording_);
    const bool answered = AwaitReply(kCodeTimeReply) && AwaitReply(kCodeStatusReply);
    // Nothing outstanding for Poll to time out into defaults.
    PendingUntil = 0;
    return answered;
}

bool TTerminal::AwaitReply(unsigned char code) {
    IClock& clock = Clock();
    const bool time = code == kCodeTimeReply;
    for (int attempt = 0; attempt < kAskAttempts; ++attempt) {
        if (time)
            RequestTime();
        else
            RequestStatus();
        if (time ? TimeKnown : StatusKnown) return true;  // a terminal that is never asked
        if (!Handle) return false;
        const int64_t sent = clock.TickMs();
        int64_t until = sent + kReadWaitMs;
        for (;;) {
            char buf[kPollReadMax];
            const int n = ReadNow(buf, kPollReadMax);
            QList<QByteArray> got;
            GatherMessages(RxBuffer, got, buf, n);
            bool found = false;
            for (const QByteArray& m : got) {
                const QByteArray message = TrimMessage(m);
                if (!found && static_cast<unsigned char>(message[0]) == code &&
                    MessageCheckOk(message)) {
                    TermDebugLog("Polled " + ToPrintable(message) + " " + TickText());
                    if (time) {
                        ParseTime(message);
                        TimeKnown = true;
                    } else {
                        ParseStatus(message);
                        StatusKnown = true;
                    }
                    found = true;
                } else {
                    KeepOnce(m);
                }
            }
            if (found) {
                // Answered as a poll would, unless a booking is in hand: a
                // terminal may take any "OK" for its booking's.
                bool booking = false;
                for (const TRxMessage& m : RxQueue)
                    booking |= IsBookingMessage(TrimMessage(m.bytes));
                if (!booking) Acknowledge();
                return true;
            }
            const int64_t now = clock.TickMs();
            if (n > 0) until = std::min(now + kReadWaitMs, sent + kAttemptLimitMs);
            if (now >= until) {
                if (until > sent + kReplyWaitMs) break;
                until += kReadWaitMs;
            }
            WaitForInput({Handle}, until);
        }
    }
    return false;
}

int TScript::Result() const {
    if (clockStep >= 0) return steps[static_cast<std::size_t>(clockStep)].result;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        if (it->kind == TScriptStep::Command || it->kind == TScriptStep::Failed) return it->result;
    return kTermOk;
}

void TTerminal::BeginPoll() {
    Q_ASSERT(!polling_ && scripts_.empty());
    PollBegin(poll_);
    polling_ = true;
}

void TTerminal::QueueOperation(const std::function<void()>& operation, int tag) {
    Q_ASSERT(!recording_);
    TScript script;
    script.tag = tag;
    recording_ = &script;
    operation();
    recording_ = nullptr;
    scripts_.push_back(std::move(script));
}

void TTerminal::Step() {
    if (polling_) {
        if (!PollStep(poll_)) return;
        polling_ = false;
        pollEnded_ = true;
        pollResult_ = PollEnd(poll_, pollMessage_);
        return;
    }
    while (!scripts_.empty()) {
        TScript& s = scripts_.front();
        if (s.next >= s.steps.size()) {
            done_.emplace_back(s.tag, s.Result());
            scripts_.pop_front();
            continue;
        }
        TScriptStep& step = s.steps[s.next];
        switch (step.kind) {
            case TScriptStep::Write:
                if (Handle) Handle->Write(step.frame);
                TermDebugLog("Send " + ToPrintable(step.frame) + " " + TickText());
                break;
            case TScriptStep::Failed:
                break;
            case TScriptStep::Gate:
                if (s.clockStep >= 0 && s.steps[static_cast<std::size_t>(s.clockStep)].result != 0)
                    s.next = s.steps.size() - 1;
                break;
            case TScriptStep::Command:
                if (!s.running) {
                    s.run = TCommandRun{};
                    s.run.frame = step.frame;
                    s.run.answer = static_cast<unsigned char>(step.frame[0]) == 0xE1;
                    s.running = true;
                }
                if (!CommandStep(s.run)) return;
                s.running = false;
                step.result = s.run.result;
                break;
        }
        ++s.next;
    }
}

int64_t TTerminal::Deadline() const {
    if (polling_) return poll_.readUntil;
    if (!scripts_.empty() && scripts_.front().running) return scripts_.front().run.replyUntil;
    return Clock().TickMs();
}

bool TTerminal::TakePoll(int& result, QByteArray& message) {
    if (!pollEnded_) return false;
    pollEnded_ = false;
    result = pollResult_;
    message = pollMessage_;
    return true;
}

bool TTerminal::TakeDone(int& tag, int& result) {
    if (done_.empty()) return false;
    std::tie(tag, result) = done_.front();
    done_.pop_front();
    return true;
}

void TTerminal::DropExchanges() {
    polling_ = pollEnded_ = false;
    scripts_.clear();
    done_.clear();
}

void WaitForInput(const std::vector<ISerialPort*>& ports, int64_t until, int sliceMs) {
    IClock& clock = Clock();
    const int64_t now = clock.TickMs();
    if (sliceMs > 0) until = std::min(until, now + sliceMs);
    std::vector<pollfd> fds;
    for (ISerialPort* port : ports) {
        if (!port) continue;
        if (const int fd = port->ReadyFd(); fd >= 0)
            fds.push_back(pollfd{fd, POLLIN, 0});
        else if (const int64_t due = port->DueTick(); due >= 0)
            until = std::min(until, due);
    }
    if (until <= now) return;
    if (fds.empty()) {
        clock.SleepMs(until - now);
        return;
    }
    ::poll(fds.data(), fds.size(), static_cast<int>(until - now));
}

int TTerminal::SendPlanBlock(int plan, int block, const uint8_t bytes[30]) {
    QByteArray payload("\xF9P");
    payload += FormatBytes("%4.4d%3.3d", plan, block);
    for (int i = 0; i < 30; ++i) payload += FormatBytes("%2.2X", bytes[i]);
    return SendCommand(payload);
}

void TTerminal::ShowIdleInfo() {
    ShowLine(1, QStringLiteral("* INFORMATION *"));
    for (int i = 0; i < 3; ++i)
        ShowLine(i + 2, Settings().IdleAccountNames[static_cast<size_t>(i)]);
}

void TTerminal::ParseStatus(const QByteArray& message) {
    const StatusReply r = ParseStatusReply(message);
    if (r.featuresValid) FeatureBits = r.features;
    Firmware = r.firmware;
    if (r.model >= 0) Model = static_cast<uint8_t>(r.model);
    Version = r.version;
    if (!r.versionValid)
        LogEvent(QStringLiteral("T%1 %2: Versionsnummer im Statustelegramm ungültig: %3")
                     .arg(Number)
                     .arg(Name, ToPrintable(message)),
                 true);
}

void TTerminal::ParseTime(const QByteArray& message) {
    TimeOffset = ParseTimeReply(message);
    TimeOk = !Settings().TermTimeWarn || std::fabs(TimeOffset) <= Settings().MaxTermTimeDiff;
}

QString SyncText(double offsetDays, int model) {
    const bool inStep =
        model == kModelNimbra ? offsetDays == 0 : std::fabs(offsetDays) * 86400.0 <= 120.0 + 1e-6;
    return inStep ? QStringLiteral("synchron") : OffsetText(offsetDays);
}

QString FormatStatusLine(TTerminal& t, int kind) {
    if (kind == 253) {
        return QStringLiteral("T%1 %2 Terminalzeit: %3 (%4)")
            .arg(t.Number)
            .arg(
                t.Name,
                FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), Clock().Now() + t.TimeOffset),
                SyncText(t.TimeOffset, t.Model));
    }
    if (kind == 254) {
        static const char* const labels[9] = {"PZE",  ",Auf", ",Zut", ",POf", ",PSt",
                                              ",IOn", ",IOf", ",SoW", ",9St"};
        QString text = QStringLiteral("T%1 %2 (%3 %4/%5 ")
                           .arg(t.Number)
                           .arg(t.Name, ModelNames().value(t.Model), t.Firmware)
                           .arg(t.Version);
        const uint16_t features = t.Features();
        for (int bit = 0; bit < 9; ++bit)
            if (features & (1u << bit)) text += QLatin1String(labels[bit]);
        return text + ')';
    }
    return {};
}

}  // namespace zarvo
