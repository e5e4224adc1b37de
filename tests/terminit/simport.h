// The simulator's terminal behind a fake serial port: whatever the server
// writes reaches the simulated terminal at once, and its answer is waiting
// for the next read. `refuse` withholds the answer to frames of one code
// (a send that fails); `delayMs` makes each frame take real time, so that a
// window can watch a run at work; the options' `lateMs` holds each answer
// back on the fake clock.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/serial_fake.h"
#include "termsim/simengine.h"

namespace zarvo::test {

struct SimPort {
    SimPort(FakeClock& clock, sim::SimOptions options)
        : port(new FakeSerialPort(clock)), engine(options), lateMs(options.lateMs) {
        port->onWrite = [this, &clock](const QByteArray& bytes) {
            if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            QByteArray reply = engine.Receive(bytes, clock.TickMs(), clock.Now());
            const auto code = static_cast<unsigned char>(bytes.isEmpty() ? 0 : bytes[0]);
            if (refuse != 0 && code == refuse &&
                (refuseText.isEmpty() || bytes.mid(1, 1) == refuseText))
                reply.clear();
            port->Arrive(reply, lateMs);
        };
    }
    // Everything received so far, in the printable form.
    QStringList Frames() {
        frames += engine.TakeTranscript();
        return frames;
    }

    FakeSerialPort* port;  // handed to (and owned by) the terminal list
    sim::SimEngine engine;
    unsigned char refuse = 0;
    QByteArray refuseText;
    int delayMs = 0;
    int lateMs = 0;  // each answer arrives this long after its frame
    QStringList frames;
};

}  // namespace zarvo::test
