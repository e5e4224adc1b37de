// The record file engine and its cache on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <csignal>
#include <functional>
#include <iostream>
#include <map>

#include "fixtures.h"
#include "platform/error.h"
#include "records/file.h"
#include "records/zutfiles.h"
#include "support/faultfs.h"
#include "support/tempdir.h"

namespace zarvo {
namespace {

using test::TempDir;

// A plain slotted file whose records are raw bytes; InitRecord marks a new
// record with 'I' and its number so tests can tell created records apart.
class RawFile : public TCachedFile {
  public:
    // The flags make records raw bytes in fixed slots. The first and third lengths are both the
    // record length, so only the slot can be longer. Record numbers run from 0 to 9999, which the
    // error test relies on.
    RawFile(const QString& dir, int rawLen, int slotLen, int capacity = 0, TFileOptions extra = 0)
        : TCachedFile(foRaw | foSlotted | extra, capacity) {
        SetDirectory(dir);
        SetBaseName("TEST");
        SetExtension("DAT");
        SetLengths(rawLen, slotLen, rawLen);
        SetRecRange(0, 9999);
        SetPathParams(0);
        // The second byte is the record number cast to one byte, so it tells records apart only
        // below 256. inits counts records that were created rather than read.
        OnInitRecord = [this](TFile&, unsigned char*, unsigned char* target, int recNo) {
            target[0] = 'I';
            target[1] = static_cast<unsigned char>(recNo);
            ++inits;
        };
    }
    int reloads = 0;
    int inits = 0;
    // Counts each reload before delegating, so the cache tests can see exactly when the file was
    // read again.
    void Reload(const QString& name, bool rebuild) override {
        ++reloads;
        TCachedFile::Reload(name, rebuild);
    }
    // The buffer is zero-filled to the record length before the read, so bytes the read leaves
    // alone compare as zeros.
    QByteArray Read(int recNo) {
        QByteArray b(RawLength(), '\0');
        ReadRecord(nullptr, reinterpret_cast<unsigned char*>(b.data()), recNo);
        return b;
    }
    // Pads short input with zeros or cuts it to the record length, so tests can pass short strings
    // such as "one".
    void Write(int recNo, QByteArray b) {
        b.resize(RawLength(), '\0');
        WriteRecord(nullptr, reinterpret_cast<const unsigned char*>(b.constData()), recNo);
    }
};

// A slot of spaces ended by CR LF, which the engine writes for an empty record. len must be at
// least 2: for 10 it is eight spaces, then CR LF.
QByteArray BlankSlot(int len) {
    return QByteArray(len - 2, ' ') + "\r\n";
}

// Slots are 10 bytes, so the 30-byte file holds records 0 to 2. Reading record 5 writes blank
// slots 3 and 4 and then the initialised record 5, which gives 6 slots or 60 bytes.
TEST(RecordFile, ReadPastTheEndFillsTheGapWithBlankSlotsAndCreatesTheRecord) {
    TempDir dir;
    dir.Write("TEST.DAT", QByteArray(3 * 10, 'x'));
    RawFile f(dir.Path(), 10, 10);
    const QByteArray r = f.Read(5);
    EXPECT_EQ(r.left(2), QByteArray("I\x05"));
    EXPECT_EQ(f.inits, 1);
    const QByteArray disk = dir.Read("TEST.DAT");
    ASSERT_EQ(disk.size(), 60);
    EXPECT_EQ(disk.mid(30, 10), BlankSlot(10));
    EXPECT_EQ(disk.mid(40, 10), BlankSlot(10));
    EXPECT_EQ(disk.mid(50, 2), QByteArray("I\x05"));
}

// Slot 0 is filled with 'z' and only slot 1 varies. A slot the engine treats as empty must come
// back with the init marker, and a kept one must read exactly as stored.
TEST(RecordFile, EmptyAndUninitialisedSlotsAreCreatedAfresh) {
    struct Case {
        const char* legend;
        QByteArray slot;
        bool created;
    };
    const Case cases[] = {
        {"spaces then CR LF", BlankSlot(632), true},
        {"zeros", QByteArray(632, '\0'), true},
        {"78 56 34 12", QByteArray("\x78\x56\x34\x12", 4) + QByteArray(628, 'a'), true},
        {"spaces ending in zeros", QByteArray(630, ' ') + QByteArray(2, '\0'), false},
        {"data", QByteArray(630, 'd') + "\r\n", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.Write("TEST.DAT", QByteArray(632, 'z') + c.slot);
        RawFile f(dir.Path(), 632, 632);
        const QByteArray r = f.Read(1);
        EXPECT_EQ(f.inits == 1, c.created) << c.legend;
        if (c.created)
            EXPECT_EQ(r.left(2), QByteArray("I\x01")) << c.legend;
        else
            EXPECT_EQ(r, c.slot) << c.legend;
    }
}

// The first write into an empty file needs no gap, so the file holds one 66-byte slot. Erasing
// record 1 writes a blank slot, which then reads as a new, initialised record while record 0 is
// untouched.
TEST(RecordFile, EraseWritesABlankSlotThatReadsAsNew) {
    TempDir dir;
    RawFile f(dir.Path(), 66, 66);
    f.Write(0, "first");
    EXPECT_EQ(dir.Read("TEST.DAT").size(), 66);  // record 0 into an empty file
    f.Write(1, "second");
    f.EraseRecord(1);
    EXPECT_EQ(dir.Read("TEST.DAT").mid(66), BlankSlot(66));
    EXPECT_EQ(f.Read(1).left(2), QByteArray("I\x01"));
    EXPECT_EQ(f.Read(0).left(5), QByteArray("first"));
}

// With a 4-byte record in an 8-byte slot, writing record 1 first blanks slot 0. It then stores the
// four bytes followed by four zero bytes, 16 bytes in all.
TEST(RecordFile, SlotLongerThanRecordIsPaddedWithZeros) {
    TempDir dir;
    RawFile f(dir.Path(), 4, 8);
    f.Write(1, "abcd");
    EXPECT_EQ(dir.Read("TEST.DAT"), BlankSlot(8) + QByteArray("abcd") + QByteArray(4, '\0'));
}

// Neither the STAMM folder nor the file exists. Loading record 3 creates both, and the file then
// holds slots for records 0 to 3 of 66 bytes each. The loaded model reads as zero and unchanged.
TEST(RecordFile, MissingFileAndFolderAreCreatedOnRead) {
    TempDir dir;
    TZutModFile models(dir.File("STAMM/"));
    models.SelectTerminal(1, 2, dir.File("STAMM/"));
    TZutMod m;
    m.Load(models, 3);
    EXPECT_FALSE(m.Changed());
    EXPECT_EQ(m.Value(0, 0), 0);
    EXPECT_EQ(dir.Read("STAMM/ZMOD0102.DAT").size(), 4 * 66);
}

// Only the backup exists. The first read brings it back as TEST.DAT and removes the .QBK, so
// record 0 shows the saved bytes.
TEST(RecordFile, MissingFileIsRestoredFromItsBackup) {
    TempDir dir;
    dir.Write("TEST.QBK", QByteArray("saved").leftJustified(10, '\0'));
    RawFile f(dir.Path(), 10, 10);
    EXPECT_EQ(f.Read(0).left(5), QByteArray("saved"));
    EXPECT_FALSE(dir.Exists("TEST.QBK"));
    EXPECT_TRUE(dir.Exists("TEST.DAT"));
}

// One record per file: the number goes into the name, and erasing keeps
// the last version as .QBK, which the next read restores.
class WholeFile : public TFile {
  public:
    // All three lengths are 8 and record numbers run from 0 to 99. Each record lives in a file of
    // its own.
    explicit WholeFile(const QString& dir) : TFile(foRaw | foWholeFile) {
        SetDirectory(dir);
        SetBaseName("SATZ");
        SetExtension("DAT");
        SetLengths(8, 8, 8);
        SetRecRange(0, 99);
    }
};

// Record 0 has no number in its file name, while record 7 has it appended. Erasing leaves the
// content in SATZ7.QBK, and reading record 7 then restores it and removes the backup.
TEST(RecordFile, WholeFileRecordsAndTheirBackup) {
    TempDir dir;
    WholeFile f(dir.Path());
    EXPECT_EQ(f.BuildPath(0), dir.File("SATZ.DAT"));
    EXPECT_EQ(f.BuildPath(7), dir.File("SATZ7.DAT"));
    QByteArray rec("abcdefgh");
    f.WriteRecord(nullptr, reinterpret_cast<const unsigned char*>(rec.constData()), 7);
    EXPECT_EQ(dir.Read("SATZ7.DAT"), rec);
    f.EraseRecord(7);
    EXPECT_FALSE(dir.Exists("SATZ7.DAT"));
    EXPECT_EQ(dir.Read("SATZ7.QBK"), rec);
    QByteArray back(8, '\0');
    f.ReadRecord(nullptr, reinterpret_cast<unsigned char*>(back.data()), 7);
    EXPECT_EQ(back, rec);
    EXPECT_FALSE(dir.Exists("SATZ7.QBK"));
}

// Every file of a folder with its bytes: a leftover temporary file or a
// half-written record shows as a state that is neither before nor after.
using Files = std::map<QString, QByteArray>;

// Hidden files are included so that a hidden leftover file also shows as a difference.
Files Snapshot(const TempDir& dir) {
    Files out;
    for (const QString& name : QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden))
        out[name] = dir.Read(name);
    return out;
}

// Prints each name with its first twelve bytes in hex and its full size. That is enough to tell
// which file or slot differs without dumping whole files.
std::string Show(const Files& files) {
    std::string out;
    for (const auto& [name, bytes] : files)
        out += name.toStdString() + "=" + bytes.toHex().left(24).toStdString() + "(" +
               std::to_string(bytes.size()) + ") ";
    return out;
}

// Each letter becomes one slot filled with that letter, and '_' becomes a blank slot. "ABCD__N" is
// seven slots, with records 4 and 5 blank.
QByteArray Slots(const QByteArray& letters, int length = TZutModFile::kRecordSize) {
    QByteArray out;
    for (const char c : letters) out += c == '_' ? BlankSlot(length) : QByteArray(length, c);
    return out;
}

// An access file's record write and delete, the backup a missing file is
// restored from, and a whole-file record's write and erase to its backup,
// each with every call of the file layer failed in turn. After each run
// the folder holds the files as they were or as the operation leaves them,
// whole records only; an operation that reports success left the latter,
// and a failure is an error naming the file.
TEST(RecordFile, FaultLoopLeavesTheOldOrTheNewRecordsAndNamesTheFile) {
    const QByteArray modName = "ZMOD0102.DAT";
    struct Case {
        const char* what;
        Files before;
        std::function<void(const TempDir&)> run;
        Files after;
    };
    // Each run builds a fresh file object on the folder, so nothing an earlier run held in memory
    // is reused. Terminal 1, 2 selects ZMOD0102.DAT.
    auto models = [](const TempDir& d) {
        auto f = std::make_unique<TZutModFile>(d.Path());
        f->SelectTerminal(1, 2, d.Path());
        return f;
    };
    // Returns a run that writes a whole record of the letter c at recNo. For example,
    // writeModel(2, 'N') replaces slot C in "ABCD".
    auto writeModel = [&](int recNo, char c) {
        return [=](const TempDir& d) {
            const QByteArray rec(TZutModFile::kRecordSize, c);
            models(d)->WriteRecord(nullptr, reinterpret_cast<const unsigned char*>(rec.data()),
                                   recNo);
        };
    };
    // Each case gives the folder before the run and after a successful one. The first file named
    // in the after state is the one an error must name.
    const Case cases[] = {
        {"model written in place",
         {{modName, Slots("ABCD")}},
         writeModel(2, 'N'),
         {{modName, Slots("ABND")}}},
        {"model written past the end",
         {{modName, Slots("ABCD")}},
         writeModel(6, 'N'),
         {{modName, Slots("ABCD__N")}}},
        {"model deleted",
         {{modName, Slots("ABCD")}},
         [&](const TempDir& d) { models(d)->EraseRecord(1); },
         {{modName, Slots("A_CD")}}},
        {"model file restored from its backup",
         {{"ZMOD0102.QBK", Slots("ABCD")}},
         [&](const TempDir& d) {
             // Reading record 2 restores the whole file from its backup, and the record must be
             // the third slot, 'C'.
             QByteArray rec(TZutModFile::kRecordSize, '\0');
             models(d)->ReadRecord(nullptr, reinterpret_cast<unsigned char*>(rec.data()), 2);
             EXPECT_EQ(rec, Slots("C"));
         },
         {{modName, Slots("ABCD")}}},
        {"whole-file record written",
         {{"SATZ7.DAT", "oldoldol"}},
         [](const TempDir& d) {
             // Whole-file records are 8 bytes, so the literal's eight characters are the full
             // record.
             WholeFile(d.Path()).WriteRecord(nullptr,
                                             reinterpret_cast<const unsigned char*>("newnewne"), 7);
         },
         {{"SATZ7.DAT", "newnewne"}}},
        {"whole-file record erased to its backup",
         {{"SATZ7.DAT", "newnewne"}, {"SATZ7.QBK", "oldoldol"}},
         [](const TempDir& d) { WholeFile(d.Path()).EraseRecord(7); },
         {{"SATZ7.QBK", "newnewne"}}},
    };
    test::FaultFileSystem fs;
    test::FaultLoop loop;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The maps are sorted by name and each after state holds one file. This picks ZMOD0102.DAT
        // or SATZ7.DAT, whose base name the error must contain.
        const QString file = dir.File(c.after.begin()->first);
        bool failed = false;
        loop.Over(
            fs,
            [&] {
                // Setup deletes everything, including leftovers of a previous failed run, and then
                // writes the before state. Every run therefore starts from the same folder.
                for (const auto& [name, bytes] : Snapshot(dir)) QFile::remove(dir.File(name));
                for (const auto& [name, bytes] : c.before) dir.Write(name, bytes);
            },
            [&] {
                // Reset for each run, because the check below uses it to decide whether the before
                // state is also acceptable.
                failed = false;
                try {
                    c.run(dir);
                } catch (const TRecordError& e) {
                    failed = true;
                    // completeBaseName drops the extension, so the message may name either the
                    // .DAT or the .QBK of the same record.
                    EXPECT_TRUE(e.Message().contains(QFileInfo(file).completeBaseName()))
                        << e.Message().toStdString();
                }
            },
            [&] {
                // A failed run may leave the old or the new files, and a successful one only the
                // new. Any other state, such as a partial slot or an extra file, fails here.
                const Files now = Snapshot(dir);
                if (failed)
                    EXPECT_TRUE(now == c.before || now == c.after) << Show(now);
                else
                    EXPECT_EQ(now, c.after) << Show(now);
            });
    }
    std::cout << "record file fault loop: " << loop.failed << " calls failed, " << loop.states
              << " states checked\n";
    // Requires more than 20 injected failures, so the cases were really run with calls failing.
    EXPECT_GT(loop.failed, 20);
}

// Something other than a file in a record file's place is named, and
// nothing waits for a writer of a FIFO.
TEST(RecordFile, AFolderOrFifoInTheFilesPlaceIsRefusedByName) {
    // Each kind is also the text the error must show in parentheses after the path.
    struct Node {
        const char* kind;
        std::function<void(const QString&)> make;
    } nodes[] = {
        {"ein Verzeichnis", [](const QString& p) { QDir().mkpath(p); }},
        {"eine FIFO", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p), 0644), 0); }},
    };
    struct Op {
        const char* what;
        std::function<void(TZutModFile&)> run;
    } ops[] = {
        {"read",
         [](TZutModFile& f) {
             unsigned char rec[TZutModFile::kRecordSize];
             f.ReadRecord(nullptr, rec, 1);
         }},
        {"write",
         [](TZutModFile& f) {
             // Only the first byte is 1; the rest are zero.
             const unsigned char rec[TZutModFile::kRecordSize] = {1};
             f.WriteRecord(nullptr, rec, 1);
         }},
        {"erase", [](TZutModFile& f) { f.EraseRecord(1); }},
        {"count", [](TZutModFile& f) { f.LastRecNo(); }},
    };
    // Every operation is tried on both kinds of node, each in a fresh folder. Opening a FIFO for
    // reading blocks until a writer opens it, so the FIFO cases return only if the node is refused
    // first.
    for (const Node& node : nodes) {
        for (const Op& op : ops) {
            SCOPED_TRACE(std::string(node.kind) + ", " + op.what);
            TempDir dir;
            const QString path = dir.File("ZMOD0102.DAT");
            node.make(path);
            TZutModFile models(dir.Path());
            models.SelectTerminal(1, 2, dir.Path());
            try {
                op.run(models);
                // Reached only when the operation returned normally, which neither node kind
                // allows.
                ADD_FAILURE() << "no error";
            } catch (const TError& e) {
                EXPECT_TRUE(e.Message().contains(path + " ist keine Datei (" + node.kind + ")"))
                    << e.Message().toStdString();
            }
        }
    }
}

