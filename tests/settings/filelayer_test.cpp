// The installation's settings files through the file layer: what the load
// refuses is named and left where it is, a failed step is undone, a
// correction keeps the file's owner, mode and links, the registry keeps its
// bytes, and a fault at any step loses nothing of another program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <iostream>

#include "platform/error.h"
#include "platform/eventlog.h"
#include "platform/fileops.h"
#include "platform/registry.h"
#include "settings/deadrotation.h"
#include "settings/inifile.h"
#include "settings/konfig.h"
#include "support/fakes.h"
#include "support/faultfs.h"
#include "support/tempdir.h"

using namespace zarvo;

namespace {

// Major in the high 16 bits and minor in the low 16, V5.20. It matches VersionM=5 and VersionL=20
// in Settings, so VersionL=21 reads as a newer version, V5.21.
constexpr uint32_t kOwnVersion = 5 * 65536 + 20;

class FileLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The path warning is shared state across TKonfig objects, so each test starts as if no
        // load had happened yet.
        TKonfig::ResetPathWarning();
        SetLogSink([this](const QString& text, bool) { logged << text; });
    }
    // The sink captures this, so it must be removed before the fixture is destroyed.
    void TearDown() override { SetLogSink({}); }

    // A file that needs no correction on 15 October 2024, with a marker.
    static QByteArray Settings(const QByteArray& marker, const QByteArray& extra = {}) {
        // Lines end in CR LF. extra goes into [Installation] before [Stations], so a case can add
        // keys there or whole sections.
        return "[Installation]\r\nAuswOffset=0\r\nVerwJahreMin=2024\r\nVerwJahreMax=2025\r\n"
               "VersionM=5\r\nVersionL=20\r\nMarke=" +
               marker + "\r\n" + extra + "[Stations]\r\nStation_1=T,,00:01,Werk,,0,T\r\n";
    }
    // One that does: the managed years are put right and written.
    static QByteArray NeedsCorrection(const QByteArray& marker) {
        QByteArray b = Settings(marker);
        // A load is expected to set VerwJahreMax back to 2025 and write the file.
        return b.replace("VerwJahreMax=2025", "VerwJahreMax=2024");
    }
    // By default both hives are in-memory keys, so the registry side needs no files.
    TKonfigEnv Env() {
        TKonfigEnv env;
        env.installRoot = dir.Path();
        env.programPath = dir.File("bin/zarvo");
        env.programVersion = kOwnVersion;
        env.userHive = user;
        env.machineHive = machine;
        return env;
    }
    std::unique_ptr<TKonfig> Loaded() {
        auto k = std::make_unique<TKonfig>(Env());
        k->Load();
        return k;
    }
    // The Marke value shows which of the written copies ended up under which name after a
    // rotation.
    QString Marker(const QString& name) {
        auto f = TIniFile::Open(dir.File("DATA232/" + name));
        return f->ReadString("Installation", "Marke", "");
    }
    // Hidden and system entries are listed as well, so a stray temporary or lock file shows up in
    // comparisons.
    QStringList Files() {
        return QDir(dir.File("DATA232"))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    test::TempDir dir;
    test::ScriptedOperator op;
    // A fixed clock, half a day into the date. Dead-rotation tests move it with
    // clock.clock.Advance.
    test::ClockScope clock{EncodeDate(2024, 10, 15) + 0.5};
    std::shared_ptr<MemoryRegistryKey> user = std::make_shared<MemoryRegistryKey>();
    std::shared_ptr<MemoryRegistryKey> machine = std::make_shared<MemoryRegistryKey>();
    QStringList logged;
};

