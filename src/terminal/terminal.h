// One time-recording terminal on its own COM port: the protocol state the
// server keeps about it (features, model, firmware, clock offset, failed
// exchanges) and the commands it understands. The operations are virtual in
// a fixed slot order because the Vesko variant replaces most of them.
//
// Clock and status knowledge, driven by Poll:
//
//   unknown --Poll--> time asked (PendingUntil = tick + 500)
//     time asked --0xFD reply--> time known --Poll--> status asked
//     status asked --0xFE reply--> known
//     any asked --500 ms without reply, next Poll--> known with defaults
//                                     (in step, offset 0, firmware "STD")
//   ResetChecks (terminal check) --> unknown, asked again
//
// Every exchange (a poll, a command awaiting its "OK") is a state machine
// fed with what the port delivers and with the tick, never a blocking read:
// the slot operations run it to its end, waiting on the port in between, and
// the capture runs one per terminal side by side (BeginPoll,
// QueueOperation, Step). Both wait through WaitForInput, so a fake clock
// drives the same code as the system clock.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "platform/datetime.h"
#include "platform/serial.h"

namespace zarvo {

class TMiniRec;

// The settings the terminal layer reads. The shell fills it from its
// settings object whenever settings are (re)loaded.
struct TTermSettings {
    bool TermDebug = false;                    // log every exchange ("---  Send ...")
    bool TermTimeWarn = true;                  // a large clock difference counts as out of step
    TDateTime MaxTermTimeDiff = 45 * kMinute;  // what counts as large
    int32_t AufOffset = 0;                     // sent by Initialise
    int32_t StationNumber = 1;                 // for the status lines of the list
    int64_t RepeatMs = 5000;                   // a booking repeated within this after its answer
    // The idle lines 2..4: names of the accounts -3, -1 and -2.
    std::array<QString, 3> IdleAccountNames{QStringLiteral("Sonstiges"),
                                            QStringLiteral("Istzeitkonto 1"),
                                            QStringLiteral("Istzeitkonto 2")};
    // Whose daylight-saving rules SetClock sends; the system's by default.
    QTimeZone Zone = QTimeZone::systemTimeZone();
};
const TTermSettings& TermSettings();
void SetTermSettings(const TTermSettings& settings);

// Results of terminal operations.
enum : int {
    kTermOk = 0,
    kTermNotAcknowledged = 3,  // also: a message with a wrong check digit
    kTermNothing = 7,
    kTermNoConnection = -1,
};

// Feature bits.
enum : uint16_t {
    kFeatPZE = 1 << 0,
    kFeatAuf = 1 << 1,
    kFeatZut = 1 << 2,  // access control: plans and models are transferred
    kFeatPOf = 1 << 3,
    kFeatPSt = 1 << 4,  // person records are stored in the terminal
    kFeatIOn = 1 << 5,
    kFeatIOf = 1 << 6,  // info values go down with the persons
    kFeatSoW = 1 << 7,  // accepts the daylight-saving change date
    kFeat9St = 1 << 8,  // nine-digit badge numbers
};
constexpr uint16_t kDefaultFeatures = 95;

// Waits until bytes may be read from one of the ports or the tick `until`
// has come, whichever is first; at most `sliceMs` when that is positive.
// Ports with a descriptor are polled; the fake port's due tick moves the
// (fake) clock straight there.
void WaitForInput(const std::vector<ISerialPort*>& ports, int64_t until, int sliceMs = -1);

// One poll as a state machine: Poll runs it waiting in between, the
// capture runs one per terminal side by side.
struct TPollRun {
    int64_t start = 0;
    int64_t readUntil = 0;  // the current read's wait for its first byte
    int lastRead = -1;      // bytes of the last read; -1 before the first
    int result = 7;
    bool fromStart = false;
    QByteArray message;
    int64_t receivedAt = 0;
};

// One command sent until its "OK", at most ten attempts. An attempt listens
// in reads of up to 500 ms until the reply's CR, or until the first read
// that ends after 1000 ms without a byte.
struct TCommandRun {
    QByteArray frame;
    bool answer = false;  // 0xE1: written once, nothing awaited
    int attempt = 0;
    bool waiting = false;
    int64_t firstSent = 0;   // tick of the first attempt
    int64_t sent = 0;        // tick of the attempt under way
    int64_t replyUntil = 0;  // the current read's end (or the late answers' wait)
    QByteArray reply;
    int result = 0;
};

// What an operation sends, recorded to be sent later step by step.
struct TScriptStep {
    enum Kind { Write, Command, Failed, Gate } kind;
    QByteArray frame;
    int result = 0;
};
struct TScript {
    std::vector<TScriptStep> steps;
    // SetClock's clock command: its result is the script's, and a gate
    // after it (Initialise) ends the script when it failed.
    int clockStep = -1;
    int tag = 0;
    std::size_t next = 0;
    bool running = false;
    TCommandRun run;
    int Result() const;
};

// A complete message from the terminal, with the tick it was read at.
struct TRxMessage {
    QByteArray bytes;
    int64_t at = 0;
    bool kept = false;  // waited on the line before capture started
};

// A copy of the booking answered last that arrives within this after the
// answer was sent left the terminal before the answer reached it (one read
// time-out).
constexpr int64_t kCrossMs = 500;

// What the capture remembers of the booking it answered last.
struct TAnswerMemory {
    QByteArray booking;      // the message as the terminal sent it
    QByteArray record;       // the stored record, to answer a repeat the same way
    int64_t answeredAt = 0;  // tick the answer was written (or began, while in flight)
    bool inFlight = false;   // the answer is still being sent
};

// Message codes the capture loop tells apart.
constexpr unsigned char kCodeStatusReply = 0xFE;
constexpr unsigned char kCodeTimeReply = 0xFD;
// A terminal may frame its reply to a command as a message of this code.
constexpr unsigned char kCodeTermAck = 0xE3;

class TTerminal {
  public:
    TTerminal(int number, int flags, const QString& name, int port, char address, int model,
              bool isModem = false);
    virtual ~TTerminal() = default;
    TTerminal(const TTerminal&) = delete;
    TTerminal& operator=(const TTerminal&) = delete;

