// The shared value types and file operations the other programs rely on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/cp1252.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/fields.h"
#include "platform/fileops.h"
#include "platform/inidoc.h"
#include "platform/registry.h"
#include "support/faultfs.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace zarvo;

// Day 0 is 1899-12-30, so 1899-12-31 is day 1 and 1900-01-01 is day 2. The date fills the whole
// part and EncodeTime the fraction, so a sum decodes back into both halves and survives the trip
// through QDateTime unchanged.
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

// The pattern letters follow their own scheme. "nn" is minutes, "mm" the month and "mmm" a German
// month abbreviation. Single letters drop the leading zero, giving 7 for the hour and 8 for the
// day, whatever the process locale.
TEST(DateTime, GermanFormsWhateverTheLocale) {
    const TDateTime dt = EncodeDate(2026, 3, 8) + EncodeTime(7, 5, 3);
    EXPECT_EQ(FormatDateTime("dd.mm.yy  hh:nn", dt), "08.03.26  07:05");
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", dt), "08.03.2026 07:05:03");
    EXPECT_EQ(FormatDateTime("h:nn   d.mmm.yyyy", dt), "7:05   8.Mrz.2026");
}

// Every one of the 256 byte values must come back byte for byte. A character the code page has no
// byte for, such as Ω, becomes "?".
TEST(Cp1252, EveryByteSurvivesTheRoundTrip) {
    QByteArray all(256, 0);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
    const QString text = FromCp1252(all);
    EXPECT_EQ(ToCp1252(text), all);
    EXPECT_EQ(FromCp1252(QByteArray("\x80\xe4\xdf")), QString::fromUtf8("€äß"));
    EXPECT_EQ(ToCp1252(QString::fromUtf8("Ω")), QByteArray("?"));
}

// Field numbers start at 1. In this line field 2 is the path, 3 is "00:01", 5 is empty and 6 is
// "0". An empty or absent field yields the default.
TEST(Fields, SplitAndDefaults) {
    const QString line = "T,C:\\Inst\\DATA\\,00:01,Halle 2,,0";
    EXPECT_EQ(GetField(line, 1, ','), "T");
    EXPECT_EQ(GetField(line, 4, ','), "Halle 2");
    EXPECT_EQ(GetField(line, 5, ',', "dflt"), "dflt");  // empty field
    EXPECT_EQ(GetField(line, 9, ',', "dflt"), "dflt");  // missing field
    // Field 6 parses to 0 and wins over the default 7. "Halle 2" is no number, so the default is
    // returned.
    EXPECT_EQ(GetFieldInt(line, 6, ',', 7), 0);
    EXPECT_EQ(GetFieldInt(line, 4, ',', 7), 7);  // not a number
    // "j" reads as true and "N" as false. With no second field, the default true stands.
    EXPECT_TRUE(GetFieldBool("x;j", 2, ';', false));
    EXPECT_FALSE(GetFieldBool("x;N", 2, ';', true));
    EXPECT_TRUE(GetFieldBool("x", 2, ';', true));
}

// Text with a colon is hours:minutes, text with a comma is decimal hours, and a bare number is
// whole hours. So "1,5" is 1.5 h = 90 min, and "0,01" is 0.6 min, which rounds to 1.
TEST(Fields, TimeTextBothWays) {
    struct Case {
        const char* text;
        int minutes;
    };
    for (const Case& c : {Case{"00:30", 30}, Case{"36:00", 2160}, Case{"-01:15", -75},
                          Case{"1,50", 90}, Case{"1,5", 90}, Case{"2", 120}, Case{"0,01", 1}}) {
        // Started at 99 so that a parse which left the value untouched could not pass by accident.
        TDateTime v = 99;
        ASSERT_TRUE(ParseTime(c.text, v)) << c.text;
        EXPECT_EQ(RoundToMinutes(v), c.minutes) << c.text;
    }
    TDateTime v = 99;
    EXPECT_FALSE(ParseTime("ab", v));
    EXPECT_FALSE(ParseTime("", v));
    // Hours are not folded into days, so 125 h prints as "125:00". A negative span keeps its sign
    // in front of the hours.
    EXPECT_EQ(TimeToText(0), "00:00");
    EXPECT_EQ(TimeToText(30 * kMinute), "00:30");
    EXPECT_EQ(TimeToText(36 * kHour), "36:00");
    EXPECT_EQ(TimeToText(-75 * kMinute), "-01:15");
    EXPECT_EQ(TimeToText(125 * kHour), "125:00");
}

