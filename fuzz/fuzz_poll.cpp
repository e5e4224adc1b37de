// What a terminal sends: the bytes arrive on a fake port in chunks at
// times the input chooses, and the terminal polls them as the capture tick
// does, gathering, checking and parsing whatever comes.
//
// Input: one byte choosing the variant, then chunks of
// [delay in ms][length][bytes].
#include "fuzz/fuzz_common.h"
#include "platform/serial_fake.h"
#include "settings/stations.h"
#include "terminal/protocol.h"
#include "terminal/terminal.h"
#include "terminal/vesko.h"

using namespace zarvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Environment& env = fuzz::Env();
    if (size < 1) return 0;
    FakeSerialPort port(env.clock);
    const bool vesko = data[0] & 1;
    std::unique_ptr<TTerminal> term =
        vesko ? std::make_unique<TTerminalVesko>(1, 4, QStringLiteral("T"), 1, 'A', kModelVesko)
              : std::make_unique<TTerminal>(1, 4, QStringLiteral("T"), 1, 'A', kModelKT420);
    term->Handle = &port;
    term->TimeKnown = term->StatusKnown = (data[0] & 2) != 0;
    int64_t at = env.clock.TickMs();
    for (size_t i = 1; i + 2 <= size;) {
        at += data[i];
        const size_t n = std::min<size_t>(data[i + 1], size - i - 2);
        port.ArriveAt(at, fuzz::Bytes(data + i + 2, n));
        i += 2 + n;
    }
    for (int polls = 0; polls < 64; ++polls) {
        QByteArray message;
        const int r = term->Poll(message);
        if (r == 0) {
            ToPrintable(message);
            const auto code = static_cast<unsigned char>(message.isEmpty() ? 0 : message[0]);
            if (code == kCodeStatusReply) term->ParseStatus(message);
            if (code == kCodeTimeReply) term->ParseTime(message);
            FormatStatusLine(*term, code == kCodeTimeReply ? 253 : 254);
        }
        if (r == 7 && !port.Pending()) break;
        env.clock.Advance(50);
    }
    term->Handle = nullptr;
    return 0;
}