TEST(RecordFile, ErrorsCarryTheFileAndRecordNumber) {
    TempDir dir;
    RawFile f(dir.Path(), 10, 10);
    try {
        // 10000 is one past the range set in RawFile. The read is refused, and the message carries
        // the path and the number.
        f.Read(10000);
        FAIL();
    } catch (const TError& e) {
        EXPECT_EQ(e.Message(),
                  "-Dateifehler\rUngültige Recordnummer\r\n(" + dir.File("TEST.DAT") + ",10000)");
    }
    try {
        // -1 is below the range; only the start of the message is compared.
        f.Write(-1, "x");
        FAIL();
    } catch (const TError& e) {
        EXPECT_TRUE(e.Message().startsWith("-Dateifehler\r\nUngültige Recordnummer\r\n("));
    }
}

// With one-byte slots the last record number is the file size minus one. A missing or empty file
// gives -1, and 70000 bytes would give 69999 but is capped at the range's end, 9999.
TEST(RecordFile, LastRecNoIsCappedAtTheRecordRange) {
    TempDir dir;
    RawFile f(dir.Path(), 1, 1);
    EXPECT_EQ(f.LastRecNo(), -1);
    dir.Write("TEST.DAT", QByteArray());
    EXPECT_EQ(f.LastRecNo(), -1);
    dir.Write("TEST.DAT", QByteArray(3, 'a'));
    EXPECT_EQ(f.LastRecNo(), 2);
    dir.Write("TEST.DAT", QByteArray(70000, 'a'));
    EXPECT_EQ(f.LastRecNo(), 9999);
}

