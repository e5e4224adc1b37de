/*
 * Builds and reads the frames of a serial terminal protocol as byte functions. Outgoing payloads
 * are transliterated to ASCII and get the check letter, the digit and a CR. Incoming bytes are
 * gathered into messages that open with a code byte of 0x80 or above, checked against their digit,
 * then classified or parsed into status, time and info values. A time zone's transitions are
 * turned into the terminals' daylight-saving change rules, and clock texts are laid out; the
 * caller owns the receive buffer, so no state lives here.
 */
#include "terminal/protocol.h"

#include <QDate>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "platform/cp1252.h"

namespace zarvo {

// A 512-byte stack buffer is tried first; when vsnprintf reports more, the text is formatted again
// into a heap buffer of n + 1 bytes and its terminating NUL is chopped. An encoding error
// (negative n) gives empty bytes.
QByteArray FormatBytes(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return {};
    if (n < static_cast<int>(sizeof buf)) return QByteArray(buf, n);
    QByteArray big(n + 1, '\0');
    // The first vsnprintf consumed the argument list, so it must be restarted before the second
    // pass.
    va_start(ap, format);
    std::vsnprintf(big.data(), static_cast<size_t>(n) + 1, format, ap);
    va_end(ap);
    big.chop(1);
    return big;
}

namespace {

// One character to the terminals' ASCII.
void AppendAscii(QByteArray& out, QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80) {
        out += static_cast<char>(u);
        return;
    }
    switch (u) {
        case u'Ä':
            out += "Ae";
            return;
        case u'Ö':
            out += "Oe";
            return;
        case u'Ü':
            out += "Ue";
            return;
        case u'ß':
            out += "ss";
            return;
        case u'ä':
            out += "ae";
            return;
        case u'ö':
            out += "oe";
            return;
        case u'ü':
            out += "ue";
            return;
        case u'Ø':
            out += 'O';
            return;
        case u'ø':
            out += 'o';
            return;
        case u'Ð':
            out += 'D';
            return;
        case u'ð':
            out += 'd';
            return;
        case u'Æ':
            out += 'A';
            return;
        case u'æ':
            out += 'a';
            return;
        case u'Œ':
            out += 'O';
            return;
        case u'œ':
            out += 'o';
            return;
        case u'ƒ':
            out += 'f';
            return;
        default:
            break;
    }
    // Accented letters decompose into their base letter and the accent.
    const QString d = c.decomposition();
    // For an accented letter the decomposition starts with its base letter ('é' gives 'e' plus the
    // accent), and only that first ASCII letter is kept; anything else becomes '?'.
    if (!d.isEmpty() && d.at(0).unicode() < 0x80 && d.at(0).isLetter()) {
        out += static_cast<char>(d.at(0).unicode());
        return;
    }
    out += '?';
}

}  // namespace

QByteArray TransliterateText(const QString& text) {
    QByteArray out;
    // Only a lower bound: each umlaut and 'ß' adds a byte.
    out.reserve(text.size());
    for (const QChar c : text) AppendAscii(out, c);
    return out;
}

QByteArray TransliterateText(const QByteArray& text) {
    // Decoding first makes every byte of 0x80 or above a character, so none can pass through as a
    // code byte.
    return TransliterateText(FromCp1252(text));
}

QByteArray TransliteratePayload(const QByteArray& payload) {
    // The code byte is kept raw, since transliterating it would turn it into '?'.
    if (payload.isEmpty()) return payload;
    return payload.left(1) + TransliterateText(payload.mid(1));
}

char CheckDigitOfPayload(const QByteArray& payload) {
    // Starting at 'A' counts the check letter BuildFrame appends. Example: payload 0x83 gives 131
    // + 65 = 196, digit '6'.
    unsigned sum = 'A';
    for (const char b : payload) sum += static_cast<unsigned char>(b);
    return static_cast<char>('0' + (sum % 256) % 10);
}

