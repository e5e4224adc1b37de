// KORVALIS.INI and the registry files belong to the installation: what this
// program does not change comes back byte for byte, and a file that is not
// what it should be is reported, never taken over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QFile>
#include <atomic>
#include <thread>

#include "platform/error.h"
#include "platform/eventlog.h"
#include "platform/fileops.h"
#include "platform/registry.h"
#include "settings/inifile.h"
#include "settings/konfig.h"
#include "settings/password.h"
#include "support/fakes.h"
#include "support/tempdir.h"

using namespace zarvo;

namespace {

constexpr uint32_t kOwnVersion = 5 * 65536 + 20;

class SharedFilesTest : public ::testing::Test {
  protected:
    void SetUp() override { TKonfig::ResetPathWarning(); }

    static QByteArray Minimal(const QByteArray& extra = {}) {
        return "[Installation]\r\nAuswOffset=0\r\n" + extra +
               "[Stations]\r\nStation_1=T,,00:01,Werk Nord,,0,T\r\n";
    }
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
    // A file as the server saves it: every key it writes already there.
    QByteArray Canonical() {
        dir.Write("DATA232/KORVALIS.INI", Minimal());
        Loaded()->Save();
        const QByteArray bytes = dir.Read("DATA232/KORVALIS.NEU");
        QFile::remove(dir.File("DATA232/KORVALIS.NEU"));
        return bytes;
    }
    QString LoadError() {
        try {
            Loaded();
        } catch (const TError& e) {
            return e.Message();
        }
        return QStringLiteral("<geladen>");
    }

