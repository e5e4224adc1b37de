/*
 * Implements both ends of the control protocol and reads the status reply back for a monitoring
 * check. Framing, SendControl and the start, stop and status verbs work as in the other control
 * module. Here, start and stop first ask the server whether it takes the command, and status adds
 * the state text, the bookings of the last hour and each terminal's last-heard time and seconds of
 * silence. ParseStatusReply turns those lines into a TControlStatus, and DecideCheck maps that to
 * a level and message. CheckPerfData writes counters as label=value;warn;crit;min;max items.
 */
#include "shell/control/control.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/escape.h"
#include "settings/stations.h"
#include "shell/capture/engine.h"
#include "shell/control/singleinstance.h"
#include "shell/control/stationlock.h"
#include "shell/server/server.h"
#include "terminal/terminal.h"
#include "terminal/terminallist.h"

namespace zarvo {

namespace {
const QByteArray kRequestTag = "ZARVOCTL/";
const QByteArray kReplyTag = "ZARVO/";

// The error text goes into the head line unescaped. Each body line is UTF-8 ending in a newline,
// and the whole reply closes with ".\n".
QByteArray Reply(bool ok, const QString& error, const QStringList& lines) {
    QByteArray out = kReplyTag + QByteArray::number(kControlVersion) +
                     (ok ? QByteArray(" OK") : " ERR " + error.toUtf8()) + '\n';
    for (const QString& l : lines) out += l.toUtf8() + '\n';
    return out + ".\n";
}

// A time of zero or less prints as "-", which ParseWhen reads back as an invalid QDateTime.
QString When(TDateTime t) {
    return t > 0 ? FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), t) : QStringLiteral("-");
}
}  // namespace

QByteArray ControlRequest(const QString& verb) {
    return kRequestTag + QByteArray::number(kControlVersion) + ' ' + verb.toUtf8() + '\n';
}

// Any line carrying the tag counts as a request. A version that does not parse gives 0 and a
// missing verb gives an empty string, so the caller answers with an error.
bool ParseControlRequest(const QByteArray& line, int& version, QString& verb) {
    if (!line.startsWith(kRequestTag)) return false;
    const QByteArray rest = line.mid(kRequestTag.size()).trimmed();
    const qsizetype space = rest.indexOf(' ');
    bool ok = false;
    version = rest.left(space < 0 ? rest.size() : space).toInt(&ok);
    if (!ok) version = 0;
    verb = space < 0 ? QString() : QString::fromUtf8(rest.mid(space + 1)).trimmed();
    return true;
}

ControlAnswer SendControl(const TLockHolder& holder, const QString& verb, int timeoutMs) {
    ControlAnswer a;
    QByteArray reply;
    // Whole: the first line, then up to a line ".". An earlier build
    // answers every line with a bare "OK".
    auto complete = [](const QByteArray& r) {
        // Without a newline the caller keeps reading. An untagged reply is whole at its first
        // line, because such a server sends no "." line.
        if (!r.contains('\n')) return false;
        if (!r.startsWith(kReplyTag)) return true;
        return r.endsWith("\n.\n");
    };
    switch (ExchangeWithHolder(holder, false, ControlRequest(verb), complete, timeoutMs, reply)) {
        case THolderContact::Ok:
            break;
        case THolderContact::NoServer:
        case THolderContact::NoSocket:
            a.status = ControlStatus::NoServer;
            return a;
        case THolderContact::Denied:
            a.status = ControlStatus::Denied;
            return a;
        case THolderContact::Untrusted:
            a.status = ControlStatus::Untrusted;
            return a;
        case THolderContact::Busy:
            a.status = ControlStatus::Busy;
            return a;
        case THolderContact::NoAnswer:
            a.status = ControlStatus::NoAnswer;
            return a;
    }
    if (!reply.startsWith(kReplyTag)) {
        a.status = ControlStatus::TooOld;
        return a;
    }
    // split leaves an empty element after the final newline and the "." line before it; both are
    // dropped, then the head line is taken. "ZARVO/1 OK\nA\n.\n" leaves "A".
    QList<QByteArray> lines = reply.split('\n');
    lines.removeLast();  // after the final newline
    lines.removeLast();  // "."
    const QByteArray first = lines.takeFirst().trimmed();
    // The text up to the first space is cut, so any version is accepted. Anything but "OK" is
    // Refused, and its "ERR " prefix is removed.
    const QByteArray head = first.mid(first.indexOf(' ') + 1);
    if (head == "OK") {
        a.status = ControlStatus::Ok;
    } else {
        a.status = ControlStatus::Refused;
        a.error = PrintableText(QString::fromUtf8(head.startsWith("ERR ") ? head.mid(4) : head));
    }
    for (const QByteArray& l : lines) a.lines << QString::fromUtf8(l);
    return a;
}