// Each rejected NEU must leave INI and NEU byte for byte as they were, create no BAK, put the
// reason and the file name into NeuRejected, and log it exactly once.
TEST_F(FileLayerTest, ANeuTheLoadWouldRefuseStaysANeuAndIsNamed) {
    const QByteArray ini = Settings("alt");
    struct Case {
        const char* what;
        QByteArray neu;
        const char* says;
    } cases[] = {
        {"empty offset", QByteArray(Settings("neu")).replace("AuswOffset=0", "AuswOffset="),
         "[Installation] AuswOffset ist leer"},
        {"no number", QByteArray(Settings("neu")).replace("AuswOffset=0", "AuswOffset=x"),
         "[Installation] AuswOffset=x ist keine ganze Zahl"},
        {"byte-order mark", "\xEF\xBB\xBF" + Settings("neu"), "UTF-8-Kennung"},
        {"newer version", QByteArray(Settings("neu")).replace("VersionL=20", "VersionL=21"),
         "neueren Version (V5.21)"},
        {"bad port", Settings("neu") + "[Terminals_1]\r\nTerminal0=KT-420,COMX,A,Tor,,,4\r\n",
         "[Terminals_1] Terminal0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.Write("DATA232/KORVALIS.INI", ini);
        dir.Write("DATA232/KORVALIS.NEU", c.neu);
        // Cleared per case, so the count of one applies to this case's load alone.
        logged.clear();
        auto k = Loaded();
        EXPECT_EQ(k->IniFile()->ReadString("Installation", "Marke", ""), "alt");
        EXPECT_EQ(dir.Read("DATA232/KORVALIS.INI"), ini);
        EXPECT_EQ(dir.Read("DATA232/KORVALIS.NEU"), c.neu);
        EXPECT_FALSE(dir.Exists("DATA232/KORVALIS.BAK"));
        EXPECT_TRUE(k->NeuRejected.contains(QString::fromUtf8(c.says)))
            << k->NeuRejected.toStdString();
        EXPECT_TRUE(k->NeuRejected.contains("KORVALIS.NEU")) << k->NeuRejected.toStdString();
        ASSERT_EQ(logged.size(), 1);
        EXPECT_TRUE(logged[0].contains(k->NeuRejected));
    }
}

// The same faults in KORVALIS.INI itself stop the load with a TError whose message starts with the
// file name.
TEST_F(FileLayerTest, TheSettingsFileItselfIsRefusedInWordsThatNameKeyAndValue) {
    const struct {
        const char* what;
        QByteArray ini;
        const char* says;
    } cases[] = {
        {"no number", QByteArray(Settings("a")).replace("AuswOffset=0", "AuswOffset=x"),
         "KORVALIS.INI: [Installation] AuswOffset=x ist keine ganze Zahl"},
        {"byte-order mark", "\xEF\xBB\xBF" + Settings("a"), "KORVALIS.INI beginnt mit einer UTF-8"},
        {"bad port", Settings("a") + "[Terminals_1]\r\nTerminal0=KT-420,COMX,A,Tor,,,4\r\n",
         "KORVALIS.INI: [Terminals_1] Terminal0=KT-420,COMX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset per case, so every case loads as the first one and no leftover warning changes the
        // outcome.
        TKonfig::ResetPathWarning();
        dir.Write("DATA232/KORVALIS.INI", c.ini);
        try {
            Loaded();
            ADD_FAILURE() << "loaded";
        } catch (const TError& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.says)))
                << e.Message().toStdString();
        }
    }
}

// A directory named KORVALIS.BAK blocks moving the old settings aside. The step is undone: INI and
// NEU keep their contents, no KORVALIS.SNE is left, and the reason names the directory.
TEST_F(FileLayerTest, ARotationStepThatFailsIsUndoneAndSaidWithItsReason) {
    dir.Write("DATA232/KORVALIS.INI", Settings("alt"));
    dir.Write("DATA232/KORVALIS.NEU", Settings("neu"));
    dir.MakeDir("DATA232/KORVALIS.BAK/inhalt");
    auto k = Loaded();
    EXPECT_EQ(Marker("KORVALIS.INI"), "alt");
    EXPECT_EQ(Marker("KORVALIS.NEU"), "neu");
    EXPECT_FALSE(dir.Exists("DATA232/KORVALIS.SNE"));
    EXPECT_TRUE(k->NeuRejected.contains("KORVALIS.BAK ist keine Datei (ein Verzeichnis)"))
        << k->NeuRejected.toStdString();
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_TRUE(logged.last().contains("KORVALIS.BAK")) << logged.last().toStdString();
    // Once the folder is gone, the same NEU is taken over.
    ASSERT_TRUE(DeleteTree(dir.File("DATA232/KORVALIS.BAK")));
    Loaded();
    EXPECT_EQ(Marker("KORVALIS.INI"), "neu");
    EXPECT_EQ(Marker("KORVALIS.BAK"), "alt");
}