TEST(Fields, Integers) {
    int v = 0;
    // A leading "$" marks hex: 0x1B = 27.
    EXPECT_TRUE(ParseInt("$1B", v));
    EXPECT_EQ(v, 27);
    EXPECT_TRUE(ParseInt("-5", v));
    EXPECT_EQ(v, -5);
    // Trailing garbage fails the whole parse. A value past the range of int is refused rather than
    // wrapped.
    EXPECT_FALSE(ParseInt("12a", v));
    EXPECT_FALSE(ParseInt("99999999999", v));
    // The decimal separator is a comma.
    EXPECT_EQ(FloatToText(20.5), "20,5");
}

// The no-replace rename reports EEXIST through err and leaves the waiting file's content as it
// was.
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
    // A directory is refused when its target name is taken by a file, but a non-empty directory
    // moves to a free name.
    dir.MakeDir("d1/x");
    EXPECT_FALSE(RenameNoReplace(dir.File("d1"), dir.File("c")));
    EXPECT_TRUE(RenameNoReplace(dir.File("d1"), dir.File("d2")));
}

// Nested directories and dot files are removed too. A missing path reports failure, while an empty
// path reports success with nothing done.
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

// The result is a TDateTime day count, so any file written now lies well past day 40000. -1 marks
// a file that does not exist.
TEST(FileOps, ModTimeOfMissingFileIsMinusOne) {
    test::TempDir dir;
    EXPECT_EQ(FileModTime(dir.File("none")), -1);
    dir.Write("f", "x");
    EXPECT_GT(FileModTime(dir.File("f")), 40000);
}

// Values of the root key, named by an empty string, are stored under [General], while a named
// subkey becomes its own group.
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
    // MoveSubkey carries the whole Forms branch into the memory key under the same paths, and
    // afterwards the INI hive no longer has it.
    MemoryRegistryKey target;
    MoveSubkey(*reg, target, "Forms");
    EXPECT_EQ(target.ReadText("Forms/TFormKonfig", "Left"), "10");
    EXPECT_FALSE(reg->HasSubkey("Forms"));
}

