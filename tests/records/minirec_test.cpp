// The two disk forms of the mini master record.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/datetime.h"
#include "platform/error.h"
#include "records/minirec.h"
#include "support/qtprint.h"

namespace zarvo {
namespace {

// A record that uses most fields. It has an initial and a name outside ASCII, spaces around the
// name, a leap-day date with seconds, and the widest negative info value. It also has one
// exclusion the text form can hold and one it cannot.
TMiniRec SamplePerson() {
    TMiniRec r;
    r.SetRecNr(7);
    r.SetAuswNr(123456789);
    r.SetInitial(QChar(u'Ö'));
    r.SetName(QStringLiteral("  Müller  "));
    r.SetInfoDate(EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 31));
    r.SetChanged(true);
    r.SetUsed(true);
    r.SetInfoCaption(1, QStringLiteral("Saldo"));
    r.SetInfoFormat(1, QChar('H'));
    r.SetInfoVal(1, -999999999);
    r.SetInfoCaption(12, QStringLiteral("Urlaub"));
    r.SetInfoVal(12, 30);
    r.SetExclusion(1, 2, 3);
    r.SetExclusion(2, 27, 1);  // not expressible in the text form
    return r;
}

// Writes the fixed-width text form, which the tests expect to be 632 bytes ending in CR LF.
QByteArray TextOf(const TMiniRec& r) {
    return MiniRecToText(r);
}

// MiniRecFromRaw reads either form from raw bytes, as the binary test also shows; here it gets
// text.
TMiniRec FromText(const QByteArray& text) {
    return MiniRecFromRaw(reinterpret_cast<const unsigned char*>(text.constData()));
}

// RecNr is right-aligned in 4 columns and AuswNr in 10, and the initial takes one byte. The name
// is padded to 30 with its spaces kept. Then come the date as ddmmyyyyhhnn without seconds and two
// flag digits. From byte 59 follow 41-byte info blocks of caption 30, format 1 and value 10.
TEST(MiniRec, TextFormColumns) {
    const QByteArray t = TextOf(SamplePerson());
    ASSERT_EQ(t.size(), 632);
    EXPECT_EQ(t.left(15), QByteArray("   7 123456789\xD6"));
    EXPECT_EQ(t.mid(15, 30), QByteArray("  M\xFCller  ").leftJustified(30, ' '));
    EXPECT_EQ(t.mid(45, 12), QByteArray("290220241345"));
    EXPECT_EQ(t.mid(57, 2), QByteArray("11"));
    EXPECT_EQ(t.mid(59, 41), QByteArray("Saldo").leftJustified(30, ' ') + "H-999999999");
    // Twelve info blocks end at 59 + 12 * 41 = 551, where the exclusions begin. B and C give
    // station 2 and terminal 3, and the second exclusion stays blank.
    EXPECT_EQ(t.mid(551, 4), QByteArray("BC  "));
    EXPECT_EQ(t.mid(615, 17), QByteArray(15, ' ') + "\r\n");
}

// Reading the text back trims the name, drops the 31 seconds and loses the second exclusion, which
// reads as 0 and 0.
TEST(MiniRec, TextRoundTripLosesOnlyWhatTheFormCannotHold) {
    const TMiniRec in = SamplePerson();
    const TMiniRec out = FromText(TextOf(in));
    EXPECT_EQ(out.RecNr(), 7);
    EXPECT_EQ(out.AuswNr(), 123456789);
    EXPECT_EQ(out.Initial(), QChar(u'Ö'));
    EXPECT_EQ(out.Name(), QStringLiteral("Müller"));
    EXPECT_DOUBLE_EQ(out.InfoDate(), EncodeDate(2024, 2, 29) + EncodeTime(13, 45));
    EXPECT_TRUE(out.Changed());
    EXPECT_TRUE(out.Used());
    EXPECT_EQ(out.InfoCaption(1), QStringLiteral("Saldo"));
    EXPECT_EQ(out.InfoFormat(1), QChar('H'));
    EXPECT_EQ(out.InfoVal(1), -999999999);
    EXPECT_EQ(out.InfoVal(12), 30);
    EXPECT_EQ(out.Exclusion(1).station, 2);
    EXPECT_EQ(out.Exclusion(1).terminal, 3);
    EXPECT_EQ(out.Exclusion(2).station, 0);
    EXPECT_EQ(out.Exclusion(2).terminal, 0);
}

// The binary form is the record's own bytes, so it reads back equal and is not taken for text.
TEST(MiniRec, BinaryFormIsTheRecordByteForByte) {
    TMiniRec in = SamplePerson();
    const TMiniRec out = MiniRecFromRaw(in.Data());
    EXPECT_TRUE(out == in);
    EXPECT_FALSE(IsMiniTextForm(in.Data()));
}

TEST(MiniRec, BadRecordsGiveTheirMessages) {
    struct Case {
        const char* legend;
        int pos;  // 1-based
        QByteArray bytes;
        QString message;
    };
    // Position 48 is the month, 50 the year, 59 the Used flag and 46 the day and month. 91 + 82 is
    // the value of info block 3, byte 172 counted from zero.
    const Case cases[] = {
        {"RecNr not a digit", 1, "   x", QStringLiteral("Ungültiges Ministammdatenformat")},
        {"month 13", 48, "13",
         QStringLiteral("Ungültiges Ministammdatenformat: Monat ist nicht zwischen 1 und 12")},
        {"year 3001", 50, "3001",
         QStringLiteral("Ungültiges Ministammdatenformat: Jahr ist nicht zwischen 1899 und 3000")},
        {"InfoVal 3 not a number", 91 + 82, "      12x3",
         QStringLiteral("Ungültiges Ministammdatenformat: '      12x3' ist kein gültiger "
                        "Integerwert (InfoVal3)")},
        {"Used 2", 59, "2",
         QStringLiteral("Ungültiges Ministammdatenformat: Used ist nicht zwischen 0 und 1")},
        {"31 February", 46, "3102",
         QStringLiteral("Ungültiges Ministammdatenformat: 31.02.2024 ist kein gültiges Datum")},
    };
    for (const Case& c : cases) {
        QByteArray t = TextOf(SamplePerson());
        // Overwrites only those bytes, so the rest of the record stays valid and only the named
        // fault is hit.
        t.replace(c.pos - 1, c.bytes.size(), c.bytes);
        try {
            FromText(t);
            ADD_FAILURE() << c.legend;
        } catch (const TError& e) {
            EXPECT_EQ(e.Message(), c.message) << c.legend;
        }
    }
    // A binary record whose RecNr is outside 0 to 9999 is refused too.
    TMiniRec binary;
    binary.SetRecNr(10000);
    EXPECT_THROW(MiniRecFromRaw(binary.Data()), TError);
}

TEST(MiniRec, TextExclusionLettersAndAllowedOnTerminal) {
    QByteArray t = TextOf(SamplePerson());
    t.replace(551, 4, "BCA ");  // (2,3) and a half-blank pair that stays as read
    const TMiniRec r = FromText(t);
    // Exclusion (2,3) bars only that exact pair: another terminal or another station passes. The
    // test expects terminal 0 on station 2 to be refused.
    EXPECT_FALSE(AllowedOnTerminal(r, 2, 3));
    EXPECT_TRUE(AllowedOnTerminal(r, 2, 4));
    EXPECT_TRUE(AllowedOnTerminal(r, 1, 3));
    EXPECT_FALSE(AllowedOnTerminal(r, 2, 0));
    EXPECT_EQ(r.Exclusion(2).station, 1);
    EXPECT_EQ(r.Exclusion(2).terminal, 224);
    TMiniRec unused = r;
    unused.SetUsed(false);
    // A record not in use is allowed on no terminal, even one the exclusions leave open.
    EXPECT_FALSE(AllowedOnTerminal(unused, 2, 4));
}

TEST(MiniRec, ValuesTheTextFormCannotHoldAreRefusedBeforeWriting) {
    TMiniRec ok = SamplePerson();
    EXPECT_NO_THROW(CheckMiniRecWritable(ok));
    TMiniRec wide = ok;
    wide.SetInfoVal(4, -2147483647 - 1);  // eleven characters would shift every column
    EXPECT_THROW(CheckMiniRecWritable(wide), TError);
    TMiniRec negative = ok;
    // AuswNr cannot be negative in its column.
    negative.SetAuswNr(-5);
    EXPECT_THROW(CheckMiniRecWritable(negative), TError);
    TMiniRec noDate = ok;
    // A date the column cannot show is written as twelve blanks, and the check refuses the record
    // rather than let it lose its date.
    noDate.SetInfoDate(1e12);
    EXPECT_EQ(TextOf(noDate).mid(45, 12), QByteArray(12, ' '));
    EXPECT_THROW(CheckMiniRecWritable(noDate), TError);
}

// The decoder skips padding eight bytes at a time; texts and numbers at
// the edges of that (control characters, bytes just above a blank, bytes
// with the high bit set, padding of every length) read as byte by byte.
TEST(MiniRec, TextColumnsTrimAndReadLikeEveryByteWasLookedAt) {
    struct TextCase {
        QByteArray column;  // 30 bytes, the name's column
        QByteArray name;    // as stored
    };
    const QByteArray pad30(30, ' ');
    // Bytes up to the blank are trimmed at both ends, including tabs, control bytes, CR and zero
    // bytes. Bytes with the high bit set and inner blanks are kept.
    const TextCase texts[] = {
        {pad30, ""},
        {QByteArray(30, '\t'), ""},
        {QByteArray(8, ' ') + "Abc" + QByteArray(19, ' '), "Abc"},
        {QByteArray(7, '\x1f') + "x" + QByteArray(22, '\x01'), "x"},
        {QByteArray(29, ' ') + "!", "!"},
        {"!" + QByteArray(29, ' '), "!"},
        {QByteArray(22, ' ') + "\xA1" + QByteArray(7, ' '), "\xA1"},
        {QByteArray(16, ' ') + "\xFF\xFF" + QByteArray(12, '\r'), "\xFF\xFF"},
        {QByteArray(30, 'W'), QByteArray(30, 'W')},
        {"a" + QByteArray(28, ' ') + "b", "a" + QByteArray(28, ' ') + "b"},
        {QByteArray(8, ' ') + QByteArray(8, '\x20') + "\x80" + QByteArray(13, '\0'), "\x80"},
    };
    for (const TextCase& c : texts) {
        QByteArray t = TextOf(SamplePerson());
        // The same bytes go into the name column and into caption 6, and both must come out as
        // c.name.
        t.replace(15, 30, c.column);
        t.replace(59 + 41 * 5, 30, c.column);  // caption 6
        TMiniRec fast;
        ASSERT_TRUE(
            TryMiniRecFromRaw(reinterpret_cast<const unsigned char*>(t.constData()), fast.Data()))
            << c.column.toHex().constData();
        // In the binary record byte 9 holds the name's length, and the name follows from byte 10.
        EXPECT_EQ(fast.Data()[9], c.name.size()) << c.column.toHex().constData();
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(fast.Data()) + 10, c.name.size()),
                  c.name);
        // The fast reader must agree with the throwing reader on the whole record.
        EXPECT_EQ(fast, FromText(t));
        EXPECT_EQ(fast.InfoCaption(6), fast.Name());
    }
    struct NumberCase {
        QByteArray column;  // 10 bytes, info value 3
        bool ok;
        int32_t value;
    };
    const QByteArray sp8(8, ' ');
    // Blanks, tabs, vertical tab and CR before the digits and blanks after them are skipped.
    // Leading zeros and -0 read as numbers. A bare sign, a unit separator, 0xA0, inner blanks,
    // colon, slash, 0xB0 or a zero byte makes the column invalid.
    const NumberCase numbers[] = {
        {" " + sp8 + "7", true, 7},
        {sp8 + "+7", true, 7},
        {"\t" + sp8 + "7", true, 7},
        {"\t       -7", true, -7},
        {"      \x0b  9", true, 9},
        {sp8 + "\r1", true, 1},
        {"7" + sp8 + " ", true, 7},
        {sp8 + "- ", false, 0},
        {sp8 + "  ", false, 0},
        {sp8 + "\x0c\x0c", false, 0},
        {"\x1f" + sp8 + "1", false, 0},
        {sp8 + "\x1f" + "1", false, 0},
        {sp8 + "\xA0" + "1", false, 0},
        {"    1  2  ", false, 0},
        {"-999999999", true, -999999999},
        {"  12345678", true, 12345678},
        {" 123456789", true, 123456789},
        {"0000000001", true, 1},
        {"-99999999 ", true, -99999999},
        {"        -0", true, 0},
        {"  1234:678", false, 0},
        {"  1234/678", false, 0},
        {"  \xB0"
         "1234567",
         false, 0},
        {QByteArray("   12\0"
                    "3456",
                    10),
         false, 0},
    };
    for (const NumberCase& c : numbers) {
        // Guards the table: a column that is not exactly ten bytes would shift the rest of the
        // line.
        ASSERT_EQ(c.column.size(), 10) << c.column.toHex().constData();
        QByteArray t = TextOf(SamplePerson());
        // Info block 3's value starts 31 bytes into the third block, at byte 172.
        t.replace(59 + 41 * 2 + 31, 10, c.column);
        TMiniRec fast;
        const bool ok =
            TryMiniRecFromRaw(reinterpret_cast<const unsigned char*>(t.constData()), fast.Data());
        EXPECT_EQ(ok, c.ok) << c.column.toHex().constData();
        if (ok) {
            EXPECT_EQ(fast.InfoVal(3), c.value);
            EXPECT_EQ(fast, FromText(t));
        } else {
            // When the fast reader refuses, the throwing reader must raise an error too.
            EXPECT_THROW(FromText(t), TError) << c.column.toHex().constData();
        }
    }
}

