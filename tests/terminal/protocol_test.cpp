// The wire protocol as pure functions: frames, check digits,
// transliteration, gathering, the replies, info scaling, the debug form and
// the daylight-saving change date.
#include <gtest/gtest.h>

#include "terminal/protocol.h"

using namespace zarvo;

namespace {
// Builds a byte array from a C string so the case tables can write payloads with raw high bytes;
// the copy stops at the first zero byte, so no payload built this way can carry one.
QByteArray B(const char* s) {
    return QByteArray(s);
}
}  // namespace

// In every case here the frame is the payload followed by three bytes: the letter A, one check
// digit and CR.
TEST(Frame, CheckDigitCoversPayloadAndLetterA) {
    struct Case {
        const char* legend;
        QByteArray payload;
        QByteArray frame;
    };
    // The literals are split after hex escapes because an escape takes every following hex digit:
    // "\x83A6" would be read as one escape, not as 0x83 followed by "A6".
    const Case cases[] = {
        // 0xE1+'O'+'K'+'A' = 444; 444 mod 256 = 188 → 8
        {"acknowledgement", B("\xE1OK"), B("\xE1OKA8\r")},
        // 0x83+'A' = 196 → 6
        {"status request", B("\x83"),
         B("\x83"
           "A6\r")},
        // sums above 255 wrap before the mod 10: 0xF4+12*'0'+'A' = 885, 885-768 = 117 → 7
        {"clock command",
         B("\xF4"
           "000000000000"),
         B("\xF4"
           "000000000000A7\r")},
    };
    // The legend names the failing case in the gtest message, since the loop hides which entry
    // failed.
    for (const Case& c : cases) EXPECT_EQ(BuildFrame(c.payload), c.frame) << c.legend;
}

// BuildFrame transliterates only after the first byte, so a frame built from raw text equals one
// built from its ASCII spelling.
TEST(Frame, TransliteratesAfterTheCodeByteOnly) {
    // 0xC4 is "Ä" as text but also a command code: the code byte stays.
    const QByteArray frame = BuildFrame(B("\xC4M\xFCller \xC4rger"));
    EXPECT_EQ(frame, BuildFrame(B("\xC4Mueller Aerger")));
    EXPECT_EQ(static_cast<unsigned char>(frame[0]), 0xC4);
    // After the code byte 0xFC becomes "ue", so "M", "ue" and "ller" fill bytes 1 to 7 as
    // "Mueller".
    EXPECT_EQ(frame.mid(1, 7), "Mueller");
}

TEST(Transliteration, EveryHighByteBecomesAscii) {
    struct Case {
        QString text;
        QByteArray ascii;
    };
    // Umlauts and ß become two letters, accents are dropped and signs with no ASCII form become
    // '?', so the output can be longer than the input: seven characters give fourteen bytes.
    const Case cases[] = {
        {QString::fromUtf8("ÄÖÜäöüß"), "AeOeUeaeoeuess"},
        {QString::fromUtf8("José Øster Façade"), "Jose Oster Facade"},
        {QString::fromUtf8("5 € §"), "5 ? ?"},
        {QStringLiteral("plain 123 !"), "plain 123 !"},
    };
    for (const Case& c : cases) EXPECT_EQ(TransliterateText(c.text), c.ascii) << c.ascii.data();
    // The byte overload is fed all 128 bytes from 0x80 to 0xFF, and each output byte must be below
    // 0x80, whatever it maps to.
    QByteArray all;
    for (int b = 0x80; b < 0x100; ++b) all += static_cast<char>(b);
    for (const char ch : TransliterateText(all)) EXPECT_LT(static_cast<unsigned char>(ch), 0x80);
}

