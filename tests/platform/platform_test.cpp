// The shared value types and file operations the other programs rely on.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include "platform/cp1252.h"
#include "platform/datetime.h"
#include "platform/fields.h"
#include "platform/fileops.h"
#include "platform/registry.h"
#include "support/tempdir.h"

using namespace zarvo;

TEST(DateTime, EpochAndKnownDays) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(2024, 10, 15), 45580.0);
    const TDateTime dt = EncodeDate(2026, 12, 8) + EncodeTime(14, 5, 9);
    const DateParts d = DecodeDate(dt);
    const TimeParts t = DecodeTime(dt);
    EXPECT_EQ((std::tuple{d.year, d.month, d.day}), (std::tuple{2026, 12, 8}));
    EXPECT_EQ((std::tuple{t.hour, t.minute, t.second}), (std::tuple{14, 5, 9}));
    EXPECT_EQ(FromQDateTime(ToQDateTime(dt)), dt);
}

TEST(DateTime, GermanFormsWhateverTheLocale) {
    const TDateTime dt = EncodeDate(2026, 3, 8) + EncodeTime(7, 5, 3);
    EXPECT_EQ(FormatDateTime("dd.mm.yy  hh:nn", dt), "08.03.26  07:05");
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", dt), "08.03.2026 07:05:03");
    EXPECT_EQ(FormatDateTime("h:nn   d.mmm.yyyy", dt), "7:05   8.Mrz.2026");
}

TEST(Cp1252, EveryByteSurvivesTheRoundTrip) {
    QByteArray all(256, 0);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    const QString text = FromCp1252(all);
    EXPECT_EQ(ToCp1252(text), all);
    EXPECT_EQ(FromCp1252(QByteArray("\x80\xe4\xdf")), QString::fromUtf8("€äß"));
    EXPECT_EQ(ToCp1252(QString::fromUtf8("Ω")), QByteArray("?"));
}

TEST(Fields, SplitAndDefaults) {
    const QString line = "T,C:\\Inst\\DATA\\,00:01,Halle 2,,0";
    EXPECT_EQ(GetField(line, 1, ','), "T");
    EXPECT_EQ(GetField(line, 4, ','), "Halle 2");
    EXPECT_EQ(GetField(line, 5, ',', "dflt"), "dflt");  // empty field
    EXPECT_EQ(GetField(line, 9, ',', "dflt"), "dflt");  // missing field
    EXPECT_EQ(GetFieldInt(line, 6, ',', 7), 0);
    EXPECT_EQ(GetFieldInt(line, 4, ',', 7), 7);  // not a number
    EXPECT_TRUE(GetFieldBool("x;j", 2, ';', false));
    EXPECT_FALSE(GetFieldBool("x;N", 2, ';', true));
    EXPECT_TRUE(GetFieldBool("x", 2, ';', true));
}

TEST(Fields, TimeTextBothWays) {
    struct Case {
        const char* text;
        int minutes;
    };
    for (const Case& c : {Case{"00:30", 30}, Case{"36:00", 2160}, Case{"-01:15", -75},
                          Case{"1,50", 90}, Case{"1,5", 90}, Case{"2", 120}, Case{"0,01", 1}}) {
        TDateTime v = 99;
        ASSERT_TRUE(ParseTime(c.text, v)) << c.text;
        EXPECT_EQ(RoundToMinutes(v), c.minutes) << c.text;
    }
    TDateTime v = 99;
    EXPECT_FALSE(ParseTime("ab", v));
    EXPECT_FALSE(ParseTime("", v));
    EXPECT_EQ(TimeToText(0), "00:00");
    EXPECT_EQ(TimeToText(30 * kMinute), "00:30");
    EXPECT_EQ(TimeToText(36 * kHour), "36:00");
    EXPECT_EQ(TimeToText(-75 * kMinute), "-01:15");
    EXPECT_EQ(TimeToText(125 * kHour), "125:00");
}

TEST(Fields, Integers) {
    int v = 0;
    EXPECT_TRUE(ParseInt("$1B", v));
    EXPECT_EQ(v, 27);
    EXPECT_TRUE(ParseInt("-5", v));
    EXPECT_EQ(v, -5);
    EXPECT_FALSE(ParseInt("12a", v));
    EXPECT_FALSE(ParseInt("99999999999", v));
    EXPECT_EQ(FloatToText(20.5), "20,5");
}

