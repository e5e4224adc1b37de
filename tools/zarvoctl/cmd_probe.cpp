// zarvoctl probe: a field technician's first check of a terminal. Opens the
// port of each active terminal of the own station (or of terminal T), asks
// for its clock and status as the server does, and prints the two event-log
// lines the server would write. Bookings the terminal offers meanwhile are
// left unacknowledged, so it keeps them for the server.
#include <QHash>
#include <QRegularExpression>
#include <memory>

#include "command.h"
#include "konfigload.h"
#include "platform/clock.h"
#include "platform/eventlog.h"
#include "settings/konfig.h"
#include "settings/stations.h"
#include "terminal/protocol.h"
#include "terminal/terminallist.h"
#include "terminal/termkonfig.h"

namespace zarvo::ctl {
namespace {

// Time and status take at most two requests of 500 ms; a few polls more
// cover a terminal that answers late.
constexpr int64_t kProbeLimitMs = 3000;

int RunProbe(const CommonOptions& opt, const QStringList& args) {
    int only = 0;
    if (args.size() > 1 ||
        (args.size() == 1 &&
         !(only = QString(args[0]).remove(QRegularExpression("^[Tt]")).toInt()))) {
        Err("usage: zarvoctl [--root DIR] [--port COMn=PATH] [S:n] probe [T]\n");
        return 2;
    }
    const auto k = LoadKonfig(opt);
    if (!k) return 1;
    if (!k->OwnStation) {
        Err(QStringLiteral("Station %1 ist nicht eingerichtet\n").arg(k->StationNumber));
        return 1;
    }
    // The ports are the running server's.
    if (!StationDevicesFree(*k)) return 1;
    TPortPaths paths;
    QString error;
    if (!SetUpTerminalLayer(*k, opt, paths)) return 2;

    // The list only builds the terminals here; the probe opens each port
    // itself, so one that fails does not keep the others from being checked.
    TTerminalList list(SerialPortOpener(paths));
    list.BuildFromStation(k->OwnStation);
    if (only > list.Count()) {
        Err(QStringLiteral("Station %1 hat kein Terminal T%2\n").arg(k->StationNumber).arg(only));
        return 2;
    }
    const TPortOpener open = SerialPortOpener(paths);
    QHash<int, std::shared_ptr<ISerialPort>> ports;
    int status = 0;
    for (int i = 0; i < list.Count(); ++i) {
        TTerminal& t = *list.TerminalAt(i);
        if (only ? t.Number != only : !t.Active()) continue;
        if (t.IsModem) {
            Out(QStringLiteral("T%1 %2: Modemterminal, nicht geprüft\n").arg(t.Number).arg(t.Name));
            continue;
        }
        if (t.Port < 1 || t.Port > kMaxComPort) {
            Err(QStringLiteral("T%1 %2: COM%3 liegt außerhalb von COM1 bis COM%4\n")
                    .arg(t.Number)
                    .arg(t.Name)
                    .arg(t.Port)
                    .arg(kMaxComPort));
            status = 1;
            continue;
        }
        if (!ports.contains(t.Port)) {
            std::unique_ptr<ISerialPort> port = open(t.Port, &error);
            if (!port) {
                Err(QStringLiteral("T%1 %2: COM%3: %4\n")
                        .arg(t.Number)
                        .arg(t.Name)
                        .arg(t.Port)
                        .arg(error));
                status = 1;
                continue;
            }
            ports.insert(t.Port, std::shared_ptr<ISerialPort>(std::move(port)));
        }
        t.Handle = ports.value(t.Port).get();
        const int64_t start = Clock().TickMs();
        QByteArray msg;
        while (!(t.TimeKnown && t.StatusKnown) && Clock().TickMs() - start < kProbeLimitMs) {
            if (t.Poll(msg) != kTermOk) continue;
            const auto code = static_cast<unsigned char>(msg[0]);
            if (code == kCodeStatusReply || code == kCodeTimeReply)
                t.Acknowledge();
            else
                Out(QStringLiteral("T%1 %2: Buchung wartet: %3\n")
                        .arg(t.Number)
                        .arg(t.Name, ToPrintable(msg)));
        }
        // The terminal's own texts (firmware) stay on their line.
        Out(Field(FormatStatusLine(t, 254)) + '\n');
        Out(Field(FormatStatusLine(t, 253)) + '\n');
        t.Handle = nullptr;
    }
    return status;
}

const Registrar reg("probe", "probe [T]", RunProbe);

}  // namespace
}  // namespace zarvo::ctl
