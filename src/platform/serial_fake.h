// A serial port for tests: bytes "arrive" at given ticks of a FakeClock, and
// a read waits by advancing that clock, so the time limits of the terminal
// protocol can be checked exactly and without waiting.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <deque>
#include <functional>

#include "platform/clock.h"
#include "platform/serial.h"

namespace zarvo {

class FakeSerialPort final : public ISerialPort {
  public:
    explicit FakeSerialPort(FakeClock& clock) : clock_(clock) {}

    // Bytes that become readable at the given tick.
    void ArriveAt(int64_t tick, const QByteArray& bytes);
    // Bytes that become readable delayMs after now.
    void Arrive(const QByteArray& bytes, int64_t delayMs = 0) {
        ArriveAt(clock_.TickMs() + delayMs, bytes);
    }
    // Called after every write with the bytes written; a test's terminal
    // answers from here with Arrive().
    std::function<void(const QByteArray&)> onWrite;

    const QList<QByteArray>& Written() const { return written_; }
    void ClearWritten() { written_.clear(); }
    // Ticks at which each read call returned, in order.
    const QList<int64_t>& ReadTicks() const { return readTicks_; }
    bool Pending() const { return !queue_.empty(); }

    int Read(char* data, int max) override;
    bool Write(const QByteArray& bytes) override;
    void PurgeInput() override;
    int ReadTimeoutMs() const override { return timeoutMs_; }
    void SetReadTimeoutMs(int ms) override { timeoutMs_ = ms; }
    int64_t DueTick() const override { return queue_.empty() ? -1 : queue_.front().tick; }

  private:
    struct Chunk {
        int64_t tick;
        QByteArray bytes;
    };
    FakeClock& clock_;
    std::deque<Chunk> queue_;  // ordered by tick
    QList<QByteArray> written_;
    QList<int64_t> readTicks_;
    int timeoutMs_ = TSerialPort::kDefaultReadTimeoutMs;
};

}  // namespace zarvo