// A file-size limit stands in for a full disk: the write that would grow
// the file past it fails part-way.
TEST(RecordFile, FailedWriteLeavesNoPartialSlot) {
    TempDir dir;
    RawFile f(dir.Path(), 100, 100);
    f.Write(0, "zero");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored, so going past the size limit makes the write fail with an error instead
    // of ending the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // Slot 0 already fills 100 bytes, and record 5 needs the file to grow to 600 with blank slots
    // 1 to 4. Under a 250-byte limit only part of that can be written.
    limited.rlim_cur = 250;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    EXPECT_THROW(f.Write(5, "five"), TError);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    // The limits are restored first. The file must still be the single 100-byte slot, with none of
    // the gap slots or record 5 left behind.
    EXPECT_EQ(dir.Read("TEST.DAT").size(), 100);
    // A later write works normally: record 2 adds blank slot 1 and slot 2, for 300 bytes.
    f.Write(2, "two");
    EXPECT_EQ(dir.Read("TEST.DAT").size(), 300);
}

TEST(CachedFile, CapacityOneKeepsOnlyTheLastRecord) {
    TempDir dir;
    // A cache of one entry: writing record 1 caches it, and reading record 2 pushes it out.
    RawFile f(dir.Path(), 10, 10, 1, foNoFileCheck);
    f.Write(1, "one");
    EXPECT_TRUE(f.IsCached(1));
    f.Read(2);
    EXPECT_FALSE(f.IsCached(1));
    EXPECT_TRUE(f.IsCached(2));
    EXPECT_EQ(f.CacheCount(), 1);
}

