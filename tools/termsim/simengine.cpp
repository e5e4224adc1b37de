#include "simengine.h"

#include <QRegularExpression>
#include <cmath>

#include "terminal/protocol.h"

namespace zarvo::sim {

namespace {

// Local time from "ssnnhhddmmyy" or "ssnnhhddmmyyyy"; false when it is no
// valid time.
bool ParsePcTime(const QByteArray& text, TDateTime& value) {
    if (text.size() != 12 && text.size() != 14) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    auto num = [&](int pos, int len) { return text.mid(pos, len).toInt(); };
    const int year = text.size() == 14 ? num(10, 4) : 2000 + num(10, 2);
    TDateTime date;
    if (!TryEncodeDate(year, num(8, 2), num(6, 2), date)) return false;
    if (num(4, 2) > 23 || num(2, 2) > 59 || num(0, 2) > 59) return false;
    value = date + EncodeTime(num(4, 2), num(2, 2), num(0, 2));
    return true;
}

QString Hex(unsigned char code) {
    return QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

QByteArray ParseBookingLine(const QString& line) {
    static const QRegularExpression re(QStringLiteral("^\\s*([0-9A-Fa-f]{2})[ :]?(.*)$"));
    const auto m = re.match(line);
    if (!m.hasMatch()) return {};
    const int code = m.captured(1).toInt(nullptr, 16);
    if (code < 0x80) return {};
    return QByteArray(1, static_cast<char>(code)) + m.captured(2).trimmed().toLatin1();
}

QByteArray SimEngine::Receive(const QByteArray& bytes, int64_t tick, TDateTime now) {
    if (!bytes.isEmpty()) {
        lastRx_ = tick;
        heard_ = true;
    }
    QByteArray out;
    for (const char b : bytes) {
        GatherBytes(rx_, &b, 1);
        if (!IsCompleteMessage(rx_)) continue;
        const QByteArray frame = rx_;
        rx_.clear();
        transcript_ << ToPrintable(frame);
        if (!MessageCheckOk(frame)) continue;  // garbled: the server repeats it
        const QByteArray reply = Handle(frame, tick, now);
        // Downloads are also kept decoded; the person fault withholds "OK".
        if (downloads_.Take(frame.left(frame.size() - 3))) out += reply;
    }
    return opt_.silent ? QByteArray() : out;
}

// A time or status reply, after the booking it crossed when the terminal
// plays that fault.
QByteArray SimEngine::Reply(const QByteArray& payload, int64_t tick) {
    QByteArray out;
    if (opt_.cross && !bookings_.empty() && !Settling(tick)) {
        crossed_ << ToPrintable(bookings_.front());
        out = Offer(tick);
    }
    if (opt_.pairing) repliesOut_.push_back(tick);
    return out + BuildFrame(payload);
}

QByteArray SimEngine::Offer(int64_t tick) {
    QByteArray frame = BuildFrame(bookings_.front());
    if (opt_.badCheck > 0) {
        --opt_.badCheck;
        char& digit = frame[frame.size() - 2];
        digit = static_cast<char>('0' + (digit - '0' + 1) % 10);
    }
    offered_ = true;
    offeredAt_ = tick;
    ++sends_;
    return frame;
}

bool SimEngine::Settling(int64_t tick) const {
    return opt_.pairing && tick < settleUntil_;
}

// The server's 0xE1: "OK" or a rejection ("RJ").
void SimEngine::Answered(bool ok) {
    if (opt_.pairing && ok) {
        // The server answers a reply within its poll; one that stays without
        // answer much longer was dropped (a purge at capture start) and must
        // not take a later booking's "OK". Until then it may take one: that
        // only makes the terminal offer the booking again.
        constexpr int64_t kReplyAnswerMs = 5000;
        while (!repliesOut_.empty() && lastRx_ - repliesOut_.front() > kReplyAnswerMs)
            repliesOut_.pop_front();
        if (!repliesOut_.empty()) {
            repliesOut_.pop_front();
            return;
        }
    }
    if (!offered_) return;  // an answer to a reply, dropped
    offered_ = false;       // rejected: offered again once the line is quiet
    if (ok) {
        acknowledged_ << ToPrintable(bookings_.front());
        bookings_.pop_front();
        // Each copy that reached the server is answered (stored once, then
        // as its repeat), and those answers must not go to the next booking.
        // Capture may stop before they come, hence the margin.
        constexpr int64_t kSettleMs = 3000;
        if (sends_ > 1) settleUntil_ = lastRx_ + kSettleMs;
        sends_ = 0;
    }
}

void SimEngine::Keep(const QString& key, const QByteArray& value) {
    state_[key] = value;
    stateChanged_ = true;
}

QByteArray SimEngine::Handle(const QByteArray& frame, int64_t tick, TDateTime now) {
    // payload + "A" + digit + CR
    const QByteArray payload = frame.left(frame.size() - 3);
    const auto code = static_cast<unsigned char>(payload[0]);
    const QByteArray text = payload.mid(1);
    TakeDisplayAnswer(code);
    switch (code) {
        case 0xE1:  // the server's answer to what we sent
            Answered(text == "OK");
            return {};
        case 0x84:  // time request with the PC time
            return TimeReply(text, tick, now);
        case 0x83:  // status request
            return StatusReply(tick);
        case 0xEB:  // display line: "n" + text
            Keep(QStringLiteral("display.%1").arg(QChar(text.isEmpty() ? '?' : text[0])),
                 text.mid(1).trimmed());
            return {};
        case 0xC1:
            Keep(QStringLiteral("display.text"), text.trimmed());
            return {};
        default:
            KeepCommand(code, text, now);
            return CommandOk(tick);
    }
}

void SimEngine::TakeDisplayAnswer(unsigned char code) {
    // An online booking or an info request is answered by a display text or
    // the info values instead of "OK".
    if ((code == 0xC1 || code == 0xC9) && offered_ && !bookings_.empty() &&
        bookings_.front().startsWith("\xD2")) {
        acknowledged_ << ToPrintable(bookings_.front());
        bookings_.pop_front();
        offered_ = false;
        sends_ = 0;
    }
}

QByteArray SimEngine::TimeReply(const QByteArray& text, int64_t tick, TDateTime now) {
    TDateTime pc;
    if (opt_.vesko || !ParsePcTime(text, pc)) return {};
    const long long diff = std::llround((now - pc) * 86400.0 + opt_.offsetSeconds);
    const long long days = diff / 86400;
    return Reply("\xFD" + FormatBytes("%+07lld%+07lld", diff - days * 86400, days), tick);
}

QByteArray SimEngine::StatusReply(int64_t tick) {
    if (opt_.vesko) return {};
    return Reply("\xFE" + FormatBytes("%9.9d", opt_.features) +
                     opt_.firmware.toLatin1().leftJustified(6, ' ', true) +
                     opt_.model.toLatin1().leftJustified(6, ' ', true) +
                     FormatBytes("%5.5d", opt_.version),
                 tick);
}

void SimEngine::KeepCommand(unsigned char code, const QByteArray& text, TDateTime now) {
    switch (code) {
        case 0xF4: {  // set the clock: from now on in step with the PC
            TDateTime pc;
            if (ParsePcTime(text, pc)) opt_.offsetSeconds = std::round((pc - now) * 86400.0);
            Keep(QStringLiteral("clock.set"), text);
            break;
        }
        case 0xF7:
            Keep(QStringLiteral("clock.change"), text);
            break;
        case 0xA8:
            if (text == "CLEAR") {
                for (auto it = state_.begin(); it != state_.end();)
                    it = it.key().startsWith("person.") ? state_.erase(it) : std::next(it);
                Keep(QStringLiteral("persons.cleared"), "1");
            } else if (text == "END") {
                Keep(QStringLiteral("persons.end"), "1");
            } else {
                // Badge with nine or four digits: the layouts are 28 and 23 long.
                const int digits = text.size() >= 28 ? 9 : 4;
                Keep("person." + QString::fromLatin1(text.left(digits)), text.mid(digits));
            }
            break;
        case 0xF8: {
            const int digits = text.size() >= 13 ? 9 : 4;
            Keep("plan.person." + QString::fromLatin1(text.left(digits)), text.mid(digits));
            break;
        }
        case 0xF9:
            if (text.startsWith('H'))
                Keep(QStringLiteral("plan.header"), text.mid(1));
            else
                Keep("plan." + QString::fromLatin1(text.mid(1, 4)) + ".block." +
                         QString::fromLatin1(text.mid(5, 3)),
                     text.mid(8));
            break;
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFD:
            Keep("model." + Hex(code) + "." + QString::fromLatin1(text.left(4)), text.mid(4));
            break;
        case 0x82:
            Keep("info.caption." + QString::fromLatin1(text.left(1)), text.mid(1));
            break;
        case 0xC9:
        case 0xCA:
            Keep("info." + Hex(code), text);
            break;
        default:
            Keep("command." + Hex(code), text);
            break;
    }
}

QByteArray SimEngine::CommandOk(int64_t tick) {
    if (opt_.vesko) return {};
    if (opt_.noAck > 0) {
        --opt_.noAck;
        return {};
    }
    // A booking the terminal has not offered lately goes out just before
    // the command's "OK", as it would while the server waits for that "OK".
    QByteArray out;
    if (opt_.cross && !bookings_.empty() && !Settling(tick) &&
        (!offered_ || tick - offeredAt_ >= opt_.reofferMs)) {
        crossed_ << ToPrintable(bookings_.front());
        out = Offer(tick);
    }
    return out + "OK\r";
}

QByteArray SimEngine::Due(int64_t tick) {
    // Unless told to, nothing is offered before the server has been heard:
    // it purges the line when it starts, and a worst-case terminal would take
    // the answer to its first time request for the booking's. A Vesko is
    // never asked anything.
    if (bookings_.empty() || opt_.silent || (!heard_ && !opt_.vesko && !opt_.early)) return {};
    if (tick - lastRx_ < opt_.quietMs || Settling(tick)) return {};
    if (offered_ && tick - offeredAt_ < opt_.reofferMs) return {};
    return Offer(tick);
}

QStringList SimEngine::TakeAcknowledged() {
    QStringList out;
    out.swap(acknowledged_);
    return out;
}

QStringList SimEngine::TakeCrossed() {
    QStringList out;
    out.swap(crossed_);
    return out;
}

QStringList SimEngine::TakeTranscript() {
    QStringList out;
    out.swap(transcript_);
    return out;
}

QString SimEngine::StateText() const {
    QString out;
    for (auto it = state_.begin(); it != state_.end(); ++it)
        out += it.key() + ' ' + ToPrintable(it.value()) + '\n';
    return out;
}

}  // namespace zarvo::sim
