/*
 * Simulates a serial port on a FakeClock that other code shares. ArriveAt keeps byte chunks in a
 * queue ordered by tick. Read never sleeps: it advances the clock to the first due chunk, or by
 * the whole time-out, then copies what has arrived. Write records the bytes and calls onWrite so a
 * test can answer.
 */
#include "platform/serial_fake.h"

#include <algorithm>
#include <cstring>

namespace zarvo {

void FakeSerialPort::ArriveAt(int64_t tick, const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    // Comparing with t < c.tick puts a new chunk after every chunk with the same tick, so chunks
    // due together are read in the order they were added.
    const auto pos = std::upper_bound(queue_.begin(), queue_.end(), tick,
                                      [](int64_t t, const Chunk& c) { return t < c.tick; });
    queue_.insert(pos, Chunk{tick, bytes});
}

int FakeSerialPort::Read(char* data, int max) {
    if (max <= 0) return 0;
    const int64_t now = clock_.TickMs();
    if (queue_.empty() || queue_.front().tick > now) {
        // Nothing waiting: wait for the first byte up to the time-out.
        if (queue_.empty() || queue_.front().tick > now + timeoutMs_) {
            // No chunk is due within the time-out. For example, with now 100, time-out 50 and a
            // chunk at 160, the clock moves to 150 and the read returns 0.
            clock_.Advance(timeoutMs_);
            readTicks_ << clock_.TickMs();
            return 0;
        }
        clock_.Advance(queue_.front().tick - now);
    }
    // Everything that has arrived by now, up to max.
    int n = 0;
    while (n < max && !queue_.empty() && queue_.front().tick <= clock_.TickMs()) {
        Chunk& c = queue_.front();
        const int take = std::min<int>(max - n, static_cast<int>(c.bytes.size()));
        std::memcpy(data + n, c.bytes.constData(), static_cast<size_t>(take));
        n += take;
        c.bytes.remove(0, take);
        if (c.bytes.isEmpty()) queue_.pop_front();
    }
    readTicks_ << clock_.TickMs();
    return n;
}

bool FakeSerialPort::Write(const QByteArray& bytes) {
    written_ << bytes;
    if (onWrite) onWrite(bytes);
    return true;
}

void FakeSerialPort::PurgeInput() {
    const int64_t now = clock_.TickMs();
    while (!queue_.empty() && queue_.front().tick <= now) queue_.pop_front();
}

}  // namespace zarvo
