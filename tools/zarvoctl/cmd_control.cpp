// zarvoctl status | start | stop: the running server of the station, asked
// through its local socket (see shell/control.h). Without a running server,
// or with one of an earlier build, they say so and end with status 1.
#include "command.h"
#include "konfigload.h"
#include "shell/control.h"
#include "shell/singleinstance.h"

namespace zarvo::ctl {
namespace {

// Prints why there is no answer; true for an answer.
bool Answered(const ControlAnswer& a, int station) {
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
    const QString socket =
        InstanceSocketName(QStringLiteral("TFormZarvo232Main"),
                           QStringLiteral("RS232-Terminalserver S%1").arg(station));
    // A server of the same station number may serve another installation
    // (another --root): it is neither asked nor commanded.
    const ControlAnswer status = SendControl(socket, QStringLiteral("status"));
    if (!Answered(status, station)) return 1;
    const QString root = QStringLiteral("InstallRoot=") + k->InstallRoot;
    if (status.lines.isEmpty() || status.lines.first() != root) {
        Err(QStringLiteral("Der Terminalserver der Station %1 bedient eine andere Installation "
                           "(%2)\n")
                .arg(station)
                .arg(status.lines.isEmpty() ? QString() : status.lines.first().mid(12)));
        return 1;
    }
    const ControlAnswer a = verb == QLatin1String("status") ? status : SendControl(socket, verb);
    if (!Answered(a, station)) return 1;
    for (const QString& line : a.lines) Out(line + '\n');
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
