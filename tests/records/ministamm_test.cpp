// The mini master file: both record forms on disk, badge order, the index
// file, and the deletion of a file that holds a corrupt record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <random>
#include <vector>

#include "fixtures.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "platform/eventlog.h"
#include "records/ministamm.h"
#include "records/person.h"
#include "support/faultfs.h"
#include "support/tempdir.h"

namespace zarvo {
namespace {

using test::TempDir;

TMiniRec Person(int recNr, int badge, const QString& name, bool used = true) {
    TMiniRec r;
    r.SetRecNr(recNr);
    r.SetAuswNr(badge);
    r.SetInitial(name.isEmpty() ? QChar(' ') : name.at(0));
    r.SetName(name);
    r.SetUsed(used);
    r.SetInfoDate(EncodeDate(2025, 1, 2));
    return r;
}

QByteArray Text(const TMiniRec& r) {
    return MiniRecToText(r);
}
QByteArray Binary(const TMiniRec& r) {
    return QByteArray(reinterpret_cast<const char*>(r.Data()), TMiniRec::kSize);
}

// Slot 0 unused, then the given records in slots 1..n.
QByteArray MiniFile(const QList<QByteArray>& records) {
    QByteArray f(TMiniRec::kSize, '\0');
    for (const QByteArray& r : records) f += r;
    return f;
}

QList<int> BadgesInIndexOrder(TMinistamm& m) {
    QList<int> out;
    for (int pos = 0; pos < m.PersonCount(); ++pos) {
        TMiniRec r;
        m.ReadByPosition(r, pos);
        out << (r.Used() ? r.AuswNr() : -r.RecNr());
    }
    return out;
}

QList<int> IndexFile(const TempDir& dir, const QString& name) {
    const QByteArray b = dir.Read(name);
    QList<int> out;
    if (b.size() < 4) return out;
    const int n = GetLE<int32_t>(b.constData());
    for (int i = 0; i < n && 4 + 4 * i + 4 <= b.size(); ++i)
        out << GetLE<int32_t>(b.constData() + 4 + 4 * i);
    return out;
}

class MinistammTest : public ::testing::Test {
  protected:
    TempDir dir;
    rectest::ScriptedOperator op;
    QString stamm() const { return dir.File("STAMM/"); }
};

TEST_F(MinistammTest, MixedFormsReadInBadgeOrderUsedFirst) {
    dir.Write("STAMM/MINI03.DAT",
              MiniFile({Text(Person(1, 500, "Berg")), Binary(Person(2, 20, "Adam")),
                        Text(Person(3, 0, "", false)), Text(Person(4, 300, "Clausen"))}));
    TMinistamm m(stamm());
    m.SelectStation(3);
    EXPECT_EQ(m.PersonCount(), 4);
    EXPECT_EQ(BadgesInIndexOrder(m), (QList<int>{20, 300, 500, -3}));
    EXPECT_EQ(IndexFile(dir, "STAMM/MINI03.X0"), (QList<int>{2, 4, 1, 3}));

    TMiniRec r;
    ASSERT_TRUE(m.FindByBadge(r, 300));
    EXPECT_EQ(r.RecNr(), 4);
    EXPECT_EQ(r.Name(), "Clausen");
    EXPECT_FALSE(m.FindByBadge(r, 301));
    EXPECT_FALSE(r.Used());
    EXPECT_FALSE(m.FindByBadge(r, 0));  // the unused slot's badge is nobody's

    TMiniRec untouched = Person(9, 9, "Keep");
    m.ReadByPosition(untouched, 4);  // position N reads nothing
    EXPECT_EQ(untouched.Name(), "Keep");
}

TEST_F(MinistammTest, SharedBadgeFindsTheLowerIndexPosition) {
    dir.Write("STAMM/MINI01.DAT",
              MiniFile({Text(Person(1, 77, "Erster")), Text(Person(2, 77, "Zweiter")),
                        Text(Person(3, 5, "Anders"))}));
    TMinistamm m(stamm());
    m.SelectStation(1);
    TMiniRec r;
    ASSERT_TRUE(m.FindByBadge(r, 77));
    EXPECT_EQ(r.Name(), "Erster");
    // Writing record 2 again inserts it before the equal record 1.
    m.WriteRec(Person(2, 77, "Zweiter"));
    ASSERT_TRUE(m.FindByBadge(r, 77));
    EXPECT_EQ(r.Name(), "Zweiter");
}

TEST_F(MinistammTest, RecordsAreTheSameOnlyAsThemselvesNeverByTheirNumberField) {
    // Another program left 0 (and a duplicate) in some record-number fields;
    // the search key carries 0 too. Nobody may be hidden by that.
    dir.Write("STAMM/MINI01.DAT",
              MiniFile({Text(Person(0, 300, "Null")), Binary(Person(7, 50, "Sieben")),
                        Text(Person(0, 200, "AuchNull")), Binary(Person(0, 10, "NochNull")),
                        Text(Person(7, 400, "AuchSieben")), Text(Person(6, 100, "Sechs"))}));
    TMinistamm m(stamm());
    m.SelectStation(1);
    EXPECT_EQ(BadgesInIndexOrder(m), (QList<int>{10, 50, 100, 200, 300, 400}));
    for (const auto& [badge, name] :
         std::initializer_list<std::pair<int, const char*>>{{10, "NochNull"},
                                                            {50, "Sieben"},
                                                            {100, "Sechs"},
                                                            {200, "AuchNull"},
                                                            {300, "Null"},
                                                            {400, "AuchSieben"}}) {
        TMiniRec r;
        ASSERT_TRUE(m.FindByBadge(r, badge)) << badge;
        EXPECT_EQ(r.Name(), name);
    }
}

TEST_F(MinistammTest, IndexSavesNeverMeetInOneTemporaryFile) {
    dir.Write("STAMM/MINI02.DAT", MiniFile({Text(Person(1, 10, "A")), Text(Person(2, 20, "B"))}));
    TMinistamm m(stamm());
    m.SelectStation(2);
    // Another process saving the same index holds a temporary name beside
    // it; our save must neither fail on it nor take the index away.
    dir.MakeDir("STAMM/MINI02.X0.tmp");
    dir.Write("STAMM/MINI02.X0.tmp/inside", "x");
    m.WriteRec(Person(1, 30, "A"));
    EXPECT_EQ(IndexFile(dir, "STAMM/MINI02.X0"), (QList<int>{2, 1}));
    EXPECT_TRUE(dir.Exists("STAMM/MINI02.X0.tmp/inside"));
    EXPECT_EQ(QDir(stamm()).entryList(QDir::Files).size(), 2);  // no temporary file left
}

TEST_F(MinistammTest, WriteRecMovesTheRecordInTheSavedIndex) {
    dir.Write("STAMM/MINI02.DAT", MiniFile({Text(Person(1, 10, "A")), Text(Person(2, 20, "B")),
                                            Text(Person(3, 30, "C"))}));
    TMinistamm m(stamm());
    m.SelectStation(2);
    TMiniRec r = Person(1, 40, "A");
    r.SetChanged(true);
    m.WriteRec(r);
    EXPECT_EQ(IndexFile(dir, "STAMM/MINI02.X0"), (QList<int>{2, 3, 1}));
    EXPECT_EQ(dir.Read("STAMM/MINI02.DAT").mid(632, 632), Text(r));

    TMinistamm other(stamm());  // a fresh process loads the saved index
    other.SelectStation(2);
    EXPECT_EQ(BadgesInIndexOrder(other), (QList<int>{20, 30, 40}));
}

TEST_F(MinistammTest, BinaryFormIsWrittenByteForByte) {
    TMinistamm m(stamm(), false);
    dir.Write("STAMM/MINI01.DAT", MiniFile({Text(Person(1, 1, "x"))}));
    m.SelectStation(1);
    TMiniRec r = Person(1, 123, "Ärger");
    r.SetInfoVal(12, -2147483647 - 1);  // fine in binary, impossible as text
    m.WriteRec(r);
    const QByteArray disk = dir.Read("STAMM/MINI01.DAT").mid(632);
    EXPECT_EQ(disk, Binary(r));
    EXPECT_EQ(disk.right(2), QByteArray(2, '\0'));
    TMiniRec back;
    ASSERT_TRUE(m.FindByBadge(back, 123));
    EXPECT_TRUE(back == r);
}

TEST_F(MinistammTest, TextFormRefusesARecordItCannotHoldAndKeepsTheFile) {
    dir.Write("STAMM/MINI01.DAT", MiniFile({Text(Person(1, 1, "x"))}));
    const QByteArray before = dir.Read("STAMM/MINI01.DAT");
    TMinistamm m(stamm(), true);
    m.SelectStation(1);
    TMiniRec r = Person(1, 5, "y");
    r.SetInfoVal(3, 1000000000);
    EXPECT_THROW(m.WriteRec(r), TError);
    EXPECT_EQ(dir.Read("STAMM/MINI01.DAT"), before);
}

TEST_F(MinistammTest, CorruptRecordDeletesTheFileAndLeavesItConsistent) {
    QByteArray bad = Text(Person(2, 20, "B"));
    bad.replace(47, 2, "13");  // month 13
    dir.Write("STAMM/MINI04.DAT",
              MiniFile({Text(Person(1, 10, "A")), bad, Text(Person(3, 30, "C"))}));
    dir.Write("STAMM/MINI04.X0", QByteArray("\x03\0\0\0\x01\0\0\0\x02\0\0\0\x03\0\0\0", 16));
    TMinistamm m(stamm());
    TMiniRec r;
    try {
        // The load checks the saved index against the records and meets
        // the bad one there.
        m.SelectStation(4);
        m.ReadByPosition(r, 1);
        FAIL() << "no error";
    } catch (const TError& e) {
        EXPECT_EQ(e.Message(),
                  "-Dateifehler\rUngültiges Ministammdatenformat: Monat ist nicht "
                  "zwischen 1 und 12\r\nAlter Ministamm gelöscht\r\n(" +
                      dir.File("STAMM/MINI04.DAT") + ",2)");
    }
    // A new file of blank persons in the same number of slots, and an index
    // that matches it.
    const QByteArray disk = dir.Read("STAMM/MINI04.DAT");
    ASSERT_EQ(disk.size(), 4 * 632);
    EXPECT_EQ(IndexFile(dir, "STAMM/MINI04.X0").size(), 3);
    EXPECT_EQ(BadgesInIndexOrder(m), (QList<int>{-1, -2, -3}));
    EXPECT_FALSE(m.FindByBadge(r, 10));
    TMiniRec init;
    init.SetRecNr(1);
    EXPECT_EQ(disk.mid(632, 632), Text(init));
}

TEST_F(MinistammTest, NotADigitInTheRecordNumberDeletesToo) {
    QByteArray bad = Text(Person(1, 10, "A"));
    bad.replace(0, 4, "   x");
    dir.Write("STAMM/MINI01.DAT", MiniFile({bad}));
    TMinistamm m(stamm());
    try {
        m.SelectStation(1);  // the rebuild reads it
        FAIL() << "no error";
    } catch (const TError& e) {
        EXPECT_TRUE(e.Message().contains(
            "\rUngültiges Ministammdatenformat\r\nAlter Ministamm gelöscht\r\n("));
        // The failed rebuild is for the operator to see, shown by whoever
        // catches it; the record layer shows nothing itself.
        EXPECT_EQ(NoticeOf(e), e.Message());
    }
    EXPECT_TRUE(op.errors.isEmpty());
    TMiniRec r;
    m.ReadByPosition(r, 0);
    EXPECT_EQ(r.RecNr(), 1);
    EXPECT_FALSE(r.Used());
}

// A folder in which nothing can be deleted, for the duration of a scope.
// Root ignores the permission bits, so for root the folder is also made
// immutable, where the file system allows it.
class LockedFolder {
  public:
    explicit LockedFolder(const QString& path) : path_(QFile::encodeName(path)) {
        ::chmod(path_.constData(), 0555);
        if (::geteuid() != 0) return;
        immutable_ = SetImmutable(true);
    }
    ~LockedFolder() {
        if (immutable_) SetImmutable(false);
        ::chmod(path_.constData(), 0755);
    }
    bool Locked() const { return ::geteuid() != 0 || immutable_; }

