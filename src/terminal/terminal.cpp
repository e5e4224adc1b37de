#include "terminal/terminal.h"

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
      Name(name),
      IsModem(isModem) {}

void TTerminal::WriteFrame(const QByteArray& payload) {
    const QByteArray frame = BuildFrame(payload);
    if (Handle) Handle->Write(frame);
    TermDebugLog("Send " + ToPrintable(frame) + " " + TickText());
}

bool TTerminal::NineDigits(int32_t badge) {
    return (Features() & kFeat9St) != 0 || badge > 9999;
}

int TTerminal::Poll(QByteArray& message) {
    message.clear();
    IClock& clock = Clock();
    const bool fromStart = keptOffer_;
    keptOffer_ = false;
    FromStart = false;
    // A message in hand is answered first: a request now would bring an
    // "OK" the terminal takes for that message's answer.
    if (RxQueue.isEmpty()) {
        if (!TimeKnown && PendingUntil == 0) RequestTime();
        if (TimeKnown && !StatusKnown && PendingUntil == 0) RequestStatus();
    }

    const int savedTimeout = Handle ? Handle->ReadTimeoutMs() : 0;
    if (Handle) Handle->SetReadTimeoutMs(kPollFirstByteMs);
    const int64_t start = clock.TickMs();
    int result = kTermNothing;
    // -1: no read yet in this call. A message left complete by the previous
    // call is checked first; after a rejection of it we still read on.
    int lastRead = -1;
    for (;;) {
        if (!RxQueue.isEmpty()) {
            FromStart = fromStart && lastRead < 0;
            message = TrimMessage(RxQueue.takeFirst());
            if (MessageCheckOk(message)) {
                result = kTermOk;
            } else {
                SendCommand(QByteArray("\xE1RJ"));
                ++ErrorCount;
                result = kTermNotAcknowledged;
            }
        } else {
            char buf[kPollReadMax];
            lastRead = Handle ? Handle->Read(buf, kPollReadMax) : 0;
            GatherMessages(RxBuffer, RxQueue, buf, lastRead);
            result = kTermNothing;
        }
        if (result == kTermOk || lastRead == 0 || clock.TickMs() - start > kPollLimitMs) break;
    }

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
    if (InfoShown && clock.TickMs() - InfoShownAt > kInfoShownMs && lastRead == 0) {
        ShowIdleInfo();
        InfoShown = false;
    }
    if (Handle) Handle->SetReadTimeoutMs(savedTimeout);
    if (result == kTermOk) TermDebugLog("Polled " + ToPrintable(message) + " " + TickText());
    return result;
}

void TTerminal::PurgeInput() {
    RxBuffer.clear();
    RxQueue.clear();
    keptOffer_ = false;
    if (!Handle) return;
    const int savedTimeout = Handle->ReadTimeoutMs();
    Handle->SetReadTimeoutMs(0);
    QList<QByteArray> waiting;
    char buf[kPollReadMax];
    // Reading what waits discards it; a line that never stops talking is
    // cut off after a few kilobytes.
    for (int reads = 0, n; reads < 64 && (n = Handle->Read(buf, kPollReadMax)) > 0; ++reads)
        GatherMessages(RxBuffer, waiting, buf, n);
    Handle->SetReadTimeoutMs(savedTimeout);
    // An unfinished message may be the start of the booking's next offer;
    // its code byte is gone with the purge, so it is dropped too.
    RxBuffer.clear();
    for (qsizetype i = waiting.size() - 1; i >= 0; --i) {
        const QByteArray m = TrimMessage(waiting[i]);
        if (IsBookingMessage(m)) {
            RxQueue << m;
            keptOffer_ = true;
            TermDebugLog("Kept " + ToPrintable(m) + " " + TickText());
            break;
        }
    }
}

int TTerminal::SetClock() {
    const TDateTime now = Clock().Now();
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
    if (!Handle && !isAnswer) {
        // Nothing to wait for: ten attempts of silence would only block.
        TermDebugLog("Send " + ToPrintable(BuildFrame(payload)) + " " + TickText());
        ++ErrorCount;
        return kTermNotAcknowledged;
    }
    const QByteArray frame = BuildFrame(payload);
    if (frame.size() > kMaxFrame) {
        // Longer than the terminal's receive buffer: it would take a cut
        // frame for a command.
        LogEvent(QStringLiteral("T%1 %2: Befehl zu lang (%3 Bytes), nicht gesendet: %4")
                     .arg(Number)
                     .arg(Name)
                     .arg(frame.size())
                     .arg(ToPrintable(frame)),
                 true);
        ++ErrorCount;
        return kTermNotAcknowledged;
    }
    IClock& clock = Clock();
    for (int attempt = 0; attempt < kCommandAttempts; ++attempt) {
        if (Handle) Handle->Write(frame);
        TermDebugLog("Send " + ToPrintable(frame) + " " + TickText());
        if (isAnswer) return 0;
        const int64_t waitStart = clock.TickMs();
        QByteArray reply;
        while (!reply.contains('\r') && clock.TickMs() <= waitStart + kReplyWaitMs) {
            char c;
            if (Handle->Read(&c, 1) == 1) reply += c;
        }
        if (!reply.isEmpty()) TermDebugLog("ReadOK " + ToPrintable(reply) + " " + TickText());
        if (reply.contains("OK")) return 0;
    }
    ++ErrorCount;
    return kTermNotAcknowledged;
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