TEST_F(FileLayerTest, ACorrectionKeepsModeOwnerAndSymbolicLinkAndRefusesAHardLink) {
    const QByteArray real = QFile::encodeName(dir.File("echt/KORVALIS.INI"));
    dir.Write("echt/KORVALIS.INI", NeedsCorrection("verknuepft"));
    // Mode 0664 and, only when running as root, owner 1234:2345 are set on the target, so the
    // check shows the rewrite kept them.
    ASSERT_EQ(::chmod(real.constData(), 0664), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(real.constData(), 1234, 2345), 0);
    }
    dir.MakeDir("DATA232");
    // DATA232/KORVALIS.INI is a symbolic link. The correction has to write through it to the
    // target in echt and leave the link in place.
    ASSERT_TRUE(QFile::link(dir.File("echt/KORVALIS.INI"), dir.File("DATA232/KORVALIS.INI")));
    auto k = Loaded();
    EXPECT_EQ(k->VerwJahreMax, 2025);
    EXPECT_TRUE(QFileInfo(dir.File("DATA232/KORVALIS.INI")).isSymLink());
    EXPECT_TRUE(dir.Read("echt/KORVALIS.INI").contains("VerwJahreMax=2025\r\n"));
    struct stat st {};
    ASSERT_EQ(::stat(real.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 2345u);
    }
    // Besides the settings only the lock file remains, and echt holds a single file, so no
    // temporary copy is left on either side.
    EXPECT_EQ(Files(), QStringList({"KORVALIS.INI", "KORVALIS.LCK"}));
    EXPECT_EQ(QDir(dir.File("echt")).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // A hard link: the file is not replaced, the run goes on, and it is said.
    QFile::remove(dir.File("DATA232/KORVALIS.INI"));
    dir.Write("DATA232/KORVALIS.INI", NeedsCorrection("hart"));
    // A second name makes the link count two. Replacing the file would split the two names, so the
    // file is left as it was on disk.
    ASSERT_EQ(::link(QFile::encodeName(dir.File("DATA232/KORVALIS.INI")).constData(),
                     QFile::encodeName(dir.File("zweiter.INI")).constData()),
              0);
    logged.clear();
    auto hard = Loaded();
    // The value in memory is still corrected to 2025, while both names keep the uncorrected bytes.
    // Exactly one log line reports it.
    EXPECT_EQ(hard->VerwJahreMax, 2025);
    EXPECT_EQ(dir.Read("zweiter.INI"), NeedsCorrection("hart"));
    EXPECT_EQ(dir.Read("DATA232/KORVALIS.INI"), NeedsCorrection("hart"));
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains("harte Verknüpfung")) << logged[0].toStdString();
}

