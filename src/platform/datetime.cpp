/*
 * Date-times are doubles: whole days since the epoch plus the fraction of the day. Conversions to
 * and from QDate and QDateTime count days from the epoch's Julian day. Decoding first replaces
 * non-finite or off-calendar values with the epoch. FormatDateTime builds text from runs of the
 * letters d, m, y, h, n and s.
 */
#include "platform/datetime.h"

#include <cmath>

namespace zarvo {

namespace {
// A constant, not a global object: other globals may convert dates while
// the program is still starting.
constexpr qint64 kEpochJulianDay = 2415019;  // 30.12.1899
QDate Epoch() {
    return QDate::fromJulianDay(kEpochJulianDay);
}
const char* const kMonthShort[12] = {"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun",
                                     "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
}  // namespace

bool IsLeapYear(int year) {
    return QDate::isLeapYear(year);
}

int DaysInMonth(int year, int month) {
    if (month < 1 || month > 12) return 0;
    return QDate(year, month, 1).daysInMonth();
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    // On an invalid date the function returns false and leaves result untouched.
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day)) return false;
    // For example, 31.12.1899 gives 1.0 and 1.1.1900 gives 2.0.
    result = static_cast<double>(Epoch().daysTo(QDate(year, month, day)));
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r = 0;
    // An invalid date yields 0, the epoch, and no error is reported.
    TryEncodeDate(year, month, day, r);
    return r;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
    // For example, 12:00:00 gives 43200000 / 86400000 = 0.5.
    return (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / 86400000.0;
}

TDateTime DateOf(TDateTime dt) {
    return std::trunc(dt);
}

TDateTime TimeOf(TDateTime dt) {
    // fabs is needed because trunc moves negative values toward zero: -1.25 gives -0.25, read as
    // 0.25, which is 06:00.
    return std::fabs(dt - std::trunc(dt));
}

// A date-time read from another program's file may be anything: NaN,
// infinity or a value far outside the calendar (years 1 to 9999) decodes as
// the epoch instead of overflowing the conversion to whole days.
static TDateTime WithinCalendar(TDateTime dt) {
    return std::isfinite(dt) && dt > -693594.0 && dt < 2958466.0 ? dt : 0.0;
}

DateParts DecodeDate(TDateTime dt) {
    dt = WithinCalendar(dt);
    QDate d = Epoch().addDays(static_cast<qint64>(std::trunc(dt)));
    return {d.year(), d.month(), d.day()};
}

TimeParts DecodeTime(TDateTime dt) {
    // Rounded to the millisecond first so that 0.5/86400 style values built
    // from seconds do not decode as 59.999.
    qint64 ms = std::llround(TimeOf(WithinCalendar(dt)) * 86400000.0);
    // Rounding a fraction just below 1 can reach 86400000 ms, which would decode as hour 24; it is
    // clamped to 23:59:59.999.
    if (ms >= 86400000) ms = 86399999;
    TimeParts t;
    // For example, 0.75 gives 64800000 ms, which decodes as 18:00:00.000.
    t.hour = static_cast<int>(ms / 3600000);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.msec = static_cast<int>(ms % 1000);
    return t;
}

TDateTime FromQDateTime(const QDateTime& local) {
    QDateTime l = local.toLocalTime();
    QTime t = l.time();
    return static_cast<double>(Epoch().daysTo(l.date())) + t.msecsSinceStartOfDay() / 86400000.0;
}

QDateTime ToQDateTime(TDateTime dt) {
    QDate d = Epoch().addDays(static_cast<qint64>(std::trunc(dt)));
    TimeParts t = DecodeTime(dt);
    return QDateTime(d, QTime(t.hour, t.minute, t.second, t.msec));
}

QString FormatDateTime(const QString& pattern, TDateTime dt) {
    const DateParts d = DecodeDate(dt);
    const TimeParts t = DecodeTime(dt);
    QString out;
    const int n = pattern.size();
    // Counts how many characters starting at i equal c, ignoring case.
    auto runOf = [&](int i, QChar c) {
        int j = i;
        while (j < n && pattern[j].toLower() == c) ++j;
        return j - i;
    };
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    for (int i = 0; i < n;) {
        const QChar c = pattern[i].toLower();
        // Only these six letters form runs; 'm' is the month and 'n' the minute. Any other
        // character is copied alone.
        const int run = (c == 'd' || c == 'm' || c == 'y' || c == 'h' || c == 'n' || c == 's')
                            ? runOf(i, c)
                            : 1;
        switch (c.unicode()) {
            case 'd':
                // For example, with 5.3.2026, "d.m.yy" gives "5.3.26" and "dd.mm.yyyy" gives
                // "05.03.2026".
                out += run >= 2 ? two(d.day) : QString::number(d.day);
                break;
            case 'm':
                // A run of three or more m gives the short month name from kMonthShort.
                if (run >= 3)
                    out += QLatin1String(kMonthShort[d.month - 1]);
                else
                    out += run == 2 ? two(d.month) : QString::number(d.month);
                break;
            case 'y':
                // A run of three or more y gives a zero-padded four-digit year; one or two y give
                // the last two digits.
                out += run >= 3 ? QStringLiteral("%1").arg(d.year, 4, 10, QLatin1Char('0'))
                                : two(d.year % 100);
                break;
            case 'h':
                out += run >= 2 ? two(t.hour) : QString::number(t.hour);
                break;
            case 'n':
                out += run >= 2 ? two(t.minute) : QString::number(t.minute);
                break;
            case 's':
                out += run >= 2 ? two(t.second) : QString::number(t.second);
                break;
            default:
                out += pattern[i];
        }
        // The whole run is consumed at once, so "dd" is not read again as a single d.
        i += run;
    }
    return out;
}

int RoundToMinutes(TDateTime fraction) {
    // For example, 0.5 day gives 720 minutes.
    return static_cast<int>(std::lround(fraction * 1440.0));
}
int RoundToSeconds(TDateTime fraction) {
    // For example, 0.25 day gives 21600 seconds.
    return static_cast<int>(std::lround(fraction * 86400.0));
}

}  // namespace zarvo