// An installer's hive or settings file with tens of thousands of keys in
// one group once took many minutes to open, and each read, write or delete
// went over every line again. This size is far past where that stalls (4000
// keys took 21 s) and takes a linear reader well under a second; the run is
// on a thread of its own so that a relapse fails here instead of holding
// the suite. The figures are measured in bench/registry_bench.
TEST(Registry, FiftyThousandKeysInOneGroupAreReadWrittenAndDeletedInOneGo) {
    // Each line quotes its value, yet reads hand back the value without the quotes, as the check
    // of Key49999 shows.
    constexpr int kKeys = 50000;
    QByteArray text = "; written by hand\r\n[Installation]\r\n";
    for (int i = 0; i < kKeys; ++i)
        text += "Key" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + "\"\r\n";
    test::TempDir dir;
    dir.Write("Korvalis.ini", text);
    struct Result {
        std::atomic<bool> done{false};
        qsizetype tree = 0, keys = 0;
        QString last, changed;
        QByteArray written;
    };
    // The thread is detached, so the result lives in a shared_ptr and path and text are captured
    // by value. If WaitUntil gives up, the thread may still run after this scope is gone.
    auto r = std::make_shared<Result>();
    const QString path = dir.File("Korvalis.ini");
    std::thread([r, path, text] {
        {
            auto reg = OpenIniRegistry(path);
            r->tree = reg->ReadTree("Installation").size();
            // Group and key are given in lower case here, so the lookup is expected to ignore
            // case.
            reg->ReadString("installation", "key49999", r->last);
            // Every tenth key is rewritten, 5000 writes in all. Key49990 is the last of them and
            // is read back through a fresh hive after Flush.
            for (int i = 0; i < kKeys; i += 10)
                reg->WriteString("Installation", "Key" + QString::number(i), "x");
            reg->Flush();
            auto again = OpenIniRegistry(path);
            again->ReadString("Installation", "Key49990", r->changed);
        }
        // The document is loaded from the original text, not the rewritten file, so its deletions
        // start from all 50000 keys.
        TIniDoc doc;
        doc.Load(text);
        r->keys = doc.Keys("Installation").size();
        // Deleting every even key leaves 25000, starting with Key1 and Key3. With the comment line
        // and the group header, that gives 2 + 25000 line ends.
        for (int i = 0; i < kKeys; i += 2)
            doc.DeleteKey("Installation", "Key" + QString::number(i));
        r->written = doc.Bytes();
        r->done = true;
    }).detach();
    ASSERT_TRUE(test::WaitUntil([&] { return r->done.load(); }, "50000 keys read and written"));
    EXPECT_EQ(r->tree, kKeys);
    EXPECT_EQ(r->last, "49999");
    EXPECT_EQ(r->changed, "x");
    EXPECT_EQ(r->keys, kKeys);
    EXPECT_TRUE(
        r->written.startsWith("; written by hand\r\n[Installation]\r\nKey1=\"1\"\r\nKey3="));
    EXPECT_EQ(r->written.count("\r\n"), 2 + kKeys / 2);
    // What was not written stays as it stood, quotes and all.
    const QByteArray stored = dir.Read("Korvalis.ini");
    EXPECT_TRUE(stored.contains("\r\nKey1=\"1\"\r\nKey2=\"2\"\r\n"));
    EXPECT_TRUE(stored.contains("\r\nKey49999=\"49999\"\r\n"));
}

// The identity taken before the peer acts is what the replacement checks against. A file renamed
// in, a same-size rewrite with other content, an SNE already present, or a removed file all yield
// Changed and leave the files as they stand.
TEST(FileOps, ReplaceIfUnchangedNeverReplacesAFileRotatedInMeanwhile) {
    test::TempDir dir;
    const QString ini = dir.File("A.INI");
    const QString sne = dir.File("A.SNE");
    dir.Write("A.INI", "alt");
    FileIdentity id;
    ASSERT_TRUE(FileIdentityOf(ini, id, nullptr, true));
    // After we read ours, a peer rotates its new file in without a lock.
    dir.Write("A.NEU", "neu vom Nachbarn");
    ASSERT_TRUE(RenameNoReplace(ini, dir.File("A.BAK")));
    ASSERT_TRUE(RenameNoReplace(dir.File("A.NEU"), ini));
    EXPECT_EQ(ReplaceIfUnchanged(ini, sne, id, "alt", "alt, korrigiert"), ReplaceResult::Changed);
    EXPECT_EQ(dir.Read("A.INI"), "neu vom Nachbarn");
    EXPECT_EQ(dir.Read("A.BAK"), "alt");
    // Rewritten in place, same size: the content tells.
    ASSERT_TRUE(FileIdentityOf(ini, id, nullptr, true));
    dir.Write("A.INI", "NEU VOM NACHBARN");
    EXPECT_EQ(ReplaceIfUnchanged(ini, sne, id, "neu vom Nachbarn", "x"), ReplaceResult::Changed);
    EXPECT_EQ(dir.Read("A.INI"), "NEU VOM NACHBARN");
    // A peer's rotation under way (its SNE there): nothing is touched.
    ASSERT_TRUE(FileIdentityOf(ini, id, nullptr, true));
    dir.Write("A.SNE", "rotiert gerade");
    EXPECT_EQ(ReplaceIfUnchanged(ini, sne, id, "NEU VOM NACHBARN", "y"), ReplaceResult::Changed);
    EXPECT_EQ(dir.Read("A.SNE"), "rotiert gerade");
    QFile::remove(sne);
    // Still the file that was read: replaced, and nothing left beside it.
    EXPECT_EQ(ReplaceIfUnchanged(ini, sne, id, "NEU VOM NACHBARN", "korrigiert"),
              ReplaceResult::Replaced);
    EXPECT_EQ(dir.Read("A.INI"), "korrigiert");
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files).size(), 2);
    // A file that is gone is never created.
    QFile::remove(ini);
    EXPECT_EQ(ReplaceIfUnchanged(ini, sne, id, "korrigiert", "y"), ReplaceResult::Changed);
    EXPECT_FALSE(dir.Exists("A.INI"));
}