// The load reads quoted values and tolerates comments and spaces, but must not write the file.
TEST_F(FileLayerTest, AHandWrittenRegistryIsNeverRewrittenByAStart) {
    // Quotes that are not needed, comments, an older backslashed name.
    const QByteArray hive =
        "; Station 2, eingerichtet von Hand\n[General]\nInstall_Local_Machine=0\n\n"
        "[Installation]\nStationNumber=\"1\"   \n; Netz\nNetUser=\"Meier\"\n\n[Forms]\n"
        "FormLogin\\Left=10\n";
    dir.Write("config/Korvalis/Korvalis.ini", hive);
    dir.Write("DATA232/KORVALIS.INI", Settings("a"));
    TKonfigEnv env = Env();
    env.userHive = OpenIniRegistry(dir.File("config/Korvalis/Korvalis.ini"));
    env.machineHive = OpenIniRegistry(dir.File("etc/Korvalis/Korvalis.ini"));
    TKonfig k(env);
    k.Load();
    EXPECT_EQ(k.NetUser, "Meier");
    EXPECT_EQ(k.StationNumber, 1);
    EXPECT_EQ(dir.Read("config/Korvalis/Korvalis.ini"), hive);
    // Writing the autostart options changes those lines only.
    k.ServerAutostart = true;
    k.WriteAutostartOptions();
    const QByteArray after = dir.Read("config/Korvalis/Korvalis.ini");
    // Everything up to the blank line before [Forms] stays as it was, so the write touches only
    // the autostart lines in [Installation].
    EXPECT_TRUE(after.startsWith(hive.left(hive.indexOf("\n\n[Forms]"))));
    EXPECT_TRUE(after.contains("ServerAutostart=1\n"));
    EXPECT_TRUE(after.contains("[Forms]\nFormLogin\\Left=10\n"));
}

// Install_Local_Machine=1 moves [Installation] from the user hive to the machine hive. Byte 0xFC
// is not valid UTF-8 and must arrive unchanged.
TEST_F(FileLayerTest, TheMoveToTheMachineKeepsBytesThatAreNoUtf8) {
    const QByteArray userFile =
        "[General]\nInstall_Local_Machine=1\n\n[Installation]\nNetUser=M\xfcller\nStationNumber="
        "1\n";
    dir.Write("user/Korvalis/Korvalis.ini", userFile);
    dir.Write("DATA232/KORVALIS.INI", Settings("a"));
    TKonfigEnv env = Env();
    env.userHive = OpenIniRegistry(dir.File("user/Korvalis/Korvalis.ini"));
    env.machineHive = OpenIniRegistry(dir.File("machine/Korvalis/Korvalis.ini"));
    {
        TKonfig k(env);
        k.Load();
    }
    const QByteArray machineFile = dir.Read("machine/Korvalis/Korvalis.ini");
    EXPECT_TRUE(machineFile.contains("NetUser=M\xfcller\n")) << machineFile.toStdString();
    // After the move the user file no longer has the Installation subkey.
    EXPECT_FALSE(
        OpenIniRegistry(dir.File("user/Korvalis/Korvalis.ini"))->HasSubkey("Installation"));
}

TEST_F(FileLayerTest, ARegistryFileThatIsNoFileIsRefusedByName) {
    dir.MakeDir("config/Korvalis");
    const QString path = dir.File("config/Korvalis/Korvalis.ini");
    // A FIFO at the registry path has to be refused without being opened for reading, which could
    // block. The constructor throws and names the kind of file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    dir.Write("DATA232/KORVALIS.INI", Settings("a"));
    TKonfigEnv env = Env();
    env.userHive = OpenIniRegistry(path);
    try {
        TKonfig k(env);
        ADD_FAILURE() << "constructed";
    } catch (const TError& e) {
        EXPECT_TRUE(e.Message().contains(path + " ist keine Datei (eine FIFO)"))
            << e.Message().toStdString();
    }
}