  private:
    bool SetImmutable(bool on) {
        const int fd = ::open(path_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }
    QByteArray path_;
    bool immutable_ = false;
};

TEST_F(MinistammTest, CorruptFileThatCannotBeDeletedStaysAndIsReported) {
    QByteArray bad = Text(Person(1, 10, "A"));
    bad.replace(47, 2, "13");
    dir.Write("STAMM/MINI01.DAT", MiniFile({bad}));
    dir.Write("STAMM/MINI01.X0", QByteArray("\x01\0\0\0\x01\0\0\0", 8));
    const QByteArray before = dir.Read("STAMM/MINI01.DAT");
    {
        LockedFolder locked(dir.File("STAMM"));
        if (!locked.Locked()) GTEST_SKIP() << "this file system cannot lock a folder for root";
        TMinistamm m(stamm());
        TMiniRec r;
        try {
            m.SelectStation(1);
            m.ReadByPosition(r, 0);
            ADD_FAILURE() << "no error";
        } catch (const TError& e) {
            EXPECT_FALSE(e.Message().contains("gelöscht"));
            EXPECT_TRUE(e.Message().contains("Monat ist nicht zwischen 1 und 12"));
        }
    }
    EXPECT_EQ(dir.Read("STAMM/MINI01.DAT"), before);
}

TEST_F(MinistammTest, AnIndexWithTheRightCountButAnotherOrderIsNeverTrusted) {
    dir.Write("STAMM/MINI01.DAT", MiniFile({Text(Person(1, 30, "A")), Text(Person(2, 20, "B")),
                                            Text(Person(3, 10, "C"))}));
    // The slots in file order: the count is right, the order is not.
    dir.Write("STAMM/MINI01.X0", QByteArray("\x03\0\0\0\x01\0\0\0\x02\0\0\0\x03\0\0\0", 16));
    TMinistamm m(stamm());
    m.SelectStation(1);
    TMiniRec r;
    for (const int badge : {10, 20, 30}) EXPECT_TRUE(m.FindByBadge(r, badge)) << badge;
    EXPECT_EQ(IndexFile(dir, "STAMM/MINI01.X0"), (QList<int>{3, 2, 1}));
}

TEST_F(MinistammTest, AFolderInThePlaceOfTheIndexIsNamedAndThePersonsStillFound) {
    dir.Write("STAMM/MINI01.DAT", MiniFile({Text(Person(1, 30, "A")), Text(Person(2, 20, "B"))}));
    dir.MakeDir("STAMM/MINI01.X0");
    QStringList logged;
    SetLogSink([&](const QString& text, bool) { logged << text; });
    TMinistamm m(stamm());
    m.SelectStation(1);
    SetLogSink({});
    EXPECT_EQ(m.PersonCount(), 2);
    TMiniRec r;
    EXPECT_TRUE(m.FindByBadge(r, 20));
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_TRUE(
        logged[0].contains(dir.File("STAMM/MINI01.X0") + " ist keine Datei (ein Verzeichnis)"))
        << logged[0].toStdString();
}

TEST_F(MinistammTest, AnotherProgramRewritingTheFileInPlaceIsNoticedWhateverItsDate) {
    const QString data = dir.File("STAMM/MINI01.DAT");
    dir.Write("STAMM/MINI01.DAT", MiniFile({Text(Person(1, 30, "A")), Text(Person(2, 20, "B")),
                                            Text(Person(3, 10, "C"))}));
    TMinistamm m(stamm());
    m.SelectStation(1);
    TMiniRec r;
    ASSERT_TRUE(m.FindByBadge(r, 10));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(data).constData(), &before), 0);
    // The same size, new badges, written in place; the date put back.
    {
        QFile f(data);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The order turned round: a stale index would miss them.
        f.write(MiniFile(
            {Text(Person(1, 11, "A")), Text(Person(2, 21, "B")), Text(Person(3, 31, "C"))}));
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(data).constData(), times, 0), 0);
    for (const int badge : {11, 21, 31}) {
        ASSERT_TRUE(m.FindByBadge(r, badge)) << badge;
        EXPECT_EQ(r.AuswNr(), badge);
    }
    EXPECT_FALSE(m.FindByBadge(r, 10));
}