    int32_t Number = 0;
    int32_t Flags = 0;
    char Address = 'A';
    uint16_t Port = 0;
    ISerialPort* Handle = nullptr;  // owned by the terminal list
    uint8_t Model = 0;
    uint8_t DefinedModel = 0;  // the definition's; Model follows the status reply
    QString Firmware;
    int32_t Version = 0;
    QString Name;
    int32_t ErrorCount = 0;
    int64_t PendingUntil = 0;  // tick; 0 = no request outstanding
    bool StatusKnown = false;
    bool TimeKnown = false;
    double TimeOffset = 0;  // days; positive when the terminal clock is ahead
    bool TimeOk = false;
    // PC time of the last correct message, 0 before the first; and when the
    // terminal joined the list, from which a silence is counted before it.
    TDateTime HeardAt = 0;
    TDateTime ListedAt = 0;
    bool IsModem = false;
    QByteArray RxBuffer;  // the message being gathered
    // Messages complete but not yet handed out by Poll, in order of arrival:
    // a read may bring a reply and a booking at once.
    std::deque<TRxMessage> RxQueue;
    bool InfoShown = false;
    int64_t InfoShownAt = 0;
    uint16_t FeatureBits = kDefaultFeatures;
    // The booking last answered: a terminal that missed the answer offers
    // the same bytes once more, and must not book twice; one whose copy
    // crossed the answer must not get a second "OK".
    TAnswerMemory Answered;
    // A booking of this terminal could not be stored and is not answered
    // until the terminal offers it again.
    bool AnswerOwed = false;
    // About the message Poll handed out last: when it was received, and
    // whether it had waited on the line before capture started.
    int64_t PolledAt = 0;
    bool FromStart = false;
    // The capture's own poll cycle for this terminal: when its next poll is
    // due even if nothing arrives.
    int64_t NextPollAt = 0;

    // The messages waiting in RxQueue, in order.
    QList<QByteArray> Queued() const;
    // A booking other than `message` waits in RxQueue: the terminal has
    // moved on past `message`, so it took some "OK" for it already.
    bool MovedOnFrom(const QByteArray& message) const;

    bool Active() const { return (Flags & 4) != 0; }

    // Slots 0..26.
    // 0 a correct message (from its code byte to the final CR); 7 nothing
    // (further) received; 3 the time limit ended the poll right after a
    // message with a wrong check digit.
    virtual int Poll(QByteArray& message);
    virtual int SetClock();
    virtual int SendOrderOffset(int value);
    virtual int SendParamE6(int value);
    virtual int ClearPersons();
    virtual int BeginPersons();
    virtual int EndPersons(int count);
    // The caller passes a copy with "!" as initial for a person refused at
    // this terminal.
    virtual int SendPerson(const TMiniRec& person, int model);
    virtual int BeginJobPersons();
    virtual int EndJobPersons(int count);
    virtual int SendJobPersonLine(const QString& text);
    virtual int SendPersonPlan(int32_t badge, int plan);
    virtual int SendEnd();
    virtual int SendInfoValues(const TMiniRec& person, bool withCaptions);
    virtual int SendInfoCaption(int position, QChar format, const QString& caption);
    virtual int SendAccessModel(int kind, int model, const int16_t first[8],
                                const int16_t second[8]);
    virtual int ShowLine(int line, const QString& text);
    virtual int SendPlanHeader(int count, TDateTime date);
    virtual int SendPlan(int plan, int length, const uint8_t data[360]);
    virtual int ShowText(const QString& text);
    virtual void Acknowledge();
    virtual int Initialise();
    virtual uint16_t Features();
    virtual void RequestStatus();
    virtual void RequestTime();
    virtual int SendCommand(const QByteArray& payload);
    virtual int SendPlanBlock(int plan, int block, const uint8_t bytes[30]);