// A peer that rotates its new file in as the installation's programs do:
// NEU to SNE (failing when SNE exists), INI to BAK, SNE to INI.
struct RotatingPeer {
    const test::TempDir& dir;
    int rotated = 0;
    // Renaming NEU to SNE without replacing acts as the peer's lock: if an SNE exists, the peer
    // backs off and keeps NEU. BAK is removed first because the no-replace rename would not
    // overwrite it. Once NEU is gone, each further call returns at once, so the peer rotates at
    // most once.
    void operator()() {
        if (!dir.Exists("A.NEU")) return;
        if (!RenameNoReplace(dir.File("A.NEU"), dir.File("A.SNE"))) return;
        QFile::remove(dir.File("A.BAK"));
        RenameNoReplace(dir.File("A.INI"), dir.File("A.BAK"));
        RenameNoReplace(dir.File("A.SNE"), dir.File("A.INI"));
        ++rotated;
    }
};

// A first, undisturbed run counts the file operations a replacement takes. Then the peer rotates
// just before each of them in turn. For n = ops + 1 the hook never fires, so the peer rotates
// afterwards.
TEST(FileOps, ACorrectionNeverPutsAsideAFileAPeerRotatedInBetweenAnyTwoSteps) {
    test::FaultFileSystem fs;
    int ops = 0;
    {
        test::TempDir dir;
        dir.Write("A.INI", "alt");
        FileIdentity id;
        ASSERT_TRUE(FileIdentityOf(dir.File("A.INI"), id, nullptr, true));
        fs.Reset();
        ASSERT_EQ(ReplaceIfUnchanged(dir.File("A.INI"), dir.File("A.SNE"), id, "alt", "korr"),
                  ReplaceResult::Replaced);
        ops = fs.Total();
    }
    ASSERT_GT(ops, 5);
    int states = 0;
    for (int n = 1; n <= ops + 1; ++n) {
        test::TempDir dir;
        dir.Write("A.INI", "alt");
        dir.Write("A.NEU", "vom Nachbarn");
        FileIdentity id;
        ASSERT_TRUE(FileIdentityOf(dir.File("A.INI"), id, nullptr, true));
        RotatingPeer peer{dir};
        fs.Reset();
        fs.BeforeNth(test::FaultFileSystem::kAnyOp, n, std::ref(peer));
        const ReplaceResult r =
            ReplaceIfUnchanged(dir.File("A.INI"), dir.File("A.SNE"), id, "alt", "korr");
        peer();  // a peer that came too late for the step rotates now
        // The peer's file is the settings, the correction was dropped or
        // went to BAK with the file it corrected: nothing else is left.
        EXPECT_EQ(dir.Read("A.INI"), "vom Nachbarn") << "vor Schritt " << n;
        // If ours was Replaced, the peer's later rotation moves "korr" to BAK. Otherwise the
        // original "alt" is what lands there.
        EXPECT_EQ(dir.Read("A.BAK"), r == ReplaceResult::Replaced ? "korr" : "alt") << n;
        // Hidden files are counted too, so a temporary file left by an interrupted replacement
        // would show here.
        EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << n;
        ++states;
    }
    // An ASSERT failing inside the loop leaves it early, so this count confirms that every
    // interleaving ran to the end.
    EXPECT_EQ(states, ops + 1);
}