TEST_F(MinistammTest, FaultLoopOverAnIndexSave) {
    test::FaultFileSystem fs;
    test::FaultLoop loop;
    SetLogSink([](const QString&, bool) {});
    const QByteArray data =
        MiniFile({Text(Person(1, 30, "A")), Text(Person(2, 20, "B")), Text(Person(3, 10, "C"))});
    loop.Over(
        fs,
        [&] {
            DeleteTree(dir.File("STAMM"));
            dir.Write("STAMM/MINI01.DAT", data);
            TMinistamm m(stamm());
            m.SelectStation(1);  // builds and saves the index
        },
        [&] {
            try {
                TMinistamm m(stamm());
                m.SelectStation(1);
                m.WriteRec(Person(3, 40, "C"));
            } catch (const TError&) {
            }
        },
        [&] {
            // No file beside the two; whatever index was saved, the next
            // load finds everybody by the badge the data file holds.
            QStringList files = QDir(dir.File("STAMM")).entryList(QDir::Files | QDir::Hidden);
            files.removeAll("MINI01.X0");
            EXPECT_EQ(files, QStringList{"MINI01.DAT"});
            TMinistamm m(stamm());
            m.SelectStation(1);
            TMiniRec r;
            const bool written = m.FindByBadge(r, 40);
            for (const int badge : {30, 20, written ? 40 : 10})
                EXPECT_TRUE(m.FindByBadge(r, badge)) << badge;
        });
    SetLogSink({});
    std::cout << "index fault loop: " << loop.failed << " calls failed, " << loop.states
              << " states checked\n";
    EXPECT_GT(loop.failed, 5);
}

