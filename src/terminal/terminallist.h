// The terminals of this computer's station, in the order of their
// definitions, and the COM ports they use. The list owns the terminals and
// the opened ports; each port is held by the first usable terminal on it,
// later terminals on the same port stay without one and read silence.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/serial.h"
#include "terminal/terminal.h"

namespace zarvo {

class TStation;
class TTerminalDef;

// Opens COM port n; nullptr with a reason when it cannot.
using TPortOpener = std::function<std::unique_ptr<ISerialPort>(int port, QString* error)>;
// The device behind COM port n, to tell when two ports are one device and
// when new settings moved a port to another device; empty when unknown.
using TPortNamer = std::function<QString(int port)>;

// The opener of the program: TPortPaths for the device path, then
// TSerialPort::Open.
TPortOpener SerialPortOpener(TPortPaths paths);
TPortNamer SerialPortNamer(TPortPaths paths);

class TTerminalList {
  public:
    explicit TTerminalList(TPortOpener opener = {});
    virtual ~TTerminalList();
    TTerminalList(const TTerminalList&) = delete;
    TTerminalList& operator=(const TTerminalList&) = delete;

    void SetPortOpener(TPortOpener opener, TPortNamer namer = {}) {
        opener_ = std::move(opener);
        namer_ = std::move(namer);
    }

    int Count() const { return static_cast<int>(terminals_.size()); }
    TTerminal* TerminalAt(int index) const;

    // Frees every terminal (closing its ports first).
    virtual void Clear();
    // A TTerminalVesko for model 3, otherwise a TTerminal, per definition.
    virtual void BuildFromStation(const TStation* station);
    // New settings: the list becomes that of `station` without losing what
    // the terminals hold. A terminal whose definition and port device are
    // unchanged stays as it is, with its open port, the bytes and messages
    // it received and its answer memory; one that changed is made anew with
    // that memory carried over from the terminal of the same port and
    // address; only ports no longer used are closed. Then the ports still
    // closed are opened (OpenPorts' result).
    uint16_t Rebuild(const TStation* station, TPortOpener opener, TPortNamer namer = {});
    // 0 when every usable terminal has its port, else the number of the
    // first port that failed; later terminals stay without a port. A port
    // number outside 1..kMaxComPort fails too, without an attempt; COM0 is
    // reported as kPortZero, since 0 means success. LastOpenError() says
    // why, for the caller to report (nothing is logged here). A port that is
    // the same device as one opened before is not opened twice: its
    // terminals stay without a port, and DuplicateErrors() names both.
    // A port just opened reads what waited on its line.
    virtual uint16_t OpenPorts();
    static constexpr uint16_t kPortZero = 0xFFFF;  // no port number goes that high
    virtual void ClosePorts();
    // Capture starts: every terminal holding a port reads what waited on
    // its line (see TTerminal::TakeWaitingInput); nothing is discarded.
    virtual void PurgePorts();
    // Runs the commands a capture pass left going (a slow clock setting, an
    // answer) to their end, all terminals at once, before anyone talks to
    // the terminals directly: two exchanges at once on one line would take
    // each other's replies. Stops early once `cancelled` says so.
    void FinishExchanges(const std::function<bool()>& cancelled = {});

    bool IsUsable(const TTerminal& terminal) const;
    bool AllAnswered() const;
    bool AllInStep() const;
    void ResetChecks();
    // "S1T2 Name;KT-420;x; ;dd.mm.yyyy hh:nn:ss (synchron)" per terminal.
    void StatusLines(QStringList& lines) const;

    bool PortOpen(int port) const;
    const QString& LastOpenError() const { return lastOpenError_; }
    // "COMn und COMm benutzen dasselbe Gerät PATH", from the last OpenPorts.
    const QStringList& DuplicateErrors() const { return duplicateErrors_; }

  protected:
    // The terminal of one definition: a TTerminalVesko for model 3,
    // otherwise a TTerminal. Tests put terminals of their own here.
    virtual std::unique_ptr<TTerminal> NewTerminal(int number, const TTerminalDef& def);

  private:
    // The device of port n as the namer gives it, links resolved.
    QString DeviceOf(int port) const;

    TPortOpener opener_;
    TPortNamer namer_;
    std::vector<std::unique_ptr<TTerminal>> terminals_;
    std::map<int, std::unique_ptr<ISerialPort>> ports_;  // by port number
    std::map<int, QString> devices_;                     // what each open port is
    std::array<bool, kMaxComPort + 1> portOpen_{};       // index 1..kMaxComPort
    QString lastOpenError_;
    QStringList duplicateErrors_;
};

}  // namespace zarvo