// For each kind of operation, the first, second and later occurrences fail with EIO in turn. This
// goes on until n exceeds the number of such operations the replacement performs and the fault no
// longer fires.
TEST(FileOps, ACorrectionThatFailsAtAnyStepLeavesTheFileAsItWas) {
    test::FaultFileSystem fs;
    const IFileSystem::Op kinds[] = {IFileSystem::Op::Open,   IFileSystem::Op::Read,
                                     IFileSystem::Op::Write,  IFileSystem::Op::Sync,
                                     IFileSystem::Op::Rename, IFileSystem::Op::Stat,
                                     IFileSystem::Op::Unlink};
    int failed = 0;
    for (const auto kind : kinds) {
        for (int n = 1;; ++n) {
            fs.Reset();
            test::TempDir dir;
            dir.Write("A.INI", "alt");
            FileIdentity id;
            ASSERT_TRUE(FileIdentityOf(dir.File("A.INI"), id, nullptr, true));
            // The reset after FileIdentityOf makes counting start at the replacement, so n refers
            // only to its own operations.
            fs.Reset();
            fs.FailNth(kind, n, EIO);
            const ReplaceResult r =
                ReplaceIfUnchanged(dir.File("A.INI"), dir.File("A.SNE"), id, "alt", "korr");
            if (!fs.Fired()) break;
            ++failed;
            const QByteArray now = dir.Read("A.INI");
            // A failure may come after the new file is already in place, so "korr" is allowed, but
            // only together with the Replaced result.
            EXPECT_TRUE(now == "alt" || (now == "korr" && r == ReplaceResult::Replaced))
                << test::OpName(kind) << " " << n;
            if (r != ReplaceResult::Replaced) {
                EXPECT_EQ(now, "alt") << test::OpName(kind) << n;
            }
            // A failed unlink may leave our own temporary file; never a
            // token that would hold the installation's rotations off.
            EXPECT_FALSE(dir.Exists("A.SNE")) << test::OpName(kind) << " " << n;
        }
    }
    // Across all kinds, more than eight distinct failure points must have been reached.
    EXPECT_GT(failed, 8);
}

TEST(FileOps, AReplacementKeepsModeOwnerAndLinksAndRefusesASecondName) {
    test::TempDir dir;
    dir.Write("real/A.INI", "alt");
    const QByteArray real = QFile::encodeName(dir.File("real/A.INI"));
    ASSERT_EQ(::chmod(real.constData(), 0664), 0);
    // Changing the owner needs privilege, so uid and gid are only set and checked when running as
    // root.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(real.constData(), 1234, 2345), 0);
    }
    ASSERT_TRUE(QFile::link(dir.File("real/A.INI"), dir.File("A.INI")));
    // A.INI is a symbolic link. The replacement must write through to the target and leave the
    // link itself a link.
    ASSERT_EQ(ReplaceFile(dir.File("A.INI"), "neu"), ReplaceResult::Replaced);
    EXPECT_TRUE(QFileInfo(dir.File("A.INI")).isSymLink());
    EXPECT_EQ(dir.Read("real/A.INI"), "neu");
    struct stat st {};
    ASSERT_EQ(::stat(real.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 2345u);
    } else {
        GTEST_LOG_(INFO) << "owner not checked: not root";
    }
    // Only A.INI remains in the target's directory, so no temporary file is left beside it.
    EXPECT_EQ(QDir(dir.File("real")).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // A second name: refused, said, and both names keep the one file.
    ASSERT_EQ(::link(real.constData(), QFile::encodeName(dir.File("Kopie.INI")).constData()), 0);
    QString why;
    EXPECT_EQ(ReplaceFile(dir.File("A.INI"), "x", true, nullptr, &why), ReplaceResult::Refused);
    EXPECT_TRUE(why.contains("harte Verknüpfung")) << why.toStdString();
    EXPECT_EQ(dir.Read("Kopie.INI"), "neu");
}

