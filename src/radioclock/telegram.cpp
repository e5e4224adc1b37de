/*
 * Turns the 60 telegram bits into a checked TDcfTelegram and back, and derives the UTC instant and
 * the repeated October hour from a decoded telegram. Bcd and PutBcd handle fields least
 * significant bit first with weights 1, 2, 4, 8, with the tens kept as separate fields multiplied
 * by 10.
 */
#include "radioclock/telegram.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

namespace zarvo {

namespace {

const char* const kWeekdayNames[7] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
constexpr int kWeights[8] = {1, 2, 4, 8, 10, 20, 40, 80};

int Bcd(const TDcfBits& bits, int first, int count) {
    int v = 0;
    for (int i = 0; i < count; ++i)
        if (bits[first + i]) v += kWeights[i];
    return v;
}

// Fills from the highest weight down, taking each weight the value still covers: 7 in four bits
// sets weights 4, 2 and 1 and clears 8.
void PutBcd(TDcfBits& bits, int first, int count, int value) {
    for (int i = count - 1; i >= 0; --i) {
        bits[first + i] = value >= kWeights[i] ? 1 : 0;
        if (bits[first + i]) value -= kWeights[i];
    }
}

bool EvenParity(const TDcfBits& bits, int first, int last) {
    int ones = 0;
    for (int i = first; i <= last; ++i) ones += bits[i] ? 1 : 0;
    return ones % 2 == 0;
}

// Counts only the ones before the parity bit, so once it is set the group including it holds an
// even number of ones.
void SetParity(TDcfBits& bits, int first, int parityBit) {
    int ones = 0;
    for (int i = first; i < parityBit; ++i) ones += bits[i] ? 1 : 0;
    bits[parityBit] = ones % 2;
}

}  // namespace

std::optional<TDcfTelegram> DecodeTelegram(const TDcfBits& bits) {
    TDcfTelegram t;
    t.minute = Bcd(bits, 21, 4) + 10 * Bcd(bits, 25, 3);
    t.hour = Bcd(bits, 29, 4) + 10 * Bcd(bits, 33, 2);
    t.day = Bcd(bits, 36, 4) + 10 * Bcd(bits, 40, 2);
    t.weekday = Bcd(bits, 42, 3);
    t.month = Bcd(bits, 45, 4) + 10 * Bcd(bits, 49, 1);
    const int units = Bcd(bits, 50, 4);
    const int tens = Bcd(bits, 54, 4);
    const int yy = tens * 10 + units;
    // Two-digit years 98 and 99 are taken as 1998 and 1999, every lower one as 20xx.
    t.year = yy < 98 ? yy + 2000 : yy + 1900;
    t.summer = bits[17] != 0;

    // Each group is checked including its parity bit: 21..28 minute, 29..35 hour, 36..58 date.
    if (!EvenParity(bits, 21, 28) || !EvenParity(bits, 29, 35) || !EvenParity(bits, 36, 58))
        return std::nullopt;
    if (t.hour > 23 || t.minute >= 60 || t.day >= 32 || t.month > 12 || tens > 9 || units > 9)
        return std::nullopt;
    const QDate date(t.year, t.month, t.day);
    if (!date.isValid()) return std::nullopt;
    if (!bits[20]) return std::nullopt;
    // QDate::dayOfWeek also counts 1 = Monday, so the weekday bits compare directly.
    if (date.dayOfWeek() != t.weekday) return std::nullopt;
    if ((bits[17] != 0) == (bits[18] != 0)) return std::nullopt;
    return t;
}

TDcfBits EncodeTelegram(const TDcfTelegram& t) {
    TDcfBits bits{};
    bits[17] = t.summer ? 1 : 0;
    bits[18] = t.summer ? 0 : 1;
    bits[20] = 1;
    PutBcd(bits, 21, 4, t.minute % 10);
    PutBcd(bits, 25, 3, t.minute / 10);
    SetParity(bits, 21, 28);
    PutBcd(bits, 29, 4, t.hour % 10);
    PutBcd(bits, 33, 2, t.hour / 10);
    SetParity(bits, 29, 35);
    PutBcd(bits, 36, 4, t.day % 10);
    PutBcd(bits, 40, 2, t.day / 10);
    // A weekday of 0 is computed from the date.
    const int weekday = t.weekday ? t.weekday : QDate(t.year, t.month, t.day).dayOfWeek();
    PutBcd(bits, 42, 3, weekday);
    PutBcd(bits, 45, 4, t.month % 10);
    PutBcd(bits, 49, 1, t.month / 10);
    PutBcd(bits, 50, 4, t.year % 10);
    PutBcd(bits, 54, 4, t.year / 10 % 10);
    SetParity(bits, 36, 58);
    return bits;
}

QString FormatTelegram(const TDcfTelegram& t) {
    // An out-of-range weekday is shown as Mo rather than indexing outside the name table.
    const int wd = t.weekday >= 1 && t.weekday <= 7 ? t.weekday : 1;
    return QStringLiteral("%1  %2.%3.%4  %5:%6")
        .arg(QString::fromLatin1(kWeekdayNames[wd - 1]))
        .arg(t.day, 2, 10, QChar('0'))
        .arg(t.month, 2, 10, QChar('0'))
        .arg(t.year, 4, 10, QChar('0'))
        .arg(t.hour)
        .arg(t.minute, 2, 10, QChar('0'));
}

int64_t TelegramUtcMs(const TDcfTelegram& t) {
    const QDateTime legal(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute), QTimeZone::utc());
    // 12.12.2026 05:07 in winter time is first read as 05:07 UTC, then moved back one hour to
    // 04:07 UTC.
    return legal.toMSecsSinceEpoch() - (t.summer ? 2 : 1) * 3600000LL;
}

bool InRepeatedHour(const TDcfTelegram& t) {
    // Weekday of 31 October counted 1 = Sunday .. 7 = Saturday.
    const int weekday31 = QDate(t.year, 10, 31).dayOfWeek() % 7 + 1;
    // If 31 October is a Sunday, weekday31 is 1 and the last Sunday is the 31st; if it is a
    // Saturday, 7 gives the 25th.
    const int lastSunday = 32 - weekday31;
    return t.month == 10 && t.day == lastSunday && t.hour == 2;
}

}  // namespace zarvo