TEST(Gathering, MessagesAsTheyArrive) {
    const QByteArray good =
        BuildFrame(B("\xC4"
                     "12345"));
    const QByteArray other =
        BuildFrame(B("\xE4"
                     "777"));
    const QByteArray reply = BuildFrame(B("\xFD+000000+000000"));
    struct Case {
        const char* legend;
        QList<QByteArray> chunks;
        QList<QByteArray> messages;  // handed out, trimmed, in order
        QByteArray rest;             // the unfinished message kept
    };
    // The unfinished message keeps only its first four bytes when another code byte arrives; they
    // are dropped and only `other` is handed out. A code byte with 255 more bytes and no end is
    // 256 bytes and is dropped, and the "77\r" after it is dropped too, having no code byte. One
    // code byte, 253 digits and CR make 255 bytes and are kept whole.
    const Case cases[] = {
        {"one message in pieces", {good.left(3), good.mid(3)}, {good}, {}},
        {"garbage before the code byte is dropped", {"xx\r\n" + good}, {good}, {}},
        {"two in one read: both, in order", {good + other}, {good, other}, {}},
        {"a reply and a booking crossing", {reply + good.left(5), good.mid(5)}, {reply, good}, {}},
        {"noise between messages is dropped", {good + "noise" + other}, {good, other}, {}},
        {"CR LF handed out ending in CR", {good + '\n'}, {good}, {}},
        {"LF alone kept",
         {good.left(good.size() - 1) + '\n'},
         {good.left(good.size() - 1) + '\n'},
         {}},
        {"a lone code byte", {B("\xC4\r")}, {B("\xC4\r")}, {}},
        {"not yet ended", {good.left(good.size() - 1)}, {}, good.left(good.size() - 1)},
        {"a code byte ends an unfinished message", {good.left(4) + other}, {other}, {}},
        {"no code byte", {B("OK\r")}, {}, {}},
        {"longer than the receive buffer: dropped, and what follows it",
         {B("\xF2") + QByteArray(255, '7'), B("77\r") + good},
         {good},
         {}},
        {"255 bytes with the code byte fit",
         {B("\xF2") + QByteArray(253, '7') + '\r'},
         {B("\xF2") + QByteArray(253, '7') + '\r'},
         {}},
    };
    // rx and complete start empty for each case, and each chunk is a separate call, so a message
    // split across reads must be joined through rx.
    for (const Case& c : cases) {
        QByteArray rx;
        QList<QByteArray> complete;
        for (const QByteArray& chunk : c.chunks)
            GatherMessages(rx, complete, chunk.constData(), static_cast<int>(chunk.size()));
        // Messages are trimmed before comparing, so a LF after the CR is gone while a LF with no
        // CR before it stays.
        for (QByteArray& m : complete) m = TrimMessage(m);
        EXPECT_EQ(complete, c.messages) << c.legend;
        EXPECT_EQ(rx, c.rest) << c.legend;
    }
    EXPECT_TRUE(MessageCheckOk(good));
    EXPECT_FALSE(MessageCheckOk(B("\xC4\r")));  // the check byte is the code byte itself
    // The digit before the CR is replaced with 'X', which can never equal a computed check digit.
    EXPECT_FALSE(MessageCheckOk(good.left(good.size() - 2) + 'X' + '\r'));
}

// A line that only ever carries noise keeps nothing.
TEST(Gathering, NoiseWithoutCodeBytesKeepsNothing) {
    // A thousand reads of 4098 bytes with no code byte leave rx empty, so bytes before a code byte
    // are never buffered.
    QByteArray rx;
    QList<QByteArray> complete;
    const QByteArray noise = QByteArray(4096, 'x') + "\r\n";
    for (int i = 0; i < 1000; ++i)
        GatherMessages(rx, complete, noise.constData(), static_cast<int>(noise.size()));
    EXPECT_TRUE(rx.isEmpty());
    EXPECT_TRUE(complete.isEmpty());
    // Code bytes without an end are cut at the receive buffer's size.
    const QByteArray coded = B("\xF2") + QByteArray(4096, '1');
    // A hundred reads that each open with one code byte and never end must not grow rx beyond
    // kRxBufferMax.
    for (int i = 0; i < 100; ++i)
        GatherMessages(rx, complete, coded.constData(), static_cast<int>(coded.size()));
    EXPECT_LE(rx.size(), kRxBufferMax);
    EXPECT_TRUE(complete.isEmpty());
}

TEST(Gathering, BookingMessages) {
    EXPECT_TRUE(
        IsBookingMessage(BuildFrame(B("\xF2"
                                      "000000042108"
                                      "0930"))));
    EXPECT_TRUE(
        IsBookingMessage(BuildFrame(B("\xE3"
                                      "XY"))));
    // The 0xE3 code is accepted with "XY" but not with "OK", so for that code the bytes after it
    // decide too.
    for (const char* payload : {"\xFD+000000+000000",
                                "\xFE"
                                "0000000095",
                                "\xE3OK",
                                "\xC4"
                                "1"})
        EXPECT_FALSE(IsBookingMessage(BuildFrame(B(payload)))) << payload;
    QByteArray bad =
        BuildFrame(B("\xF2"
                     "0000000421080930"));
    // The check digit is flipped between '0' and '1', so it differs from the computed one whatever
    // it was.
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
    EXPECT_FALSE(IsBookingMessage(bad));
}