TEST_F(FileLayerTest, FaultLoopOverAStartWithACorrectionAndATakeOverWithRotation) {
    test::FaultFileSystem fs;
    // Any question asked after a fault goes to an operator that answers nothing, so a prompt
    // cannot stop the loop; 611 puts the fixture's operator back.
    HeadlessOperator quiet([](const QString&) {});
    SetOperator(&quiet);
    test::FaultLoop loop;
    // QFile::remove takes files and DeleteTree takes directories, so each setup starts from an
    // empty DATA232.
    auto clean = [&] {
        for (const QString& f : Files()) {
            QFile::remove(dir.File("DATA232/" + f));
            DeleteTree(dir.File("DATA232/" + f));
        }
    };
    auto load = [&] {
        TKonfig::ResetPathWarning();
        // An injected fault may end the load with a TError. Only the files left behind are judged.
        try {
            Loaded();
        } catch (const TError&) {
        }
    };
    // A start whose file needs the managed-years correction: the file stays
    // the one it was or is the corrected one; nothing else is left.
    loop.Over(
        fs,
        [&] {
            clean();
            dir.Write("DATA232/KORVALIS.INI", NeedsCorrection("start"));
        },
        load,
        [&] {
            const QByteArray now = dir.Read("DATA232/KORVALIS.INI");
            QByteArray corrected = NeedsCorrection("start");
            corrected.replace("VerwJahreMax=2024", "VerwJahreMax=2025");
            // There must be no half-written file: either the exact original bytes or the exact
            // corrected ones.
            EXPECT_TRUE(now == NeedsCorrection("start") || now == corrected) << now.toStdString();
            QStringList left = Files();
            left.removeAll("KORVALIS.LCK");
            // The lock file may remain after any outcome, so it is left out.
            EXPECT_EQ(left, QStringList{"KORVALIS.INI"});
        });
    // A take-over: the peer's NEU and the old file both survive, either as
    // NEU and INI (not taken over) or as INI and BAK (taken over).
    loop.Over(
        fs,
        [&] {
            clean();
            dir.Write("DATA232/KORVALIS.INI", Settings("alt"));
            dir.Write("DATA232/KORVALIS.NEU", NeedsCorrection("neu"));
        },
        load,
        [&] {
            QStringList left = Files();
            left.removeAll("KORVALIS.LCK");
            // NEU still present means no take-over happened. Otherwise the old settings must be in
            // BAK and the new ones in INI.
            if (dir.Exists("DATA232/KORVALIS.NEU")) {
                EXPECT_EQ(left, QStringList({"KORVALIS.INI", "KORVALIS.NEU"}));
                EXPECT_EQ(dir.Read("DATA232/KORVALIS.NEU"), NeedsCorrection("neu"));
                EXPECT_EQ(dir.Read("DATA232/KORVALIS.INI"), Settings("alt"));
            } else {
                EXPECT_EQ(left, QStringList({"KORVALIS.BAK", "KORVALIS.INI"}));
                EXPECT_EQ(Marker("KORVALIS.INI"), "neu");
                EXPECT_EQ(dir.Read("DATA232/KORVALIS.BAK"), Settings("alt"));
            }
        });
    std::cout << "settings fault loop: " << loop.failed << " calls failed, " << loop.states
              << " states checked\n";
    // A lower count would mean the faults hit too few calls for the loop to prove much.
    EXPECT_GT(loop.failed, 20);
    SetOperator(&op);
}

TEST_F(FileLayerTest, FaultLoopOverTheRegistryMoveToTheMachine) {
    test::FaultFileSystem fs;
    test::FaultLoop loop;
    const QByteArray userFile =
        "; von Hand\n[General]\nInstall_Local_Machine=1\n\n[Installation]\nNetUser=M\xfcller\n"
        "StationNumber=1\nServerAutostart=\"1\"\n";
    const QString userPath = dir.File("user/Korvalis/Korvalis.ini");
    const QString machinePath = dir.File("machine/Korvalis/Korvalis.ini");
    loop.Over(
        fs,
        [&] {
            DeleteTree(dir.File("user"));
            DeleteTree(dir.File("machine"));
            dir.Write("user/Korvalis/Korvalis.ini", userFile);
            dir.Write("DATA232/KORVALIS.INI", Settings("a"));
        },
        [&] {
            TKonfigEnv env = Env();
            env.userHive = OpenIniRegistry(userPath);
            env.machineHive = OpenIniRegistry(machinePath);
            try {
                TKonfig k(env);
            } catch (const TError&) {
            }
        },
        [&] {
            // The values are where they were, or in the machine's file (as
            // bytes), or, where the user's file could not be cleared, in both.
            const auto values = [](const QString& path) {
                // ReadTreeBytes returns raw bytes per name, so a non-UTF-8 value compares exactly.
                return OpenIniRegistry(path, true)->ReadTreeBytes("Installation");
            };
            // Whichever file still holds values is taken as the reference; if both do, the user's
            // file comes first.
            const auto want = values(userPath).isEmpty() ? values(machinePath) : values(userPath);
            EXPECT_EQ(want.value("NetUser"), QByteArray("M\xfcller"));
            // Three keys: NetUser, StationNumber and ServerAutostart. None may be lost or added by
            // the move.
            EXPECT_EQ(want.size(), 3);
            if (!values(machinePath).isEmpty()) {
                EXPECT_EQ(values(machinePath), want);
            }
            if (!values(userPath).isEmpty()) {
                // A user file that still holds values must be untouched byte for byte, comment
                // included.
                EXPECT_EQ(dir.Read("user/Korvalis/Korvalis.ini"), userFile);
            }
        });
    std::cout << "registry fault loop: " << loop.failed << " calls failed, " << loop.states
              << " states checked\n";
    EXPECT_GT(loop.failed, 5);
}

}  // namespace

