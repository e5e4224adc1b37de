// The DCF77 minute telegram: one bit per second, seconds 0..58 (second 59
// carries no mark), BCD fields with even parity. Decoding is pure: bits in,
// a checked time out, so that every rule has a table test.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace zarvo {

using TDcfBits = std::array<uint8_t, 60>;

// The transmitted time: German legal time (CET, or CEST with `summer`).
struct TDcfTelegram {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    int weekday = 0;  // 1 = Monday .. 7 = Sunday
    bool summer = false;
};

// Checks and decodes bits 0..58. Nothing when a parity, a range, the date,
// the weekday, bit 20 or the summer-time pair is wrong.
std::optional<TDcfTelegram> DecodeTelegram(const TDcfBits& bits);

// The inverse, for tests and the recording generator: the bits of the
// minute that `t` describes (weekday and parities filled in).
TDcfBits EncodeTelegram(const TDcfTelegram& t);

// "Sa  12.12.2026  5:07": weekday, date, hour without leading zero.
QString FormatTelegram(const TDcfTelegram& t);

// Milliseconds since 1970 (UTC) of second 0 of the telegram's minute: its
// legal time minus one hour, or two in summer time.
int64_t TelegramUtcMs(const TDcfTelegram& t);

// 02:xx on the last Sunday of October: this hour occurs twice, once in
// summer and once in winter time, and is not taken for the clock.
bool InRepeatedHour(const TDcfTelegram& t);

}  // namespace zarvo