// Persons one after another with different dates and times, an invalid
// date among them: each reads its own.
TEST(MiniRec, EachRecordReadsItsOwnDate) {
    struct Case {
        QByteArray column;  // ddmmyyyyhhnn
        bool ok;
        TDateTime date;
    };
    // Identical columns in a row, then one a minute later, then 29 February 2023, which does not
    // exist, then a day in 1899 and a repeat. This checks that no result carries over from the
    // record before. For the 1899 day the test expects the time subtracted from the date.
    const Case cases[] = {
        {"290220241345", true, EncodeDate(2024, 2, 29) + EncodeTime(13, 45)},
        {"290220241345", true, EncodeDate(2024, 2, 29) + EncodeTime(13, 45)},
        {"290220241346", true, EncodeDate(2024, 2, 29) + EncodeTime(13, 46)},
        {"290220231346", false, 0},
        {"010118990600", true, EncodeDate(1899, 1, 1) - EncodeTime(6, 0)},
        {"290220241345", true, EncodeDate(2024, 2, 29) + EncodeTime(13, 45)},
    };
    for (const Case& c : cases) {
        QByteArray t = TextOf(SamplePerson());
        t.replace(45, 12, c.column);
        TMiniRec r;
        const bool ok =
            TryMiniRecFromRaw(reinterpret_cast<const unsigned char*>(t.constData()), r.Data());
        EXPECT_EQ(ok, c.ok) << c.column.constData();
        if (ok) {
            EXPECT_DOUBLE_EQ(r.InfoDate(), c.date) << c.column.constData();
        }
    }
}

