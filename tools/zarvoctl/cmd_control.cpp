// zarvoctl status | start | stop: the running server of the station, found
// through the station's lock file whoever runs the tool, and asked through
// the control socket the file names (see shell/control.h). Without a
// running server, with one of an earlier build, or one this user may not
// ask, they say so and end with status 1.
#include "command.h"
#include "konfigload.h"
#include "shell/control.h"
#include "shell/stationlock.h"

namespace zarvo::ctl {
namespace {

// Prints why there is no answer; true for an answer.
bool Answered(const ControlAnswer& a, int station, const TLockHolder& h) {
    switch (a.status) {
        case ControlStatus::Ok:
            return true;
        case ControlStatus::NoServer:
            Err(QStringLiteral("Kein laufender Terminalserver für Station %1\n").arg(station));
            return false;
        case ControlStatus::TooOld:
            Err(QStringLiteral("Der laufende Terminalserver der Station %1 ist zu alt für "
                               "diesen Befehl\n")
                    .arg(station));
            return false;
        case ControlStatus::NoAnswer:
            Err(QStringLiteral("Der Terminalserver der Station %1 antwortet nicht\n").arg(station));
            return false;
        case ControlStatus::Refused:
            Err(a.error + '\n');
            return false;
        case ControlStatus::Denied:
            Err(QStringLiteral("Keine Berechtigung für den Terminalserver der Station %1 (%2)\n")
                    .arg(station)
                    .arg(DescribeHolder(h)));
            return false;
        case ControlStatus::Untrusted:
            Err(QStringLiteral("Am Steuersocket der Station %1 antwortet nicht der Terminalserver, "
                               "den die Sperrdatei nennt (%2): keine Antwort übernommen\n")
                    .arg(station)
                    .arg(DescribeHolder(h)));
            return false;
        case ControlStatus::Busy:
            Err(QStringLiteral("Der Terminalserver der Station %1 hat keine freie Verbindung "
                               "(%2)\n")
                    .arg(station)
                    .arg(DescribeHolder(h)));
            return false;
    }
    return false;
}

int RunControl(const QString& verb, const CommonOptions& opt, const QStringList& args) {
    if (!args.isEmpty()) {
        Err(QStringLiteral("usage: zarvoctl [--root DIR] [S:n] %1\n").arg(verb));
        return 2;
    }
    const auto k = LoadKonfig(opt);
    if (!k) return 1;
    const int station = k->StationNumber;
    // The lock file of the installation names the server, whoever runs it
    // and wherever its socket lies.
    const auto holder = ReadLockHolder(StationLockPath(k->InstallRoot, station));
    if (!holder || holder->socket.isEmpty()) {
        Answered(ControlAnswer{ControlStatus::NoServer, {}, {}}, station, TLockHolder());
        return 1;
    }
    const ControlAnswer a = SendControl(*holder, verb);
    if (!Answered(a, station, *holder)) return 1;
    for (const QString& line : a.lines) Out(PrintableText(line) + '\n');
    return 0;
}

const Registrar status("status", "status", [](const CommonOptions& o, const QStringList& a) {
    return RunControl(QStringLiteral("status"), o, a);
});
const Registrar start("start", "start", [](const CommonOptions& o, const QStringList& a) {
    return RunControl(QStringLiteral("start"), o, a);
});
const Registrar stop("stop", "stop", [](const CommonOptions& o, const QStringList& a) {
    return RunControl(QStringLiteral("stop"), o, a);
});

}  // namespace
}  // namespace zarvo::ctl
