// zarvoctl status | check | start | stop: the running server of the
// station, found through the station's lock file whoever runs the tool, and
// asked through the control socket the file names (see shell/control/control.h).
// Without a running server, with one of an earlier build, or one this user
// may not ask, they say so and end with status 1 (check: with its
// monitoring status).
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <optional>

#include "command.h"
#include "konfigload.h"
#include "settings/konfig.h"
#include "shell/control/control.h"
#include "shell/control/stationlock.h"

namespace zarvo::ctl {
namespace {

// Why a server gives no usable answer; empty for an answer.
QString NoAnswerText(const ControlAnswer& a, int station, const TLockHolder& h) {
    // Each ControlStatus value has its own case, so the closing "?" is reached only for a value
    // outside them. Refused passes the server's own error text through unchanged.
    switch (a.status) {
        case ControlStatus::Ok:
            return {};
        case ControlStatus::NoServer:
            return QStringLiteral("Kein laufender Terminalserver für Station %1").arg(station);
        case ControlStatus::TooOld:
            return QStringLiteral(
                       "Der laufende Terminalserver der Station %1 ist zu alt für "
                       "diesen Befehl")
                .arg(station);
        case ControlStatus::NoAnswer:
            return QStringLiteral("Der Terminalserver der Station %1 antwortet nicht").arg(station);
        case ControlStatus::Refused:
            return a.error;
        case ControlStatus::Denied:
            // Denied, Untrusted and Busy name the lock file's holder through DescribeHolder, so
            // the user sees whose server was asked.
            return QStringLiteral("Keine Berechtigung für den Terminalserver der Station %1 (%2)")
                .arg(station)
                .arg(DescribeHolder(h));
        case ControlStatus::Untrusted:
            return QStringLiteral(
                       "Am Steuersocket der Station %1 antwortet nicht der Terminalserver, "
                       "den die Sperrdatei nennt (%2): keine Antwort übernommen")
                .arg(station)
                .arg(DescribeHolder(h));
        case ControlStatus::Busy:
            return QStringLiteral(
                       "Der Terminalserver der Station %1 hat keine freie Verbindung "
                       "(%2)")
                .arg(station)
                .arg(DescribeHolder(h));
    }
    return QStringLiteral("?");
}

// The station's server asked for its status; the reply, or why there is none.
struct TAsked {
    // Kept alive after Ask so RunCheck can read SyncTime from it.
    std::unique_ptr<TKonfig> konfig;
    int station = 0;
    TLockHolder holder;
    ControlAnswer status;
    QString failure;  // empty when `status` is the server's answer
    // Lets check tell "no server" apart from other failures, which also leave failure non-empty.
    bool noServer = false;
};

// Returns nullopt only when the settings cannot be loaded. Every other outcome, no server
// included, is a TAsked whose failure says why.
std::optional<TAsked> Ask(const CommonOptions& opt) {
    TAsked r;
    r.konfig = LoadKonfig(opt);
    if (!r.konfig) return std::nullopt;
    r.station = r.konfig->StationNumber;
    // The lock file of the installation names the server, whoever runs it
    // and wherever its socket lies.
    const auto holder = ReadLockHolder(StationLockPath(r.konfig->InstallRoot, r.station));
    // A lock file without a socket name counts as no server, the same as no lock file, and nothing
    // is sent.
    if (holder && !holder->socket.isEmpty()) {
        r.holder = *holder;
        r.status = SendControl(r.holder, QStringLiteral("status"));
    } else {
        r.status.status = ControlStatus::NoServer;
    }
    r.noServer = r.status.status == ControlStatus::NoServer;
    r.failure = NoAnswerText(r.status, r.station, r.holder);
    return r;
}

// Converted to a fixed offset so the ISO text carries its UTC offset; an invalid time becomes JSON
// null.
QJsonValue Iso(const QDateTime& t) {
    return t.isValid() ? QJsonValue(t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate))
                       : QJsonValue();
}

// Builds the --json document from the parsed status reply. Capture is "running" or "stopped", and
// missing times become null.
QByteArray StatusJson(int station, const TControlStatus& s) {
    QJsonArray terminals;
    for (const TControlTerminal& t : s.terminals)
        terminals.append(
            QJsonObject{{"number", t.number},
                        {"name", t.name},
                        {"active", t.active},
                        {"answering", t.answering},
                        {"clock", t.clock == QLatin1String("Zeit im Takt")      ? "in step"
                                  : t.clock == QLatin1String("Zeit abweichend") ? "out of step"
                                                                                : "unknown"},
                        {"model", t.model},
                        {"firmware", t.firmware},
                        {"statusLine", t.statusLine},
                        {"lastHeard", Iso(t.heardAt)},
                        {"silentSeconds", t.silentSecs}});
    const QJsonObject o{{"station", station},
                        {"installRoot", s.installRoot},
                        {"capture", s.running ? "running" : "stopped"},
                        {"state", s.state},
                        {"autostartAt", Iso(s.autostartAt)},
                        {"fileErrors", s.fileErrors},
                        {"lastBookingAt", Iso(s.lastBookingAt)},
                        {"bookingsLastHour", s.bookingsLastHour},
                        {"nextTerminalCheck", Iso(s.nextCheck)},
                        {"terminals", terminals}};
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// Status, start and stop share this path. Status is asked first, so a missing, too old, refusing
// or foreign server is reported before a command is sent. Status then reuses that answer, while
// start and stop send their own verb.
int RunControl(const QString& verb, const CommonOptions& opt, const QStringList& args) {
    // --json is accepted only as the sole argument of status; any other argument gives the usage
    // text and exit 2.
    const bool json = verb == QLatin1String("status") && args == QStringList{"--json"};
    if (!args.isEmpty() && !json) {
        Err(QStringLiteral("usage: zarvoctl [--root DIR] [S:n] %1\n")
                .arg(verb == QLatin1String("status") ? QStringLiteral("status [--json]") : verb));
        return 2;
    }
    const auto asked = Ask(opt);
    if (!asked) return 1;
    if (!asked->failure.isEmpty()) {
        Err(asked->failure + '\n');
        return 1;
    }
    if (json) {
        // Escaped by the JSON writer: no control character is left raw.
        const QByteArray text = StatusJson(asked->station, ParseStatusReply(asked->status.lines));
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        return 0;
    }
    const ControlAnswer a =
        verb == QLatin1String("status") ? asked->status : SendControl(asked->holder, verb);
    // Start and stop can still fail on their own request after the status answer succeeded, so
    // their answer is checked again.
    if (const QString why = NoAnswerText(a, asked->station, asked->holder); !why.isEmpty()) {
        Err(why + '\n');
        return 1;
    }
    for (const QString& line : a.lines) Out(line + '\n');
    return 0;
}

// Prints one line "ZARVO STATE - Station n: text". The returned state indexes kNames and is also
// the exit code: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
int RunCheck(const CommonOptions& opt, const QStringList& args) {
    static const char* const kNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    const auto usage = [] {
        Out("ZARVO UNKNOWN - usage: zarvoctl [--root DIR] [S:n] check [--silent MIN]\n");
        return kCheckUnknown;
    };
    std::optional<qint64> silentMin;
    // Each argument must be --silent followed by a value. Any other argument, a missing value, a
    // non-number or a negative value prints the usage line and returns UNKNOWN. A repeated
    // --silent keeps the last value.
    for (qsizetype i = 0; i < args.size(); ++i) {
        bool ok = false;
        if (args[i] == QLatin1String("--silent") && i + 1 < args.size())
            silentMin = args[++i].toLongLong(&ok);
        if (!ok || *silentMin < 0) return usage();
    }
    const auto asked = Ask(opt);
    if (!asked) {
        // Unreadable settings are reported on stdout in the check format, where a monitor reads
        // the result.
        Out("ZARVO UNKNOWN - Einstellungen nicht lesbar\n");
        return kCheckUnknown;
    }
    TCheckInput in;
    in.now = QDateTime::currentDateTime();
    // A failure other than NoServer still counts as a running server; only a clean answer is
    // parsed into status.
    in.serverRuns = !asked->noServer;
    in.failure = asked->failure;
    if (asked->failure.isEmpty()) in.status = ParseStatusReply(asked->status.lines);
    // A terminal is heard at the latest at each terminal check: silent
    // for two of its intervals, or an hour, it is missed.
    in.silentLimitSecs =
        silentMin ? *silentMin * 60
                  : std::max<qint64>(3600, std::llround(2 * asked->konfig->SyncTime * 86400));
    const TCheckOutcome o = DecideCheck(in);
    QString line = QStringLiteral("ZARVO %1 - Station %2: %3")
                       .arg(QLatin1String(kNames[o.state]))
                       .arg(asked->station)
                       .arg(o.text);
    // Performance data follows " | " only when a status reply was actually received.
    if (in.serverRuns && in.failure.isEmpty()) line += QStringLiteral(" | ") + CheckPerfData(in);
    Out(Field(line) + '\n');
    return o.state;
}

// Status, start and stop register lambdas that pass their verb to RunControl; check has its own
// handler.
const Registrar status("status", "status [--json]",
                       [](const CommonOptions& o, const QStringList& a) {
                           return RunControl(QStringLiteral("status"), o, a);
                       });
const Registrar check("check", "check [--silent MIN]", RunCheck);
const Registrar start("start", "start", [](const CommonOptions& o, const QStringList& a) {
    return RunControl(QStringLiteral("start"), o, a);
});
const Registrar stop("stop", "stop", [](const CommonOptions& o, const QStringList& a) {
    return RunControl(QStringLiteral("stop"), o, a);
});

}  // namespace
}  // namespace zarvo::ctl