    test::TempDir dir;
    test::ScriptedOperator op;
    test::ClockScope clock{EncodeDate(2024, 10, 15) + 0.5};
    std::shared_ptr<MemoryRegistryKey> user = std::make_shared<MemoryRegistryKey>();
    std::shared_ptr<MemoryRegistryKey> machine = std::make_shared<MemoryRegistryKey>();
};

TEST_F(SharedFilesTest, ASaveChangesTheOneLineThatChangedAndKeepsEveryOtherByte) {
    QByteArray file = Canonical();
    ASSERT_TRUE(file.contains("DoppelBuch=2\r\n"));
    // What the other programs may have in the file: lines before the first
    // section, duplicate keys and sections (the first counts), comments,
    // lines without "=", a header without "]", NUL and high bytes, and a
    // last line without its end.
    file.prepend("; von Hand\r\nVorDerSektion=1\r\n");
    const QByteArray odd = QByteArray(
                               "Doppelt=erste\r\nDoppelt=zweite\r\nohne Gleichheitszeichen\r\n"
                               "; Kommentar\r\n[Kaputt ohne Klammer\r\nNul=a") +
                           '\0' + QByteArray("b\xff\r\nAuswOffset=999\r\n");
    file.insert(file.indexOf("[Stations]"), odd);
    static const char tail[] =
        "\r\n[Installation]\r\nDoppelBuch=77\r\n[Fremd]\r\nX=\0\x81\r\nletzte=Zeile";
    file += QByteArray(tail, sizeof tail - 1);
    dir.Write("DATA232/KORVALIS.INI", file);

    auto k = Loaded();
    EXPECT_EQ(dir.Read("DATA232/KORVALIS.INI"), file);  // nothing to correct, nothing written
    EXPECT_EQ(k->AuswOffset, 0);
    EXPECT_EQ(k->DoppelBuch, 2);
    EXPECT_EQ(k->IniFile()->ReadString("Installation", "Doppelt", ""), "erste");
    EXPECT_EQ(k->IniFile()->ReadString("Installation", "Nul", ""),
              QString("a") + QChar(0) + "b\u00ff");
    k->DoppelBuch = 9;
    k->Save();
    QByteArray expected = file;
    expected.replace(expected.indexOf("DoppelBuch=2\r\n"), 14, "DoppelBuch=9\r\n");
    EXPECT_EQ(dir.Read("DATA232/KORVALIS.NEU"), expected);
}

TEST_F(SharedFilesTest, NamesAndPathsComeBackAsTheyWere) {
    dir.Write("DATA232/KORVALIS.INI", Minimal());
    auto k = Loaded();
    TStation& st = k->Stations[0];
    st.Name = "Halle %1 %2 \"Nord\" 50%";
    st.BrokerPath = "C:\\%7\\";
    TTerminalDef& t = st.TerminalDefs.Add();
    t.Name = "Tor %1";
    t.Reader1Name = "50% Z1";
    t.Modem = true;
    t.Phone = "%3";
    k->KontoDefs.Konto(3).Name = "Kaputt";
    k->KontoDefs.Konto(3).Art = 13;  // a type this program has no name for
    k->KontoDefs.Konto(3).Format = 5;
    k->Save();
    QFile::remove(dir.File("DATA232/KORVALIS.INI"));
    auto again = Loaded();
    const TStation& s = again->Stations[0];
    EXPECT_EQ(s.Name, "Halle %1 %2 \"Nord\" 50%");
    EXPECT_EQ(s.BrokerPath, "C:\\%7\\");
    EXPECT_EQ(s.StationType, 0);
    EXPECT_TRUE(s.CopySettings);
    ASSERT_EQ(s.TerminalDefs.Count(), 1);
    EXPECT_EQ(s.TerminalDefs[0].Name, "Tor %1");
    EXPECT_EQ(s.TerminalDefs[0].Reader1Name, "50% Z1");
    EXPECT_EQ(s.TerminalDefs[0].Phone, "%3");
    EXPECT_EQ(s.TerminalDefs[0].Flags, 4);
    EXPECT_EQ(again->KontoDefs.Konto(3).Art, 13);
    EXPECT_EQ(again->KontoDefs.Konto(3).Format, 5);
}

TEST_F(SharedFilesTest, ANeuThatIsNoSettingsFileStaysWhereItIs) {
    const QByteArray ini = Minimal(
        "DoppelBuch=3\r\nVerwJahreMin=2024\r\nVerwJahreMax=2025\r\nVersionM=5\r\n"
        "VersionL=20\r\n");
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;
    };
    const QString neu = dir.File("DATA232/KORVALIS.NEU");
    const Case cases[] = {
        {"directory", [&] { dir.MakeDir("DATA232/KORVALIS.NEU"); }, "ist keine Datei"},
        {"fifo", [&] { ::mkfifo(QFile::encodeName(neu).constData(), 0600); }, "ist keine Datei"},
        {"garbage", [&] { dir.Write("DATA232/KORVALIS.NEU", "\x01\x02garbage=1\xff"); },
         "keine Einstellungen"},
        {"empty", [&] { dir.Write("DATA232/KORVALIS.NEU", ""); }, "keine Einstellungen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.Write("DATA232/KORVALIS.INI", ini);
        c.make();
        auto k = Loaded();
        EXPECT_EQ(k->DoppelBuch, 3);
        EXPECT_TRUE(k->NeuRejected.contains(c.reason)) << k->NeuRejected.toStdString();
        EXPECT_EQ(dir.Read("DATA232/KORVALIS.INI"), ini);
        EXPECT_TRUE(dir.Exists("DATA232/KORVALIS.NEU"));
        EXPECT_FALSE(dir.Exists("DATA232/KORVALIS.BAK"));
        QFile::remove(neu);
        ::rmdir(QFile::encodeName(neu).constData());
    }
}

TEST_F(SharedFilesTest, AnUnusableSettingsFileIsNamedAndNeverBlocks) {
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* message;
    };
    const QString ini = dir.File("DATA232/KORVALIS.INI");
    const Case cases[] = {
        {"empty", [&] { dir.Write("DATA232/KORVALIS.INI", ""); }, "enthält keine Einstellungen"},
        {"garbage", [&] { dir.Write("DATA232/KORVALIS.INI", QByteArray("MZ\x90\0\x03", 5)); },
         "enthält keine Einstellungen"},
        {"fifo", [&] { ::mkfifo(QFile::encodeName(ini).constData(), 0600); }, "ist keine Datei"},
        {"directory", [&] { dir.MakeDir("DATA232/KORVALIS.INI"); }, "ist keine Datei"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(ini);
        ::rmdir(QFile::encodeName(ini).constData());
        dir.MakeDir("DATA232");
        c.make();
        try {
            Loaded();
            ADD_FAILURE() << "loaded";
        } catch (const TSettingsError& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.message)))
                << e.Message().toStdString();
            EXPECT_EQ(e.Problem().file, ini);
            EXPECT_EQ(e.Problem().notice, e.Message());  // the operator sees it too
        }
    }
}

