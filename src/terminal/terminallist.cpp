#include "terminal/terminallist.h"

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

TTerminalList::TTerminalList(TPortOpener opener)
    : opener_(opener ? std::move(opener) : SerialPortOpener(TPortPaths())) {}

TTerminalList::~TTerminalList() {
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
    for (int i = 0; i < defs.Count(); ++i) terminals_.push_back(NewTerminal(i + 1, defs[i]));
}

std::unique_ptr<TTerminal> TTerminalList::NewTerminal(int number, const TTerminalDef& d) {
    if (d.Model == kModelVesko)
        return std::make_unique<TTerminalVesko>(number, d.Flags, d.Name, d.Port, d.Address, d.Model,
                                                d.Modem);
    return std::make_unique<TTerminal>(number, d.Flags, d.Name, d.Port, d.Address, d.Model,
                                       d.Modem);
}

bool TTerminalList::PortOpen(int port) const {
    return port >= 1 && port <= kMaxComPort && portOpen_[static_cast<size_t>(port)];
}

uint16_t TTerminalList::OpenPorts() {
    lastOpenError_.clear();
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
        if (portOpen_[static_cast<size_t>(port)]) continue;
        QString error;
        std::unique_ptr<ISerialPort> handle = opener_(port, &error);
        if (!handle) {
            lastOpenError_ = QStringLiteral("COM%1: %2").arg(port).arg(error);
            return static_cast<uint16_t>(port);
        }
        t->Handle = handle.get();
        ports_[port] = std::move(handle);
        portOpen_[static_cast<size_t>(port)] = true;
    }
    return 0;
}

void TTerminalList::ClosePorts() {
    for (const auto& t : terminals_)
        if (t->Handle && ports_.count(t->Port) && ports_[t->Port].get() == t->Handle)
            t->Handle = nullptr;
    ports_.clear();
    portOpen_.fill(false);
}

void TTerminalList::PurgePorts() {
    // Through the terminal holding each port, which keeps a booking still
    // on offer.
    for (const auto& t : terminals_)
        if (t->Handle && ports_.count(t->Port) && ports_[t->Port].get() == t->Handle)
            t->PurgeInput();
}

void TTerminalList::FinishExchanges(const std::function<bool()>& cancelled) {
    constexpr int kCancelSliceMs = 50;
    std::vector<ISerialPort*> waitOn;
    for (;;) {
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
