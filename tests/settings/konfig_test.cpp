// Loading and saving the settings as the installation's programs share them.
#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/fileops.h"
#include "settings/inifile.h"
#include "settings/konfig.h"
#include "settings/password.h"
#include "support/fakes.h"
#include "support/tempdir.h"

using namespace zarvo;

namespace {

// Packs major 5 and minor 20 as major times 65536 plus minor, giving 327700; VersionCheck expects
// loading to write VersionL=20 where the file records VersionM=5.
constexpr uint32_t kOwnVersion = 5 * 65536 + 20;

// Each test gets its own temporary installation root, scripted operator, fixed clock and two empty
// in-memory registry hives, so no state passes from one test to the next.
class KonfigTest : public ::testing::Test {
  protected:
    // The path warning is given once per run, so it is reset here and each test starts as a fresh
    // run.
    void SetUp() override { TKonfig::ResetPathWarning(); }

    // Writes the settings file into DATA232 below the root, the folder where a TKonfig made by
    // Make looks for KORVALIS.INI.
    void WriteIni(const QByteArray& body) { dir.Write("DATA232/KORVALIS.INI", body); }
    // Smallest file that loads. AuswOffset must be there, because a file without it counts as no
    // installation, and there is one station, number 1, named Werk Nord. The extra keys land
    // inside [Installation] because they go before the [Stations] header.
    static QByteArray Minimal(const QByteArray& extra = {}) {
        return "[Installation]\r\nAuswOffset=0\r\n" + extra +
               "[Stations]\r\nStation_1=T,,00:01,Werk Nord,,0,T\r\n";
    }

    // Only builds the object. Nothing is read until Load or ReadRegistry is called, so tests that
    // expect a throw call Load themselves inside try.
    std::unique_ptr<TKonfig> Make(const QString& firstArg = {}) {
        TKonfigEnv env;
        env.installRoot = dir.Path();
        env.programPath = dir.File("bin/zarvo");
        env.firstArg = firstArg;
        env.programVersion = kOwnVersion;
        env.userHive = user;
        env.machineHive = machine;
        return std::make_unique<TKonfig>(env);
    }
    // Load may throw TSettingsError, so use this only where the file is meant to load.
    std::unique_ptr<TKonfig> Loaded(const QString& firstArg = {}) {
        auto k = Make(firstArg);
        k->Load();
        return k;
    }