TEST_F(SharedFilesTest, ACorrectionNeverReplacesAFileAPeerRotatedIn) {
    // Two of our loaders and a peer that rotates a new file in without any
    // lock, at the same moment, round after round. Every file the peer
    // rotates in needs the managed-years correction.
    HeadlessOperator quiet([](const QString&) {});
    SetOperator(&quiet);
    SetLogSink([](const QString&, bool) {});
    auto settings = [&](int round) {
        return Minimal(QStringLiteral("VerwJahreMin=2024\r\nVerwJahreMax=2024\r\nRunde=%1\r\n")
                           .arg(round)
                           .toLatin1());
    };
    const QString d = dir.File("DATA232/");
    dir.Write("DATA232/KORVALIS.INI", settings(0));
    Loaded();
    for (int round = 1; round <= 60; ++round) {
        dir.Write("DATA232/KORVALIS.NEU", settings(round));
        std::atomic<int> ready{0};
        auto start = [&] {
            ++ready;
            while (ready.load() < 3) std::this_thread::yield();
        };
        auto loader = [&] {
            start();
            try {
                TKonfig k(Env());
                k.Load();
            } catch (const TError&) {
                // The file was away for a moment during the peer's rotation.
            }
        };
        std::thread a(loader), b(loader);
        std::thread peer([&] {
            start();
            if (RenameNoReplace(d + "KORVALIS.NEU", d + "KORVALIS.SNE")) {
                QFile::remove(d + "KORVALIS.BAK");
                RenameNoReplace(d + "KORVALIS.INI", d + "KORVALIS.BAK");
                RenameNoReplace(d + "KORVALIS.SNE", d + "KORVALIS.INI");
            }
        });
        a.join();
        b.join();
        peer.join();
        auto f = TIniFile::Open(d + "KORVALIS.INI");
        ASSERT_EQ(f->ReadInteger("Installation", "Runde", -1), round) << "round " << round;
    }
    SetOperator(&op);
    SetLogSink({});
}