TEST_F(MinistammTest, IndexFilesThatDoNotFitAreRebuilt) {
    const QByteArray data =
        MiniFile({Text(Person(1, 30, "A")), Text(Person(2, 20, "B")), Text(Person(3, 10, "C"))});
    struct Case {
        const char* legend;
        QByteArray index;
        QList<int> order;
    };
    auto idx = [](QList<int> v) {
        QByteArray b(4, '\0');
        PutLE<int32_t>(b.data(), static_cast<int32_t>(v.size()));
        for (int n : v) {
            QByteArray e(4, '\0');
            PutLE<int32_t>(e.data(), n);
            b += e;
        }
        return b;
    };
    const Case cases[] = {
        // A saved index whose order agrees with the records is taken; one
        // that does not (another file's, or stale) is rebuilt.
        {"consistent", idx({3, 2, 1}), {10, 20, 30}},
        {"high bits ignored", idx({0x10003, 2, 1}), {10, 20, 30}},
        {"wrong order", idx({1, 2, 3}), {10, 20, 30}},
        {"wrong count", idx({1, 2}), {10, 20, 30}},
        {"empty", QByteArray(), {10, 20, 30}},
        {"short", idx({1, 2, 3}).left(10), {10, 20, 30}},
        {"duplicate", idx({1, 1, 3}), {10, 20, 30}},
        {"out of range", idx({1, 2, 9}), {10, 20, 30}},
    };
    for (const Case& c : cases) {
        TempDir d;
        d.Write("STAMM/MINI01.DAT", data);
        d.Write("STAMM/MINI01.X0", c.index);
        TMinistamm m(d.File("STAMM/"));
        m.SelectStation(1);
        EXPECT_EQ(BadgesInIndexOrder(m), c.order) << c.legend;
    }
    TempDir missing;
    missing.Write("STAMM/MINI01.DAT", data);
    TMinistamm m(missing.File("STAMM/"));
    m.SelectStation(1);
    EXPECT_EQ(IndexFile(missing, "STAMM/MINI01.X0"), (QList<int>{3, 2, 1}));
}