void RunControlRequest(TServer& server, const QByteArray& line,
                       std::function<void(const QByteArray&)> reply) {
    int version = 0;
    QString verb;
    // A line that is no request gets this same error, with version 0 in its text.
    if (!ParseControlRequest(line, version, verb) || version != kControlVersion) {
        reply(Reply(false,
                    QStringLiteral("Version %1 nicht unterstützt, erwartet %2")
                        .arg(version)
                        .arg(kControlVersion),
                    {}));
        return;
    }
    if (verb == QLatin1String("start") || verb == QLatin1String("stop")) {
        // A state that does not take the command (the start not done yet,
        // the end begun) answers why.
        if (const QString why = server.Refusal(TCommand::StartStop); !why.isEmpty()) {
            reply(Reply(
                false,
                (verb == QLatin1String("start") ? QStringLiteral("Erfassung nicht gestartet: ")
                                                : QStringLiteral("Erfassung nicht gestoppt: ")) +
                    why,
                {}));
            return;
        }
    }
    if (verb == QLatin1String("start")) {
        // StartStopCommand is called only when it changes the state. Reading the status again
        // catches a start that did not take.
        if (!server.Status().running) server.StartStopCommand(TSender::None);
        if (!server.Status().running) {
            reply(Reply(false, QStringLiteral("Erfassung nicht gestartet: ") + server.StatusText(1),
                        {}));
            return;
        }
        reply(Reply(true, {}, {QString::fromUtf8("Erfassung läuft")}));
        return;
    }
    if (verb == QLatin1String("stop")) {
        // Only the server's own user or root gets here: that counts as the
        // login.
        if (server.Status().running) server.StartStopCommand(TSender::None);
        reply(Reply(true, {},
                    {QStringLiteral("Erfassung gestoppt, automatischer Start ") +
                     When(server.Status().autostartAt)}));
        return;
    }
    if (verb != QLatin1String("status")) {
        reply(Reply(false, QStringLiteral("unbekannter Befehl: ") + verb, {}));
        return;
    }
    QStringList out;
    // A single clock reading serves both the bookings count and every terminal's silence, so the
    // figures agree.
    const TDateTime now = Clock().Now();
    // The status is copied once, so the six fields below all come from the same reading.
    const TServerStatus st = server.Status();
    out << QStringLiteral("InstallRoot=") + server.Options().installRoot;
    out << QStringLiteral("Erfassung=") +
               (st.running ? QString::fromUtf8("läuft") : QStringLiteral("gestoppt"));
    out << QStringLiteral("Autostart=") + When(st.autostartAt);
    out << QStringLiteral("Dateifehler=%1").arg(st.fileErrors);
    out << QStringLiteral("LetzteBuchung=") + When(st.lastBookingAt);
    out << QString::fromUtf8("NächstePrüfung=") + When(st.nextSync);
    // The state is escaped like the terminal fields, and ParseStatusReply stores it as read.
    out << QStringLiteral("Zustand=") + EscapeText(server.StatusText(0));
    out << QStringLiteral("BuchungenLetzteStunde=%1").arg(server.BookingsInLastHour(now));
    // The terminals belong to the engine: their state is read there.
    auto terminals = std::make_shared<QStringList>();
    server.Engine(
        [terminals, now](TJobContext& c) {
            QStringList status;
            c.Terminals.StatusLines(status);
            for (int i = 0; i < c.Terminals.Count(); ++i) {
                const TTerminal* t = c.Terminals.TerminalAt(i);
                if (!t) continue;
                // The terminal's and the settings' texts, each kept to its
                // field of the row.
                const auto field = [](const QString& text) { return EscapeText(text, u"|"); };
                // Silence counts from the last time the terminal was heard, or from when it was
                // listed if it never was. Days times 86400 give seconds, rounded and floored at 0,
                // so 0.01 days gives 864.
                const TDateTime since = t->HeardAt > 0 ? t->HeardAt : t->ListedAt;
                *terminals << QStringList{QStringLiteral("T%1").arg(t->Number),
                                          field(t->Name),
                                          t->Active() ? QStringLiteral("aktiv")
                                                      : QStringLiteral("inaktiv"),
                                          (t->StatusKnown || t->TimeKnown)
                                              ? QStringLiteral("antwortet")
                                              : QStringLiteral("keine Antwort"),
                                          !t->TimeKnown ? QStringLiteral("Zeit unbekannt")
                                          : t->TimeOk   ? QStringLiteral("Zeit im Takt")
                                                        : QStringLiteral("Zeit abweichend"),
                                          ModelNames().value(t->Model),
                                          field(t->Firmware),
                                          field(status.value(i)),
                                          When(t->HeardAt),
                                          QString::number(std::max<qint64>(
                                              0, qRound64((now - since) * 86400.0)))}
                                  .join('|');
            }
        },
        [out, terminals, reply = std::move(reply)] { reply(Reply(true, {}, out + *terminals)); });
}

// --- the status reply read back