TEST_F(SharedFilesTest, RegistryFilesAreReadLiterallyAndNeverRewrittenForTheirForm) {
    const QString hash = HashPassword("geheim");
    // As the earlier build wrote it: hashes quoted, subkeys as backslashed
    // names inside a group; and a comment of the installer.
    const QString path = dir.File("config/Korvalis/Korvalis.ini");
    const QByteArray older =
        ("; vom Installateur\n[General]\nInstall_Local_Machine=0\n\n[Installation]\n"
         "WSPasswort=\"" +
         hash + "\"\nStationNumber=\"3\"\n\n[Forms]\nFormLogin\\VIPStation=1\nFormLogin\\Left=10\n")
            .toUtf8();
    dir.Write("config/Korvalis/Korvalis.ini", older);
    {
        auto reg = OpenIniRegistry(path);
        EXPECT_TRUE(VerifyPassword(reg->ReadText("Installation", "WSPasswort"), "geheim"));
        EXPECT_EQ(reg->ReadInt("Forms/FormLogin", "VIPStation", 0), 1);
        EXPECT_EQ(reg->ReadInt("Installation", "StationNumber", 0), 3);
    }
    // Opened and read: not a byte written.
    EXPECT_EQ(dir.Read("config/Korvalis/Korvalis.ini"), older);
    {
        // A value written goes where it stands, in the form it stands in;
        // a value written the same changes nothing.
        auto reg = OpenIniRegistry(path);
        reg->WriteString("Forms/FormLogin", "Left", "12");
        reg->WriteString("Installation", "StationNumber", "3");
        ASSERT_TRUE(reg->Flush());
    }
    QByteArray expected = older;
    expected.replace("FormLogin\\Left=10", "FormLogin\\Left=12");
    EXPECT_EQ(dir.Read("config/Korvalis/Korvalis.ini"), expected);
    dir.Write("config/Korvalis/Korvalis.ini", older);
    {
        // Read once more in the new form, through the settings: the stored
        // password still opens the login.
        dir.Write("DATA232/KORVALIS.INI", Minimal());
        TKonfigEnv env = Env();
        env.userHive = OpenIniRegistry(path);
        TKonfig k(env);
        k.Load();
        EXPECT_TRUE(VerifyPassword(k.WSPasswort, "geheim"));
        EXPECT_FALSE(VerifyPassword(k.WSPasswort, "TBW"));
        EXPECT_EQ(k.StationNumber, 1);  // station 3 is not defined; the first serves
    }

    // Written by hand: backslashes are backslashes, a trailing one swallows
    // nothing, groups and names in any case, one pair of quotes removed.
    dir.Write("config/hand.ini",
              "[installation]\nDataPath=C:\\Korvalis\\DATA\\\nstationnumber=4\n"
              "NetUser=\\a\\tb\nLeer=\"  zwei  \"\n; Kommentar\n");
    auto hand = OpenIniRegistry(dir.File("config/hand.ini"));
    EXPECT_EQ(hand->ReadText("Installation", "DataPath"), "C:\\Korvalis\\DATA\\");
    EXPECT_EQ(hand->ReadInt("Installation", "StationNumber", 1), 4);
    EXPECT_EQ(hand->ReadText("Installation", "NetUser"), "\\a\\tb");
    EXPECT_EQ(hand->ReadText("INSTALLATION", "Leer"), "  zwei  ");
    hand->WriteString("Installation", "ServerAutostart", "1");
    ASSERT_TRUE(hand->Flush());
    EXPECT_EQ(dir.Read("config/hand.ini"),
              "[installation]\nDataPath=C:\\Korvalis\\DATA\\\nstationnumber=4\n"
              "NetUser=\\a\\tb\nLeer=\"  zwei  \"\n; Kommentar\nServerAutostart=1\n");
}

TEST_F(SharedFilesTest, TheMoveToTheMachineKeepsTheUsersValuesWhenItCannotBeWritten) {
    const QString userPath = dir.File("user/Korvalis/Korvalis.ini");
    const QByteArray userFile =
        "[General]\nInstall_Local_Machine=1\n\n[Installation]\nStationNumber=2\n"
        "ServerAutostart=1\nWBPasswort=x\n";
    dir.Write("user/Korvalis/Korvalis.ini", userFile);
    dir.Write("DATA232/KORVALIS.INI", Minimal("") + "Station_2=T,,00:01,Zwei,,0,T\r\n");
    // The system folder cannot be written: its path runs through a file.
    dir.Write("etc", "a file, not a folder");
    QStringList logged;
    SetLogSink([&](const QString& text, bool) { logged << text; });
    TKonfigEnv env = Env();
    env.userHive = OpenIniRegistry(userPath);
    env.machineHive = OpenIniRegistry(dir.File("etc/xdg/Korvalis/Korvalis.ini"));
    {
        TKonfig k(env);
        k.Load();
        EXPECT_EQ(k.StationNumber, 2);
        EXPECT_TRUE(k.ServerAutostart);
        EXPECT_EQ(k.WBPasswort, "x");
    }
    EXPECT_EQ(dir.Read("user/Korvalis/Korvalis.ini"), userFile);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains("kann nicht geschrieben werden")) << logged[0].toStdString();

    // A machine folder that can be written takes them, and only then the
    // user's key loses them.
    env.machineHive = OpenIniRegistry(dir.File("machine/Korvalis/Korvalis.ini"));
    env.userHive = OpenIniRegistry(userPath);
    TKonfig moved(env);
    moved.Load();
    EXPECT_EQ(moved.StationNumber, 2);
    EXPECT_EQ(OpenIniRegistry(dir.File("machine/Korvalis/Korvalis.ini"))
                  ->ReadText("Installation", "ServerAutostart"),
              "1");
    EXPECT_FALSE(OpenIniRegistry(userPath)->HasSubkey("Installation"));
    SetLogSink({});
}

}  // namespace