// Every number must fit its column: the widest value that fits is written
// and reads back unchanged, one beyond is refused with the field named.
TEST(MiniRec, NumbersBeyondTheirColumnsAreRefusedByName) {
    struct Case {
        const char* field;
        int index;  // info value 1..12; 0 for RecNr/AuswNr
        int32_t value;
        const char* refused;  // the message's range, nullptr when written
    };
    // RecNr fits four characters, AuswNr nine digits without sign, and info values ten characters
    // including a minus. So -999999999 is written and -1000000000 is refused.
    const Case cases[] = {
        {"RecNr", 0, 9999, nullptr},
        {"RecNr", 0, 10000, "RecNr ist nicht zwischen 0 und 9999"},
        {"RecNr", 0, -1, "RecNr ist nicht zwischen 0 und 9999"},
        {"AuswNr", 0, 999999999, nullptr},
        {"AuswNr", 0, 0, nullptr},
        {"AuswNr", 0, 1000000000, "AuswNr ist nicht zwischen 0 und 999999999"},
        {"AuswNr", 0, -1, "AuswNr ist nicht zwischen 0 und 999999999"},
        {"InfoVal", 1, 999999999, nullptr},
        {"InfoVal", 1, -999999999, nullptr},  // ten characters: the widest negative
        {"InfoVal", 1, 1000000000, "InfoVal1 ist nicht zwischen -999999999 und 999999999"},
        {"InfoVal", 1, -1000000000, "InfoVal1 ist nicht zwischen -999999999 und 999999999"},
        // The last info value: its shift runs only into the exclusions, which
        // read any letters, so the line itself still reads back.
        {"InfoVal", 12, -999999999, nullptr},
        {"InfoVal", 12, -1000000000, "InfoVal12 ist nicht zwischen -999999999 und 999999999"},
        {"InfoVal", 12, -1423957984, "InfoVal12 ist nicht zwischen -999999999 und 999999999"},
        {"InfoVal", 12, INT32_MIN, "InfoVal12 ist nicht zwischen -999999999 und 999999999"},
        {"InfoVal", 7, INT32_MAX, "InfoVal7 ist nicht zwischen -999999999 und 999999999"},
    };
    for (const Case& c : cases) {
        TMiniRec r = SamplePerson();
        if (c.index > 0)
            r.SetInfoVal(c.index, c.value);
        else if (QByteArray(c.field) == "RecNr")
            r.SetRecNr(c.value);
        else
            r.SetAuswNr(c.value);
        // Names the field, index and value in any failure.
        const std::string legend =
            std::string(c.field) + std::to_string(c.index) + " = " + std::to_string(c.value);
        // Accepted values must survive writing and reading in every numeric field. A widened
        // column that shifted its neighbours would show here.
        if (!c.refused) {
            EXPECT_NO_THROW(CheckMiniRecWritable(r)) << legend;
            const TMiniRec back = FromText(TextOf(r));
            EXPECT_EQ(back.RecNr(), r.RecNr()) << legend;
            EXPECT_EQ(back.AuswNr(), r.AuswNr()) << legend;
            for (int i = 1; i <= TMiniRec::kInfoCount; ++i)
                EXPECT_EQ(back.InfoVal(i), r.InfoVal(i)) << legend << " InfoVal" << i;
            continue;
        }
        try {
            CheckMiniRecWritable(r);
            ADD_FAILURE() << legend << " accepted";
        } catch (const TError& e) {
            // The message is the common prefix followed by the field's name and range.
            EXPECT_EQ(e.Message(), "Ungültiges Ministammdatenformat: " + QString(c.refused))
                << legend;
        }
    }
}

}  // namespace
}  // namespace zarvo
