// The network lock protocol on real control files.
#include <gtest/gtest.h>
#include <QFile>
#include <atomic>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "platform/bytes.h"
#include "records/netlock.h"
#include "records/person.h"
#include "support/faultfs.h"
#include "support/tempdir.h"

namespace zarvo {
namespace {

using test::TempDir;

TPerson User(const QString& name, const QString& first) {
    TPerson p;
    p.SetName(name);
    p.SetFirstName(first);
    return p;
}

// Each test gets a fresh temporary directory, a scripted operator that records the questions put
// to it and answers from a list, and a fake clock, so the lock's time stamp and its retry waits
// can be checked exactly.
class NetLockTest : public ::testing::Test {
  protected:
    TempDir dir;
    rectest::ScriptedOperator op;
    rectest::FakeClockScope clock;
    // Reads every record of the shared control file through TNetLock::ReadAll and copies them into
    // a QList, so tests can index the records and count them.
    QList<TNetUserRec> Records() const {
        const auto all = TNetLock::ReadAll(dir.File("VKVLUSRS.NET"));
        return QList<TNetUserRec>(all.begin(), all.end());
    }
};

// A station named LOKAL, or one whose directory does not exist, is granted the lock without any
// control file or directory being created.
TEST_F(NetLockTest, LocalStationOrMissingDirectoryNeedsNoFile) {
    TNetLock local("LOKAL", dir.Path());
    EXPECT_TRUE(local.Lock(User("X", ""), 10, 0, true));
    EXPECT_FALSE(dir.Exists("VKVLUSRS.NET"));
    TNetLock nowhere("KASSE", dir.File("fehlt/"));
    EXPECT_TRUE(nowhere.Lock(User("X", ""), 10, 0, true));
    EXPECT_FALSE(dir.Exists("fehlt"));
}

// Each station holds exactly one record. Its first lock appends the record, and later locks
// rewrite it in place. So three calls from two stations leave two records in 1024 bytes. The user
// is stored as the first name's initial, a dot and the surname, or as the surname alone when there
// is no first name.
TEST_F(NetLockTest, OneRecordPerStationAppendedThenOverwritten) {
    TNetLock a("Pforte", dir.Path());
    TNetLock b("Halle 2", dir.Path());
    ASSERT_TRUE(a.Lock(User("Müller", "Experten"), 1, 0, true));
    ASSERT_TRUE(b.Lock(User("Schmidt", ""), 2, 0, true));
    ASSERT_TRUE(a.Lock(User("Müller", "Experten"), 11, 4, true));
    const auto recs = Records();
    ASSERT_EQ(recs.size(), 2);
    EXPECT_EQ(recs[0].stationName, "Pforte");
    EXPECT_EQ(recs[0].user, QStringLiteral("E.Müller"));
    EXPECT_EQ(recs[0].function, 11);
    EXPECT_EQ(recs[0].objectNo, 4);
    EXPECT_EQ(recs[0].level, 1);
    EXPECT_EQ(recs[0].level2, 1);
    EXPECT_EQ(recs[0].level3, 0);
    EXPECT_DOUBLE_EQ(recs[0].since, clock.clock.Now());
    EXPECT_EQ(recs[1].user, "Schmidt");
    EXPECT_EQ(dir.Read("VKVLUSRS.NET").size(), 1024);
}

// Station A takes the held function and object first. Station B then asks for its own. granted is
// whether B gets the lock. All calls pass false for retry, so no question may be asked.
TEST_F(NetLockTest, ConflictsByLevelAndObject) {
    struct Case {
        int heldFn, heldObj, askFn, askObj;
        bool granted;
    };
    // Object 0 stands for the whole function. For example, 10/0 held blocks 11/3, while 11/7 held
    // leaves 11/8 free.
    const Case cases[] = {
        {11, 7, 11, 8, true},                          // both one object, different objects
        {11, 7, 11, 7, false}, {10, 0, 11, 3, false},  // whole function held
        {10, 0, 25, 0, false}, {10, 0, 1, 0, true},    // a status without lock never conflicts
        {10, 0, 2, 0, true},   {1, 0, 10, 0, true},
        {99, 0, 11, 1, false},  // unknown functions lock everything
    };
    for (const Case& c : cases) {
        TempDir d;
        TNetLock a("A", d.Path());
        TNetLock b("B", d.Path());
        ASSERT_TRUE(a.Lock(User("a", ""), c.heldFn, c.heldObj, false));
        EXPECT_EQ(b.Lock(User("b", ""), c.askFn, c.askObj, false), c.granted)
            << c.heldFn << "/" << c.heldObj << " vs " << c.askFn << "/" << c.askObj;
        // A station re-locking what it already holds always succeeds, because its own record is
        // never counted as a conflict.
        EXPECT_TRUE(a.Lock(User("a", ""), c.heldFn, c.heldObj, false));  // never with itself
    }
    EXPECT_TRUE(op.questions.isEmpty());
}

// The fixed clock makes the since date in the question text predictable. With the answers Yes then
// No, B asks, retries, meets the same conflict, asks again and gives up. That makes two questions,
// and no record is added for B.
TEST_F(NetLockTest, ConflictAsksAndRetriesOnYes) {
    TNetLock a("Pforte", dir.Path());
    TNetLock b("Lager", dir.Path());
    clock.clock.SetNow(EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7));
    ASSERT_TRUE(a.Lock(User("Berg", "Anna"), 10, 0, false));
    // Whoever asks for the lock puts the question.
    const auto ask = [&](const QString& q) { return op.Confirm(q); };
    op.answers = {true, false};
    EXPECT_FALSE(b.Lock(User("Kurz", ""), 11, 1, true, ask));
    ASSERT_EQ(op.questions.size(), 2);
    EXPECT_EQ(op.questions[0],
              "Funktion Personen editieren Einzeln ist gesperrt von Netzstation\rPforte "
              "(A.Berg)\rseit 04.03.2026 05:06:07\rStatus: Personen editieren Gruppe\r"
              "Wiederholen ?\r");
    EXPECT_EQ(Records().size(), 1);