    test::TempDir dir;
    test::ScriptedOperator op;
    // Pins the clock to half a day past the start of 15 October 2024; the corrections of the
    // managed years below are worked out from this date.
    test::ClockScope clock{EncodeDate(2024, 10, 15) + 0.5};
    // The hives reach each TKonfig through the env, so tests can seed values before loading and
    // read back what WriteRegistry stored.
    std::shared_ptr<MemoryRegistryKey> user = std::make_shared<MemoryRegistryKey>();
    std::shared_ptr<MemoryRegistryKey> machine = std::make_shared<MemoryRegistryKey>();
};

TEST_F(KonfigTest, CorrectionsOnLoading) {
    struct Case {
        const char* stored;
        int loaded;
    };
    // Traced cases: a stored 3 or 0 loads as 15, -5 and 20 load unchanged, and text that is not a
    // number gives -1.
    for (const Case& c :
         {Case{"3", 15}, Case{"0", 15}, Case{"-5", -5}, Case{"20", 20}, Case{"x", -1}}) {
        WriteIni(Minimal(QByteArray("Watchdog=") + c.stored + "\r\n"));
        EXPECT_EQ(Loaded()->Watchdog, c.loaded) << c.stored;
    }
    // Both values come from the user hive, not from the file; a DCF77Time of 0 loads as one hour.
    user->WriteString("Installation", "DCF77Time", "0");
    user->WriteString("Anzeige", "ViewFlags", "27");
    auto k = Loaded();
    EXPECT_DOUBLE_EQ(k->DCF77Time, kHour);
    // 27 is 0x1B; without the -PERSVIEW argument, bit 0x10 is cleared, which leaves 0x0B.
    EXPECT_EQ(k->ViewFlags, 0x0B);
    // With -PERSVIEW given in upper case, bit 0x10 stays and 0x1B is loaded.
    EXPECT_EQ(Loaded("-PERSVIEW")->ViewFlags, 0x1B);
    k = Loaded("-persview");
    // Even when the program starts with the lower-case argument, WriteRegistry stores 11 (0x0B),
    // without bit 0x10.
    k->WriteRegistry();
    EXPECT_EQ(user->ReadText("Anzeige", "ViewFlags"), "11");
}

TEST_F(KonfigTest, StationArgumentOverridesRegistry) {
    WriteIni(Minimal());
    user->WriteString("Installation", "StationNumber", "4");
    user->WriteString("Installation", "DCF77Active", "1");
    // Only the registry is read here, and the argument s:7 wins over the stored station 4.
    auto k = Make("s:7");
    k->ReadRegistry();
    EXPECT_EQ(k->StationNumber, 7);
    // DCF77Active reads false here, although the hive holds 1.
    EXPECT_FALSE(k->DCF77Active);
    EXPECT_DOUBLE_EQ(k->DCF77Time, kHour);  // a zero interval still becomes an hour
    k->StationNumber = 9;
    // When the station came from the argument, the hive keeps 4, even after StationNumber is set
    // to 9.
    k->WriteRegistry();
    EXPECT_EQ(user->ReadText("Installation", "StationNumber"), "4");
    // An S: prefix with no number or with a non-number gives station 1; an argument without the
    // prefix gives no station at all.
    EXPECT_EQ(StationFromArgument("S:"), 1);
    EXPECT_EQ(StationFromArgument("S:x"), 1);
    EXPECT_EQ(StationFromArgument("s:3"), 3);
    EXPECT_EQ(StationFromArgument("-PERSVIEW"), std::nullopt);
}

TEST_F(KonfigTest, ManagedYearsArePutRightAndWritten) {
    struct Case {
        int min, max, wantMin, wantMax;
    };
    // With today in 2024: equal years of 2024 get a maximum of 2025; a maximum of 2030 is cut back
    // to 2025 while the minimum 2020 stays; a minimum of 2026 above a maximum of 2025 resets both,
    // to 2024 and 2025.
    for (const Case& c : {Case{2024, 2024, 2024, 2025}, Case{2020, 2030, 2020, 2025},
                          Case{2026, 2025, 2024, 2025}}) {
        WriteIni(Minimal(QStringLiteral("VerwJahreMin=%1\r\nVerwJahreMax=%2\r\n")
                             .arg(c.min)
                             .arg(c.max)
                             .toLatin1()));
        auto k = Loaded();
        EXPECT_EQ((std::tuple{k->VerwJahreMin, k->VerwJahreMax}),
                  (std::tuple{c.wantMin, c.wantMax}));
        // The file is reopened from disk to show that Load wrote the corrected years into the file
        // and did not only keep them in the object.
        auto file = TIniFile::Open(dir.File("DATA232/KORVALIS.INI"));
        EXPECT_EQ(file->ReadInteger("Installation", "VerwJahreMax", 0), c.wantMax);
        EXPECT_EQ(file->ReadInteger("Installation", "VerwJahreMin", 0), c.wantMin);
    }
}

TEST_F(KonfigTest, VersionCheck) {
    // Older recorded version: our own is written.
    WriteIni(Minimal("VersionM=5\r\nVersionL=3\r\n"));
    // The stored minor version 3 is older than ours, so Load rewrites the file; the check reads it
    // back from disk.
    Loaded();
    auto file = TIniFile::Open(dir.File("DATA232/KORVALIS.INI"));
    EXPECT_EQ(file->ReadInteger("Installation", "VersionL", 0), 20);
    // A pinned version below ours stays.
    WriteIni(Minimal("VersionM=4\r\nVersionL=99\r\n"));
    Loaded();
    file = TIniFile::Open(dir.File("DATA232/KORVALIS.INI"));
    // VersionM 4 stays on disk, although our major version is 5.
    EXPECT_EQ(file->ReadInteger("Installation", "VersionM", 0), 4);
    // A newer program wrote the file: refused, and the program must end.
    WriteIni(Minimal("VersionM=6\r\nVersionL=0\r\n"));
    // Built separately, so that SettingsDir can still be checked after the throw.
    auto k = Make();
    try {
        k->Load();
        // Reached only if Load returned without throwing.
        FAIL();
    } catch (const TSettingsError& e) {
        EXPECT_TRUE(e.Message().contains("Station bitte auf V6.0 updaten!"));
        EXPECT_TRUE(e.EndsProgram());
        // The notice holds the full text with CRLF breaks and names version 6.0, the version found
        // in the file.
        EXPECT_EQ(e.Problem().notice,
                  QString::fromUtf8("Ungültige alte Version von\r\nKorvalis 32\r\nStation bitte "
                                    "auf V6.0 updaten!"));
    }
    EXPECT_TRUE(op.shown.isEmpty());  // the caller decides what the operator sees
    // A refused file leaves SettingsDir empty.
    EXPECT_TRUE(k->SettingsDir.isEmpty());
}

TEST_F(KonfigTest, MissingSettingsFileAndMissingInstallation) {
    auto k = Make();
    try {
        // There is no KORVALIS.INI at all, so Load throws InvalidPath.
        k->Load();
        FAIL();
    } catch (const TSettingsError& e) {
        // Message() leaves the path out, while Problem().file carries the full file path.
        EXPECT_EQ(e.Message(),
                  QString::fromUtf8("Ungültiger Datenpfad: \r\nBitte neu einstellen!"));
        EXPECT_EQ(e.Fault(), TSettingsFault::InvalidPath);
        EXPECT_EQ(e.Problem().file, dir.File("DATA232/KORVALIS.INI"));
        // The notice built from k->Notices and the error puts the DATA232 folder between the two
        // parts of the text.
        EXPECT_EQ(NoticesOf(k->Notices, &e),
                  QStringList(QString::fromUtf8("Ungültiger Datenpfad: ") + dir.File("DATA232/") +
                              "\r\nBitte neu einstellen!"));
    }
    EXPECT_TRUE(op.shown.isEmpty());
    // Loading stays true after the failed load.
    EXPECT_TRUE(k->Loading);
    // The path warning once per run only; a file without AuswOffset is no
    // installation, and the message names it.
    WriteIni("[Installation]\r\nDoppelBuch=3\r\n");
    // A new object in the same run: the path warning has already been given, and the file now
    // exists but lacks AuswOffset.
    k = Make();
    try {
        k->Load();
        FAIL();
    } catch (const TSettingsError& e) {
        EXPECT_EQ(e.Message(),
                  dir.File("DATA232/KORVALIS.INI") +
                      QString::fromUtf8(" enthält keine Einstellungen (AuswOffset fehlt)"));
        // The notice is the message itself, and the key names the missing AuswOffset.
        EXPECT_EQ((std::tuple{e.Fault(), e.Problem().key, e.Problem().notice}),
                  (std::tuple{TSettingsFault::NoInstallation, QString("AuswOffset"), e.Message()}));
    }
    EXPECT_TRUE(k->Loading);
}

TEST_F(KonfigTest, RotationTakesOverDroppedSettings) {
    WriteIni(Minimal("DoppelBuch=3\r\n"));
    auto k = Loaded();
    // Right after loading, no new settings are waiting.
    EXPECT_FALSE(k->NewSettingsArrived());
    // Another program drops new settings next to the INI.
    dir.Write("DATA232/KORVALIS.NEU", Minimal("DoppelBuch=7\r\n"));
    EXPECT_TRUE(k->NewSettingsArrived());
    // The next load rotates the files: KORVALIS.NEU becomes the settings (DoppelBuch 7), NEU
    // disappears, and the previous INI is kept as KORVALIS.BAK.
    k = Loaded();
    EXPECT_EQ(k->DoppelBuch, 7);
    EXPECT_FALSE(dir.Exists("DATA232/KORVALIS.NEU"));
    EXPECT_TRUE(dir.Read("DATA232/KORVALIS.BAK").contains("DoppelBuch=3"));
    EXPECT_FALSE(k->NewSettingsArrived());
    dir.MakeDir("DATA232/KORVALIS.NEU");  // a leftover directory counts too
    EXPECT_TRUE(k->NewSettingsArrived());
}

TEST_F(KonfigTest, TouchedSettingsFileCountsAsNew) {
    WriteIni(Minimal());
    auto k = Loaded();
    // NewSettingsArrived compares the file's time with the IniDate taken at load, so moving
    // IniDate back by one second makes the unchanged file look newer.
    k->IniDate -= kSecond;  // as if the file changed after loading
    EXPECT_TRUE(k->NewSettingsArrived());
}

TEST_F(KonfigTest, SaveKeepsForeignSectionsAndBytesAndDropsNeu) {
    WriteIni(
        "; kept comment\r\n[Fremd]\r\nSchl\xfc\x73sel=Gr\xf6\xdf\x65\r\n"
        "[Installation]\r\nAuswOffset=0\r\nUnbekannt=1\r\n"
        "[Stations]\r\nStation_1=T,,00:01,Werk S\xfc\x64,,0,T\r\n");
    // StationName shows that bytes above 127 are read as Latin-1: \xfc\x64 becomes "üd".
    auto k = Loaded();
    EXPECT_EQ(k->StationName, QString::fromUtf8("Werk Süd"));
    k->DoppelBuch = 9;
    // Save writes KORVALIS.NEU and never the INI itself; the next load rotates NEU in.
    k->Save();
    const QByteArray neu = dir.Read("DATA232/KORVALIS.NEU");
    // The comment line, the foreign section, the unknown key and the raw bytes are all copied as
    // they were, and the foreign section still comes before [Installation].
    EXPECT_TRUE(neu.startsWith("; kept comment\r\n"));
    EXPECT_TRUE(neu.contains("[Fremd]\r\nSchl\xfc\x73sel=Gr\xf6\xdf\x65\r\n[Installation]\r\n"));
    EXPECT_TRUE(neu.contains("Unbekannt=1\r\n"));
    EXPECT_TRUE(neu.contains("DoppelBuch=9\r\n"));
    EXPECT_TRUE(neu.contains("Station_1=T,"));
    // There is no KORVALIS.KVL while the save succeeds.
    EXPECT_FALSE(dir.Exists("DATA232/KORVALIS.KVL"));
    // A peer's waiting NEU is never replaced, and the caller hears of it.
    k->DoppelBuch = 10;
    // NEU already exists, so Save throws TError, leaves NEU as it was, and writes the settings
    // into KORVALIS.KVL instead.
    EXPECT_THROW(k->Save(), TError);
    EXPECT_EQ(dir.Read("DATA232/KORVALIS.NEU"), neu);
    EXPECT_TRUE(dir.Read("DATA232/KORVALIS.KVL").contains("DoppelBuch=10"));
}

TEST_F(KonfigTest, SaveWithoutInstallationAsksFirst) {
    WriteIni(Minimal());
    auto k = Loaded();
    // The installation disappears after loading.
    QFile::remove(dir.File("DATA232/KORVALIS.INI"));
    try {
        k->Save();
        FAIL();
    } catch (const TSettingsError& e) {
        EXPECT_EQ(e.Fault(), TSettingsFault::NoInstallation);
        // The notice asks whether to create an installation; Save does not ask the operator
        // itself, as op.shown stays empty.
        EXPECT_EQ(e.Problem().notice, "Keine Installation in '" + dir.File("DATA232/") +
                                          "' \r\ngefunden!\rSoll eine angelegt werden?");
    }
    EXPECT_FALSE(dir.Exists("DATA232/KORVALIS.NEU"));
    EXPECT_TRUE(user->Values().isEmpty());  // the registry is not written either
    EXPECT_TRUE(op.shown.isEmpty());
    // With CreateInstallation, the same save goes ahead and writes NEU.
    k->Save(TSaveMode::CreateInstallation);
    EXPECT_TRUE(dir.Exists("DATA232/KORVALIS.NEU"));
}

TEST_F(KonfigTest, OwnStationFallsBackToTheFirst) {
    // The registry names station 4, which the file lacks; the fallback takes 3, although Station_5
    // comes first in the file.
    WriteIni(
        "[Installation]\r\nAuswOffset=0\r\n[Stations]\r\n"
        "Station_5=T,,00:01,Fuenf,,0,T\r\nStation_3=T,,00:01,Drei,,0,T\r\n");
    user->WriteString("Installation", "StationNumber", "4");
    auto k = Loaded();
    EXPECT_EQ(k->StationNumber, 3);
    EXPECT_EQ(k->StationName, "Drei");
    // The station folder is the DATA232 settings folder, while the broker path is the sibling DATA
    // folder.
    EXPECT_EQ(k->StationDir, dir.Path() + "DATA232/");
    EXPECT_EQ(k->OwnStation->BrokerPath, dir.Path() + "DATA/");
    // With no stations at all, the number is 0 and there is no own station.
    WriteIni("[Installation]\r\nAuswOffset=0\r\n");
    EXPECT_EQ(Loaded()->StationNumber, 0);
    EXPECT_EQ(Loaded()->OwnStation, nullptr);
}

TEST_F(KonfigTest, InstallationKeyMovesToTheMachine) {
    // Install_Local_Machine in the root of the user hive makes Load move the Installation values
    // to the machine hive and remove the user's Installation subkey; the value still loads.
    WriteIni(Minimal());
    user->WriteString("", "Install_Local_Machine", "1");
    user->WriteString("Installation", "StationNumber", "1");
    user->WriteString("Installation", "ServerAutostart", "1");
    auto k = Loaded();
    EXPECT_TRUE(k->ServerAutostart);
    EXPECT_EQ(machine->ReadText("Installation", "ServerAutostart"), "1");
    EXPECT_FALSE(user->HasSubkey("Installation"));
}

TEST_F(KonfigTest, PasswordsAreStoredHashedAndDefaultToTheBuiltInOnes) {
    WriteIni(Minimal());
    // No passwords are stored, so the built-in ones apply, and they are held only as hashes.
    auto k = Loaded();
    EXPECT_TRUE(IsPasswordHash(k->WSPasswort));
    // WS accepts "tbw" in lower case, while the registry must not hold "TBW"; WX accepts MAVREN
    // but not the WS password.
    EXPECT_TRUE(VerifyPassword(k->WSPasswort, "tbw"));
    EXPECT_TRUE(VerifyPassword(k->WXPasswort, "MAVREN"));
    EXPECT_FALSE(VerifyPassword(k->WXPasswort, "TBW"));
    // WB's default is no password, so the empty string verifies.
    EXPECT_TRUE(VerifyPassword(k->WBPasswort, ""));
    k->WriteRegistry();
    // After the write, no registry value holds either built-in password as plain text.
    for (const QString& v : user->Values()) {
        EXPECT_NE(v, "TBW");
        EXPECT_NE(v, "MAVREN");
    }
    const QString withEuro = QString::fromUtf8("Geheim€");  // € is byte 128
    // ScrambleText undoes itself, including for characters above 127.
    EXPECT_EQ(ScrambleText(ScrambleText(withEuro)), withEuro);
    // A scrambled value in the form stored by older settings still verifies, here against
    // lower-case input.
    EXPECT_TRUE(VerifyPassword(ScrambleText("ALT"), "alt"));  // older stored form
    // Forty equal characters scramble into text that contains no NUL character.
    EXPECT_FALSE(ScrambleText(QString(40, QChar(0x5A))).contains(QChar(0)));
}

TEST_F(KonfigTest, CopyIsDeep) {
    WriteIni(Minimal("DoppelBuch=4\r\n"));
    auto a = Loaded();
    // Copy duplicates the own station: the copy's OwnStation is a separate object, while values
    // such as the password hash are equal.
    auto b = a->Copy();
    EXPECT_EQ(b->DoppelBuch, 4);
    EXPECT_EQ(b->StationName, "Werk Nord");
    ASSERT_NE(b->OwnStation, nullptr);
    EXPECT_NE(b->OwnStation, a->OwnStation);
    EXPECT_EQ(b->WSPasswort, a->WSPasswort);
}

// Every key the program writes, in its stored form and not at its default:
// a load followed by a write gives the same values back, and the keys the
// program only reads are never written.
TEST_F(KonfigTest, RegistryKeysComeBackAsStored) {
    // Every value except StationNumber differs from the defaults listed in the next test, so a key
    // written from its default instead of the loaded value would fail the comparison.
    const QMap<QString, QString> stored = {
        {"WSPasswort", "ws"},      {"WBPasswort", "wb"},       {"WXPasswort", "wx"},
        {"MasterCode", "mc"},      {"StationNumber", "1"},     {"DCF77Active", "1"},
        {"DCF77AtStart", "0"},     {"DCF77Start", "70"},       {"DCF77Time", "30"},
        {"DCFComPort", "3"},       {"ServerAutostart", "1"},   {"ServerAutostartTime", "25"},
        {"ServerMinTaskbar", "1"}, {"ServerTermInitAll", "1"}, {"ServerTermInitStart", "0"},
        {"PollIntv", "7"},         {"SyncStart", "61"},        {"SyncTime", "120"},
        {"SyncAtStart", "0"},      {"TermTimeWarn", "0"},      {"TermDebug", "1"},
        {"TermKommGeh", "1"},      {"TermAllowTurbo", "0"},    {"MaxTermTimeDiff", "9"}};
    for (auto it = stored.begin(); it != stored.end(); ++it)
        user->WriteString("Installation", it.key(), it.value());
    // These keys load, but they must not appear among the written values, which are compared
    // against stored alone.
    for (const char* readOnly : {"NetUser", "DataPath", "NetStationNumber", "TermRepeatTime",
                                 "BrokerAutostart", "BrokerAutostartTime", "BrokerMinTaskbar"})
        user->WriteString("Installation", readOnly, "2");
    user->WriteString("Anzeige", "ViewFlags", "6");
    user->WriteString("Anzeige", "PersChkTime", "33");
    WriteIni(Minimal());
    auto k = Loaded();
    // Read-only values still load: BrokerAutostartTime as the number 2, and NetUser as the text
    // "2".
    EXPECT_EQ(k->BrokerAutostartTime, 2);
    EXPECT_EQ(k->NetUser, "2");
    // PollIntv is stored in seconds and DCF77Start in minutes, so 7 becomes 7 seconds and 70
    // becomes 70 minutes.
    EXPECT_DOUBLE_EQ(k->PollIntv, 7 * kSecond);
    EXPECT_DOUBLE_EQ(k->DCF77Start, 70 * kMinute);
    EXPECT_EQ(k->ViewFlags, 6);

    MemoryRegistryKey install, anzeige;
    // Writes into two separate keys, so the Installation values and the Anzeige values can be
    // checked apart.
    k->WriteRegistryTo(install, anzeige);
    QMap<QString, QString> written;
    // Value names come as section and key joined by a slash; section('/', 1) keeps only the key
    // name.
    for (auto it = install.Values().begin(); it != install.Values().end(); ++it)
        written.insert(it.key().section('/', 1), it.value());
    // Even the passwords come back as the plain values they were stored as.
    EXPECT_EQ(written, stored);
    EXPECT_EQ(anzeige.ReadText("Anzeige", "ViewFlags"), "6");
    EXPECT_EQ(anzeige.ReadText("Anzeige", "PersChkTime"), "33");
}

TEST_F(KonfigTest, RegistryDefaultsInTheirStoredForm) {
    WriteIni(Minimal());
    MemoryRegistryKey install, anzeige;
    // The hives are empty, so every written value is its default.
    Loaded()->WriteRegistryTo(install, anzeige);
    const QMap<QString, QString> defaults = {
        {"StationNumber", "1"},       {"DCF77Active", "0"},
        {"DCF77AtStart", "1"},        {"DCF77Start", "55"},
        {"DCF77Time", "60"},          {"DCFComPort", "1"},
        {"ServerAutostart", "0"},     {"ServerAutostartTime", "10"},
        {"ServerMinTaskbar", "0"},    {"ServerTermInitAll", "0"},
        {"ServerTermInitStart", "1"}, {"PollIntv", "10"},
        {"SyncStart", "55"},          {"SyncTime", "60"},
        {"SyncAtStart", "1"},         {"TermTimeWarn", "1"},
        {"TermDebug", "0"},           {"TermKommGeh", "0"},
        {"TermAllowTurbo", "1"},      {"MaxTermTimeDiff", "45"}};
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        EXPECT_EQ(install.ReadText("Installation", it.key()), it.value()) << it.key().toStdString();
    // The ViewFlags default 11 is 0x0B, the same value a stored 27 loads as without -PERSVIEW.
    EXPECT_EQ(anzeige.ReadText("Anzeige", "ViewFlags"), "11");
    EXPECT_EQ(anzeige.ReadText("Anzeige", "PersChkTime"), "10");
}

// A file that already holds every key in its saved form is saved byte for
// byte; keys a file lacks are added in the installation's order.
TEST_F(KonfigTest, SaveKeepsTheFileFormAndAddsKeysInOrder) {
    // Holds every key, in the order the program writes them and with values other than the
    // defaults, plus three free texts.
    const QByteArray full =
        "[Installation]\r\nAuswOffset=-1\r\nLockMonatMin=0\r\nVerwJahreMin=2023\r\n"
        "VerwJahreMax=2025\r\nExcelUsage=2\r\nBarCheck=1\r\nDoppelBuch=4\r\nAufOffset=900\r\n"
        "IsKlMonat=1\r\nASCIIFormat=0\r\nNFilialFormat=1\r\nNFilialPersons=1\r\n"
        "Watchdog=20\r\nBuchStart=30\r\nBuchIntv=10\r\nRuheStart=1320\r\nRuheIntv=60\r\n"
        "UpdIntv=20\r\nZutTage=100\r\nBuchMsg=0\r\nAuswInit=0\r\nVersionM=5\r\nVersionL=20\r\n"
        "[Freitexte]\r\nSonstige1=Eins\r\nSonstige2=Zwei\r\nPersstamm3=Drei\r\n"
        "[Stations]\r\nStation_1=T,,00:01,Werk Nord,,0,T\r\n";
    WriteIni(full);
    auto k = Loaded();
    EXPECT_TRUE(k->IsKlMonat);
    // RuheStart is stored in minutes, so 1320 is 22 hours.
    EXPECT_DOUBLE_EQ(k->RuheStart, 22 * kHour);
    // Persstamm3 lands at index 2, because key numbers start at 1 and indexes at 0.
    EXPECT_EQ(k->Persstamm[2], "Drei");
    // The station list is the stations' own (their paths are derived).
    const qsizetype stations = full.indexOf("[Stations]");
    // Up to the [Stations] header, the saved bytes must equal the file, including key order and
    // CRLFs.
    EXPECT_EQ(k->SavedIniBytes().left(stations), full.left(stations));

    // Keys that are present keep their places. Each missing key is appended after them with its
    // default, in the order of the full file above, and a blank line ends the section.
    WriteIni(
        "[Installation]\r\nAuswOffset=0\r\nVerwJahreMin=2024\r\nVerwJahreMax=2025\r\n"
        "VersionM=5\r\nVersionL=20\r\n");
    k = Loaded();
    const QByteArray saved = k->SavedIniBytes();
    EXPECT_TRUE(saved.startsWith(
        "[Installation]\r\nAuswOffset=0\r\nVerwJahreMin=2024\r\nVerwJahreMax=2025\r\n"
        "VersionM=5\r\nVersionL=20\r\nLockMonatMin=0\r\nExcelUsage=0\r\nBarCheck=0\r\n"
        "DoppelBuch=2\r\nAufOffset=0\r\nIsKlMonat=0\r\nASCIIFormat=1\r\nNFilialFormat=0\r\n"
        "NFilialPersons=0\r\nWatchdog=-1\r\nBuchStart=0\r\nBuchIntv=5\r\nRuheStart=0\r\n"
        "RuheIntv=0\r\nUpdIntv=30\r\nZutTage=360\r\nBuchMsg=1\r\nAuswInit=0\r\n\r\n["))
        << saved.toStdString();
    // With no [Freitexte] in the file, Save writes only Sonstige1 and Sonstige2, the second with
    // the text "Sonstiges".
    TIniFile file;
    file.LoadFromBytes(saved);
    EXPECT_EQ(file.Keys("Freitexte"), QStringList({"Sonstige1", "Sonstige2"}));
    EXPECT_EQ(file.ReadString("Freitexte", "Sonstige2", {}), "Sonstiges");
}

}  // namespace