QByteArray BuildFrame(const QByteArray& payload) {
    // The digit is taken over the transliterated bytes, the ones actually sent.
    const QByteArray p = TransliteratePayload(payload);
    return p + 'A' + CheckDigitOfPayload(p) + '\r';
}

void GatherBytes(QByteArray& rx, const char* data, int size) {
    for (int i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(data[i]) >= 0x80) rx.clear();
        rx += data[i];
    }
}

void GatherMessages(QByteArray& rx, QList<QByteArray>& complete, const char* data, int size) {
    for (int i = 0; i < size; ++i) {
        const char c = data[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            rx = QByteArray(1, c);
            continue;
        }
        // A byte past kRxBufferMax clears rx, so everything up to the next code byte is then
        // dropped as well.
        if (rx.isEmpty()) continue;  // no message started: line noise
        rx += c;
        // Either end byte completes the message; a CR LF pair therefore ends it at the CR, and the
        // LF is dropped because rx is empty by then.
        if (c == '\r' || c == '\n') {
            complete << rx;
            rx.clear();
        } else if (rx.size() > kRxBufferMax) {
            rx.clear();
        }
    }
}

bool IsBookingMessage(const QByteArray& message) {
    // The size check guarantees a code byte, a digit and an end byte before message[0] is read.
    if (message.size() < 3 || !MessageCheckOk(message)) return false;
    switch (static_cast<unsigned char>(message[0])) {
        case 0xFD:
        case 0xFE:
        case 0xC4:
        case 0xCB:
        case 0xCC:
        case 0xD4:
            return false;
        case 0xE3:
            return !message.mid(1).startsWith("OK");
        default:
            return true;
    }
}

bool IsCompleteMessage(const QByteArray& rx) {
    return !rx.isEmpty() && static_cast<unsigned char>(rx.front()) >= 0x80 &&
           (rx.back() == '\r' || rx.back() == '\n');
}

QByteArray TrimMessage(const QByteArray& complete) {
    // Dropping the LF puts the check digit back at size - 2, where MessageCheckOk looks for it.
    if (complete.endsWith("\r\n")) return complete.left(complete.size() - 1);
    return complete;
}

bool MessageCheckOk(const QByteArray& message) {
    if (message.size() < 2) return false;
    const qsizetype checkPos = message.size() - 2;
    unsigned sum = 0;
    // The sum includes the code byte and the check letter. Example: 0xE1 'O' 'K' 'A' sums to 444,
    // 444 mod 256 = 188, digit '8'.
    for (qsizetype i = 0; i < checkPos; ++i) sum += static_cast<unsigned char>(message[i]);
    return message[checkPos] == static_cast<char>('0' + (sum % 256) % 10);
}

bool ParseDecimal(const QByteArray& text, int64_t& value) {
    // Blanks on both sides are trimmed; on any failure `value` is left untouched.
    const QByteArray t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    // Eighteen digits at most keep v * 10 + digit within int64; empty text or a lone sign fails.
    if (i >= t.size() || t.size() - i > 18) return false;
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + (t[i] - '0');
    }
    value = negative ? -v : v;
    return true;
}

StatusReply ParseStatusReply(const QByteArray& message) {
    StatusReply r;
    int64_t v = 0;
    // Positions 2-10; only the low nine bits are kept.
    if (ParseDecimal(message.mid(1, 9), v)) {
        r.featuresValid = true;
        r.features = static_cast<uint16_t>(v & 0x1FF);
    }
    r.firmware = QString::fromLatin1(message.mid(10, 6).trimmed()).left(6);
    const QByteArray model = message.mid(16, 6).trimmed();
    // An unknown code leaves model at -1.
    if (model == "KT410")
        r.model = 0;
    else if (model == "KT420")
        r.model = 1;
    else if (model == "KT440")
        r.model = 2;
    else if (model == "KVL-1")
        r.model = 6;
    // On failure versionValid stays false and version stays 0.
    if (ParseDecimal(message.mid(22, 5), v) && v >= INT32_MIN && v <= INT32_MAX) {
        r.versionValid = true;
        r.version = static_cast<int32_t>(v);
    }
    return r;
}

