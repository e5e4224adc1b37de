// Byte layout and the two disk forms of the mini master record.
#include "records/minirec.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/bytes.h"
#include "platform/cp1252.h"
#include "platform/error.h"

namespace zarvo {

namespace {

// Offsets of the binary form.
constexpr int kOffRecNr = 0;
// Each binary field sits at a fixed byte offset: RecNr and AuswNr are 4-byte little-endian
// integers at 0..3 and 4..7, Initial is one byte, and the date is a little-endian double from 44
// to 51.
constexpr int kOffAuswNr = 4;
constexpr int kOffInitial = 8;
constexpr int kOffName = 9;
constexpr int kOffInfoDate = 44;
constexpr int kOffChanged = 484;
constexpr int kOffUsed = 485;

// Captions follow the date, one per info field and 31 bytes apart: i = 1 starts at 52 and i = 2 at
// 83. Here and in the helpers below, i is 1-based.
int CaptionOffset(int i) {
    return 52 + 31 * (i - 1);
}
// One format byte per info field, so i = 1 is byte 424.
int FormatOffset(int i) {
    return 423 + i;
}
// These are 4-byte values, so i = 1 is at 436.
int InfoValOffset(int i) {
    return 432 + 4 * i;
}
// Each exclusion takes two bytes, station then terminal. i = 1 lands on 486, just past Changed
// (484) and Used (485), which is why i must start at 1.
int ExclusionOffset(int i) {
    return 484 + 2 * i;
}

// The accessors below use these checks: for an index outside the range, a read returns an empty
// value and a write does nothing, so callers need not check first.
bool InfoIndexOk(int i) {
    return i >= 1 && i <= TMiniRec::kInfoCount;
}
bool ExclusionIndexOk(int i) {
    return i >= 1 && i <= TMiniRec::kExclusionCount;
}

// This is the prefix of every decode error thrown by DecodeText and CheckMiniRecWritable, and it
// is also thrown alone.
const QString kBadFormat = QStringLiteral("Ungültiges Ministammdatenformat");

// The bytes of a fixed-capacity text as a C formatter would see them: the
// length byte clamped to the capacity and the text ending at a NUL.
QByteArray ShortStringBytes(const unsigned char* p, int capacity) {
    // Example: a length byte of 5 over the bytes 'a', 'b', NUL, 'c', 'd' gives "ab". A length byte
    // above the capacity reads only the capacity.
    int len = p[0] > capacity ? capacity : p[0];
    const auto* text = reinterpret_cast<const char*>(p + 1);
    const void* nul = std::memchr(text, 0, static_cast<std::size_t>(len));
    if (nul) len = static_cast<int>(static_cast<const char*>(nul) - text);
    return QByteArray(text, len);
}

// "%-30.30s"
void AppendPadded(QByteArray& line, const QByteArray& text, int width) {
    // Longer text is cut to the width and shorter text is padded with spaces, so each column keeps
    // its exact width.
    line.append(text.left(width));
    line.append(QByteArray(width - std::min<int>(width, text.size()), ' '));
}

void AppendChar(QByteArray& line, unsigned char c) {
    // A control byte becomes a space, so a one-character column never carries a tab or line break
    // into the text form.
    line.append(static_cast<char>(c < 0x20 ? ' ' : c));
}

void AppendNumber(QByteArray& line, const char* format, long long value) {
    // The width in the format is only a minimum. A value with more digits makes the line longer,
    // which CheckMiniRecWritable catches.
    char buf[32];
    std::snprintf(buf, sizeof buf, format, value);
    line.append(buf);
}

// "ddmmyyyyhhnn", or twelve spaces for a value that is no date.
QByteArray InfoDateText(TDateTime dt) {
    // QDate covers far more, but a year outside 1..9999 would not fit.
    if (!std::isfinite(dt) || dt < -693593.0 || dt >= 2958466.0) return QByteArray(12, ' ');
    // Day, month, four-digit year, hour and minute are each zero-padded. For example, 15.03.2020
    // 14:30 gives 150320201430, which fills columns 46..57 that DecodeText reads.
    const DateParts d = DecodeDate(dt);
    const TimeParts t = DecodeTime(dt);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%04d%02d%02d", d.day, d.month, d.year, t.hour,
                  t.minute);
    return QByteArray(buf);
}

QByteArray TrimControls(const QByteArray& bytes) {
    // Every byte up to 0x20 is stripped at both ends, so tabs and line breaks go along with
    // spaces. Bytes in between are kept.
    int from = 0, to = static_cast<int>(bytes.size());
    while (from < to && static_cast<unsigned char>(bytes[from]) <= 0x20) ++from;
    while (to > from && static_cast<unsigned char>(bytes[to - 1]) <= 0x20) --to;
    return bytes.mid(from, to - from);
}

void PutRawShortString(unsigned char* p, int capacity, const QByteArray& bytes) {
    const int len = std::min<int>(capacity, bytes.size());
    // The whole capacity plus the length byte is zeroed first, so bytes past the text are always
    // 0. The length is clamped to the capacity.
    std::memset(p, 0, static_cast<std::size_t>(capacity) + 1);
    p[0] = static_cast<unsigned char>(len);
    std::memcpy(p + 1, bytes.constData(), static_cast<std::size_t>(len));
}

// Reads the 1-based, fixed-width fields of one text record.
// Spaces and control characters around a number, as QByteArray::trimmed
// sees them.
bool IsTrimmed(unsigned char c) {
    // Space, plus tab, line feed, vertical tab, form feed and carriage return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

class TextFields {
  public:
    explicit TextFields(const unsigned char* raw) : raw_(raw) {}

    // pos is 1-based, so column 1 is raw[0].
    QByteArray Bytes(int pos, int len) const {
        return QByteArray(reinterpret_cast<const char*>(raw_ + pos - 1), len);
    }

    // name + (suffix when > 0) names the field in messages ("InfoVal3").
    long long Int(int pos, int len, const char* name, long long lo, long long hi,
                  int suffix = 0) const {
        // The field is trimmed and may start with one sign. After that it needs at least one digit
        // and nothing but digits, so a field of only blanks or only a sign is no number. Example:
        // " -42" in a 4-wide field gives -42.
        const unsigned char* p = raw_ + pos - 1;
        int from = 0, to = len;
        while (from < to && IsTrimmed(p[from])) ++from;
        while (to > from && IsTrimmed(p[to - 1])) --to;
        bool ok = from < to;
        bool negative = false;
        if (ok && (p[from] == '-' || p[from] == '+')) {
            negative = p[from] == '-';
            ++from;
            ok = from < to;
        }
        long long value = 0;
        for (int i = from; ok && i < to; ++i) {
            if (p[i] < '0' || p[i] > '9')
                ok = false;
            else
                value = value * 10 + (p[i] - '0');  // at most 10 digits: no overflow
        }
        if (ok && negative) value = -value;
        // The two failures throw different messages. A parse failure quotes the field's raw text,
        // and a range failure names the bounds. Both name the field, such as InfoVal3 for suffix
        // 3.
        if (ok && value >= lo && value <= hi) return value;
        const QString field =
            QString::fromLatin1(name) + (suffix > 0 ? QString::number(suffix) : QString());
        if (!ok) {
            throw TError(
                QStringLiteral("%1 (%2)").arg(QStringLiteral("'%1' ist kein gültiger Integerwert")
                                                  .arg(FromCp1252(Bytes(pos, len))),
                                              field));
        }
        throw TError(QStringLiteral("%1 ist nicht zwischen %2 und %3").arg(field).arg(lo).arg(hi));
    }

  private:
    const unsigned char* raw_;
};

TMiniRec DecodeText(const unsigned char* raw) {
    // Column 4 holds the last digit of the right-aligned RecNr, so it must be a digit before
    // anything else is read. A line that fails this check gets no field detail in its message.
    if (raw[3] < '0' || raw[3] > '9') throw TError(kBadFormat);
    TMiniRec rec;
    unsigned char* out = rec.Data();
    const TextFields f(raw);
    try {
        // The text columns, 1-based, are: RecNr 1..4, AuswNr 5..14, Initial 15, Name 16..45, then
        // day, month, year, hour and minute in 46..57, Changed 58, Used 59, and then one 41-column
        // block per info field starting at 60.
        PutLE<int32_t>(out + kOffRecNr, static_cast<int32_t>(f.Int(1, 4, "RecNr", 0, 9999)));
        PutLE<int32_t>(out + kOffAuswNr,
                       static_cast<int32_t>(f.Int(5, 10, "AuswNr", 0, 999999999)));
        // raw[14] is column 15, and it is copied as the byte it is.
        out[kOffInitial] = raw[14];
        PutRawShortString(out + kOffName, TMiniRec::kTextCapacity, TrimControls(f.Bytes(16, 30)));
        const int day = static_cast<int>(f.Int(46, 2, "Tag", 1, 31));
        const int month = static_cast<int>(f.Int(48, 2, "Monat", 1, 12));
        const int year = static_cast<int>(f.Int(50, 4, "Jahr", 1899, 3000));
        const int hour = static_cast<int>(f.Int(54, 2, "Stunde", 0, 23));
        const int minute = static_cast<int>(f.Int(56, 2, "Minute", 0, 59));
        TDateTime date = 0;
        // The range checks above still let dates such as 31.02 through; TryEncodeDate refuses
        // them.
        if (!TryEncodeDate(year, month, day, date)) {
            throw TError(QStringLiteral("%1.%2.%3 ist kein gültiges Datum")
                             .arg(day, 2, 10, QLatin1Char('0'))
                             .arg(month, 2, 10, QLatin1Char('0'))
                             .arg(year));
        }
        // Before 30.12.1899 the day count is negative and the time of day
        // still counts forward from that day's midnight.
        const TDateTime time = EncodeTime(hour, minute);
        // Example: a day count of -2 with a time of 06:00 (0.25) stores -2.25, not -1.75.
        PutLE<double>(out + kOffInfoDate, date >= 0 ? date + time : date - time);
        // Only 0 or 1 passes the check, so the stored byte is exactly 0 or 1.
        out[kOffChanged] = f.Int(58, 1, "Changed", 0, 1) == 1;
        out[kOffUsed] = f.Int(59, 1, "Used", 0, 1) == 1;
        for (int i = 1; i <= TMiniRec::kInfoCount; ++i) {
            // Each block holds the caption in the 30 columns from base, the format at base+30 and
            // the value at base+31..base+40. Block i = 2 starts at column 101.
            const int base = 60 + 41 * (i - 1);
            PutRawShortString(out + CaptionOffset(i), TMiniRec::kTextCapacity,
                              TrimControls(f.Bytes(base, 30)));
            out[FormatOffset(i)] = raw[base + 30 - 1];
            PutLE<int32_t>(
                out + InfoValOffset(i),
                static_cast<int32_t>(f.Int(base + 31, 10, "InfoVal", -999999999, 999999999, i)));
        }
        for (int i = 1; i <= TMiniRec::kExclusionCount; ++i) {
            const int pos = 552 + 2 * (i - 1);
            // Letters A..Z map to 1..26, while a space (0x20) minus 64 wraps in uint8 to 224,
            // which is above 26. A pair counts as none only when both values are out of range. So
            // "AB" gives (1, 2) and two spaces give (0, 0), but a letter next to a space keeps
            // both raw values.
            const auto station = static_cast<uint8_t>(raw[pos - 1] - 64);
            const auto terminal = static_cast<uint8_t>(raw[pos] - 64);
            const bool none = station > 26 && terminal > 26;
            out[ExclusionOffset(i)] = none ? 0 : station;
            out[ExclusionOffset(i) + 1] = none ? 0 : terminal;
        }
    } catch (const TError& e) {
        // Every field error is thrown again under kBadFormat, so callers see one kind of message
        // with the detail after it.
        throw TError(kBadFormat + QStringLiteral(": ") + e.Message());
    }
    return rec;
}

}  // namespace

int32_t TMiniRec::RecNr() const {
    return GetLE<int32_t>(Data() + kOffRecNr);
}
void TMiniRec::SetRecNr(int32_t value) {
    PutLE(Data() + kOffRecNr, value);
}
int32_t TMiniRec::AuswNr() const {
    return GetLE<int32_t>(Data() + kOffAuswNr);
}
void TMiniRec::SetAuswNr(int32_t value) {
    PutLE(Data() + kOffAuswNr, value);
}

QChar TMiniRec::Initial() const {
    // The single stored byte is read as CP-1252 text.
    return FromCp1252(reinterpret_cast<const char*>(Data() + kOffInitial), 1).at(0);
}
void TMiniRec::SetInitial(QChar c) {
    bytes_[kOffInitial] = Cp1252Byte(c);
}

QString TMiniRec::Name() const {
    return GetShortString(Data() + kOffName, kTextCapacity);
}
void TMiniRec::SetName(const QString& name) {
    PutShortString(Data() + kOffName, kTextCapacity, name);
}

TDateTime TMiniRec::InfoDate() const {
    return GetLE<double>(Data() + kOffInfoDate);
}
void TMiniRec::SetInfoDate(TDateTime value) {
    PutLE(Data() + kOffInfoDate, value);
}

QString TMiniRec::InfoCaption(int i) const {
    return InfoIndexOk(i) ? GetShortString(Data() + CaptionOffset(i), kTextCapacity) : QString();
}
void TMiniRec::SetInfoCaption(int i, const QString& caption) {
    if (InfoIndexOk(i)) PutShortString(Data() + CaptionOffset(i), kTextCapacity, caption);
}

QChar TMiniRec::InfoFormat(int i) const {
    if (!InfoIndexOk(i)) return QChar();
    return FromCp1252(reinterpret_cast<const char*>(Data() + FormatOffset(i)), 1).at(0);
}
void TMiniRec::SetInfoFormat(int i, QChar c) {
    if (InfoIndexOk(i)) bytes_[FormatOffset(i)] = Cp1252Byte(c);
}

int32_t TMiniRec::InfoVal(int i) const {
    return InfoIndexOk(i) ? GetLE<int32_t>(Data() + InfoValOffset(i)) : 0;
}
void TMiniRec::SetInfoVal(int i, int32_t value) {
    if (InfoIndexOk(i)) PutLE(Data() + InfoValOffset(i), value);
}

bool TMiniRec::Changed() const {
    return bytes_[kOffChanged] != 0;
}
void TMiniRec::SetChanged(bool value) {
    bytes_[kOffChanged] = value ? 1 : 0;
}
bool TMiniRec::Used() const {
    return bytes_[kOffUsed] != 0;
}
void TMiniRec::SetUsed(bool value) {
    bytes_[kOffUsed] = value ? 1 : 0;
}

TMiniExclusion TMiniRec::Exclusion(int i) const {
    // An index outside 1..kExclusionCount yields the zero pair, the same as a none entry.
    if (!ExclusionIndexOk(i)) return {};
    return {bytes_[ExclusionOffset(i)], bytes_[ExclusionOffset(i) + 1]};
}
void TMiniRec::SetExclusion(int i, int station, int terminal) {
    if (!ExclusionIndexOk(i)) return;
    bytes_[ExclusionOffset(i)] = static_cast<unsigned char>(station);
    bytes_[ExclusionOffset(i) + 1] = static_cast<unsigned char>(terminal);
}

bool AllowedOnTerminal(const TMiniRec& rec, int station, int terminal) {
    // Returns false for an unused record or for terminal 0. Otherwise the result is true unless
    // some exclusion names exactly this station and terminal. A none pair (0, 0) therefore never
    // blocks a terminal that is not 0.
    if (!rec.Used() || terminal == 0) return false;
    for (int i = 1; i <= TMiniRec::kExclusionCount; ++i) {
        const TMiniExclusion e = rec.Exclusion(i);
        if (e.station == station && e.terminal == terminal) return false;
    }
    return true;
}

bool IsMiniTextForm(const unsigned char* raw) {
    // The text form ends in CR LF in its last two bytes. Anything else is treated as the binary
    // form.
    return raw[TMiniRec::kSize - 2] == '\r' && raw[TMiniRec::kSize - 1] == '\n';
}

QByteArray MiniRecToText(const TMiniRec& rec) {
    const unsigned char* p = rec.Data();
    QByteArray line;
    line.reserve(700);
    // Columns are written in the order DecodeText reads them. Each width matches its column only
    // while the value stays within the range CheckMiniRecWritable enforces.
    AppendNumber(line, "%4lld", rec.RecNr());
    AppendNumber(line, "%10lld", rec.AuswNr());
    AppendChar(line, p[kOffInitial]);
    AppendPadded(line, ShortStringBytes(p + kOffName, TMiniRec::kTextCapacity), 30);
    line.append(InfoDateText(rec.InfoDate()));
    line.append(rec.Changed() ? '1' : '0');
    line.append(rec.Used() ? '1' : '0');
    for (int i = 1; i <= TMiniRec::kInfoCount; ++i) {
        AppendPadded(line, ShortStringBytes(p + CaptionOffset(i), TMiniRec::kTextCapacity), 30);
        AppendChar(line, p[FormatOffset(i)]);
        AppendNumber(line, "%10lld", rec.InfoVal(i));
    }
    for (int i = 1; i <= TMiniRec::kExclusionCount; ++i) {
        const TMiniExclusion e = rec.Exclusion(i);
        // Only a pair with both values in 1..26 can be written as letters. Any other pair is
        // written as two spaces and so reads back as (0, 0).
        if (e.station >= 1 && e.station <= 26 && e.terminal >= 1 && e.terminal <= 26) {
            line.append(static_cast<char>(64 + e.station));
            line.append(static_cast<char>(64 + e.terminal));
        } else {
            line.append("  ");
        }
    }
    // Fills the columns after the exclusions.
    line.append(QByteArray(15, ' '));
    // A value wider than its column shifts the rest; the record is cut to
    // its length like every other, and CheckMiniRecWritable refuses it.
    line.resize(TMiniRec::kSize, ' ');
    // This CR LF at the end is what IsMiniTextForm looks for, so each line built here is taken as
    // the text form.
    line[TMiniRec::kSize - 2] = '\r';
    line[TMiniRec::kSize - 1] = '\n';
    return line;
}

namespace {

// Eight bytes at once, for the runs of padding the fixed columns are full
// of; the byte loops after them decide exactly as before.
uint64_t Load8(const unsigned char* p) {
    uint64_t v;
    // memcpy avoids an unaligned pointer read; the value has the machine's byte order.
    std::memcpy(&v, p, sizeof v);
    return v;
}
bool EightSpaces(const unsigned char* p) {
    return Load8(p) == 0x2020202020202020ull;
}
// Every byte <= 0x20: adding 0x5F sets a byte's high bit exactly when it
// is above 0x20, unless the high bit was set already (a carry only comes
// out of such a byte).
bool EightAtMostSpace(const unsigned char* p) {
    const uint64_t v = Load8(p);
    // Example: a byte of 0x20 becomes 0x7F, with no high bit set, while 0x21 becomes 0x80.
    return (((v + 0x5F5F5F5F5F5F5F5Full) | v) & 0x8080808080808080ull) == 0;
}

// n = 1..8 digits ending at p[to - 1], to >= 8, as one number; false when
// one of them is no digit. All eight at once: the bytes before the digits
// are replaced by '0', then pairs, fours and the eight are combined.
bool DigitsAtOnce(const unsigned char* p, int to, int n, long long& value) {
    // keep covers the top n bytes of the loaded word, which on a little-endian machine are the
    // last n bytes in memory: the digits. The 8-n bytes before them become '0', so leading blanks
    // or a sign only add zeros.
    const uint64_t keep = ~0ull << (8 * (8 - n));
    const uint64_t x = (Load8(p + to - 8) & keep) | (0x3030303030303030ull & ~keep);
    // The first test needs each high nibble to be 3, allowing 0x30..0x3F. Adding 6 leaves the
    // nibble at 3 only for 0x30..0x39, so together the tests accept exactly the digit bytes.
    if ((x & 0xF0F0F0F0F0F0F0F0ull) != 0x3030303030303030ull ||
        ((x + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) != 0x3030303030303030ull)
        return false;
    uint64_t v = x - 0x3030303030303030ull;
    // The first digit sits in the lowest byte, so each even byte now holds ten times its digit
    // plus the next digit. For "12345678" this leaves 12, 34, 56 and 78 in bytes 0, 2, 4 and 6.
    v = v * 10 + (v >> 8);
    // The products put 12·1000000 + 34·10000 + 56·100 + 78 = 12345678 into bits 32..63, with no
    // carry from the low half. The shift and the 32-bit cast keep just that number.
    v = ((v & 0x000000FF000000FFull) * 0x000F424000000064ull +
         ((v >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull) >>
        32;
    value = static_cast<long long>(static_cast<uint32_t>(v));
    return true;
}

// The fields of DecodeText, each checked exactly as TextFields::Int does,
// without building a message.
[[gnu::always_inline]] inline bool FastInt(const unsigned char* raw, int pos, int len, long long lo,
                                           long long hi, long long& value) {
    // Accepts exactly what TextFields::Int accepts. It returns false both for a non-number and for
    // an out-of-range value.
    const unsigned char* p = raw + pos - 1;
    int from = 0, to = len;
    while (to - from >= 8 && EightSpaces(p + from)) from += 8;
    while (from < to && IsTrimmed(p[from])) ++from;
    while (to > from && IsTrimmed(p[to - 1])) --to;
    if (from >= to) return false;
    bool negative = false;
    if (p[from] == '-' || p[from] == '+') {
        negative = p[from] == '-';
        if (++from >= to) return false;
    }
    long long v = 0;
    // The eight-byte load reads from p + to - 8, which stays inside the field only when to >= 8,
    // so the 4-wide RecNr always takes the byte loop. Up to 8 digits fit the word; nine or ten
    // also go through the loop.
    if (to >= 8 && to - from <= 8) {
        if (!DigitsAtOnce(p, to, to - from, v)) return false;
    } else {
        for (int i = from; i < to; ++i) {
            if (p[i] < '0' || p[i] > '9') return false;
            v = v * 10 + (p[i] - '0');
        }
    }
    value = negative ? -v : v;
    return value >= lo && value <= hi;
}

// TrimControls and PutRawShortString in one step.
[[gnu::always_inline]] inline void FastText(const unsigned char* raw, int pos, unsigned char* out) {
    const unsigned char* p = raw + pos - 1;
    // Trims like TrimControls, removing every byte up to 0x20. It steps eight bytes at a time
    // while a whole word qualifies, then goes byte by byte.
    int from = 0, to = 30;
    while (to - from >= 8 && EightAtMostSpace(p + from)) from += 8;
    while (from < to && p[from] <= 0x20) ++from;
    while (to - from >= 8 && EightAtMostSpace(p + to - 8)) to -= 8;
    while (to > from && p[to - 1] <= 0x20) --to;
    std::memset(out, 0, TMiniRec::kTextCapacity + 1);
    out[0] = static_cast<unsigned char>(to - from);
    std::memcpy(out + 1, p + from, static_cast<std::size_t>(to - from));
}

bool FastDecodeText(const unsigned char* raw, unsigned char* out) {
    // The same column-4 check as in DecodeText.
    if (raw[3] < '0' || raw[3] > '9') return false;
    // Clearing first makes every byte not written below zero, which the blank-exclusion shortcut
    // relies on.
    std::memset(out, 0, TMiniRec::kSize);
    long long recNr, auswNr, day, month, year, hour, minute, changed, used;
    if (!FastInt(raw, 1, 4, 0, 9999, recNr) || !FastInt(raw, 5, 10, 0, 999999999, auswNr))
        return false;
    PutLE<int32_t>(out + kOffRecNr, static_cast<int32_t>(recNr));
    PutLE<int32_t>(out + kOffAuswNr, static_cast<int32_t>(auswNr));
    out[kOffInitial] = raw[14];
    FastText(raw, 16, out + kOffName);
    if (!FastInt(raw, 46, 2, 1, 31, day) || !FastInt(raw, 48, 2, 1, 12, month) ||
        !FastInt(raw, 50, 4, 1899, 3000, year) || !FastInt(raw, 54, 2, 0, 23, hour) ||
        !FastInt(raw, 56, 2, 0, 59, minute))
        return false;
    // The persons of one file mostly share their date and time: the last
    // one encoded is kept.
    struct LastDate {
        long long key = -1;
        double value = 0;
    };
    // The cache is per thread, so decoders running in parallel do not share it.
    thread_local LastDate last;
    // The five fields are packed into one number, e.g. 15.03.2020 14:30 gives 202003151430. The
    // initial -1 never matches, since the year is at least 1899. Only a successful encoding
    // updates the cache, so an invalid date is checked again every time.
    const long long key = (((year * 100 + month) * 100 + day) * 100 + hour) * 100 + minute;
    if (key != last.key) {
        TDateTime date = 0;
        if (!TryEncodeDate(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                           date))
            return false;
        const TDateTime time = EncodeTime(static_cast<int>(hour), static_cast<int>(minute));
        last = {key, date >= 0 ? date + time : date - time};
    }
    PutLE<double>(out + kOffInfoDate, last.value);
    if (!FastInt(raw, 58, 1, 0, 1, changed) || !FastInt(raw, 59, 1, 0, 1, used)) return false;
    out[kOffChanged] = changed == 1;
    out[kOffUsed] = used == 1;
    for (int i = 1; i <= TMiniRec::kInfoCount; ++i) {
        const int base = 60 + 41 * (i - 1);
        FastText(raw, base, out + CaptionOffset(i));
        out[FormatOffset(i)] = raw[base + 30 - 1];
        long long v;
        if (!FastInt(raw, base + 31, 10, -999999999, 999999999, v)) return false;
        PutLE<int32_t>(out + InfoValOffset(i), static_cast<int32_t>(v));
    }
    // Most persons have no exclusion: 64 blanks, all of them "none" (0, 0),
    // which the cleared record already holds.
    bool blank = true;
    // Column 552 is raw[551]. The exclusion columns are tested for spaces one eight-byte word at a
    // time.
    for (int at = 551; blank && at < 551 + 2 * TMiniRec::kExclusionCount; at += 8)
        blank = EightSpaces(raw + at);
    if (blank) return true;
    for (int i = 1; i <= TMiniRec::kExclusionCount; ++i) {
        const int pos = 552 + 2 * (i - 1);
        const auto station = static_cast<uint8_t>(raw[pos - 1] - 64);
        const auto terminal = static_cast<uint8_t>(raw[pos] - 64);
        const bool none = station > 26 && terminal > 26;
        out[ExclusionOffset(i)] = none ? 0 : station;
        out[ExclusionOffset(i) + 1] = none ? 0 : terminal;
    }
    return true;
}

}  // namespace

bool TryMiniRecFromRaw(const unsigned char* raw, unsigned char* out) {
    // The binary form is checked only for RecNr in 0..9999; its bytes are copied as they are.
    if (IsMiniTextForm(raw)) return FastDecodeText(raw, out);
    const int32_t recNr = GetLE<int32_t>(raw + kOffRecNr);
    if (recNr < 0 || recNr > 9999) return false;
    std::memcpy(out, raw, TMiniRec::kSize);
    return true;
}

TMiniRec MiniRecFromRaw(const unsigned char* raw) {
    // The fast decoder runs first. Only when it refuses does DecodeText run, to throw a message
    // naming the failing field. A binary record with an out-of-range RecNr throws the bare format
    // error.
    TMiniRec rec;
    if (TryMiniRecFromRaw(raw, rec.Data())) return rec;
    // The slow decoder finds the reason.
    if (IsMiniTextForm(raw)) return DecodeText(raw);
    const int32_t recNr = GetLE<int32_t>(raw + kOffRecNr);
    if (recNr < 0 || recNr > 9999) throw TError(kBadFormat);
    std::memcpy(rec.Data(), raw, TMiniRec::kSize);
    return rec;
}

void CheckMiniRecWritable(const TMiniRec& rec) {
    // Each number must fit its column on its own: a value one character too
    // wide shifts every later column, and the shifted line can still read
    // back as some other record, so the round trip below alone cannot tell.
    auto inRange = [](const QString& field, long long value, long long lo, long long hi) {
        if (value < lo || value > hi)
            throw TError(
                kBadFormat +
                QStringLiteral(": %1 ist nicht zwischen %2 und %3").arg(field).arg(lo).arg(hi));
    };
    // For example, RecNr 10000 prints five characters into four columns and moves every later
    // field.
    inRange(QStringLiteral("RecNr"), rec.RecNr(), 0, 9999);
    inRange(QStringLiteral("AuswNr"), rec.AuswNr(), 0, 999999999);
    for (int i = 1; i <= TMiniRec::kInfoCount; ++i)
        inRange(QStringLiteral("InfoVal%1").arg(i), rec.InfoVal(i), -999999999, 999999999);
    const QByteArray text = MiniRecToText(rec);
    // Decoding the written line throws under kBadFormat for any column that no longer parses. One
    // example is a date written as twelve blanks; another is a year outside 1899..3000.
    DecodeText(reinterpret_cast<const unsigned char*>(text.constData()));
}

}  // namespace zarvo