// A file of many read blocks: persons in both forms with few distinct
// badges (so many are equal), the extremes of a binary badge, unused
// persons and empty slots of either kind. The order is used before unused,
// then by badge, equal ones by slot: what inserting them one by one gave.
TEST_F(MinistammTest, RebuildOfAFileOfManyBlocksKeepsTheOrderOfEqualBadges) {
    std::mt19937 rng(7);
    const int n = 300;
    QList<QByteArray> records;
    struct Expect {
        bool used;
        int32_t badge;
        int slot;
    };
    std::vector<Expect> expect;
    for (int slot = 1; slot <= n; ++slot) {
        const int kind = static_cast<int>(rng() % 10);
        if (kind == 0) {  // blank text slot or zeros: created as an unused person
            records << (rng() % 2 ? QByteArray(TMiniRec::kSize - 2, ' ') + "\r\n"
                                  : QByteArray(TMiniRec::kSize, '\0'));
            expect.push_back({false, 0, slot});
            continue;
        }
        int32_t badge = static_cast<int32_t>(rng() % 7) * 1000;
        if (kind == 1) badge = rng() % 2 ? INT32_MIN : -5;
        if (kind == 2) badge = INT32_MAX;
        const bool used = kind != 3;
        const TMiniRec p = Person(slot, badge, QStringLiteral("P%1").arg(slot), used);
        records << (badge < 0 || badge > 999999999 || rng() % 2 ? Binary(p) : Text(p));
        expect.push_back({used, badge, slot});
    }
    dir.Write("STAMM/MINI01.DAT", MiniFile(records));
    std::stable_sort(expect.begin(), expect.end(), [](const Expect& a, const Expect& b) {
        if (a.used != b.used) return a.used;
        return a.badge < b.badge;
    });
    QList<int> order;
    for (const Expect& e : expect) order << e.slot;

    TMinistamm m(stamm());
    m.SelectStation(1);
    EXPECT_EQ(IndexFile(dir, "STAMM/MINI01.X0"), order);
    m.Reload(QString(), true);
    EXPECT_EQ(IndexFile(dir, "STAMM/MINI01.X0"), order) << "a second rebuild agrees";
    TMiniRec r;
    m.ReadByPosition(r, 0);
    EXPECT_EQ(r.RecNr(), order[0]);

    // Without the key, by comparing the records themselves: the same.
    struct Comparing : TMinistamm {
        using TMinistamm::TMinistamm;
        bool HasSortKey(int) const override { return false; }
    } c(stamm());
    c.SelectStation(1);
    c.Reload(QString(), true);
    EXPECT_EQ(IndexFile(dir, "STAMM/MINI01.X0"), order);
}