// A program that died after moving KORVALIS.INI to KORVALIS.BAK left the
// settings only there: the next rotation takes the NEU in and keeps them.
TEST_F(FileLayerTest, ARotationWithoutASettingsFileKeepsTheBackup) {
    // No KORVALIS.INI exists. The NEU becomes INI, BAK keeps the rescued settings, and nothing is
    // rejected.
    dir.Write("DATA232/KORVALIS.BAK", Settings("gerettet"));
    dir.Write("DATA232/KORVALIS.NEU", Settings("neu"));
    auto k = Loaded();
    EXPECT_EQ(Marker("KORVALIS.INI"), "neu");
    EXPECT_EQ(dir.Read("DATA232/KORVALIS.BAK"), Settings("gerettet"));
    EXPECT_TRUE(k->NeuRejected.isEmpty()) << k->NeuRejected.toStdString();
}

// The decision goes by identity and time. With no file present it forgets. A new identity, or a
// change in any of the five fields, starts the bound again. Before the bound it waits. At or after
// the bound it moves to NEU, or puts the file aside when a NEU is waiting or the file is not
// regular.
TEST(DeadRotation, OnlyTheSameSneForTheWholeBoundIsDead) {
    const FileIdentity id{1, 2, 300, 4000, 5000};
    auto with = [&](auto change) {
        FileIdentity x = id;
        change(x);
        return x;
    };
    const TSneSighting seen{id, 1000};
    // The sighting is at tick 1000, so the bound falls at 1000 + kDeadRotationMs.
    const int64_t dead = 1000 + kDeadRotationMs;
    using S = TDeadRotationStep;
    const struct {
        const char* what;
        std::optional<TSneSighting> seen;
        std::optional<FileIdentity> now;
        bool regular;
        int64_t tick;
        bool neuWaiting;
        S step;
    } cases[] = {
        {"none there", seen, std::nullopt, true, dead, false, S::Forget},
        {"none there, a NEU waiting", std::nullopt, std::nullopt, true, dead, true, S::Forget},
        {"first seen", std::nullopt, id, true, dead, false, S::Remember},
        {"another device", seen, with([](FileIdentity& x) { ++x.device; }), true, dead, false,
         S::Remember},
        {"another file", seen, with([](FileIdentity& x) { ++x.inode; }), true, dead, false,
         S::Remember},
        {"rewritten in place", seen, with([](FileIdentity& x) { ++x.size; }), true, dead, false,
         S::Remember},
        {"written again, same size", seen, with([](FileIdentity& x) { ++x.mtimeNs; }), true, dead,
         false, S::Remember},
        {"renamed away and back", seen, with([](FileIdentity& x) { ++x.ctimeNs; }), true, dead,
         false, S::Remember},
        {"just before the bound", seen, id, true, dead - 1, true, S::Wait},
        {"at the bound", seen, id, true, dead, false, S::ToNeu},
        {"long after the bound", seen, id, true, dead + kDeadRotationMs * 100, false, S::ToNeu},
        {"at the bound, a NEU waiting", seen, id, true, dead, true, S::PutAside},
        {"at the bound, no regular file", seen, id, false, dead, false, S::PutAside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecideDeadRotation(c.seen, c.now, c.regular, c.tick, c.neuWaiting), c.step);
    }
}