TEST(FileOps, RenameNeverReplacesAWaitingTarget) {
    test::TempDir dir;
    dir.Write("a", "new");
    dir.Write("b", "waiting");
    int err = 0;
    EXPECT_FALSE(RenameNoReplace(dir.File("a"), dir.File("b"), &err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_EQ(dir.Read("b"), "waiting");
    EXPECT_TRUE(RenameNoReplace(dir.File("a"), dir.File("c")));
    EXPECT_FALSE(dir.Exists("a"));
    dir.MakeDir("d1/x");
    EXPECT_FALSE(RenameNoReplace(dir.File("d1"), dir.File("c")));
    EXPECT_TRUE(RenameNoReplace(dir.File("d1"), dir.File("d2")));
}

TEST(FileOps, DeleteTree) {
    test::TempDir dir;
    dir.Write("t/a.txt", "1");
    dir.Write("t/sub/deeper/b.txt", "2");
    dir.Write("t/.hidden", "3");
    EXPECT_TRUE(DeleteTree(dir.File("t")));
    EXPECT_FALSE(dir.Exists("t"));
    EXPECT_FALSE(DeleteTree(dir.File("missing")));
    EXPECT_TRUE(DeleteTree(QString()));
}

TEST(FileOps, ModTimeOfMissingFileIsMinusOne) {
    test::TempDir dir;
    EXPECT_EQ(FileModTime(dir.File("none")), -1);
    dir.Write("f", "x");
    EXPECT_GT(FileModTime(dir.File("f")), 40000);
}

TEST(Registry, IniHiveKeepsSubkeysAsGroupsAndRootInGeneral) {
    test::TempDir dir;
    {
        auto reg = OpenIniRegistry(dir.File("Korvalis/Korvalis.ini"));
        reg->WriteString("Installation", "StationNumber", "3");
        reg->WriteString("", "Install_Local_Machine", "1");
        reg->WriteString("Forms/TFormKonfig", "Left", "10");
        reg->Flush();
    }
    const QString text = QString::fromLatin1(dir.Read("Korvalis/Korvalis.ini"));
    EXPECT_TRUE(text.contains("[Installation]\nStationNumber=3")) << text.toStdString();
    EXPECT_TRUE(text.contains("[General]\nInstall_Local_Machine=1")) << text.toStdString();
    auto reg = OpenIniRegistry(dir.File("Korvalis/Korvalis.ini"));
    EXPECT_EQ(reg->ReadInt("Installation", "StationNumber", 1), 3);
    EXPECT_EQ(reg->ReadInt("Installation", "Missing", 5), 5);
    EXPECT_TRUE(reg->ReadBool("", "Install_Local_Machine", false));
    EXPECT_TRUE(reg->HasSubkey("Installation"));
    MemoryRegistryKey target;
    MoveSubkey(*reg, target, "Forms");
    EXPECT_EQ(target.ReadText("Forms/TFormKonfig", "Left"), "10");
    EXPECT_FALSE(reg->HasSubkey("Forms"));
}

TEST(FileOps, ReplaceIfUnchangedNeverReplacesAFileRotatedInMeanwhile) {
    test::TempDir dir;
    const QString ini = dir.File("A.INI");
    dir.Write("A.INI", "alt");
    FileIdentity id;
    ASSERT_TRUE(FileIdentityOf(ini, id));
    // After we read ours, a peer rotates its new file in without a lock.
    dir.Write("A.NEU", "neu vom Nachbarn");
    ASSERT_TRUE(RenameNoReplace(ini, dir.File("A.BAK")));
    ASSERT_TRUE(RenameNoReplace(dir.File("A.NEU"), ini));
    EXPECT_EQ(ReplaceIfUnchanged(ini, id, "alt", "alt, korrigiert"), ReplaceResult::Changed);
    EXPECT_EQ(dir.Read("A.INI"), "neu vom Nachbarn");
    EXPECT_EQ(dir.Read("A.BAK"), "alt");
    // Rewritten in place, same size: the content tells.
    ASSERT_TRUE(FileIdentityOf(ini, id));
    dir.Write("A.INI", "NEU VOM NACHBARN");
    EXPECT_EQ(ReplaceIfUnchanged(ini, id, "neu vom Nachbarn", "x"), ReplaceResult::Changed);
    EXPECT_EQ(dir.Read("A.INI"), "NEU VOM NACHBARN");
    // Still the file that was read: replaced, and nothing left beside it.
    ASSERT_TRUE(FileIdentityOf(ini, id));
    EXPECT_EQ(ReplaceIfUnchanged(ini, id, "NEU VOM NACHBARN", "korrigiert"),
              ReplaceResult::Replaced);
    EXPECT_EQ(dir.Read("A.INI"), "korrigiert");
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files).size(), 2);
    // A file that is gone is never created.
    QFile::remove(ini);
    EXPECT_EQ(ReplaceIfUnchanged(ini, id, "korrigiert", "y"), ReplaceResult::Changed);
    EXPECT_FALSE(dir.Exists("A.INI"));
}