TEST(Replies, StatusReplyFields) {
    // positions 2-10 features, 11-16 firmware, 17-22 model, 23-27 version
    const StatusReply r =
        ParseStatusReply(B("\xFE"
                           "000000415V2.10 KT420 00012A3\r"));
    // "000000415" reads as 415, "V2.10 " is trimmed to "V2.10", "KT420 " maps to 1 and "00012"
    // reads as 12.
    EXPECT_TRUE(r.featuresValid);
    EXPECT_EQ(r.features, 415);
    EXPECT_EQ(r.firmware, "V2.10");
    EXPECT_EQ(r.model, 1);
    EXPECT_TRUE(r.versionValid);
    EXPECT_EQ(r.version, 12);

    // Blank-padded letters make the features invalid, six characters are taken as firmware as they
    // stand, "XYZ   " is no known model, and "1.2.3" is no integer, so the version stays 0.
    const StatusReply bad =
        ParseStatusReply(B("\xFE"
                           "   abc   FW1234XYZ   1.2.3A3\r"));
    EXPECT_FALSE(bad.featuresValid);
    EXPECT_EQ(bad.firmware, "FW1234");
    EXPECT_EQ(bad.model, -1);
    EXPECT_FALSE(bad.versionValid);
    EXPECT_EQ(bad.version, 0);
    // A short reply leaves fields empty instead of reading past its end.
    EXPECT_FALSE(ParseStatusReply(B("\xFE"
                                    "1A0\r"))
                     .versionValid);

    const struct {
        const char* code;
        int model;
    } models[] = {{"KT410", 0}, {"KT420", 1}, {"KT440", 2}, {"KVL-1", 6}, {"KT999", -1}};
    for (const auto& m : models) {
        const QByteArray msg =
            B("\xFE") + "000000095" + "V1    " + QByteArray(m.code).leftJustified(6) + "00001A0\r";
        EXPECT_EQ(ParseStatusReply(msg).model, m.model) << m.code;
    }
}

TEST(Replies, TimeReplyIsTerminalMinusPc) {
    // Going by the results in days, the first signed field counts seconds and the second counts
    // days: +90 s and -1 day give -1 + 90/86400. Spaces are accepted as padding, while a non-digit
    // or a missing field gives 0.
    EXPECT_DOUBLE_EQ(ParseTimeReply(B("\xFD"
                                      "+000090-000001A0\r")),
                     -1.0 + 90.0 / 86400.0);
    EXPECT_DOUBLE_EQ(ParseTimeReply(B("\xFD"
                                      "   -300      0A0\r")),
                     -300.0 / 86400.0);
    EXPECT_EQ(ParseTimeReply(B("\xFD"
                               "0000x90+000001A0\r")),
              0.0);
    EXPECT_EQ(ParseTimeReply(B("\xFD"
                               "A0\r")),
              0.0);
}

TEST(InfoValues, ScalingToSixteenBits) {
    struct Case {
        int32_t value;
        char format;
        int item;
        QByteArray field;
    };
    const Case cases[] = {
        {40, '.', 1, "40    1"},      // fits: marker item + 48
        {40000, '.', 1, "4000  a"},   // by 10: item + 96
        {400000, '.', 1, "4000  A"},  // by 100: item + 64
        {400000, ':', 1, "6667  A"},  // minutes to hours: by 60
        {32767, ' ', 2, "32767 2"},     {32768, ' ', 2, "3277  b"},
        {327670, ' ', 3, "32767 c"},    {327671, ' ', 3, "3277  C"},
        {999999999, '.', 4, "32000 D"},                               // still too large after /100
        {-32768, ' ', 5, "-327685"},    {-40000, '.', 1, "-3999 a"},  // div truncates toward zero
        {-400000, '.', 1, "-3999 A"},   {-2000000000, '.', 1, "-32000A"},
        {0, ' ', 0, "0     0"},  // an empty position
    };
    // Each field is the scaled value left-justified in six characters, then one character carrying
    // both the item and the scale. For 32768 with item 2 the value is divided by 10, giving 3277,
    // and the marker is 2 + 96 = 'b'.
    for (const Case& c : cases)
        EXPECT_EQ(InfoValueField(c.value, c.format, c.item), c.field) << c.value << c.format;
}