// On the program's own clock: a KORVALIS.SNE that stays the same file for
// the bound becomes the NEU it was, and the normal rotation takes it with
// its checks; one that a live rotation replaced starts the bound again;
// with a NEU waiting it is put aside under a name no file holds.
TEST_F(FileLayerTest, ADeadRotationIsTakenUpAfterTheBoundAndNoSooner) {
    const QString settings = dir.File("DATA232/");
    dir.Write("DATA232/KORVALIS.INI", Settings("alt"));
    dir.Write("DATA232/KORVALIS.SNE", Settings("liegengeblieben"));
    TDeadRotationWatch watch;
    // The first Check only remembers the file. Waiting one tick less than the bound still does
    // nothing.
    EXPECT_FALSE(watch.Check(settings));
    clock.clock.Advance(kDeadRotationMs - 1);
    EXPECT_FALSE(watch.Check(settings));
    EXPECT_EQ(Files(), QStringList({"KORVALIS.INI", "KORVALIS.SNE"}));
    // A live rotation's new file in its place: the bound starts again.
    QFile::remove(dir.File("DATA232/KORVALIS.SNE"));
    dir.Write("DATA232/KORVALIS.SNE", Settings("lebendig"));
    clock.clock.Advance(1);
    EXPECT_FALSE(watch.Check(settings));
    clock.clock.Advance(kDeadRotationMs - 1);
    EXPECT_FALSE(watch.Check(settings));
    EXPECT_EQ(Marker("KORVALIS.SNE"), "lebendig");
    clock.clock.Advance(1);
    logged.clear();
    EXPECT_TRUE(watch.Check(settings));
    // The dead KORVALIS.SNE has become KORVALIS.NEU. The next load takes it over like any NEU,
    // with its checks.
    EXPECT_EQ(Files(), QStringList({"KORVALIS.INI", "KORVALIS.NEU"}));
    EXPECT_EQ(Marker("KORVALIS.NEU"), "lebendig");
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains("KORVALIS.SNE") && logged[0].contains("KORVALIS.NEU"))
        << logged[0].toStdString();
    Loaded();
    EXPECT_EQ(Marker("KORVALIS.INI"), "lebendig");
    EXPECT_EQ(Marker("KORVALIS.BAK"), "alt");

    // Dead while another program's NEU waits (and is refused for it).
    dir.Write("DATA232/KORVALIS.SNE", Settings("tot"));
    dir.Write("DATA232/KORVALIS.NEU", Settings("neuer"));
    // While KORVALIS.SNE exists the waiting NEU is refused, and the reason names SNE.
    auto refused = Loaded();
    EXPECT_TRUE(refused->NeuRejected.contains("KORVALIS.SNE"))
        << refused->NeuRejected.toStdString();
    EXPECT_FALSE(watch.Check(settings));
    clock.clock.Advance(kDeadRotationMs);
    // The aside name adds the clock time to KORVALIS.SNE. That name is taken first, so the file
    // must go to the same name with "-2" and leave the existing file alone.
    const QString aside =
        "KORVALIS.SNE." + FormatDateTime(QStringLiteral("yyyymmdd-hhnnss"), clock.clock.Now());
    dir.Write("DATA232/" + aside, "schon da");
    logged.clear();
    EXPECT_TRUE(watch.Check(settings));
    EXPECT_EQ(dir.Read("DATA232/" + aside), "schon da");
    EXPECT_EQ(Marker(aside + "-2"), "tot");
    EXPECT_EQ(Marker("KORVALIS.NEU"), "neuer");
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains(aside + "-2") && logged[0].contains("KORVALIS.SNE "))
        << logged[0].toStdString();
    // With SNE put aside, the waiting NEU is taken over normally.
    Loaded();
    EXPECT_EQ(Marker("KORVALIS.INI"), "neuer");
}

