/*
 * Implements both ends of the control protocol. ControlRequest and SendControl build a request,
 * exchange it with the process a station lock names and split the reply. ParseControlRequest and
 * RunControlRequest read a request on the server and answer it through the reply callback. Reply
 * frames every answer as a head line, body lines and a closing "." line. For status, the server's
 * fields are read directly. The terminal rows come from a job handed to server.Engine, and the
 * reply goes out only from the second callback given there.
 */
#include "shell/control.h"

#include "platform/datetime.h"
#include "settings/stations.h"
#include "shell/engine.h"
#include "shell/server.h"
#include "shell/singleinstance.h"
#include "shell/stationlock.h"
#include "terminal/terminal.h"
#include "terminal/terminallist.h"

namespace zarvo {

namespace {
const QByteArray kRequestTag = "ZARVOCTL/";
const QByteArray kReplyTag = "ZARVO/";

// The error text goes into the head line unchanged. For example, Reply(false, "x", {}) gives
// "ZARVO/1 ERR x\n.\n".
QByteArray Reply(bool ok, const QString& error, const QStringList& lines) {
    QByteArray out = kReplyTag + QByteArray::number(kControlVersion) +
                     (ok ? QByteArray(" OK") : " ERR " + error.toUtf8()) + '\n';
    for (const QString& l : lines) out += l.toUtf8() + '\n';
    return out + ".\n";
}

// A time of zero or less, meaning nothing is set, prints as "-".
QString When(TDateTime t) {
    return t > 0 ? FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), t) : QStringLiteral("-");
}
}  // namespace

QByteArray ControlRequest(const QString& verb) {
    return kRequestTag + QByteArray::number(kControlVersion) + ' ' + verb.toUtf8() + '\n';
}

// Returns true for any line carrying the tag, even with a bad version or no verb. A version that
// does not parse becomes 0 and a missing verb becomes empty, so the caller answers with an error.
// For example, "ZARVOCTL/1 status\n" gives 1 and "status", while "ZARVOCTL/x" gives 0 and an empty
// verb.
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
        // Without a newline the caller keeps reading. A reply without the tag is whole at its
        // first line, because that kind of server sends no "." line.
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
    // The exchange worked but the answer lacks the tag, so it counts as TooOld.
    if (!reply.startsWith(kReplyTag)) {
        a.status = ControlStatus::TooOld;
        return a;
    }
    // split leaves an empty element after the final newline, with the "." line before it; both are
    // dropped, and then the head line is taken. For example, "ZARVO/1 OK\nA\n.\n" splits into four
    // parts and leaves "A" as the only answer line.
    QList<QByteArray> lines = reply.split('\n');
    lines.removeLast();  // after the final newline
    lines.removeLast();  // "."
    const QByteArray first = lines.takeFirst().trimmed();
    // Everything up to the first space is cut, so any version number is accepted here. Anything
    // but exactly "OK" counts as Refused, and its "ERR " prefix is removed from the error text.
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
    // A line that is no request at all gets this same error, with version 0 in its text.
    if (!ParseControlRequest(line, version, verb) || version != kControlVersion) {
        reply(Reply(false,
                    QStringLiteral("Version %1 nicht unterstützt, erwartet %2")
                        .arg(version)
                        .arg(kControlVersion),
                    {}));
        return;
    }
    if (verb == QLatin1String("start")) {
        // StartStopCommand is called only in the state it changes. Reading Running again
        // afterwards catches a start that did not take, and StatusText(1) supplies the reason.
        if (!server.Running) server.StartStopCommand(TSender::None);
        if (!server.Running) {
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
        if (server.Running) server.StartStopCommand(TSender::None);
        reply(Reply(true, {},
                    {QStringLiteral("Erfassung gestoppt, automatischer Start ") +
                     When(server.AutostartAt)}));
        return;
    }
    // Every other verb, an empty one included, is refused here.
    if (verb != QLatin1String("status")) {
        reply(Reply(false, QStringLiteral("unbekannter Befehl: ") + verb, {}));
        return;
    }
    QStringList out;
    out << QStringLiteral("InstallRoot=") + server.Options().installRoot;
    out << QStringLiteral("Erfassung=") +
               (server.Running ? QString::fromUtf8("läuft") : QStringLiteral("gestoppt"));
    out << QStringLiteral("Autostart=") + When(server.AutostartAt);
    out << QStringLiteral("Dateifehler=%1").arg(server.FileErrors);
    out << QStringLiteral("LetzteBuchung=") + When(server.LastBookingAt);
    out << QString::fromUtf8("NächstePrüfung=") + When(server.NextSync);
    // The terminals belong to the engine: their state is read there.
    auto terminals = std::make_shared<QStringList>();
    server.Engine(
        [terminals](TJobContext& c) {
            QStringList status;
            c.Terminals.StatusLines(status);
            // Each row joins with '|' the fields T<number>, name, active state, answering, clock
            // state, model, firmware and status line. status.value(i) is empty where StatusLines
            // gave fewer lines than there are terminals, and a null terminal adds no row.
            for (int i = 0; i < c.Terminals.Count(); ++i) {
                const TTerminal* t = c.Terminals.TerminalAt(i);
                if (!t) continue;
                *terminals << QStringList{QStringLiteral("T%1").arg(t->Number),
                                          t->Name,
                                          t->Active() ? QStringLiteral("aktiv")
                                                      : QStringLiteral("inaktiv"),
                                          (t->StatusKnown || t->TimeKnown)
                                              ? QStringLiteral("antwortet")
                                              : QStringLiteral("keine Antwort"),
                                          !t->TimeKnown ? QStringLiteral("Zeit unbekannt")
                                          : t->TimeOk   ? QStringLiteral("Zeit im Takt")
                                                        : QStringLiteral("Zeit abweichend"),
                                          ModelNames().value(t->Model),
                                          t->Firmware,
                                          status.value(i)}
                                  .join('|');
            }
        },
        [out, terminals, reply = std::move(reply)] { reply(Reply(true, {}, out + *terminals)); });
}

}  // namespace zarvo
