// The serial terminal protocol as pure functions: building a frame with its
// check digit, transliterating text for the terminals, gathering and checking
// a message from a terminal, parsing the status and time replies, scaling
// info values, and the printable debug form. Fed bytes, returning bytes or
// values; nothing here touches a port or a clock.
//
// A frame, both ways: one code byte of 0x80 or above, printable ASCII, the
// check letter "A" and digit, CR. From the server the digit is
// ((sum of payload bytes + 'A') mod 256) mod 10; from a terminal the byte
// before the final CR/LF is checked against the sum of everything before it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <cstdint>

#include "platform/datetime.h"

namespace zarvo {

// printf into bytes, with the C library's semantics ("%4.4d" of -5 is
// "-0005"), which the terminal layouts rely on.
QByteArray FormatBytes(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text for a terminal display or record: umlauts and ß to their two-letter
// forms, every other byte of 0x80 or above to its plain ASCII letter or "?".
// The result is plain ASCII, so it can never be taken for a code byte.
QByteArray TransliterateText(const QByteArray& text);  // Windows-1252 bytes
QByteArray TransliterateText(const QString& text);
// The payload with every byte after the code byte transliterated.
QByteArray TransliteratePayload(const QByteArray& payload);

char CheckDigitOfPayload(const QByteArray& payload);
// payload + "A" + check digit + CR. The payload is transliterated first
// (the code byte never is).
QByteArray BuildFrame(const QByteArray& payload);

// Appends received bytes to a message being gathered: a byte of 0x80 or
// above starts a new message, dropping what was gathered before it.
void GatherBytes(QByteArray& rx, const char* data, int size);
// The receive buffer of a terminal link: an unfinished message longer than
// this can only be noise, and is dropped.
constexpr int kRxBufferMax = 255;
// Gathers received bytes into messages without losing one: every message
// completed by a CR or LF is appended to `complete`, in order, and `rx`
// keeps the unfinished rest. A code byte starts a new message (an
// unfinished one before it is dropped); bytes before any code byte, and an
// unfinished message that grew past kRxBufferMax, are dropped.
void GatherMessages(QByteArray& rx, QList<QByteArray>& complete, const char* data, int size);
// A correct message that carries a booking: no time or status reply, no
// request for initialisation and not the terminal's own "OK".
bool IsBookingMessage(const QByteArray& message);
// A code byte first and CR or LF last.
bool IsCompleteMessage(const QByteArray& rx);
// The complete message with a final CR LF shortened to CR.
QByteArray TrimMessage(const QByteArray& complete);
// The byte before the final CR/LF is the check digit of all bytes before it.
bool MessageCheckOk(const QByteArray& message);

// Status reply (code 0xFE), 1-based positions: 2-10 feature number, 11-16
// firmware, 17-22 model code, 23-27 version.
struct StatusReply {
    bool featuresValid = false;
    uint16_t features = 0;  // bits 0..8
    QString firmware;       // trimmed, at most 6 characters
    int model = -1;         // model index for a known model code, else -1
    bool versionValid = false;
    int32_t version = 0;  // 0 when not a number
};
StatusReply ParseStatusReply(const QByteArray& message);

// Time reply (code 0xFD): positions 2-8 seconds, 9-15 days, both signed.
// The offset is terminal time minus PC time, in days; 0 when either part is
// not a number.
double ParseTimeReply(const QByteArray& message);

// A decimal integer with optional sign, surrounded by blanks at most.
bool ParseDecimal(const QByteArray& text, int64_t& value);

// One info position of the 0xC9/0xCA messages: "%-6d" of the value scaled
// to fit 16 bits, then the marker (item number + 48, + 64 when scaled by
// 100 or 60, + 96 when scaled by 10).
QByteArray InfoValueField(int32_t value, char format, int item);

// "#225'OKA8'#13": bytes below 0x20 or of 0x80 and above as "#" + decimal,
// runs of the others between single quotes (a quote in a run doubled).
QString ToPrintable(const QByteArray& bytes);

// Terminal clock minus PC clock as "+hh:nn:ss,zzz" (hours at least two
// digits, total hours may exceed 23).
QString OffsetText(double offsetDays);

// A daylight-saving change rule as the platform's zone data carries it: a
// fixed date when `year` is set, else the `occurrence`-th `dayOfWeek`
// (1 Monday .. 7 Sunday; occurrence 5 = the last) of `month`, at the local
// time hour:minute before the change.
struct ZoneRule {
    int year = 0;
    int month = 0;
    int day = 0;  // fixed dates only
    int dayOfWeek = 7;
    int occurrence = 5;
    int hour = 0;
    int minute = 0;
};
// The change date of the rule as seen at `now`: this year's, or next year's
// when the rule's month lies before the current month.
TDateTime ChangeDateFromRule(const ZoneRule& rule, TDateTime now);

// The daylight-saving situation of a zone at the local time `now`: state 0
// no zone information (or no daylight saving), 1 standard time in force,
// 2 daylight time in force; with the year's rules of both changes, read
// from the zone's transitions.
struct ZoneState {
    int state = 0;
    ZoneRule toDaylight, toStandard;
};
ZoneState ZoneStateAt(const QTimeZone& zone, TDateTime now);
// "W" + the next change to daylight time, or "S" + the next change to
// standard time, as "nnhhddmmyyyy"; empty without zone information.
QByteArray ChangeDateText(const QTimeZone& zone, TDateTime now);
// Local time as the terminals take it: "ssnnhhddmmyy" or, with the long
// year, "ssnnhhddmmyyyy".
QByteArray TerminalTimeText(TDateTime now, bool fourDigitYear);

}  // namespace zarvo