TEST(FileOps, ReadingRefusesWhatIsNoFileOrTooLargeByName) {
    test::TempDir dir;
    dir.MakeDir("Verz");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.File("fifo")).constData(), 0600), 0);
    {
        QFile big(dir.File("gross"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // Resizing makes a sparse file one byte past the limit for this kind, so the size check is
        // hit without writing the data.
        ASSERT_TRUE(big.resize(SizeLimit(FileKind::Changes) + 1));  // sparse
    }
    const struct {
        const char* name;
        const char* says;
    } cases[] = {{"Verz", "ist keine Datei (ein Verzeichnis)"},
                 {"fifo", "ist keine Datei (eine FIFO)"},
                 {"gross", "ist zu groß"}};
    for (const auto& c : cases) {
        try {
            ReadWholeFile(dir.File(c.name), FileKind::Changes);
            ADD_FAILURE() << c.name;
        } catch (const TError& e) {
            // Each message begins with the full path and then names why the read was refused.
            EXPECT_TRUE(e.Message().startsWith(dir.File(c.name))) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.says)))
                << e.Message().toStdString();
        }
    }
    // A missing file is no error: the result is empty and exists reports false.
    bool exists = true;
    EXPECT_TRUE(ReadWholeFile(dir.File("fehlt"), FileKind::Changes, &exists).isEmpty());
    EXPECT_FALSE(exists);
}

TEST(FileOps, AnAppendLandsAtTheTrueEndWhateverAPeerAppendedMeanwhile) {
    test::TempDir dir;
    dir.Write("L", "AAAA");
    test::FaultFileSystem fs;
    QString why;
    // The descriptor is opened without O_APPEND. The expected "AAAABBBBCCCC" can only hold if
    // AppendBytes finds the end of the file at the moment it writes, after the peer's bytes.
    const int fd = OpenRegular(dir.File("L"), O_RDWR, why);
    ASSERT_GE(fd, 0) << why.toStdString();
    // The peer appends just before our write.
    fs.BeforeNth(IFileSystem::Op::Write, 1, [&] {
        QFile f(dir.File("L"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("BBBB");
    });
    EXPECT_TRUE(AppendBytes(fd, "CCCC"));
    CloseFile(fd);
    EXPECT_EQ(dir.Read("L"), "AAAABBBBCCCC");
}

// A write that stops short (a signal, a nearly full disk) is continued, so
// that no half line or half record is left for the next one to join.
TEST(FileOps, AShortAppendIsContinuedToTheWholeBytes) {
    test::TempDir dir;
    dir.Write("L", "AAAA\r\n");
    test::FaultFileSystem fs;
    QString why;
    const int fd = OpenRegular(dir.File("L"), O_WRONLY | O_APPEND, why);
    ASSERT_GE(fd, 0) << why.toStdString();
    // The first write stores 3 of the 12 bytes and the second stores 1. The third writes the
    // remaining 8, three writes in all.
    fs.ShortWriteNth(1, 3);
    fs.ShortWriteNth(2, 1);
    int error = -1;
    EXPECT_TRUE(AppendBytes(fd, "BBBB\r\nCCCC\r\n", &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(fs.Count(IFileSystem::Op::Write), 3);
    // A write that fails after a short one says so.
    fs.Reset();
    // Two bytes of "DDDD\r\n" land before ENOSPC. The error is returned, and the partial "DD"
    // stays in the file, as the last check shows.
    fs.ShortWriteNth(1, 2);
    fs.FailNth(IFileSystem::Op::Write, 2, ENOSPC);
    EXPECT_FALSE(AppendBytes(fd, "DDDD\r\n", &error));
    EXPECT_EQ(error, ENOSPC);
    CloseFile(fd);
    EXPECT_EQ(dir.Read("L"), "AAAA\r\nBBBB\r\nCCCC\r\nDD");
}