    // Function 40 asks even without ask; headless (No) gives up.
    op.answers = {};
    // Function 40 puts the question even though retry is false. With no answers scripted, the
    // operator says No.
    EXPECT_FALSE(b.Lock(User("Kurz", ""), 40, 1, false, ask));
    EXPECT_EQ(op.questions.size(), 3);
    // Nobody to ask: No.
    EXPECT_FALSE(b.Lock(User("Kurz", ""), 40, 1, true));
    EXPECT_EQ(op.questions.size(), 3);
}

// The conflict rule and the choice of the record, over records as they lie
// in the file.
TEST_F(NetLockTest, SignOnPlanOverRecords) {
    // Builds a raw record as it lies in the file, with user x and level 0.
    const auto rec = [](const char* station, int function, int objectNo) {
        return TNetLock::BuildRecord(station, "x", function, objectNo, 0);
    };
    struct Case {
        const char* legend;
        QByteArray file;
        QByteArray n;
        int index, conflict;
    };
    // index is the slot where the new record will go: the station's own slot, or one past the last
    // record. conflict is the first record that blocks it, or -1. In the "first of two" case, A
    // has no record, so index is 2, and B's whole-function lock at slot 0 is the first conflict.
    const Case cases[] = {
        {"empty file: first record", {}, rec("A", 11, 7), 0, -1},
        {"own record found among others", rec("B", 2, 0) + rec("A", 1, 0) + rec("C", 2, 0),
         rec("A", 11, 7), 1, -1},
        {"own record never conflicts", rec("A", 10, 0), rec("A", 10, 0), 0, -1},
        {"a lock behind the own record", rec("A", 1, 0) + rec("B", 11, 7), rec("A", 11, 7), 0, 1},
        {"the first of two in the way", rec("B", 10, 0) + rec("C", 11, 7), rec("A", 11, 7), 2, 0},
        {"other object, both single", rec("B", 11, 8), rec("A", 11, 7), 1, -1},
        {"a station name that only begins alike", rec("AB", 1, 0), rec("A", 1, 0), 1, -1},
    };
    for (const Case& c : cases) {
        const TNetLock::TSignOnPlan plan = TNetLock::PlanSignOn(c.file, c.n);
        EXPECT_EQ(plan.index, c.index) << c.legend;
        EXPECT_EQ(plan.conflict, c.conflict) << c.legend;
    }
}

// A directory in place of the control file makes every open fail. Four waits of 500 ms on the
// clock mean five attempts, and then the error text is kept in LastError.
TEST_F(NetLockTest, UnopenableFileIsTriedFiveTimesThenReported) {
    dir.MakeDir("VKVLUSRS.NET");  // a directory where the file should be
    TNetLock a("Pforte", dir.Path());
    const int64_t before = clock.clock.TickMs();
    EXPECT_FALSE(a.Lock(User("x", ""), 1, 0, true));
    EXPECT_EQ(clock.clock.TickMs() - before, 4 * 500);
    EXPECT_TRUE(a.LastError().startsWith(
        "Beim bearbeiten der Netzsteuerdatei\rist ein Fehler aufgetreten ("));
}

// Six threads meet at the ready counter so their sign-ons overlap. Each signs on with function 1
// and then asks for function 10, which locks the whole function. Exactly one may get it, and no
// record may be overwritten, so six records remain. The 25 rounds vary the interleaving.
TEST_F(NetLockTest, StationsSigningOnAtOnceNeverShareARecordOrAnExclusiveFunction) {
    constexpr int kStations = 6;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        QFile::remove(dir.File("VKVLUSRS.NET"));
        std::atomic<int> ready{0}, granted{0};
        std::vector<std::thread> threads;
        for (int s = 0; s < kStations; ++s) {
            threads.emplace_back([&, s] {
                TNetLock lock(QStringLiteral("Station%1").arg(s), dir.Path());
                const TPerson user = User("Nutzer", "");
                ++ready;
                while (ready.load() < kStations) std::this_thread::yield();
                lock.Lock(user, 1, 0, false);  // the first sign-on of each station
                if (lock.Lock(user, 10, 0, false)) ++granted;
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(granted.load(), 1);
        EXPECT_EQ(Records().size(), kStations);
    }
}

// A record of another program, as it appends one: whole, without a lock.
QByteArray PeerRecord(const char* station) {
    // The station name is stored as a length byte followed by the name bytes. Every other byte is
    // zero apart from the int32 value 2 at offset 46.
    QByteArray rec(TNetLock::kRecordSize, '\0');
    rec[0] = static_cast<char>(std::strlen(station));
    std::memcpy(rec.data() + 1, station, std::strlen(station));
    PutLE<int32_t>(reinterpret_cast<unsigned char*>(rec.data()) + 46, 2);
    return rec;
}

// The peer's record is written in append mode without a lock, so it lands after whatever end the
// file has at that moment.
void AppendAsPeer(const TempDir& dir, const char* station) {
    QFile f(dir.File("VKVLUSRS.NET"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(PeerRecord(station));
}

// The hook fires before our first write, which comes after our scan has seen only Kasse. The new
// record must still go after Lager and not over it.
TEST_F(NetLockTest, AFirstSignOnNeverOverwritesWhatAPeerAppendedAfterTheScan) {
    test::FaultFileSystem fs;
    AppendAsPeer(dir, "Kasse");
    // The peer appends just before our write, after our scan.
    fs.BeforeNth(IFileSystem::Op::Write, 1, [&] { AppendAsPeer(dir, "Lager"); });
    TNetLock a("Pforte", dir.Path());
    ASSERT_TRUE(a.Lock(User("x", ""), 2, 0, false));
    ASSERT_TRUE(fs.Fired());
    const auto recs = Records();
    ASSERT_EQ(recs.size(), 3);
    EXPECT_EQ(recs[0].stationName, "Kasse");
    EXPECT_EQ(recs[1].stationName, "Lager");
    EXPECT_EQ(recs[2].stationName, "Pforte");
}

// For each kind of file call and each n, the n-th call of that kind fails with EIO, optionally
// with a peer appending just before it. n grows until no n-th call happens, so every call of every
// kind has failed once.
TEST_F(NetLockTest, FaultLoopOverSignOnAndSignOff) {
    test::FaultFileSystem fs;
    const IFileSystem::Op kinds[] = {IFileSystem::Op::Open, IFileSystem::Op::Read,
                                     IFileSystem::Op::Write, IFileSystem::Op::Lock,
                                     IFileSystem::Op::Stat};
    int failed = 0, states = 0;
    for (const bool peerToo : {false, true}) {
        for (const auto kind : kinds) {
            for (int n = 1;; ++n) {
                fs.Reset();
                TempDir d;
                {
                    QFile f(d.File("VKVLUSRS.NET"));
                    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                    f.write(PeerRecord("Kasse") + PeerRecord("Lager"));
                }
                // The counting starts after the setup, so n numbers only the calls made by the
                // sign-on and sign-off below.
                fs.Reset();
                fs.FailNth(kind, n, EIO);
                // A peer's sign-on between any two calls, the same n-th one.
                if (peerToo) fs.BeforeNth(kind, n, [&] { AppendAsPeer(d, "Buero"); });
                TNetLock lock("Pforte", d.Path());
                lock.Lock(User("x", ""), 2, 0, false);  // sign-on
                lock.Lock(User("x", ""), 1, 0, false);  // sign-off
                // Fired is read before Reset clears it. If the fault never fired, there was no
                // n-th call of this kind, and the loop moves on to the next kind.
                const bool fired = fs.Fired();
                fs.Reset();
                if (!fired) break;
                ++failed;
                SCOPED_TRACE(std::string(test::OpName(kind)) + " #" + std::to_string(n));
                const QByteArray all = d.Read("VKVLUSRS.NET");
                // Whatever failed, the file holds only whole records, the two peer records are
                // unchanged, Pforte has at most one record showing sign-on or sign-off, and Buero
                // appears exactly once when it was appended.
                ASSERT_EQ(all.size() % TNetLock::kRecordSize, 0);
                EXPECT_EQ(all.left(2 * TNetLock::kRecordSize),
                          PeerRecord("Kasse") + PeerRecord("Lager"));
                int own = 0, peer = 0;
                for (const TNetUserRec& r : TNetLock::ReadAll(d.File("VKVLUSRS.NET"))) {
                    if (r.stationName == "Pforte") {
                        ++own;
                        EXPECT_TRUE(r.function == 1 || r.function == 2) << r.function;
                    }
                    if (r.stationName == "Buero") ++peer;
                }
                EXPECT_LE(own, 1);
                EXPECT_EQ(peer, peerToo ? 1 : 0);
                ++states;
            }
        }
    }
    std::cout << "network lock fault loop: " << failed << " calls failed, " << states
              << " states checked\n";
    EXPECT_GT(failed, 10);
}

TEST_F(NetLockTest, FunctionNames) {
    EXPECT_EQ(TNetLock::FunctionName(1), "Abgemeldet");
    EXPECT_EQ(TNetLock::FunctionName(41), QStringLiteral("Personenstamm übertragen"));
    EXPECT_EQ(TNetLock::FunctionName(60), QStringLiteral("Tabelleninspektor pr\u0081ft"));
    // A function number without a name, such as 3, is reported as Unbekannt.
    EXPECT_EQ(TNetLock::FunctionName(3), "Unbekannt");
}

}  // namespace
}  // namespace zarvo
