// TTermIP: the small TCP client of the Nimbra network terminals. One framed
// request, one framed reply, then the connection is closed; used for the
// version query and the beep of the network-terminal search.
//
// Request: ESC, 0x1A (terminal), n + 3, 0x00 (server), command, data with
// every ESC doubled, checksum (sum of the stuffed bytes from offset 1, mod
// 256; doubled when it is ESC). The length byte counts the unstuffed data.
//
// Reply: ESC, 0x00, L (> 3), 0x1A, command, then L - 2 units (the data and,
// last, the checksum), each ESC among them doubled. The checksum expected is
// (L + 0x1A + command + every data byte) mod 256. Bytes before a complete
// header are skipped.
//
// The framing is pure (TIpReplyReader is fed bytes); only TTermIP touches a
// socket. Its waits block, so it never runs on the window thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace zarvo {

inline constexpr uint16_t kTermIpPort = 10001;
inline constexpr uint8_t kIpCmdVersion = 0x56;  // "V"
inline constexpr uint8_t kIpCmdBeep = 0x51;     // "Q"

// Results of an exchange.
inline constexpr int kIpOk = 0;
inline constexpr int kIpBadReply = -1;      // reply empty or its checksum wrong
inline constexpr int kIpTimeout = -2;       // no further byte within the time-out
inline constexpr int kIpNoConnection = -3;  // connection failed

QByteArray BuildIpRequest(uint8_t command, const QByteArray& data);

// Gathers one reply for `command` byte by byte. A peer gets no way to make
// it loop or overrun: a header with a length of 3 or less is no header, at
// most kMaxSkipped bytes are skipped looking for one, and after the header
// it takes exactly the announced number of units.
class TIpReplyReader {
  public:
    static constexpr int kMaxSkipped = 300;

    enum class TState { Header, Body, Complete, Garbage };

    explicit TIpReplyReader(uint8_t command) : command_(command) {}
    TState Feed(uint8_t byte);
    TState State() const { return state_; }
    // The data units received so far (without the checksum).
    const QByteArray& Data() const { return data_; }
    // A complete reply with data whose checksum matches.
    bool Verified() const;

  private:
    uint8_t command_;
    TState state_ = TState::Header;
    QByteArray window_;  // the last five bytes while looking for the header
    int skipped_ = 0;
    int length_ = 0;     // L of the header
    int unitsLeft_ = 0;  // units still to come, the checksum included
    bool escPending_ = false;
    QByteArray data_;
    uint8_t checksum_ = 0;
};

class TTermIP {
  public:
    QString Host;
    uint16_t Port = kTermIpPort;

    // Sends one request and reads the reply: 0, -1, -2 or -3 (above). Each
    // wait lasts at most `timeoutMs`, and an attempt at most ten of them.
    int Exchange(uint8_t command, const QByteArray& data, QByteArray& reply, int timeoutMs,
                 int retries);
    // "V", 500 ms, no retry; `text` is the reply data after its first byte
    // (also after a failure). 0 on success, else the negative result.
    int QueryVersion(QString& text);
    // "Q" with data 0x01, 2000 ms, no retry.
    int Beep();
};

}  // namespace zarvo
