/*
 * Turns a local TDateTime, counted in days from 30.12.1899, into a timespec through a Qt time zone
 * and sets CLOCK_REALTIME with it. SetUtcTime skips the zone. EPERM and EACCES come back as
 * Refused with a German message, and any other error as Failed with the system's text. The
 * process-wide setter is the system one unless another is installed.
 */
#include "platform/pcclock.h"

#include <QDateTime>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace zarvo {

std::optional<timespec> LocalToTimespec(TDateTime local, const QTimeZone& zone) {
    // The bound of 1e7 days keeps the product with 86,400,000 far inside the qint64 range.
    if (!std::isfinite(local) || std::fabs(local) > 1e7) return std::nullopt;
    // Whole milliseconds first, carried into the day, so that a time a hair
    // before midnight does not end a millisecond short of the next day.
    const qint64 total = std::llround(local * 86400000.0);
    // Days are floored for times before the epoch: -0.25 gives total -21600000, so days is -1 and
    // msOfDay is 64800000, which is 18:00 on 29.12.1899.
    const qint64 days = total / 86400000 - (total % 86400000 < 0 ? 1 : 0);
    const int msOfDay = static_cast<int>(total - days * 86400000);
    const QDateTime at(QDate(1899, 12, 30).addDays(days), QTime::fromMSecsSinceStartOfDay(msOfDay),
                       zone);
    // Qt marks a wall-clock time inside a daylight-saving gap invalid instead
    // of guessing which side the operator meant.
    if (!at.isValid()) return std::nullopt;
    const qint64 ms = at.toMSecsSinceEpoch();
    timespec ts{};
    // The seconds are floored and the nanoseconds are kept non-negative: ms -1500 gives tv_sec -2
    // and 500 ms in tv_nsec.
    ts.tv_sec = static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    ts.tv_nsec = static_cast<long>((ms % 1000 + 1000) % 1000) * 1000000L;
    return ts;
}

namespace {
// errno is read right after the failed call, before anything else can change it. The empty result
// is Ok with no reason.
TPcClockResult SetRealtime(const timespec& ts) {
    if (clock_settime(CLOCK_REALTIME, &ts) == 0) return {};
    const int err = errno;
    if (err == EPERM || err == EACCES)
        return {TPcClockResult::Refused,
                QString::fromUtf8("Dem Programm fehlt die Berechtigung, die Uhrzeit zu stellen.")};
    return {TPcClockResult::Failed, QString::fromLocal8Bit(std::strerror(err))};
}
}  // namespace

TPcClockResult SystemPcClock::SetLocalTime(TDateTime local) {
    const std::optional<timespec> ts = LocalToTimespec(local, QTimeZone::systemTimeZone());
    // The message names the requested time and the system zone's id.
    if (!ts)
        return {TPcClockResult::Failed,
                QString::fromUtf8("Die Zeit %1 gibt es in der Zeitzone %2 nicht.")
                    .arg(FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), local),
                         QString::fromUtf8(QTimeZone::systemTimeZoneId()))};
    return SetRealtime(*ts);
}

// An invalid QDateTime is refused before any conversion; the seconds and nanoseconds are split as
// in LocalToTimespec.
TPcClockResult SystemPcClock::SetUtcTime(const QDateTime& utc) {
    if (!utc.isValid()) return {TPcClockResult::Failed, QString::fromUtf8("Ungültige Uhrzeit")};
    const qint64 ms = utc.toMSecsSinceEpoch();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    ts.tv_nsec = static_cast<long>((ms % 1000 + 1000) % 1000) * 1000000L;
    return SetRealtime(ts);
}

namespace {
SystemPcClock g_systemPcClock;
IPcClock* g_pcClock = &g_systemPcClock;
}  // namespace

IPcClock& PcClock() {
    return *g_pcClock;
}
void SetPcClock(IPcClock* clock) {
    g_pcClock = clock ? clock : &g_systemPcClock;
}

}  // namespace zarvo
