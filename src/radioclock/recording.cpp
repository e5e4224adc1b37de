/*
 * Reads and writes the text form of a recording, writes one live as its edges arrive, and provides
 * the replay clock. ParseRecording requires the pc header first, accepts tz only before the first
 * edge and keeps only lines that change the state. TRecordingWriter stamps edges relative to the
 * first one it is given. TReplayClock moves its tick and UTC time only through SleepMs and the
 * setters, and turns the UTC milliseconds into local days in its zone.
 */
#include "radioclock/recording.h"

#include <QList>
#include <optional>

#include "platform/pcclock.h"

namespace zarvo {

namespace {

std::optional<QDateTime> ParsePcTime(const QByteArray& text) {
    // YYYY-MM-DDTHH:MM:SS with optional .mmm; nothing else (no zone suffix).
    // Date and time are read apart and joined in UTC: read as one they would
    // be taken for the local time of the machine that replays, where an hour
    // of the night the clocks go forward does not exist.
    const QList<QByteArray> parts = text.split('T');
    if (parts.size() != 2) return std::nullopt;
    const QDate date = QDate::fromString(QString::fromLatin1(parts[0]), u"yyyy-MM-dd");
    // The form with milliseconds is tried first; "04:05:00" fails it and is read again without
    // them.
    QTime time = QTime::fromString(QString::fromLatin1(parts[1]), u"HH:mm:ss.zzz");
    if (!time.isValid()) time = QTime::fromString(QString::fromLatin1(parts[1]), u"HH:mm:ss");
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, QTimeZone::utc());
}

}  // namespace

bool ParseRecording(const QByteArray& text, TDcfRecording& out, QString* error) {
    out = TDcfRecording{};
    // Every error names the 1-based number of its line, with blank and comment lines counted too.
    const auto fail = [&](int line, const QString& why) {
        if (error) *error = QStringLiteral("Zeile %1: %2").arg(line).arg(why);
        return false;
    };
    const QList<QByteArray> lines = text.split('\n');
    bool havePc = false;
    int64_t previous = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int no = static_cast<int>(i + 1);
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QList<QByteArray> f = line.simplified().split(' ');
        if (!havePc) {
            std::optional<QDateTime> at;
            if (f.size() != 2 || f[0] != "pc" || !(at = ParsePcTime(f[1])))
                return fail(no, QStringLiteral("erwartet \"pc JJJJ-MM-TTTHH:MM:SS[.mmm]\""));
            out.pcUtc = *at;
            havePc = true;
            continue;
        }
        // A tz line after the first edge is not recognised here and fails below as a malformed
        // edge line.
        if (f.size() == 2 && f[0] == "tz" && out.edges.empty()) {
            if (!QTimeZone(f[1]).isValid())
                return fail(
                    no,
                    QStringLiteral("unbekannte Zeitzone \"%1\"").arg(QString::fromLatin1(f[1])));
            out.zone = f[1];
            continue;
        }
        bool okMs = false;
        const int64_t ms = f.size() == 2 ? f[0].toLongLong(&okMs) : 0;
        if (!okMs || ms < 0 || (f[1] != "0" && f[1] != "1"))
            return fail(no, QStringLiteral("erwartet \"MS ZUSTAND\" (Millisekunden, 0 oder 1)"));
        // The first edge must be at 0 ms, in either state; a later one may share its time with the
        // previous kept edge but may not come before it.
        if (out.edges.empty() ? ms != 0 : ms < previous)
            return fail(no, out.edges.empty() ? QStringLiteral("die erste Flanke liegt bei 0 ms")
                                              : QStringLiteral("Zeit läuft rückwärts"));
        const bool on = f[1] == "1";
        // A line that repeats the state is no edge: the line did not change.
        if (!out.edges.empty() && out.edges.back().on == on) continue;
        out.edges.push_back({ms, on});
        previous = ms;
    }
    // Input holding only comments ends here, with the error placed on the last line number of the
    // split text.
    if (!havePc)
        return fail(static_cast<int>(lines.size()), QStringLiteral("Kopfzeile \"pc ...\" fehlt"));
    return true;
}

QByteArray FormatRecording(const TDcfRecording& r) {
    QByteArray out =
        "pc " + r.pcUtc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1() +
        '\n';
    // The tz line is written even when the zone is the default.
    out += "tz " + r.zone + '\n';
    for (const TEdge& e : r.edges) out += QByteArray::number(e.tickMs) + (e.on ? " 1\n" : " 0\n");
    return out;
}

bool TRecordingWriter::Open(QString* error) {
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (error) *error = QStringLiteral("%1: %2").arg(file_.fileName(), file_.errorString());
        return false;
    }
    return true;
}

void TRecordingWriter::Add(const TEdge& edge) {
    // Once a write has failed, no later edge is written.
    if (failed_ || !file_.isOpen()) return;
    QByteArray line;
    if (!started_) {
        started_ = true;
        first_ = edge.tickMs;
        // The wall time is moved back by how long ago the edge was seen: NowUtc 04:05:00.280 with
        // TickMs 5030 and an edge stamped 5000 gives 04:05:00.250.
        const QDateTime at = clock_.NowUtc().addMSecs(-(clock_.TickMs() - edge.tickMs)).toUTC();
        line = "pc " + at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1() + '\n';
        line += "tz " + QTimeZone::systemTimeZoneId() + '\n';
    }
    // Every edge is written as its distance from the first, so the first edge line always starts
    // with 0.
    line += QByteArray::number(edge.tickMs - first_) + (edge.on ? " 1\n" : " 0\n");
    // Flushed per edge: a recording cut short by a pulled plug still holds
    // everything up to then.
    if (file_.write(line) != line.size() || !file_.flush()) failed_ = true;
}

// Counts days since 30 December 1899 in the zone's local time, with the time of day as a fraction:
// local noon on 31 December 1899 gives 1.5.
TDateTime TReplayClock::Now() {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(utcMs_, zone_);
    return static_cast<double>(QDate(1899, 12, 30).daysTo(local.date())) +
           local.time().msecsSinceStartOfDay() / 86400000.0;
}

TPcClockResult TReplayClock::SetLocalTime(TDateTime local) {
    // A failure preset in `result` is answered before anything changes.
    if (!result.ok()) return result;
    const std::optional<timespec> ts = LocalToTimespec(local, zone_);
    // A local time that LocalToTimespec cannot place in the zone is refused with Failed and leaves
    // the clock as it was.
    if (!ts) return {TPcClockResult::Failed, QStringLiteral("ungültige Zeit")};
    utcMs_ = static_cast<int64_t>(ts->tv_sec) * 1000 + ts->tv_nsec / 1000000;
    return result;
}

TPcClockResult TReplayClock::SetUtcTime(const QDateTime& utc) {
    if (!result.ok()) return result;
    utcMs_ = utc.toMSecsSinceEpoch();
    return result;
}

}  // namespace zarvo