double ParseTimeReply(const QByteArray& message) {
    int64_t seconds = 0, days = 0;
    // Either part unreadable gives 0, the same value as clocks in step.
    if (!ParseDecimal(message.mid(1, 7), seconds) || !ParseDecimal(message.mid(8, 7), days))
        return 0;
    // Example: seconds 3600, days 0 give 0.041666 days.
    return static_cast<double>(days) + static_cast<double>(seconds) / 86400.0;
}

QByteArray InfoValueField(int32_t value, char format, int item) {
    int64_t v = value;
    int marker = 48;
    // Adding half the divisor rounds the scaled value. Example: 500000 with format ':' becomes
    // 500030 / 60 = 8333, marker 64, so item 2 gets 'B'; 40000 becomes 4000 with marker 96, so
    // item 1 gets 'a'.
    if (v > 327670) {
        v = format == ':' ? (v + 30) / 60 : (v + 50) / 100;
        // Still too large after scaling, the value is shown as 32000.
        if (v > 32767) v = 32000;
        marker += 16;
    } else if (v > 32767) {
        v = (v + 5) / 10;
        marker += 48;
    }
    if (v < -327680) {
        v = (v + 50) / 100;
        if (v < -32768) v = -32000;
        marker += 16;
    } else if (v < -32768) {
        v = (v + 5) / 10;
        marker += 48;
    }
    // "%-6d" left-aligns in six columns; -32000 fills all six.
    return FormatBytes("%-6d%c", static_cast<int>(v), static_cast<char>(item + marker));
}

QString ToPrintable(const QByteArray& bytes) {
    QString out;
    bool inRun = false;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b >= 0x80) {
            if (inRun) out += '\'';
            inRun = false;
            out += '#' + QString::number(b);
        } else {
            if (!inRun) out += '\'';
            inRun = true;
            out += QChar(b);
            // The doubled quote keeps the quoted run unambiguous.
            if (b == '\'') out += '\'';
        }
    }
    if (inRun) out += '\'';
    return out;
}

QString OffsetText(double offsetDays) {
    // Rounding to whole milliseconds first keeps 59.9996 s from printing as 60. Example: 0.0625
    // days gives 5400000 ms, "+01:30:00,000".
    const long long ms = std::llround(std::fabs(offsetDays) * 86400000.0);
    const long long s = ms / 1000;
    return QString::asprintf("%s%02lld:%02lld:%02lld,%03lld", offsetDays < 0 ? "-" : "+", s / 3600,
                             (s / 60) % 60, s % 60, ms % 1000);
}

TDateTime ChangeDateFromRule(const ZoneRule& rule, TDateTime now) {
    const TDateTime time = EncodeTime(rule.hour, rule.minute);
    if (rule.year != 0) return EncodeDate(rule.year, rule.month, rule.day) + time;
    const DateParts today = DecodeDate(now);
    // A rule month equal to the current month stays in this year even when its day has passed.
    const int year = rule.month < today.month ? today.year + 1 : today.year;
    QDate d;
    if (rule.occurrence >= 5) {
        // Last occurrence: from the month's last day back to the weekday, e.g. 31 March 2024, a
        // Sunday.
        d = QDate(year, rule.month, 1).addMonths(1).addDays(-1);
        while (d.dayOfWeek() != rule.dayOfWeek) d = d.addDays(-1);
    } else {
        d = QDate(year, rule.month, 1);
        while (d.dayOfWeek() != rule.dayOfWeek) d = d.addDays(1);
        // Occurrence 0 or below counts as 1. Example: the second Sunday of March 2024 is 3 March +
        // 7 = 10 March.
        d = d.addDays(7 * (std::max(rule.occurrence, 1) - 1));
    }
    return EncodeDate(d.year(), d.month(), d.day()) + time;
}

}  // namespace zarvo

