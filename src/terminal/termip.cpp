/*
 * Frames requests and parses replies of the network-terminal protocol, and runs one request and
 * reply over TCP. BuildIpRequest makes the bytes to send. TIpReplyReader takes the reply one byte
 * at a time and moves from Header to Body, then to Complete or Garbage. Exchange connects once. On
 * each attempt it drops leftover input, writes the frame and feeds a new reader until the reader
 * ends or the wait limit runs out, then checks the checksum. QueryVersion and Beep are fixed calls
 * of Exchange.
 */
#include "terminal/termip.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <algorithm>

#include "platform/cp1252.h"

namespace zarvo {

namespace {
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kTerminalAddress = 0x1A;
constexpr uint8_t kServerAddress = 0x00;
// An attempt ends after this many time-outs' worth of waiting, even when a
// peer keeps trickling bytes just inside each time-out.
constexpr int kMaxWaitsPerAttempt = 10;
// A connection to a module on the local network is made at once; one that
// takes longer than this is not coming.
constexpr int kMinConnectMs = 1000;

// Writes an ESC twice, so data 1B 05 becomes 1B 1B 05; the reader counts a doubled ESC as one
// unit.
void AppendStuffed(QByteArray& out, uint8_t b) {
    out.append(static_cast<char>(b));
    if (b == kEsc) out.append(static_cast<char>(b));
}
}  // namespace

QByteArray BuildIpRequest(uint8_t command, const QByteArray& data) {
    QByteArray frame;
    frame.append(static_cast<char>(kEsc));
    QByteArray body;
    body.append(static_cast<char>(kTerminalAddress));
    // Unstuffed data count plus three, kept to one byte; two data bytes give 5.
    body.append(static_cast<char>((data.size() + 3) & 0xFF));
    body.append(static_cast<char>(kServerAddress));
    body.append(static_cast<char>(command));
    for (char c : data) AppendStuffed(body, static_cast<uint8_t>(c));
    // Sums the body as sent, stuffing included, so a doubled ESC in the data adds 0x1B twice; the
    // leading ESC is left out and the checksum itself is stuffed.
    uint8_t sum = 0;
    for (char c : body) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    frame += body;
    AppendStuffed(frame, sum);
    return frame;
}

TIpReplyReader::TState TIpReplyReader::Feed(uint8_t byte) {
    switch (state_) {
        case TState::Header: {
            window_.append(static_cast<char>(byte));
            if (window_.size() > 5) window_.remove(0, 1);
            const auto at = [&](int i) { return static_cast<uint8_t>(window_[i]); };
            // The five-byte window slides one byte at a time until it holds ESC, server address, a
            // length above 3, terminal address and the command this reader waits for.
            if (window_.size() == 5 && at(0) == kEsc && at(1) == kServerAddress && at(2) > 3 &&
                at(3) == kTerminalAddress && at(4) == command_) {
                length_ = at(2);
                // L - 2 units follow, the checksum last; with L = 5 that is two data bytes and the
                // checksum.
                unitsLeft_ = length_ - 2;
                state_ = TState::Body;
            } else if (++skipped_ > kMaxSkipped + 4) {
                // skipped_ counts every failed byte, including the four that only fill the window,
                // so the limit allows four more than kMaxSkipped.
                state_ = TState::Garbage;
            }
            break;
        }
        case TState::Body: {
            if (byte == kEsc && !escPending_) {
                escPending_ = true;  // the first of a doubled ESC
                break;
            }
            // An ESC followed by another byte counts as one unit by itself; if it was the last
            // unit it becomes the checksum and the current byte is dropped.
            if (escPending_ && byte != kEsc) {
                // A lone ESC still counts as one unit; the byte after it is
                // the next unit.
                escPending_ = false;
                if (--unitsLeft_ == 0) {
                    checksum_ = kEsc;
                    state_ = TState::Complete;
                    break;
                }
                data_.append(static_cast<char>(kEsc));
            }
            escPending_ = false;
            // An ordinary byte, or the second of a doubled ESC: the last unit is kept as the
            // checksum, every other one goes to the data.
            if (--unitsLeft_ == 0) {
                checksum_ = byte;
                state_ = TState::Complete;
            } else {
                data_.append(static_cast<char>(byte));
            }
            break;
        }
        case TState::Complete:
        case TState::Garbage:
            break;
    }
    return state_;
}

bool TIpReplyReader::Verified() const {
    if (state_ != TState::Complete || data_.isEmpty()) return false;
    // Checked on unstuffed values; L = 4, command 0x56, data 01 expects 4 + 0x1A + 0x56 + 1 =
    // 0x75.
    uint8_t sum = static_cast<uint8_t>(length_ + kTerminalAddress + command_);
    for (char c : data_) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return sum == checksum_;
}

int TTermIP::Exchange(uint8_t command, const QByteArray& data, QByteArray& reply, int timeoutMs,
                      int retries) {
    reply.clear();
    const QByteArray frame = BuildIpRequest(command, data);
    QTcpSocket socket;
    socket.connectToHost(Host, Port);
    // Waiting for the connection takes at least kMinConnectMs, so the 500 ms version query still
    // waits up to 1000 ms to connect.
    if (!socket.waitForConnected(std::max(timeoutMs, kMinConnectMs))) return kIpNoConnection;

    int result = kIpTimeout;
    for (int attempt = 0; attempt <= retries; ++attempt) {
        socket.readAll();  // what an earlier attempt left behind
        socket.write(frame);
        socket.waitForBytesWritten(timeoutMs);
        // A fresh reader per attempt, so a half-read header from the last attempt cannot carry
        // over.
        TIpReplyReader reader(command);
        QElapsedTimer elapsed;
        elapsed.start();
        // With timeoutMs 500 an attempt ends after 5000 ms at most, and each single wait is cut to
        // what is left.
        const qint64 limit = static_cast<qint64>(timeoutMs) * kMaxWaitsPerAttempt;
        bool ended = false;
        while (!ended) {
            if (socket.bytesAvailable() == 0) {
                const qint64 left = limit - elapsed.elapsed();
                if (left <= 0 ||
                    !socket.waitForReadyRead(static_cast<int>(std::min<qint64>(timeoutMs, left))))
                    break;
            }
            char c;
            while (!ended && socket.getChar(&c)) {
                const auto state = reader.Feed(static_cast<uint8_t>(c));
                ended = state == TIpReplyReader::TState::Complete ||
                        state == TIpReplyReader::TState::Garbage;
            }
        }
        // Timed out: the partial data stays in reply and the next attempt, if any, starts.
        if (!ended) {
            result = kIpTimeout;
            reply = reader.Data();
            continue;
        }
        reply = reader.Data();
        // Garbage or a wrong checksum gives kIpBadReply and also leads to another attempt while
        // retries remain.
        result = reader.Verified() ? kIpOk : kIpBadReply;
        if (result == kIpOk) break;
    }
    socket.abort();
    return result;
}

int TTermIP::QueryVersion(QString& text) {
    QByteArray reply;
    const int r = Exchange(kIpCmdVersion, QByteArray(), reply, 500, 0);
    text = FromCp1252(reply.mid(1));
    return r >= 0 ? kIpOk : r;
}

int TTermIP::Beep() {
    QByteArray reply;
    const int r = Exchange(kIpCmdBeep, QByteArray(1, '\x01'), reply, 2000, 0);
    return r >= 0 ? kIpOk : r;
}

}  // namespace zarvo