    // Asks for the clock and then the status, and waits for each reply as
    // a command waits for its "OK" (two requests at most), so that the
    // features and the model are the terminal's own before a download.
    // False when the terminal did not answer; what it knew stays. The
    // replies are answered unless a booking is in hand; other messages are
    // kept for the next poll.
    bool AskTimeAndStatus();

    // A port was opened or capture starts: reads what waited on the line
    // while nobody listened (bounded) and keeps every distinct complete
    // booking in the order received, identical copies collapsed to one, to be
    // handed out by the next polls before any request goes to the terminal.
    // Stale replies and acknowledgements are dropped.
    void TakeWaitingInput();
    // Bytes wait on the port (or a message in RxQueue) while no exchange
    // runs: the capture polls this terminal at once.
    bool InputWaiting() const;

    // --- The capture's exchanges, driven without blocking. The capture
    // serves all its terminals at once: it begins a poll or queues an
    // operation, then calls Step whenever the port may have bytes or
    // Deadline has come, until the terminal is idle again.

    // Begins a poll (the same exchange as Poll); nothing may be queued.
    void BeginPoll();
    // Runs `operation` (any of the slots) recording what it sends instead
    // of sending, and queues that to be sent by Step. `tag` comes back with
    // the result when it is done.
    void QueueOperation(const std::function<void()>& operation, int tag);
    // Moves the exchange on as far as the port and the tick allow.
    void Step();
    bool Polling() const { return polling_; }
    bool Operating() const { return !scripts_.empty(); }
    // The tick at which Step must run even if no byte comes.
    int64_t Deadline() const;
    // A poll that ended: its result and message.
    bool TakePoll(int& result, QByteArray& message);
    // An operation that ended: its tag and result (SetClock's, or the last
    // command's).
    bool TakeDone(int& tag, int& result);
    // Forgets whatever exchange is under way (capture stopped meanwhile).
    void DropExchanges();

    // The four idle lines of the display.
    void ShowIdleInfo();
    void ParseStatus(const QByteArray& message);
    void ParseTime(const QByteArray& message);

  protected:
    TScript* recording_ = nullptr;  // QueueOperation is recording

    void PollBegin(TPollRun& run);
    bool PollStep(TPollRun& run);  // true when the poll has ended
    int PollEnd(TPollRun& run, QByteArray& message);
    bool CommandStep(TCommandRun& run);  // true when the command has ended
    // Takes a read during a command's wait apart into the reply (up to its
    // CR) and the terminal's own messages; true once the reply is complete.
    // `used` tells how far the read was taken; the caller owns the rest.
    bool TakeReply(QByteArray& reply, const char* data, int size, int& used);
    // The terminal's own messages in a read, kept for the next poll.
    void KeepOffers(const char* data, int size);
    // Before a command: the late answers owed to an earlier command's
    // attempts are taken off the line first; false while still waiting.
    bool TakeLateAnswers(TCommandRun& run);
    void TakeLate(const char* data, int size);
    bool AwaitReply(unsigned char code);
    int ReadNow(char* data, int max);  // what is waiting, without waiting
    // Gathers bytes read into RxQueue, stamped with the tick (copies too:
    // a poll hands each one out; KeepOnce is for reads during a command).
    void Gather(const char* data, int size);
    // Queues a message for the next poll unless the same bytes wait already.
    void KeepOnce(const QByteArray& message);

    // Writes a frame once without waiting for a reply; logs "Send ...".
    void WriteFrame(const QByteArray& payload);
    // Badges with nine digits when the terminal asks for it or they need it.
    bool NineDigits(int32_t badge);

  private:
    bool polling_ = false;
    bool pollEnded_ = false;
    TPollRun poll_;
    int pollResult_ = 7;
    QByteArray pollMessage_;
    std::deque<TScript> scripts_;
    std::deque<std::pair<int, int>> done_;  // tag, result
    // After a command that needed more than one attempt, the earlier
    // attempts may still be answered: that many "OK"s, until that tick, are
    // not the next command's.
    int lateOwed_ = 0;
    int64_t lateUntil_ = 0;
    QByteArray lateReply_;
};

// Event-log texts after a time reply (kind 253) or a status reply (254).
QString FormatStatusLine(TTerminal& terminal, int kind);
// "synchron" or the offset text; model 13 counts only an exact 0 as in step.
QString SyncText(double offsetDays, int model);

// With the setting TermDebug: "---  " + text to the event log.
void TermDebugLog(const QString& text);

}  // namespace zarvo