namespace zarvo {

namespace {
ZoneRule RuleOfChange(const QDateTime& localBefore) {
    const QDate d = localBefore.date();
    ZoneRule r;
    r.month = d.month();
    r.dayOfWeek = d.dayOfWeek();
    // Occurrence 5 means no later same weekday in the month: 31 March gives 38 > 31, hence 5; 10
    // March gives 9 / 7 + 1 = 2.
    r.occurrence = d.day() + 7 > d.daysInMonth() ? 5 : (d.day() - 1) / 7 + 1;
    r.hour = localBefore.time().hour();
    r.minute = localBefore.time().minute();
    return r;
}
}  // namespace

ZoneState ZoneStateAt(const QTimeZone& zone, TDateTime now) {
    ZoneState z;
    if (!zone.isValid() || !zone.hasDaylightTime()) return z;
    const QDateTime local = ToQDateTime(now);
    const QDateTime at(local.date(), local.time(), zone);
    const int year = local.date().year();
    // Only the transitions of now's calendar year are read; with several of a kind the last one
    // wins.
    const auto transitions =
        zone.transitions(QDateTime(QDate(year, 1, 1), QTime(0, 0), Qt::UTC),
                         QDateTime(QDate(year + 1, 1, 1), QTime(0, 0), Qt::UTC));
    bool haveDaylight = false, haveStandard = false;
    for (const auto& t : transitions) {
        // The rules give the change as the wall-clock time before it.
        const int before = zone.offsetFromUtc(t.atUtc.addMSecs(-1));
        // Example: a change at 01:00 UTC out of +01:00 gives the wall time 02:00.
        const QDateTime wall = t.atUtc.addSecs(before);
        const QDateTime localBefore(wall.date(), wall.time());
        if (t.daylightTimeOffset > 0) {
            z.toDaylight = RuleOfChange(localBefore);
            haveDaylight = true;
        } else {
            z.toStandard = RuleOfChange(localBefore);
            haveStandard = true;
        }
    }
    // A year without both changes yields state 0 and default rules.
    if (!haveDaylight || !haveStandard) return ZoneState{};
    // `now` is taken as a wall time in the zone itself.
    z.state = zone.isDaylightTime(at) ? 2 : 1;
    return z;
}

QByteArray ChangeDateText(const QTimeZone& zone, TDateTime now) {
    const ZoneState z = ZoneStateAt(zone, now);
    if (z.state == 0) return {};
    // During standard time the next change is to daylight time, and the reverse.
    const TDateTime change = ChangeDateFromRule(z.state == 1 ? z.toDaylight : z.toStandard, now);
    const DateParts d = DecodeDate(change);
    const TimeParts t = DecodeTime(change);
    // Example: a change to daylight time at 02:00 on 31.03.2024 gives "W000231032024".
    return (z.state == 1 ? "W" : "S") +
           FormatBytes("%2.2d%2.2d%2.2d%2.2d%4.4d", t.minute, t.hour, d.day, d.month, d.year);
}

QByteArray TerminalTimeText(TDateTime now, bool fourDigitYear) {
    const DateParts d = DecodeDate(now);
    const TimeParts t = DecodeTime(now);
    if (fourDigitYear)
        return FormatBytes("%2.2d%2.2d%2.2d%2.2d%2.2d%4.4d", t.second, t.minute, t.hour, d.day,
                           d.month, d.year);
    // The year modulo 100: 2024 gives "24".
    return FormatBytes("%2.2d%2.2d%2.2d%2.2d%2.2d%2.2d", t.second, t.minute, t.hour, d.day, d.month,
                       d.year % 100);
}

}  // namespace zarvo