TEST_F(MinistammTest, RecordCountFollowsTheFileSize) {
    TMinistamm m(stamm());
    EXPECT_EQ(m.PersonCount(), 9999);  // before a station is chosen
    m.SelectStation(5);                // no file
    EXPECT_EQ(m.PersonCount(), 0);
    EXPECT_FALSE(dir.Exists("STAMM/MINI05.DAT"));
    TMiniRec r;
    EXPECT_FALSE(m.FindByBadge(r, 1));

    dir.Write("STAMM/MINI06.DAT", QByteArray(632 * 2 + 100, '\0'));  // one slot and a tail
    m.SelectStation(6);
    EXPECT_EQ(m.PersonCount(), 1);

    // A file far beyond the range never yields numbers past 9999.
    dir.Write("STAMM/MINI07.DAT", QByteArray(632 * 10050, '\0'));
    m.SelectStation(7);
    EXPECT_EQ(m.PersonCount(), 9999);
    EXPECT_EQ(IndexFile(dir, "STAMM/MINI07.X0").size(), 9999);
}

// Another program rewrites the file while the server runs: a delivery with
// one more person, then a shorter file. Each is seen at the next lookup.
TEST_F(MinistammTest, ReloadTakesTheRecordCountFromTheFile) {
    const QString path = dir.File("STAMM/MINI03.DAT");
    int age = 100;  // each version a little newer than the last
    auto deliver = [&](const QList<QByteArray>& records) {
        dir.Write("STAMM/MINI03.DAT", MiniFile(records));
        const timespec t[2] = {{::time(nullptr) - age, 0}, {::time(nullptr) - age, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, 0), 0);
        age -= 10;
    };
    deliver({Text(Person(1, 10, "A"))});
    TMinistamm m(stamm());
    m.SelectStation(3);
    TMiniRec r;
    EXPECT_TRUE(m.FindByBadge(r, 10));
    EXPECT_FALSE(m.FindByBadge(r, 20));

    deliver({Text(Person(1, 10, "A")), Text(Person(2, 20, "B"))});
    EXPECT_TRUE(m.FindByBadge(r, 20));
    EXPECT_EQ(r.Name(), "B");
    EXPECT_EQ(m.PersonCount(), 2);

    deliver({Text(Person(1, 30, "C"))});
    EXPECT_FALSE(m.FindByBadge(r, 20));
    EXPECT_TRUE(m.FindByBadge(r, 30));
    EXPECT_EQ(m.PersonCount(), 1);
    EXPECT_EQ(BadgesInIndexOrder(m), QList<int>{30});
    EXPECT_EQ(dir.Read("STAMM/MINI03.DAT").size(), 2 * 632);  // never padded back
}