namespace {
QDateTime ParseWhen(const QString& text) {
    // Reads the text When writes; "-" or any other text that does not parse gives an invalid
    // QDateTime.
    return QDateTime::fromString(text, QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}
}  // namespace

TControlStatus ParseStatusReply(const QStringList& lines) {
    TControlStatus s;
    for (const QString& line : lines) {
        // A line starting with T and containing '|' is a terminal row, and every other line is
        // taken as key=value. Missing fields read as empty, so a short row leaves heardAt invalid
        // and silentSecs at 0.
        if (line.startsWith('T') && line.contains('|')) {
            const QStringList f = line.split('|');
            TControlTerminal t;
            // mid(1) drops the T, so "T3" gives 3.
            t.number = f.value(0).mid(1).toInt();
            t.name = f.value(1);
            t.active = f.value(2) == QLatin1String("aktiv");
            t.answering = f.value(3) == QLatin1String("antwortet");
            t.clock = f.value(4);
            t.model = f.value(5);
            t.firmware = f.value(6);
            t.statusLine = f.value(7);
            t.heardAt = ParseWhen(f.value(8));
            t.silentSecs = f.value(9).toLongLong();
            s.terminals.push_back(t);
            continue;
        }
        // Lines whose key matches none below are skipped.
        const qsizetype eq = line.indexOf('=');
        const QString key = line.left(eq), value = line.mid(eq + 1);
        if (key == QLatin1String("InstallRoot"))
            s.installRoot = value;
        else if (key == QLatin1String("Erfassung"))
            s.running = value == QString::fromUtf8("läuft");
        else if (key == QLatin1String("Autostart"))
            s.autostartAt = ParseWhen(value);
        else if (key == QLatin1String("Dateifehler"))
            s.fileErrors = value.toInt();
        else if (key == QLatin1String("LetzteBuchung"))
            s.lastBookingAt = ParseWhen(value);
        else if (key == QString::fromUtf8("NächstePrüfung"))
            s.nextCheck = ParseWhen(value);
        else if (key == QLatin1String("Zustand"))
            s.state = value;
        else if (key == QLatin1String("BuchungenLetzteStunde"))
            s.bookingsLastHour = value.toInt();
    }
    return s;
}

TCheckOutcome DecideCheck(const TCheckInput& in) {
    // A server that is not running is critical. A failed exchange with a running server is unknown
    // and carries the failure text.
    if (!in.serverRuns) return {kCheckCritical, QString::fromUtf8("Terminalserver läuft nicht")};
    if (!in.failure.isEmpty()) return {kCheckUnknown, in.failure};
    const TControlStatus& s = in.status;
    QStringList critical, warning;
    if (!s.running) {
        // A stop with its automatic restart ahead, or a reading of the
        // radio clock or a terminal initialisation, is planned.
        const bool planned = (s.autostartAt.isValid() && s.autostartAt > in.now) ||
                             s.state.startsWith(QLatin1String("Funkuhr")) ||
                             s.state.startsWith(QLatin1String("Terminalinit"));
        if (!planned) critical << QStringLiteral("Erfassung aus");
    }
    if (s.fileErrors > 0)
        critical << QStringLiteral("%1 Dateifehler beim Speichern von Buchungen").arg(s.fileErrors);
    for (const TControlTerminal& t : s.terminals) {
        // Only active terminals are judged. Silence past the limit and a clock out of step both
        // warn, so 930 s silent with a limit of 600 gives "T2 seit 15 min still".
        if (!t.active) continue;
        if (t.silentSecs > in.silentLimitSecs)
            warning << QStringLiteral("T%1 seit %2 min still").arg(t.number).arg(t.silentSecs / 60);
        if (t.clock == QLatin1String("Zeit abweichend"))
            warning << QStringLiteral("T%1 Uhr abweichend").arg(t.number);
    }
    // A critical message lists the warnings after the critical items, so it carries every finding.
    if (!critical.isEmpty()) return {kCheckCritical, (critical + warning).join(", ")};
    if (!warning.isEmpty()) return {kCheckWarning, warning.join(", ")};
    // With capture off but planned, the result is OK and the state text appears in parentheses.
    return {kCheckOk, s.running ? QString::fromUtf8("Erfassung läuft")
                                : QStringLiteral("Erfassung pausiert (") + s.state + ')'};
}

QString CheckPerfData(const TCheckInput& in) {
    const TControlStatus& s = in.status;
    int active = 0, answering = 0;
    for (const TControlTerminal& t : s.terminals) {
        if (!t.active) continue;
        ++active;
        // A terminal counts as answering when it is within the same silence limit that DecideCheck
        // warns past.
        if (t.silentSecs <= in.silentLimitSecs) ++answering;
    }
    // The age of the last booking is given in seconds, floored at 0. It is "U", read as unknown,
    // when no booking time could be parsed.
    const QString age =
        s.lastBookingAt.isValid()
            ? QString::number(std::max<qint64>(0, s.lastBookingAt.secsTo(in.now))) + 's'
            : QStringLiteral("U");
    // terminals has min 0 and max equal to the number of active terminals, and file_errors has
    // critical threshold 1. For example, 3 of 4 answering gives "terminals=3;;;0;4".
    return QStringLiteral(
               "terminals=%1;;;0;%2 bookings_1h=%3;;;0 last_booking_age=%4;;;0 "
               "file_errors=%5;;1;0")
        .arg(answering)
        .arg(active)
        .arg(s.bookingsLastHour)
        .arg(age)
        .arg(s.fileErrors);
}

}  // namespace zarvo
