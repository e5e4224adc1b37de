/*
 * Keeps the station's terminals and the serial ports they share. It builds one terminal per
 * definition, with the Vesko model getting its own class, and opens each port once, for the first
 * active non-modem terminal on it. Rebuild keeps an unchanged terminal object as it is; otherwise
 * it hands what was received and answered to the new object, so a reload neither loses a booking
 * nor books one twice. The ports are owned here in ports_, while terminals hold raw Handle
 * pointers, and those pointers are set to null before the owning pointer is dropped.
 * FinishExchanges drives queued operations to their end, and the check helpers read the clock and
 * status knowledge each terminal has gathered.
 */
#include "terminal/terminallist.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/clock.h"
#include "settings/stations.h"
#include "terminal/protocol.h"
#include "terminal/vesko.h"

namespace zarvo {

TPortOpener SerialPortOpener(TPortPaths paths) {
    return [paths](int port, QString* error) -> std::unique_ptr<ISerialPort> {
        return TSerialPort::Open(paths.PathFor(port), error);
    };
}

TPortNamer SerialPortNamer(TPortPaths paths) {
    return [paths](int port) { return paths.PathFor(port); };
}

TTerminalList::TTerminalList(TPortOpener opener)
    : opener_(opener ? std::move(opener) : SerialPortOpener(TPortPaths())) {}

TTerminalList::~TTerminalList() {
    // ClosePorts sets every handle into ports_ to null before the ports and then the terminals are
    // destroyed.
    Clear();
}

TTerminal* TTerminalList::TerminalAt(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return terminals_[static_cast<size_t>(index)].get();
}

void TTerminalList::Clear() {
    ClosePorts();
    terminals_.clear();
}

void TTerminalList::BuildFromStation(const TStation* station) {
    if (!station) return;
    const TTerminalDefList& defs = station->TerminalDefs;
    // Terminals are appended, numbered from 1 in definition order; Rebuild empties the list before
    // calling this.
    for (int i = 0; i < defs.Count(); ++i) terminals_.push_back(NewTerminal(i + 1, defs[i]));
}

std::unique_ptr<TTerminal> TTerminalList::NewTerminal(int number, const TTerminalDef& d) {
    if (d.Model == kModelVesko)
        return std::make_unique<TTerminalVesko>(number, d.Flags, d.Name, d.Port, d.Address, d.Model,
                                                d.Modem);
    return std::make_unique<TTerminal>(number, d.Flags, d.Name, d.Port, d.Address, d.Model,
                                       d.Modem);
}

QString TTerminalList::DeviceOf(int port) const {
    // Without a namer no device is known, and OpenPorts then skips its check for two ports on one
    // device.
    if (!namer_) return {};
    const QString path = namer_(port);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // The canonical path resolves links, so two port names for one device compare equal; for a
    // path that does not exist it is empty, and the raw path is used.
    return canonical.isEmpty() ? path : canonical;
}

namespace {

bool SameDefinition(const TTerminal& a, const TTerminal& b) {
    // Model is left out because it follows the status reply; DefinedModel is the definition's own
    // value.
    return a.Number == b.Number && a.Flags == b.Flags && a.Name == b.Name && a.Port == b.Port &&
           a.Address == b.Address && a.IsModem == b.IsModem && a.DefinedModel == b.DefinedModel &&
           typeid(a) == typeid(b);  // the Vesko variant is a class of its own
}

// What a terminal received and answered, handed to its successor.
void CarryMemory(TTerminal& from, TTerminal& to) {
    // Clock and status knowledge is not carried, so the successor asks for both again.
    to.RxBuffer = std::move(from.RxBuffer);
    to.RxQueue = std::move(from.RxQueue);
    to.Answered = from.Answered;
    to.AnswerOwed = from.AnswerOwed;
    to.HeardAt = from.HeardAt;
    if (to.Answered.inFlight) {
        // The answer was cut short with the old terminal: the terminal's
        // next copy is a repeat, not a crossing.
        to.Answered.inFlight = false;
        // With the tick at 10000, answeredAt becomes 9499, so a copy arriving now is more than
        // kCrossMs after it.
        to.Answered.answeredAt = Clock().TickMs() - kCrossMs - 1;
    }
}

}  // namespace

uint16_t TTerminalList::Rebuild(const TStation* station, TPortOpener opener, TPortNamer namer) {
    std::vector<std::unique_ptr<TTerminal>> old = std::move(terminals_);
    terminals_.clear();
    // A copy taken before reopening, to tell whether a port name now leads to another device.
    std::map<int, QString> oldDevices = devices_;
    opener_ = std::move(opener);
    namer_ = std::move(namer);
    BuildFromStation(station);
    for (auto& fresh : terminals_) {
        // Matched by port and address; slots already moved out are null and skipped, so each old
        // terminal is taken over at most once.
        const auto it = std::find_if(old.begin(), old.end(), [&](const auto& o) {
            return o && o->Port == fresh->Port && o->Address == fresh->Address;
        });
        if (it == old.end()) continue;
        TTerminal& o = **it;
        // The device counts as the same when the port was not open before, when its name still
        // resolves to the recorded device, or when no namer can tell.
        const bool sameDevice =
            !oldDevices.count(o.Port) || oldDevices[o.Port] == DeviceOf(o.Port) || !namer_;
        if (sameDevice && SameDefinition(o, *fresh)) {
            // The old object itself stays, with all its state and its handle.
            fresh = std::move(*it);
            continue;
        }
        CarryMemory(o, *fresh);
        // On the same device the changed terminal takes the old handle; on another device it gets
        // a fresh one from OpenPorts.
        if (sameDevice && o.Handle) fresh->Handle = std::exchange(o.Handle, nullptr);
    }
    // Ports nobody holds any more, or that lead elsewhere now, are closed.
    for (auto it = ports_.begin(); it != ports_.end();) {
        const int port = it->first;
        const bool held = std::any_of(terminals_.begin(), terminals_.end(), [&](const auto& t) {
            // A port stays open only while a usable terminal holds it; a terminal now inactive or
            // a modem does not keep it.
            return t->Handle == it->second.get() && IsUsable(*t);
        });
        if (held) {
            ++it;
            continue;
        }
        for (const auto& t : terminals_)
            if (t->Handle == it->second.get()) t->Handle = nullptr;
        devices_.erase(port);
        portOpen_[static_cast<size_t>(port)] = false;
        it = ports_.erase(it);
    }
    // 0, or the port that could not be opened.
    return OpenPorts();
}

bool TTerminalList::PortOpen(int port) const {
    return port >= 1 && port <= kMaxComPort && portOpen_[static_cast<size_t>(port)];
}

// Stops at the first failure, so later terminals stay without a handle. A port of 0 returns
// kPortZero, because 0 means success; any other port out of range returns its own number as
// uint16_t.
uint16_t TTerminalList::OpenPorts() {
    lastOpenError_.clear();
    duplicateErrors_.clear();
    for (const auto& t : terminals_) {
        if (t->IsModem || !t->Active()) continue;
        const int port = t->Port;
        if (port < 1 || port > kMaxComPort) {
            lastOpenError_ = QStringLiteral("T%1 %2: COM%3 liegt außerhalb von COM1 bis COM%4")
                                 .arg(t->Number)
                                 .arg(t->Name)
                                 .arg(port)
                                 .arg(kMaxComPort);
            return port == 0 ? kPortZero : static_cast<uint16_t>(port);
        }
        if (portOpen_[static_cast<size_t>(port)]) {
            // The first usable terminal of a port holds it (also one kept
            // by a take-over); the others stay without.
            continue;
        }
        const QString device = DeviceOf(port);
        if (!device.isEmpty()) {
            const auto same = std::find_if(devices_.begin(), devices_.end(),
                                           [&](const auto& d) { return d.second == device; });
            if (same != devices_.end()) {
                // Opened twice the device would fight itself for every
                // byte; the first port keeps it.
                const QString text = QString::fromUtf8("COM%1 und COM%2 benutzen dasselbe Gerät %3")
                                         .arg(same->first)
                                         .arg(port)
                                         .arg(device);
                if (!duplicateErrors_.contains(text)) duplicateErrors_ << text;
                continue;
            }
        }
        QString error;
        std::unique_ptr<ISerialPort> handle = opener_(port, &error);
        if (!handle) {
            lastOpenError_ = QStringLiteral("COM%1: %2").arg(port).arg(error);
            return static_cast<uint16_t>(port);
        }
        t->Handle = handle.get();
        ports_[port] = std::move(handle);
        devices_[port] = device;
        portOpen_[static_cast<size_t>(port)] = true;
        // What the terminal sent while the port was closed is still its.
        t->TakeWaitingInput();
    }
    return 0;
}

void TTerminalList::ClosePorts() {
    for (const auto& t : terminals_)
        if (t->Handle && ports_.count(t->Port) && ports_[t->Port].get() == t->Handle)
            t->Handle = nullptr;
    ports_.clear();
    devices_.clear();
    portOpen_.fill(false);
}

void TTerminalList::PurgePorts() {
    // Each terminal holding its port's handle has its waiting input read again: bookings are kept
    // and stale replies are dropped.
    for (const auto& t : terminals_)
        if (t->Handle && ports_.count(t->Port) && ports_[t->Port].get() == t->Handle)
            t->TakeWaitingInput();
}

void TTerminalList::FinishExchanges(const std::function<bool()>& cancelled) {
    // With a cancel check, waiting runs in slices of 50 ms, so cancellation is seen at least that
    // often.
    constexpr int kCancelSliceMs = 50;
    std::vector<ISerialPort*> waitOn;
    for (;;) {
        // The wait ends at the earliest deadline among the terminals still operating.
        int64_t until = std::numeric_limits<int64_t>::max();
        waitOn.clear();
        for (const auto& t : terminals_) {
            // A poll under way only gathers; what it hands out waits for
            // the next pass.
            if (!t->Operating() || t->Polling()) continue;
            t->Step();
            if (!t->Operating()) continue;
            until = std::min(until, t->Deadline());
            waitOn.push_back(t->Handle);
        }
        // Returns when no terminal outside a poll still has an operation under way.
        if (waitOn.empty() || (cancelled && cancelled())) return;
        WaitForInput(waitOn, until, cancelled ? kCancelSliceMs : -1);
    }
}

bool TTerminalList::IsUsable(const TTerminal& t) const {
    return t.Handle != nullptr && !t.IsModem && t.Active();
}

bool TTerminalList::AllAnswered() const {
    for (const auto& t : terminals_)
        if (IsUsable(*t) && !(t->StatusKnown && t->TimeKnown)) return false;
    return true;
}

bool TTerminalList::AllInStep() const {
    for (const auto& t : terminals_)
        if (IsUsable(*t) && !(t->StatusKnown && t->TimeKnown && t->TimeOk)) return false;
    return true;
}

void TTerminalList::ResetChecks() {
    for (const auto& t : terminals_) {
        if (t->IsModem) continue;
        t->StatusKnown = false;
        t->TimeKnown = false;
        t->TimeOk = false;
        t->TimeOffset = 0;
        // Ask again also a terminal whose last request went unanswered.
        t->PendingUntil = 0;
    }
}

void TTerminalList::StatusLines(QStringList& lines) const {
    lines.clear();
    const TDateTime now = Clock().Now();
    for (const auto& t : terminals_) {
        const double offset = t->TimeOffset;
        // This uses a fixed 120 seconds, not MaxTermTimeDiff: an offset of 0.001 days (86.4 s)
        // shows "synchron", and 0.002 days (172.8 s) shows the offset text.
        const bool inStep = std::fabs(offset) * 86400.0 <= 120.0 + 1e-6;
        lines << QStringLiteral("S%1T%2 %3;%4;%5;%6;%7 (%8)")
                     .arg(TermSettings().StationNumber)
                     .arg(t->Number)
                     .arg(t->Name, ModelNames().value(t->Model),
                          t->TimeKnown ? QStringLiteral("x") : QStringLiteral(" "),
                          (t->Features() & kFeatSoW) ? QStringLiteral("x") : QStringLiteral(" "),
                          FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), now + offset),
                          inStep ? QStringLiteral("synchron") : OffsetText(offset));
    }
}

}  // namespace zarvo