QByteArray PersonSlot(const QString& name, const QString& initial, bool present) {
    QByteArray slot(TPerson::kRawSize, '\0');
    PutShortString(slot.data(), 30, name);
    PutShortString(slot.data() + 31, 1, initial);
    slot[227] = present ? 1 : 0;
    return slot;
}

TEST_F(MinistammTest, BuildFromPersonMaster) {
    QByteArray persons(TPerson::kRawSize, '\0');
    persons += PersonSlot("Maier", "H", true);
    persons += PersonSlot("Gone", "G", false);
    persons += PersonSlot("Ohne", "", true);
    dir.Write("PERSONEN.DAT", persons);
    dir.Write("STAMM/MINI01.DAT", QByteArray(632 * 201, '\0'));
    TMinistamm m(stamm());
    m.SelectStation(1);
    QStringList log;
    m.BuildFromPersons(dir.Path(), [&](const QString& line) { log << line; });
    EXPECT_EQ(log, (QStringList{"Erzeuge Ministamm aus PERSONEN.DAT...", "...fertig"}));
    TMiniRec r;
    ASSERT_TRUE(m.FindByBadge(r, 1));
    EXPECT_EQ(r.Name(), "Maier");
    EXPECT_EQ(r.Initial(), QChar('H'));
    EXPECT_FALSE(m.FindByBadge(r, 2));
    ASSERT_TRUE(m.FindByBadge(r, 3));
    EXPECT_EQ(r.Initial(), QChar(' '));
    EXPECT_EQ(dir.Read("PERSONEN.DAT").size(), 201 * TPerson::kRawSize);

    // A mini master with fewer than 201 slots ends at the first record past it.
    dir.Write("STAMM/MINI02.DAT", QByteArray(632 * 51, '\0'));
    m.SelectStation(2);
    try {
        m.BuildFromPersons(dir.Path(), {});
        FAIL();
    } catch (const TError& e) {
        EXPECT_TRUE(e.Message().contains("Ungültige Recordnummer\r\n(")) << e.what();
        EXPECT_TRUE(e.Message().endsWith(",51)")) << e.what();
    }
}

TEST_F(MinistammTest, MissingPersonMasterIsReportedAndNeverCreated) {
    dir.Write("STAMM/MINI01.DAT", QByteArray(632 * 201, '\0'));
    TMinistamm m(stamm());
    m.SelectStation(1);
    // The message box comes with the error, for whoever catches it to show.
    const auto notice = [&](const QString& stationDir) {
        try {
            m.BuildFromPersons(stationDir, {});
        } catch (const TRecordError& e) {
            EXPECT_TRUE(e.File().endsWith("PERSONEN.DAT")) << e.what();
            EXPECT_TRUE(e.Message().startsWith("-Dateifehler\r")) << e.what();
            return e.Notice();
        }
        ADD_FAILURE() << "no record error";
        return QString();
    };
    EXPECT_TRUE(notice(dir.Path()).startsWith("Datei für Personenstamm fehlt\r"));
    EXPECT_FALSE(dir.Exists("PERSONEN.DAT"));
    EXPECT_TRUE(notice(dir.File("nirgends/")).startsWith("Verzeichnis für Personenstamm fehlt\r"));
    EXPECT_FALSE(dir.Exists("nirgends"));
    EXPECT_TRUE(op.errors.isEmpty());
}

}  // namespace
}  // namespace zarvo
