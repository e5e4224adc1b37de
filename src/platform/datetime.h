// The installation's date-time value: a double counting days since
// 30.12.1899 00:00 local time, the fraction being the time of day. Record
// files, settings and the terminal protocol all exchange times in this form,
// so the conversions and the German text forms live here once.
#pragma once

#include <QDateTime>
#include <QString>

namespace zarvo {

using TDateTime = double;

constexpr double kSecond = 1.0 / 86400.0;
constexpr double kMinute = 1.0 / 1440.0;
constexpr double kHour = 1.0 / 24.0;

struct DateParts {
    int year = 0, month = 0, day = 0;
};
struct TimeParts {
    int hour = 0, minute = 0, second = 0, msec = 0;
};

// Returns false (and leaves result untouched) for an invalid date.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);  // 0 for an invalid date
TDateTime EncodeTime(int hour, int minute, int second = 0, int msec = 0);
DateParts DecodeDate(TDateTime dt);
TimeParts DecodeTime(TDateTime dt);
TDateTime DateOf(TDateTime dt);  // midnight of the day
TDateTime TimeOf(TDateTime dt);  // the fraction of the day, always >= 0
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

TDateTime FromQDateTime(const QDateTime& local);
QDateTime ToQDateTime(TDateTime dt);  // local time

// Formats with the patterns of the installation's programs: d dd m mm mmm
// yy yyyy h hh n nn s ss, anything else copied. Month names are always the
// German short forms ("Mrz"), whatever the system locale says, because
// peers parse what we write.
QString FormatDateTime(const QString& pattern, TDateTime dt);

// Rounds a day count to whole minutes/seconds as the settings store them.
int RoundToMinutes(TDateTime fraction);
int RoundToSeconds(TDateTime fraction);

}  // namespace zarvo
