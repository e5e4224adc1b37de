// zarvoctl dcf77: reads the station's radio-clock receiver as the server
// does and prints what it sees, so a technician can check a receiver
// without the server; --record keeps the signal in a file, --replay runs
// the decoder over such a file instead of a port. The exit status is the
// reading's result code (0-5); beside it the sysexits codes 64 (usage), 65
// (a malformed recording), 66 (a recording that cannot be read), 69 (the
// station's server runs), 73 (the recording cannot be written) and 78 (the
// settings name no usable port, or "S:n" switched the radio clock off).
#include <QFile>
#include <atomic>
#include <csignal>

#include "command.h"
#include "konfigload.h"
#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/pcclock.h"
#include "platform/serial.h"
#include "radioclock/ctswatcher.h"
#include "radioclock/reading.h"
#include "radioclock/recording.h"
#include "settings/konfig.h"
#include "shell/control/stationlock.h"
#include "terminal/termkonfig.h"

namespace zarvo::ctl {
namespace {

// sysexits: beside the result codes 0-5.
constexpr int kExitUsage = 64;
constexpr int kExitDataErr = 65;
constexpr int kExitNoInput = 66;
constexpr int kExitUnavailable = 69;
constexpr int kExitCantCreate = 73;
constexpr int kExitConfig = 78;

std::atomic<bool> g_cancel{false};

void OnInterrupt(int) {
    g_cancel = true;
}

int Usage() {
    Err("usage: zarvoctl [--root DIR] [--port COMn=PATH] [S:n] dcf77 [--replay FILE | --record "
        "FILE] [--set]\n");
    return kExitUsage;
}

// Prints each status line that changed and each valid telegram.
void PrintViews(TDcfReading& reading) {
    auto status = std::make_shared<QString>();
    auto telegrams = std::make_shared<int>(0);
    reading.onView = [status, telegrams](const TDcfView& v) {
        if (v.telegrams != *telegrams) {
            *telegrams = v.telegrams;
            Out(v.telegram + '\n');
        }
        if (!v.status.isEmpty() && v.status != *status) {
            *status = v.status;
            Out(v.status + '\n');
        }
    };
}

int Finish(const TDcfOutcome& out) {
    if (const auto line = DcfLogLine(out.result, out.attemptTime, out.setTime, out.refusal))
        Out(QStringLiteral("Ergebnis %1: %2\n").arg(out.result).arg(line->text));
    return out.result;
}

int Replay(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        Err(QStringLiteral("%1: %2\n").arg(path, f.errorString()));
        return kExitNoInput;
    }
    TDcfRecording rec;
    QString error;
    if (!ParseRecording(f.readAll(), rec, &error)) {
        Err(QStringLiteral("%1: %2\n").arg(path, error));
        return kExitDataErr;
    }
    // The PC of the recording, on a clock of its own: the real one is never
    // touched by a replay.
    TReplayClock clock(rec.pcUtc, QTimeZone(rec.zone));
    TPlayedEdges source(rec.edges, clock);
    TDcfReading reading(source, clock, clock);
    PrintViews(reading);
    return Finish(reading.Run(g_cancel));
}

int Live(const CommonOptions& opt, const QString& recordPath, bool set) {
    // A station named on the command line reads no radio clock (several
    // servers on one PC cannot share the receiver), so its settings name
    // no port for it: the receiver is that of the PC's own station.
    if (!opt.stationArg.isEmpty()) {
        Err(QString::fromUtf8(
                "Funkuhr: %1 schaltet die Funkuhr aus (mehrere Stationen an einem PC); die "
                "Funkuhr liest der Server der Station aus der Registry (zarvo.service).\n"
                "Empfänger prüfen: zarvoctl%2 dcf77\n")
                .arg(opt.stationArg)
                .arg(opt.root.isEmpty() ? QString() : QStringLiteral(" --root ") + opt.root));
        return kExitConfig;
    }
    const auto k = LoadKonfig(opt);
    if (!k) return kExitConfig;
    // The server reads the radio clock itself (Funkuhr einlesen, F5);
    // while this reading holds the station, no server starts.
    TStationLock lock;
    if (!ClaimStationDevices(lock, *k, QStringLiteral("zarvoctl dcf77"))) return kExitUnavailable;
    TPortPaths paths;
    QString error;
    if (!PortPathsFrom(*k, opt.portMappings, paths, &error)) {
        Err(error + '\n');
        return kExitUsage;
    }
    if (k->DCFComPort < 1 || k->DCFComPort > kMaxComPort) {
        Err(QString::fromUtf8("Funkuhr: COM%1 liegt außerhalb von COM1 bis COM%2\n")
                .arg(k->DCFComPort)
                .arg(kMaxComPort));
        return kExitConfig;
    }
    const QString device = paths.PathFor(k->DCFComPort);
    SetLogSink([](const QString& text, bool) { Err(text + '\n'); });

    std::unique_ptr<TRecordingWriter> writer;
    if (!recordPath.isEmpty()) {
        writer = std::make_unique<TRecordingWriter>(recordPath, Clock());
        if (!writer->Open(&error)) {
            Err(error + '\n');
            return kExitCantCreate;
        }
    }
    TCtsWatcher watcher([&](QString* why) { return OpenModemLines(device, TLineSettings{}, why); });
    TDryRunClock dry(Clock());
    IClock& clock = set ? Clock() : static_cast<IClock&>(dry);
    IPcClock& pc = set ? PcClock() : static_cast<IPcClock&>(dry);
    TDcfReading reading(watcher, clock, pc);
    PrintViews(reading);
    if (writer) reading.onEdge = [&](const TEdge& e) { writer->Add(e); };
    Out(QStringLiteral("Funkuhr an COM%1 (%2)\n").arg(k->DCFComPort).arg(device));
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    const TDcfOutcome out = reading.Run(g_cancel);
    if (!out.openError.isEmpty())
        Err(QStringLiteral("Funkuhr: COM%1: %2\n").arg(k->DCFComPort).arg(out.openError));
    if (writer && writer->Failed()) Err(QStringLiteral("%1: Schreibfehler\n").arg(recordPath));
    return Finish(out);
}

int RunDcf77(const CommonOptions& opt, const QStringList& args) {
    QString replay, record;
    bool set = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if ((a == "--replay" || a == "--record") && i + 1 < args.size()) {
            QString& target = a == "--replay" ? replay : record;
            if (!target.isEmpty()) return Usage();
            target = args[++i];
        } else if (a == "--set") {
            set = true;
        } else {
            return Usage();
        }
    }
    if (!replay.isEmpty() && !record.isEmpty()) return Usage();
    // A replay sets only the clock of the recorded PC, --set or not.
    if (!replay.isEmpty()) return Replay(replay);
    return Live(opt, record, set);
}

const Registrar reg("dcf77", "dcf77 [--replay FILE | --record FILE] [--set]", RunDcf77);

}  // namespace
}  // namespace zarvo::ctl
