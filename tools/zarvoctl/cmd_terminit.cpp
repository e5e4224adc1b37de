// zarvoctl terminit: the terminal initialisation from the command line, for
// a technician at a station whose server is not running. The same run as
// the server's, on the own station's terminals (or only terminal T): each
// log line goes to standard output as it comes, TERMINIT.LOG is written,
// and after a run over the whole list the Changed marks of the mini master
// are written back as the server does. An action, not an inspection.
// Ctrl+C ends the run after the step in progress; a second one at once.
#include <unistd.h>

#include <QRegularExpression>
#include <atomic>
#include <csignal>

#include "command.h"
#include "konfigload.h"
#include "platform/error.h"
#include "platform/eventlog.h"
#include "platform/operator.h"
#include "records/ministamm.h"
#include "records/zutfiles.h"
#include "settings/konfig.h"
#include "settings/stations.h"
#include "shell/control/stationlock.h"
#include "terminal/terminallist.h"
#include "terminal/termkonfig.h"
#include "terminit/terminit.h"

namespace zarvo::ctl {
namespace {

std::atomic<bool> g_cancel{false};

// The first signal lets the step in progress finish; a second one ends the
// program at once. The marks are written only at the end of a run that
// went through, so they stay as they were.
void OnSignal(int) {
    if (!g_cancel.exchange(true)) return;
    static const char text[] = "zarvoctl: sofort beendet\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, sizeof text - 1);
    ::_exit(1);
}

int RunTermInit(const CommonOptions& opt, const QStringList& args) {
    bool changes = false;
    int only = 0;
    bool usage = false;
    for (const QString& a : args) {
        if (a == QLatin1String("--changes")) {
            changes = true;
        } else if (only == 0 &&
                   QRegularExpression(QStringLiteral("^[Tt]?[1-9][0-9]*$")).match(a).hasMatch()) {
            only = QString(a).remove(QRegularExpression(QStringLiteral("^[Tt]"))).toInt();
        } else {
            usage = true;
        }
    }
    if (usage) {
        Err(QStringLiteral(
            "usage: zarvoctl [--root DIR] [--port COMn=PATH]... [S:n] terminit [--changes] [T]\n"));
        return 2;
    }
    const auto k = LoadKonfig(opt);
    if (!k) return 1;
    if (!k->OwnStation) {
        Err(QStringLiteral("Station %1 ist nicht eingerichtet\n").arg(k->StationNumber));
        return 1;
    }
    // The terminals and the master data belong to the station's server
    // while it runs; while this run holds the station, no server starts.
    TStationLock lock;
    if (!ClaimStationDevices(lock, *k, QStringLiteral("zarvoctl terminit"))) return 1;
    TPortPaths paths;
    if (!SetUpTerminalLayer(*k, opt, paths)) return 2;

    TTerminalList list(SerialPortOpener(paths));
    list.BuildFromStation(k->OwnStation);
    if (list.Count() == 0) {
        Err(QStringLiteral("Es sind keine Terminals konfiguriert!\n"));
        return 1;
    }
    if (list.OpenPorts() != 0) Err(list.LastOpenError() + '\n');
    if (only != 0) {
        const TTerminal* t = only <= list.Count() ? list.TerminalAt(only - 1) : nullptr;
        if (!t) {
            Err(QStringLiteral("Station %1 hat kein Terminal T%2\n")
                    .arg(k->StationNumber)
                    .arg(only));
            return 1;
        }
        if (!list.IsUsable(*t)) {
            Err(QStringLiteral("T%1 %2 ist nicht nutzbar (inaktiv, Modem oder Port nicht offen)\n")
                    .arg(t->Number)
                    .arg(t->Name));
            return 1;
        }
    }

    try {
        const QString stamm = k->StationDir + QStringLiteral("STAMM/");
        TMinistamm mini(stamm, k->ASCIIFormat);
        mini.SelectStation(k->StationNumber);
        TZutModFile models(stamm);
        TZutPlanFile plans(stamm);
        TChangeStatus status(stamm);
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
        TTermInitRun run(
            list, mini, models, plans, status, TermInitSettingsFrom(*k),
            [](const QString& line) {
                Out(Field(line) + '\n');
                std::fflush(stdout);
            },
            [] { return g_cancel.load(); });
        run.SetOnlyTerminal(only);
        const TTermInitResult r = run.Run(changes);
        list.ClosePorts();
        if (!r.notice.isEmpty()) Operator().ShowError(r.notice);
        return r.cancelled ? 1 : 0;
    } catch (const TError& e) {
        // The mini master could not even be opened.
        Err(QString(e.Message()).replace(QLatin1String("\r\n"), QLatin1String(" ")) + '\n');
        return 1;
    }
}

const Registrar reg(QStringLiteral("terminit"), QStringLiteral("terminit [--changes] [T]"),
                    RunTermInit);

}  // namespace
}  // namespace zarvo::ctl