TEST(Printable, DebugForm) {
    // Printable bytes go in single quotes, each other byte as '#' and its decimal value (0xE1 is
    // 225, CR is 13), and a quote inside a run is doubled.
    EXPECT_EQ(ToPrintable(B("\xE1OKA8\r")), "#225'OKA8'#13");
    EXPECT_EQ(ToPrintable(B("\x83"
                            "A6\r\n")),
              "#131'A6'#13#10");
    EXPECT_EQ(ToPrintable(B("it's")), "'it''s'");
    EXPECT_EQ(ToPrintable({}), "");
}

TEST(Printable, OffsetText) {
    EXPECT_EQ(OffsetText(5 * kMinute), "+00:05:00,000");
    // The argument is in days, and hours do not wrap at 24: one day plus 2 h 3 min 4.5 s prints as
    // 26:03:04,500.
    EXPECT_EQ(OffsetText(-(1 + 2 * kHour + 3 * kMinute + 4.5 * kSecond)), "-26:03:04,500");
}

TEST(DaylightSaving, ChangeDateFromRule) {
    const TDateTime dec2026 = EncodeDate(2026, 12, 13);
    const TDateTime feb2026 = EncodeDate(2026, 2, 1);
    struct Case {
        const char* legend;
        ZoneRule rule;
        TDateTime now;
        TDateTime expected;
    };
    // Going by the legends, a rule with 0 as its first field recurs each year and its fifth field
    // counts the week. March 2026 has five Sundays, so 5 gives the 29th. March 2027 has only four,
    // yet 5 gives the 28th, so 5 takes the last one.
    const Case cases[] = {
        {"last Sunday of March, this year",
         {0, 3, 0, 7, 5, 2, 0},
         feb2026,
         EncodeDate(2026, 3, 29) + EncodeTime(2, 0)},
        {"month already past: next year",
         {0, 3, 0, 7, 5, 2, 0},
         dec2026,
         EncodeDate(2027, 3, 28) + EncodeTime(2, 0)},
        {"second Sunday of March",
         {0, 3, 0, 7, 2, 2, 0},
         feb2026,
         EncodeDate(2026, 3, 8) + EncodeTime(2, 0)},
        {"first Sunday of November, month starting on Sunday",
         {0, 11, 0, 7, 1, 2, 30},
         feb2026,
         EncodeDate(2026, 11, 1) + EncodeTime(2, 30)},
        {"fourth Monday",
         {0, 5, 0, 1, 4, 1, 0},
         feb2026,
         EncodeDate(2026, 5, 25) + EncodeTime(1, 0)},
        {"fixed date",
         {2030, 4, 7, 7, 1, 3, 0},
         dec2026,
         EncodeDate(2030, 4, 7) + EncodeTime(3, 0)},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ChangeDateFromRule(c.rule, c.now), c.expected) << c.legend;
}

TEST(DaylightSaving, ChangeDateTextFromTheZoneRules) {
    const QTimeZone berlin("Europe/Berlin");
    const QTimeZone newYork("America/New_York");
    ASSERT_TRUE(berlin.isValid() && newYork.isValid());
    // Standard time in force: "W" and the next change to daylight time,
    // given as the local time before the change ("nnhhddmmyyyy").
    EXPECT_EQ(ChangeDateText(berlin, EncodeDate(2026, 12, 13) + EncodeTime(10, 0)),
              "W000228032027");
    // In summer time the text starts with S, and the change back is given as 03:00 on 25 October
    // 2026, the clock reading just before it.
    EXPECT_EQ(ChangeDateText(berlin, EncodeDate(2026, 7, 1) + EncodeTime(10, 0)), "S000325102026");
    EXPECT_EQ(ChangeDateText(newYork, EncodeDate(2026, 12, 13) + EncodeTime(10, 0)),
              "W000214032027");
    // Zones with no daylight-saving change give empty text.
    EXPECT_EQ(ChangeDateText(QTimeZone("UTC"), EncodeDate(2026, 7, 1)), "");
    EXPECT_EQ(ChangeDateText(QTimeZone("Asia/Tokyo"), EncodeDate(2026, 7, 1)), "");
}

// Formatting follows printf: "%4.4d" pads -5 to four digits after the sign. The terminal time is
// written seconds first (03 s, 05 min, 07 h, 08th, March, 26), and the true flag gives a
// four-digit year.
TEST(Formats, CLayouts) {
    EXPECT_EQ(FormatBytes("%4.4d", -5), "-0005");
    EXPECT_EQ(TerminalTimeText(EncodeDate(2026, 3, 8) + EncodeTime(7, 5, 3), false),
              "030507080326");
    EXPECT_EQ(TerminalTimeText(EncodeDate(2026, 3, 8) + EncodeTime(7, 5, 3), true),
              "03050708032026");
}