TEST(CachedFile, LeastRecentlyUsedEntryGoes) {
    TempDir dir;
    // Two entries. Reading 3 must evict the entry used longest ago, which after the read of 1 is
    // record 2.
    RawFile f(dir.Path(), 10, 10, 2, foNoFileCheck);
    f.Write(1, "one");
    f.Write(2, "two");
    f.Read(1);  // 2 is now the oldest
    f.Read(3);
    EXPECT_TRUE(f.IsCached(1));
    EXPECT_FALSE(f.IsCached(2));
    // A hit does not touch the disk: change the file behind the cache.
    QByteArray disk = dir.Read("TEST.DAT");
    // Record 1's slot starts at byte 10. Its first three bytes now read "ONE" on disk, yet the
    // read below must still return "one".
    disk.replace(10, 3, "ONE");
    dir.Write("TEST.DAT", disk);
    EXPECT_EQ(f.Read(1).left(3), QByteArray("one"));
}

// Sets the access and modification times to the same whole second, so the test controls the stamp
// the change check compares.
void SetMTime(const QString& path, qint64 sec) {
    struct timespec t[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, 0), 0);
}

TEST(CachedFile, ForeignChangeReloadsThroughTheSettlingSecond) {
    // The fake clock is in force until the scope ends. Advance counts milliseconds, since an
    // advance of 500 is T + 0.5 s below.
    rectest::FakeClockScope clock;
    TempDir dir;
    dir.Write("TEST.DAT", QByteArray(30, 'a'));
    SetMTime(dir.File("TEST.DAT"), 1700000000);
    RawFile f(dir.Path(), 10, 10, 4);
    f.Read(1);  // first check: loads, no settling
    EXPECT_EQ(f.reloads, 1);
    // Five seconds later with the stamp unchanged, reads of a cached and an uncached record cause
    // no reload.
    clock.clock.Advance(5000);
    f.Read(1);
    f.Read(2);
    EXPECT_EQ(f.reloads, 1);

    SetMTime(dir.File("TEST.DAT"), 1700000100);  // another program wrote
    f.Read(1);                                   // T
    EXPECT_EQ(f.reloads, 2);
    clock.clock.Advance(500);
    f.Read(1);  // T + 0.5 s
    // Within the settling second every access reloads, even though the stamp has not changed since
    // T.
    EXPECT_EQ(f.reloads, 3);
    clock.clock.Advance(1000);
    f.Read(1);  // T + 1.5 s ends the settling phase
    EXPECT_EQ(f.reloads, 4);
    clock.clock.Advance(1000);
    // After settling, a read with an unchanged stamp no longer reloads.
    f.Read(1);
    EXPECT_EQ(f.reloads, 4);

    // Setting the wall clock back changes nothing: the tick counter rules.
    clock.clock.SetNow(1000);
    f.Read(1);
    EXPECT_EQ(f.reloads, 4);
}

TEST(CachedFile, MissingFileReloadsOnEveryAccess) {
    TempDir dir;
    // With no file there is no stamp to compare, so each check reloads: two checks give two
    // reloads.
    RawFile f(dir.Path(), 10, 10, 4);
    f.CheckFileChanged();
    f.CheckFileChanged();
    EXPECT_EQ(f.reloads, 2);
}

}  // namespace
}  // namespace zarvo