// The recovery against a live rotation that takes the dead file's name
// before any one of its steps, and against a fault at any step: a live
// KORVALIS.SNE is never moved away, the dead file is in exactly one place,
// a waiting NEU and the settings are untouched.
TEST_F(FileLayerTest, TheRecoveryNeverMovesALiveRotationAndLosesNothingAtAnyFault) {
    const QString settings = dir.File("DATA232/");
    test::FaultFileSystem fs;
    TDeadRotationWatch watch;
    auto dead = [&](bool neuWaiting) {
        for (const QString& f : Files()) QFile::remove(dir.File("DATA232/" + f));
        dir.Write("DATA232/KORVALIS.INI", Settings("alt"));
        dir.Write("DATA232/KORVALIS.SNE", Settings("tot"));
        if (neuWaiting) dir.Write("DATA232/KORVALIS.NEU", Settings("neuer"));
        // A fresh watch remembers the dead file at the current time. After the bound the next
        // Check acts on it.
        watch = TDeadRotationWatch();
        watch.Check(settings);
        clock.clock.Advance(kDeadRotationMs);
    };
    auto holding = [&](const QByteArray& bytes) {
        int n = 0;
        for (const QString& f : Files()) n += dir.Read("DATA232/" + f) == bytes;
        return n;
    };
    int swaps = 0;
    for (const bool neuWaiting : {false, true}) {
        // n counts file-system calls inside Check. Before the n-th call the peer swaps in a live
        // KORVALIS.SNE. When the hook no longer fires, Check made fewer than n calls and every
        // position has been tried.
        for (int n = 1;; ++n) {
            fs.Reset();
            dead(neuWaiting);
            // Reset again after setup so that only Check's own calls are counted.
            fs.Reset();
            fs.BeforeNth(test::FaultFileSystem::kAnyOp, n, [&] {
                QFile::remove(dir.File("DATA232/KORVALIS.SNE"));
                dir.Write("DATA232/KORVALIS.SNE", Settings("lebt"));
            });
            watch.Check(settings);
            if (!fs.Fired()) break;
            ++swaps;
            SCOPED_TRACE(std::string(neuWaiting ? "NEU waiting" : "no NEU") +
                         ", peer before call " + std::to_string(n));
            EXPECT_EQ(Marker("KORVALIS.SNE"), "lebt");
            // At most one copy, not exactly one: a peer that replaced the dead file before it was
            // moved has removed it.
            EXPECT_LE(holding(Settings("tot")), 1);
            EXPECT_EQ(dir.Read("DATA232/KORVALIS.INI"), Settings("alt"));
            if (neuWaiting) {
                EXPECT_EQ(dir.Read("DATA232/KORVALIS.NEU"), Settings("neuer"));
            }
        }
    }
    // More than six swap positions show that Check has enough steps for a live rotation to get
    // between them.
    EXPECT_GT(swaps, 6);

    test::FaultLoop loop;
    for (const bool neuWaiting : {false, true}) {
        loop.Over(
            fs, [&] { dead(neuWaiting); }, [&] { watch.Check(settings); },
            [&] {
                // Under faults with no peer, the dead file must exist in exactly one place,
                // wherever the failed step left it.
                EXPECT_EQ(holding(Settings("tot")), 1);
                EXPECT_EQ(dir.Read("DATA232/KORVALIS.INI"), Settings("alt"));
                if (neuWaiting) {
                    EXPECT_EQ(dir.Read("DATA232/KORVALIS.NEU"), Settings("neuer"));
                }
            });
    }
    std::cout << "dead rotation: " << swaps << " swaps, " << loop.failed << " calls failed, "
              << loop.states << " states checked\n";
    EXPECT_GT(loop.failed, 6);
}
