// The settings dialog's rules without widgets: the device tree, adding and
// removing, addresses, ports and modems, paths by station type, the
// conversions between settings and controls, passwords, the take-over and
// the checks on OK.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "platform/fileops.h"
#include "settings/inifile.h"
#include "settings/konfigdialog.h"
#include "settings/konfigfixture.h"
#include "settings/password.h"
#include "support/fakes.h"

using namespace zarvo;

namespace {

// Each test opens the dialog model on the KonfigInstallation fixture, whose two stations, S1 Halle
// and S2 Pforte, appear in the tree test.
class KonfigDialogTest : public ::testing::Test {
  protected:
    std::unique_ptr<TKonfigDialogModel> Open(bool expert = true, const QString& firstArg = {}) {
        // The active settings are kept in the fixture, so a test can check afterwards that the
        // dialog left them unchanged.
        active = inst.Active(firstArg);
        return std::make_unique<TKonfigDialogModel>(*active, inst.Env(firstArg), expert);
    }
    // Returns the first node whose text matches exactly, so for repeated texts such as "Z2 " it
    // picks the topmost one; if nothing matches, a failure is recorded and -1 comes back.
    static int Find(const TKonfigDialogModel& m, const QString& text) {
        for (std::size_t i = 0; i < m.Tree().size(); ++i)
            if (m.Tree()[i].text == text) return static_cast<int>(i);
        ADD_FAILURE() << "no node " << text.toStdString();
        return -1;
    }
    static void SelectText(TKonfigDialogModel& m, const QString& text) { m.Select(Find(m, text)); }
    // Each text is indented by its node level in spaces, so the expected lists show the depth of
    // the tree.
    static QStringList Texts(const TKonfigDialogModel& m) {
        QStringList out;
        for (const auto& n : m.Tree()) out << QString(n.level, ' ') + n.text;
        return out;
    }
    // The saved settings as another program finds them.
    std::unique_ptr<TIniFile> Neu() const {
        return TIniFile::Open(inst.SettingsDir() + "KORVALIS.NEU");
    }

    test::ScriptedOperator op;
    test::KonfigInstallation inst;
    std::unique_ptr<TKonfig> active;
};

}  // namespace

TEST_F(KonfigDialogTest, TreeOfTheInstallation) {
    auto m = Open();
    // The order is root, stations, ports, terminals, then readers as Z nodes. A terminal and its
    // reader in one node shows as T3Z1, and a modem port shows its phone number.
    EXPECT_EQ(Texts(*m),
              QStringList({"KVL Broker", " S1 Halle", "  COM Port 1", "   T1 Eingang", "    Z1 Tor",
                           "    Z2 ", "   T2 Lager", "    Z1 ", "    Z2 ", "  COM Port 2",
                           "   T3Z1 Leser", "  COM Port 3/Modem (0123456)", "   T4 Aussen",
                           "    Z1 ", "    Z2 ", " S2 Pforte", "  Intern", "   T1 Hauptleser"}));
    std::vector<int> images;
    std::vector<bool> inactive;
    for (const auto& n : m->Tree()) {
        images.push_back(n.image);
        inactive.push_back(n.inactive);
    }
    EXPECT_EQ(images, std::vector<int>({0, 2, 1, 3, 4, 4, 3, 4, 4, 1, 8, 6, 3, 4, 4, 12, 1, 9}));
    // Z1 of T1 is active (flags 6), Z2 is not; T2's readers are off.
    EXPECT_FALSE(inactive[4]);
    EXPECT_TRUE(inactive[5]);
    EXPECT_TRUE(inactive[7]);

    // A list without stations still gives the broker root.
    TStationList empty;
    const auto rootOnly = FillTree(empty);
    ASSERT_EQ(rootOnly.size(), 1u);
    EXPECT_EQ(rootOnly[0].text, "KVL Broker");
}

TEST_F(KonfigDialogTest, NodePropertiesAndWhoMayEditThem) {
    auto m = Open();
    struct Case {
        const char* node;
        const char* title;
        bool editable;
    };
    // S1's nodes are editable, while S2's nodes and the broker root are not.
    const Case cases[] = {
        {"KVL Broker", "KVLBroker", false},
        {"S1 Halle", "Station S1", true},
        {"COM Port 1", "COM Port S1P1", true},
        {"COM Port 3/Modem (0123456)", "Modemverbindung S1 (0123456)", true},
        {"T2 Lager", "Terminal S1T2", true},
        {"Z1 Tor", "Zutritt S1T1Z1", true},
        {"S2 Pforte", "Station S2", false},
        {"T1 Hauptleser", "Terminal S2T1", false},
    };
    for (const Case& c : cases) {
        SelectText(*m, c.node);
        const TNodeProps p = m->ShowNodeProperties();
        EXPECT_EQ(p.title, c.title) << c.node;
        EXPECT_EQ(p.editable, c.editable) << c.node;
    }
    SelectText(*m, "S1 Halle");
    // S1's station path is the settings folder itself.
    EXPECT_EQ(m->ShowNodeProperties().stationPath, inst.SettingsDir());
    SelectText(*m, "S2 Pforte");
    // For S2, the broker path field is labelled as an IP address and the station path is hidden.
    EXPECT_EQ(m->ShowNodeProperties().brokerPathLabel, "IP Adresse");
    EXPECT_FALSE(m->ShowNodeProperties().stationPathVisible);
    SelectText(*m, "Intern");
    EXPECT_FALSE(m->ShowNodeProperties().portFields);
    SelectText(*m, "T1 Hauptleser");
    EXPECT_FALSE(m->ShowNodeProperties().modelAddressShown);
    // Another station's nodes are not changed through the property group.
    m->SetActive(false);
    EXPECT_TRUE(m->WorkingCopy().Stations.FindByNumber(2)->TerminalDefs[0].Active());
}

TEST_F(KonfigDialogTest, AddingTerminals) {
    struct Case {
        const char* legend;
        QByteArray terminals1;  // section Terminals_1 of station 1
        int type;
        const char* from;  // node to add from
        bool added;
        int port;
        char address;
        int model;
        const char* name;
    };
    // Twenty definitions with one port each: p 1 to 6 on COM1 to COM6, the rest on COM107 to
    // COM120, all at address A.
    QByteArray twenty;
    for (int p = 1; p <= 20; ++p)
        twenty += QByteArray("Terminal") + QByteArray::number(p - 1) + "=KT-420,COM" +
                  QByteArray::number(p <= 6 ? p : p + 100) + ",A,T,,,4\r\n";
    QByteArray sixteen;
    // Sixteen definitions, all on COM1 and all at A.
    for (int i = 0; i < 16; ++i)
        sixteen += QByteArray("Terminal") + QByteArray::number(i) + "=KT-420,COM1,A,T,,,4\r\n";
    // Two definitions on COM1, at A and B; the names a and c only tell them apart.
    const QByteArray aAndC = "Terminal0=KT-410,COM1,A,a,,,4\r\nTerminal1=KT-440,COM1,B,c,,,4\r\n";
    // The type is the sixth field of Station_1. A network station (2) gets no terminal, the PX600
    // types get a Hauptleser of their own model, and adding from the station node uses port 2 when
    // COM1 is taken.
    const Case cases[] = {
        {"ports 1..20 full, from the station", twenty, 0, "S1 Halle", false, 0, 0, 0, ""},
        {"twenty definitions, from a port", twenty, 0, "COM Port 4", false, 0, 0, 0, ""},
        {"empty station, type 0", "", 0, "S1 Halle", true, 1, 'A', 1, "Neues Terminal"},
        {"empty PX600-LCD", "", 3, "S1 Halle", true, 1, 'A', 9, "Hauptleser"},
        {"empty PX600-TFT", "", 4, "S1 Halle", true, 1, 'A', 11, "Hauptleser"},
        {"network station", "", 2, "S1 Halle", false, 0, 0, 0, ""},
        {"sixteen definitions", sixteen, 0, "COM Port 1", false, 0, 0, 0, ""},
        {"next free port", aAndC, 0, "S1 Halle", true, 2, 'A', 1, "Neues Terminal"},
        // B is loaded as B (position), the letters in use are A and B → C
        {"port with A and B", aAndC, 0, "T1 a", true, 1, 'C', 2, "Neues Terminal"},
        // a second GNX beside a GNX becomes a ZRDX reader, on a port of its own
        {"second GNX", "Terminal0=GNX,COM1,A,Hauptleser,,,4\r\n", 3, "T1 Hauptleser", true, 2, 'B',
         8, "Neuer Leser"},
    };
    for (const Case& c : cases) {
        // A fresh installation for each case, with station 1 of the case's type and the case's
        // terminals.
        test::KonfigInstallation one(
            "[Installation]\r\nAuswOffset=0\r\nVersionM=1\r\n[Stations]\r\n"
            "Station_1=T,,00:01,Halle,," +
            QByteArray::number(c.type) + ",T\r\n[Terminals_1]\r\n" + c.terminals1);
        auto k = one.Active();
        TKonfigDialogModel m(*k, one.Env(), true);
        SelectText(m, c.from);
        // Add returns the new node's index, or a negative number when nothing was added; the count
        // grows only in the first case.
        const int before = m.WorkingCopy().Stations[0].TerminalDefs.Count();
        const int node = m.Add();
        const TTerminalDefList& defs = m.WorkingCopy().Stations[0].TerminalDefs;
        ASSERT_EQ(defs.Count(), before + (c.added ? 1 : 0)) << c.legend;
        EXPECT_EQ(node >= 0, c.added) << c.legend;
        if (!c.added) continue;
        const TTreeNode& n = m.Tree()[static_cast<std::size_t>(node)];
        EXPECT_EQ(n.kind, TNodeKind::Terminal) << c.legend;
        EXPECT_EQ(n.def->Port, c.port) << c.legend;
        EXPECT_EQ(n.def->Address, c.address) << c.legend;
        EXPECT_EQ(n.def->Model, c.model) << c.legend;
        EXPECT_EQ(n.def->Name, c.name) << c.legend;
        // Every added terminal starts with flags 4, whatever its model.
        EXPECT_EQ(n.def->Flags, 4) << c.legend;
    }
}

TEST_F(KonfigDialogTest, AddressesAAndCGiveD) {
    // Addresses are assigned on loading by position; a swap makes A and C.
    test::KonfigInstallation one(
        "[Installation]\r\nAuswOffset=0\r\nVersionM=1\r\n[Stations]\r\n"
        "Station_1=T,,00:01,Halle,,0,T\r\n[Terminals_1]\r\n"
        "Terminal0=KT-420,COM1,A,a,,,4\r\nTerminal1=KT-420,COM1,B,b,,,4\r\n"
        "Terminal2=KT-420,COM2,A,x,,,4\r\n");
    auto k = one.Active();
    TKonfigDialogModel m(*k, one.Env(), true);
    // Changed in the working copy directly, bypassing the model, so the tree still lists b as T2.
    TTerminalDefList& defs = m.WorkingCopy().Stations[0].TerminalDefs;
    defs[1].Address = 'C';
    SelectText(m, "T1 a");
    // With A and C in use on COM1, the new terminal gets D; the gap at B is not filled.
    EXPECT_EQ(m.Tree()[static_cast<std::size_t>(m.Add())].def->Address, 'D');
}

TEST_F(KonfigDialogTest, AddingStations) {
    auto m = Open();
    // Node 0 is the broker root, and adding there adds a station.
    m->Select(0);
    const int node = m->Add();
    ASSERT_GE(node, 0);
    const TStation* st = m->Tree()[static_cast<std::size_t>(node)].station;
    // Numbers 1 and 2 are taken, so 3 is the next.
    EXPECT_EQ(st->Number, 3);
    EXPECT_EQ(st->StationType, 6);  // the type of station 2
    EXPECT_EQ(st->Name, "Station3");
    EXPECT_EQ(st->BrokerPath, inst.dir.Path() + "DATA/");
    EXPECT_DOUBLE_EQ(st->UpdateInterval, 15 * kMinute);
    ASSERT_EQ(st->TerminalDefs.Count(), 1);
    EXPECT_EQ(st->TerminalDefs[0].Name, "Hauptleser");
    EXPECT_EQ(st->TerminalDefs[0].Model, kModelGNX);
    EXPECT_EQ(m->Tree()[static_cast<std::size_t>(node)].text, "S3 Station3");

    // Stations 4 to 15 fit; a sixteenth is refused with -1, and the count stays at 15.
    for (int i = 4; i <= 15; ++i) {
        m->Select(0);
        ASSERT_GE(m->Add(), 0) << i;
    }
    m->Select(0);
    EXPECT_EQ(m->Add(), -1) << "all numbers 1..15 in use";
    EXPECT_EQ(m->WorkingCopy().Stations.Count(), 15);
}

TEST_F(KonfigDialogTest, RemovingTerminal2Of4RenumbersTheAddresses) {
    test::KonfigInstallation one(
        "[Installation]\r\nAuswOffset=0\r\nVersionM=1\r\n[Stations]\r\n"
        "Station_1=T,,00:01,Halle,,0,T\r\n[Terminals_1]\r\n"
        "Terminal0=RDX,COM1,A,a,,,4\r\nTerminal1=RDX,COM1,B,b,,,4\r\n"
        "Terminal2=RDX,COM1,C,c,,,4\r\nTerminal3=RDX,COM1,D,d,,,4\r\n");
    auto k = one.Active();
    TKonfigDialogModel m(*k, one.Env(), true);
    // b held B; after it is removed, c and d move up from C and D to B and C.
    SelectText(m, "T2 b");
    ASSERT_TRUE(m.CanRemove());
    m.Remove();
    const TTerminalDefList& defs = m.WorkingCopy().Stations[0].TerminalDefs;
    ASSERT_EQ(defs.Count(), 3);
    EXPECT_EQ(QString() + defs[0].Address + defs[1].Address + defs[2].Address, "ABC");
    EXPECT_EQ(defs[1].Name, "c");
    EXPECT_EQ(m.CurrentNode()->text, "T2 c");  // the one now at that position
    // T3 d is the last terminal, so the previous one becomes current.
    SelectText(m, "T3 d");
    m.Remove();
    EXPECT_EQ(m.CurrentNode()->text, "T2 c");  // the last one: the previous
    SelectText(m, "T1 a");
    m.Remove();
    EXPECT_EQ(m.CurrentNode()->text, "S1 Halle");  // the first: its station
}

TEST_F(KonfigDialogTest, RemovingStations) {
    auto m = Open();
    SelectText(*m, "T1 Hauptleser");
    EXPECT_FALSE(m->CanRemove()) << "the GNX of a Nimbra station stays";
    SelectText(*m, "S2 Pforte");
    // Removing a station selects the one before it; removing the first station leaves the broker
    // root selected.
    m->Remove();
    EXPECT_EQ(m->CurrentNode()->text, "S1 Halle");
    EXPECT_EQ(m->WorkingCopy().Stations.Count(), 1);
    m->Remove();
    EXPECT_EQ(m->CurrentNode()->text, "KVL Broker");
    EXPECT_EQ(m->WorkingCopy().Stations.Count(), 0);
}

TEST_F(KonfigDialogTest, AddressSwapsOnItsPort) {
    auto m = Open();
    struct Case {
        const char* typed;
        const char* addresses;  // T1, T2 on COM1, T3 on COM2
    };
    // T1 Eingang and T2 Lager start on COM1 at A and B, and T3 Leser on COM2 at C. Typed letters
    // count in either case. Only a letter held by another terminal on the same port changes
    // anything, and then the two terminals swap.
    const Case cases[] = {
        {"b", "BAC"},  // swapped with T2
        {"C", "BAC"},  // nobody holds C on COM1 (the reader on COM2 does): stays
        {"1", "BAC"},  // not a letter: stays
        {"Z", "BAC"},  // past Y
        {"a", "ABC"},  // back
    };
    SelectText(*m, "T1 Eingang");
    for (const Case& c : cases) {
        m->SetAddress(c.typed);
        const TTerminalDefList& d = m->WorkingCopy().Stations[0].TerminalDefs;
        // Definitions are sorted by port and address when the tree is built.
        QString got;
        for (const char* name : {"Eingang", "Lager", "Leser"})
            for (int i = 0; i < d.Count(); ++i)
                if (d[i].Name == name) got += QChar(d[i].Address);
        EXPECT_EQ(got, c.addresses) << c.typed;
        // After every change, the selection stays on Eingang, even though the definitions are
        // re-sorted.
        EXPECT_EQ(m->CurrentNode()->def->Name, "Eingang") << c.typed;
    }
    // Up moves one letter. From B, two steps down reach A and stop there.
    m->AddressUp();
    EXPECT_EQ(m->CurrentNode()->def->Address, 'B');
    m->AddressDown();
    m->AddressDown();
    EXPECT_EQ(m->CurrentNode()->def->Address, 'A');
}

TEST_F(KonfigDialogTest, PortChangeSwapsGroupsOrMergesIntoAModem) {
    auto m = Open();
    // COM Port 1 holds T1 and T2 with their readers; COM2 holds the reader Leser.
    SelectText(*m, "COM Port 1");
    m->SetPort(2);  // COM2 has no modem: the two groups change places
    // mid(2, 8) skips the root and S1. The terminals are renumbered in their new port order, so
    // Leser is now T1Z1 and Eingang is T2.
    EXPECT_EQ(Texts(*m).mid(2, 8),
              QStringList({"  COM Port 1", "   T1Z1 Leser", "  COM Port 2", "   T2 Eingang",
                           "    Z1 Tor", "    Z2 ", "   T3 Lager", "    Z1 "}));
    SelectText(*m, "COM Port 1");
    // Port 1 now holds the reader. Moving it to port 3, which has a modem, makes it a modem
    // terminal there next to T4 Aussen.
    m->SetPort(3);  // the modem port: the reader joins it as a modem terminal
    const TTerminalDefList& d = m->WorkingCopy().Stations[0].TerminalDefs;
    int onModem = 0;
    for (int i = 0; i < d.Count(); ++i) onModem += d[i].Port == 3 && d[i].Modem;
    // Both definitions on port 3 carry the modem flag.
    EXPECT_EQ(onModem, 2);
    const QStringList t = Texts(*m);
    EXPECT_FALSE(t.contains("  COM Port 1"));
    const qsizetype modem = t.indexOf("  COM Port 3/Modem (0123456)");
    ASSERT_GE(modem, 0) << "one line, reached over the same number";
    EXPECT_EQ(t.mid(modem + 1, 2), QStringList({"   T3Z1 Leser", "   T4 Aussen"}));
}

TEST_F(KonfigDialogTest, ModemFields) {
    auto m = Open();
    SelectText(*m, "COM Port 3/Modem (0123456)");
    // The phone keeps only its digits, and the node text follows the new number.
    m->SetModemData("Modem 2", "0-98 7", 1 * kHour, 6 * kHour, 120, 20);
    // Index 3 is T4 Aussen, the fourth definition once the definitions are sorted by port.
    const TTerminalDef& d = m->WorkingCopy().Stations[0].TerminalDefs[3];
    EXPECT_EQ(d.Phone, "0987");  // digits only
    EXPECT_EQ(d.ModemName, "Modem 2");
    EXPECT_EQ(m->CurrentNode()->text, "COM Port 3/Modem (0987)");
    // Switching the modem off clears the phone and the name, and resets dial start, interval,
    // connection maximum and idle timeout to 0, 12 hours, 300 and 30, not to the values just set.
    m->SetModem(false);
    const TTerminalDef& off = m->WorkingCopy().Stations[0].TerminalDefs[3];
    EXPECT_FALSE(off.Modem);
    EXPECT_TRUE(off.Phone.isEmpty());
    EXPECT_TRUE(off.ModemName.isEmpty());
    EXPECT_DOUBLE_EQ(off.DialStart, 0);
    EXPECT_DOUBLE_EQ(off.DialInterval, 12 * kHour);
    EXPECT_EQ(off.ConnectMax, 300);
    EXPECT_EQ(off.IdleTimeout, 30);
    EXPECT_EQ(m->CurrentNode()->text, "COM Port 3");
}

TEST_F(KonfigDialogTest, PathsFollowTheStationType) {
    struct Case {
        QString path;
        int type;
        QString result;
    };
    // The last folder is replaced only when it is DATA232, DATARDX or DATA, in any letter case:
    // type 5 gives DATARDX, 1 and 6 give DATA, and 0 gives DATA232. Another folder, such as
    // Eigene, is kept, and so are the separators.
    const Case cases[] = {
        {"C:\\Inst\\DATA232\\", 5, "C:\\Inst\\DATARDX\\"},
        {"C:\\Inst\\DATA232\\", 1, "C:\\Inst\\DATA\\"},
        {"C:\\Inst\\data\\", 0, "C:\\Inst\\DATA232\\"},
        {"/srv/inst/DATARDX/", 6, "/srv/inst/DATA/"},
        {"C:\\Inst\\Eigene\\", 5, "C:\\Inst\\Eigene\\"},
        {"C:\\Inst\\DATA232\\", 0, "C:\\Inst\\DATA232\\"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathForStationType(c.path, c.type), c.result) << c.path.toStdString() << c.type;

    auto m = Open();
    SelectText(*m, "S1 Halle");
    // S1's broker path follows its type.
    m->SetStationType(5);
    EXPECT_EQ(m->ShowNodeProperties().brokerPath, "C:\\Inst\\DATARDX\\");
    m->SetStationType(2);
    TNodeProps p = m->ShowNodeProperties();
    // The settings folder, and then the last folder by type as for any type.
    EXPECT_EQ(p.brokerPath, inst.dir.Path() + "DATA/");
    // Type 2 also disables the broker path field, hides the station path and offers no copy of the
    // settings.
    EXPECT_FALSE(p.copySettings);
    EXPECT_FALSE(p.brokerPathEnabled);
    EXPECT_FALSE(p.stationPathVisible);
    m->SetStationType(0);
    EXPECT_EQ(m->ShowNodeProperties().brokerPath, inst.dir.Path() + "DATA232/");
}

TEST_F(KonfigDialogTest, ActiveFlagsOfTerminalsReadersAndStations) {
    auto m = Open();
    // T3Z1 Leser is a terminal and its reader in one node, so one switch covers both.
    SelectText(*m, "T3Z1 Leser");
    m->SetActive(false);
    EXPECT_EQ(m->CurrentNode()->def->Flags, 0);
    m->SetActive(true);
    EXPECT_EQ(m->CurrentNode()->def->Flags, 6) << "a reader model's Z1 comes with it";
    // The first "Z2 " is T1's second reader. Toggling it adds 1 to T1's flags 6, and the node no
    // longer shows as inactive.
    SelectText(*m, "Z2 ");
    m->ToggleActive();
    EXPECT_EQ(m->CurrentNode()->def->Flags, 6 | 1);
    EXPECT_FALSE(m->CurrentNode()->inactive);
    SelectText(*m, "S1 Halle");
    // Switching the station off sets every one of its definitions to flags 0 and marks the station
    // node inactive.
    m->SetActive(false);
    const TTerminalDefList& d = m->WorkingCopy().Stations[0].TerminalDefs;
    for (int i = 0; i < d.Count(); ++i) EXPECT_EQ(d[i].Flags, 0) << i;
    EXPECT_TRUE(m->CurrentNode()->inactive);
}

TEST_F(KonfigDialogTest, ControlsCarryTheSettingsThroughOk) {
    // Stored in the hive before opening: port 9, DCF on, and a start of 5 minutes.
    inst.user->WriteString("Installation", "DCFComPort", "9");
    inst.user->WriteString("Installation", "DCF77Active", "1");
    inst.user->WriteString("Installation", "DCF77Start", "5");
    auto m = Open();
    TKonfigControls c = m->FillControls();
    EXPECT_EQ(c.aufOffset, 1000) << "an order offset of 0 is shown as 1000";
    // Seven ports are offered; COM9 is not among them, so no entry is selected.
    EXPECT_EQ(c.dcfPorts.size(), 7);
    EXPECT_EQ(c.dcfPortIndex, -1) << "COM9 is not in the list";
    EXPECT_DOUBLE_EQ(c.dcfStart, 5 * kMinute);
    // The watchdog shows as off, with a delay of 15.
    EXPECT_FALSE(c.watchdogOn);
    EXPECT_EQ(c.watchdogDelay, 15);
    // Each choice has the form S<number>;name;number, and only S1 and S2 exist; the net station
    // list holds just the empty choice.
    EXPECT_EQ(c.stationChoices, QStringList({"S1;Halle;1", "S2;Pforte;2"}));
    EXPECT_EQ(c.stationIndex, 0);
    EXPECT_EQ(c.netStationChoices, QStringList({";Keine Netzstation;0"}));

    c.dcfActive = false;  // switched off: start and interval go back to 55 and 60
    c.pollSeconds = 25;
    c.watchdogOn = true;
    c.watchdogDelay = 30;
    c.nfilialFormat = false;
    c.nfilialPersons = true;
    c.autostart = true;
    // Confirm returns false when it refuses, and op.shown then tells why.
    ASSERT_TRUE(m->Confirm(c)) << op.shown.join('|').toStdString();

    const auto neu = Neu();
    // The 1000 shown for an order offset of 0 is saved as 1000.
    EXPECT_EQ(neu->ReadString("Installation", "AufOffset", ""), "1000");
    EXPECT_EQ(neu->ReadString("Installation", "Watchdog", ""), "30");
    // With the format switched off, the persons option is saved as 0, even though it was ticked.
    EXPECT_EQ(neu->ReadString("Installation", "NFilialPersons", ""), "0");
    // A section the program does not know survives the save.
    EXPECT_EQ(neu->ReadString("Unbekannt", "Schluessel", ""), "bleibt");
    EXPECT_EQ(inst.user->ReadText("Installation", "DCF77Start"), "55");
    EXPECT_EQ(inst.user->ReadText("Installation", "DCF77Time"), "60");
    EXPECT_EQ(inst.user->ReadText("Installation", "DCFComPort"), "9") << "kept as stored";
    EXPECT_EQ(inst.user->ReadText("Installation", "PollIntv"), "25");
    EXPECT_EQ(inst.user->ReadText("Installation", "ServerAutostart"), "1");
    // There is no KORVALIS.KVL, so the save went through without a conflict.
    EXPECT_FALSE(inst.dir.Exists("DATA232/KORVALIS.KVL"));
    // The active settings are not touched by the dialog.
    EXPECT_DOUBLE_EQ(active->PollIntv, 10 * kSecond);
}

TEST_F(KonfigDialogTest, PasswordsAreNeverShownAndChangedOnlyOnPurpose) {
    // The WB hash is stored before opening.
    inst.user->WriteString("Installation", "WBPasswort", HashPassword("ENDE"));
    auto m = Open();
    TKonfigControls c = m->FillControls();
    // No password reaches a control, not even as its hash.
    EXPECT_TRUE(c.wsPasswort.text.isEmpty());
    EXPECT_TRUE(c.wbPasswort.text.isEmpty());
    EXPECT_TRUE(c.wxPasswort.text.isEmpty());
    c.wsPasswort.text = "neu";  // typed: becomes the new hash (upper case)
    c.wbPasswort.clear = true;  // "kein Passwort"
    // wx left empty: kept
    const QString expertBefore = m->WorkingCopy().WXPasswort;
    ASSERT_TRUE(m->Confirm(c));
    const QString ws = inst.user->ReadText("Installation", "WSPasswort");
    EXPECT_TRUE(IsPasswordHash(ws));
    // The typed "neu" verifies as NEU, because it is hashed in upper case.
    EXPECT_TRUE(VerifyPassword(ws, "NEU"));
    // Clearing stores an empty value.
    EXPECT_TRUE(inst.user->ReadText("Installation", "WBPasswort").isEmpty());
    // WX was left empty, so the hash from the working copy is stored unchanged, and it is still
    // the built-in one.
    EXPECT_EQ(inst.user->ReadText("Installation", "WXPasswort"), expertBefore);
    EXPECT_TRUE(VerifyPassword(expertBefore, "MAVREN"));
}

TEST_F(KonfigDialogTest, ChecksOnOk) {
    {
        // No station to choose.
        test::KonfigInstallation none("[Installation]\r\nAuswOffset=0\r\nVersionM=1\r\n");
        // The installation has no stations, so there is nothing to choose and the index is -1.
        auto k = none.Active();
        TKonfigDialogModel m(*k, none.Env(), true);
        TKonfigControls c = m.FillControls();
        EXPECT_EQ(c.stationIndex, -1);
        EXPECT_FALSE(m.Confirm(c));
        // Confirm refuses, tells the operator, and writes nothing.
        EXPECT_EQ(op.shown.last(), QString::fromUtf8("Es muß eine Station ausgewählt werden!"));
        EXPECT_FALSE(none.dir.Exists("DATA232/KORVALIS.NEU"));
    }
    {
        // The data path holds no installation.
        auto m = Open();
        TKonfigControls c = m->FillControls();
        // An empty folder below the root.
        c.dataPath = inst.dir.File("leer/");
        EXPECT_FALSE(m->Confirm(c));
        EXPECT_EQ(op.shown.last(),
                  "Im Pfad " + inst.dir.File("leer/") + " wurde keine Installation gefunden!");
        // Confirm takes the controls by reference and puts the field back to the settings folder.
        EXPECT_EQ(c.dataPath, inst.SettingsDir()) << "the field returns to the data path";
        EXPECT_FALSE(inst.dir.Exists("DATA232/KORVALIS.NEU"));
    }
    {
        // A KORVALIS.NEU of another program waits: the save fails, is told,
        // and the dialog stays open with its changes.
        auto m = Open();
        // Another program's NEU appears after the dialog has opened.
        inst.dir.Write("DATA232/KORVALIS.NEU", "[Installation]\r\nAuswOffset=8\r\n");
        TKonfigControls c = m->FillControls();
        c.pollSeconds = 99;
        EXPECT_FALSE(m->Confirm(c));
        EXPECT_TRUE(op.shown.last().startsWith("Die Grundeinstellung wurde nicht gespeichert"))
            << op.shown.last().toStdString();
        EXPECT_EQ(inst.dir.Read("DATA232/KORVALIS.NEU"), "[Installation]\r\nAuswOffset=8\r\n");
        // The changes stay in the working copy for another try.
        EXPECT_DOUBLE_EQ(m->WorkingCopy().PollIntv, 99 * kSecond);
    }
}

TEST_F(KonfigDialogTest, AWorkingCopyThatCannotBeLoadedIsNeverSaved) {
    auto good = inst.Active();
    // Another program's rotation has just moved KORVALIS.INI away.
    inst.dir.Write("DATA232/KORVALIS.INI", "[Installation]\r\n");
    TKonfigDialogModel m(*good, inst.Env(), true);
    EXPECT_TRUE(m.LoadFailed());
    TKonfigControls c = m.FillControls();
    // Even with a valid data path, Confirm refuses to save a copy that never loaded.
    c.dataPath = inst.SettingsDir();
    EXPECT_FALSE(m.Confirm(c));
    EXPECT_FALSE(inst.dir.Exists("DATA232/KORVALIS.NEU"));
    EXPECT_TRUE(inst.user->ReadText("Installation", "PollIntv").isEmpty())
        << "no registry value written either";
}

TEST_F(KonfigDialogTest, TakeOverOfAnotherInstallation) {
    // A second installation under andere, with station 7 named Fremd.
    inst.dir.Write("andere/KORVALIS.INI",
                   "[Installation]\r\nAuswOffset=5\r\nVersionM=1\r\n[Stations]\r\n"
                   "Station_7=T,,00:01,Fremd,,0,T\r\n");
    auto m = Open();
    TKonfigControls c = m->FillControls();
    // The operator declines the take-over: DataPathChange returns false, the field goes back, and
    // the working copy keeps its two stations.
    op.answer = false;
    EXPECT_FALSE(m->DataPathChange(inst.dir.File("andere"), c));
    EXPECT_EQ(c.dataPath, inst.SettingsDir());
    EXPECT_EQ(m->WorkingCopy().Stations.Count(), 2);

    op.answer = true;
    // Accepted: the working copy is replaced by the other installation's settings, yet the call
    // still returns false.
    EXPECT_FALSE(m->DataPathChange(inst.dir.File("andere"), c)) << "stays open to show them";
    EXPECT_EQ(op.shown.last(), "Grundeinstellung von \r'" + inst.dir.File("andere/") +
                                   "' laden und\rzum neuen Standard machen?");
    EXPECT_EQ(m->WorkingCopy().AuswOffset, 5);
    EXPECT_EQ(Texts(*m), QStringList({"KVL Broker", " S7 Fremd"}));
    EXPECT_EQ(c.dataPath, inst.SettingsDir()) << "saved where this station keeps its settings";
    ASSERT_TRUE(m->Confirm(c));
    // Field 3 of the comma-separated station line is the station name.
    EXPECT_EQ(Neu()->ReadString("Stations", "Station_7", "").section(',', 3, 3), "Fremd");
}

namespace {

// What a folder's files are: names, bytes, inodes and times (to the
// nanosecond), and the folder's own time, which any created or removed
// file would change.
QStringList FolderSnapshot(const QString& folder) {
    QStringList out;
    // Records the inode and the modification and change times to the nanosecond; lstat does not
    // follow symlinks, and a path that has gone shows as missing.
    auto stamp = [](const QString& path) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return QString("missing");
        return QStringLiteral("%1 %2.%3 %4.%5")
            .arg(st.st_ino)
            .arg(st.st_mtim.tv_sec)
            .arg(st.st_mtim.tv_nsec)
            .arg(st.st_ctim.tv_sec)
            .arg(st.st_ctim.tv_nsec);
    };
    // The folder's own times, listed under ".", catch a file that was created or removed even when
    // all other entries match.
    out << "." + stamp(folder);
    const QDir dir(folder);
    // Hidden and system entries count too, and each file's bytes are compared as hex.
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::ReadOnly);
        out << name + " " + stamp(dir.filePath(name)) + " " + f.readAll().toHex();
    }
    return out;
}

}  // namespace

TEST_F(KonfigDialogTest, TakeOverReadsTheOtherInstallationWithoutWritingIt) {
    // Today is 20 November 2026, which decides the managed years below.
    const test::ClockScope clock(EncodeDate(2026, 11, 20));
    // Every correction a load would write is due: an older version stamp,
    // managed years from the future and from the past (November: the next
    // year too), and a waiting KORVALIS.NEU that a load would rotate in.
    inst.dir.Write("andere/KORVALIS.INI",
                   "[Installation]\r\nAuswOffset=5\r\nVersionM=0\r\nVersionL=7\r\n"
                   "VerwJahreMin=2999\r\nVerwJahreMax=2000\r\n[Stations]\r\n"
                   "Station_7=T,,00:01,Fremd,,0,T\r\n");
    inst.dir.Write("andere/KORVALIS.NEU", "[Installation]\r\nAuswOffset=9\r\n");
    const QString folder = inst.dir.File("andere/");
    // Old times, so that even a rewrite within the same second shows.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    // The empty name stamps the folder itself.
    for (const char* name : {"KORVALIS.INI", "KORVALIS.NEU", ""})
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder + name).constData(), old, 0), 0);
    const QStringList before = FolderSnapshot(folder);

    auto m = Open();
    TKonfigControls c = m->FillControls();
    op.answer = true;
    // The accepted take-over only reads the other installation, so the snapshot must be identical
    // afterwards.
    EXPECT_FALSE(m->DataPathChange(inst.dir.File("andere"), c));
    EXPECT_EQ(FolderSnapshot(folder), before) << "nothing of the other installation written";

    // The file's settings as they are, corrected only in the copy that
    // becomes this station's.
    const TKonfig& k = m->WorkingCopy();
    EXPECT_EQ(k.AuswOffset, 5) << "KORVALIS.INI, not the waiting KORVALIS.NEU";
    // The years are corrected in the copy only: 2999 and 2000 become 2026 and 2027.
    EXPECT_EQ(k.VerwJahreMin, 2026);
    EXPECT_EQ(k.VerwJahreMax, 2027);
    // VersionM 0 and VersionL 7 become 1 and 0 in the copy.
    EXPECT_EQ(k.VersionM, 1);
    EXPECT_EQ(k.VersionL, 0);
    ASSERT_TRUE(m->Confirm(c));
    // Confirm also leaves the other folder untouched; the result goes to this station's own NEU.
    EXPECT_EQ(FolderSnapshot(folder), before);
    const auto neu = Neu();
    EXPECT_EQ(neu->ReadInteger("Installation", "AuswOffset", -1), 5);
    EXPECT_EQ(neu->ReadInteger("Installation", "VerwJahreMin", 0), 2026);
    EXPECT_EQ(neu->ReadInteger("Installation", "VerwJahreMax", 0), 2027);
    EXPECT_EQ(neu->ReadInteger("Installation", "VersionM", 0), 1);
    EXPECT_EQ(neu->ReadString("Stations", "Station_7", "").section(',', 3, 3), "Fremd");
}

TEST(ShareOfPath, SourceOfTheMountHoldingTheFolder) {
    // The table uses the layout of the Linux mount list, where a space in a field is escaped as
    // \040.
    const QByteArray table =
        "/dev/sda1 / ext4 rw 0 0\n"
        "//fs1/korvalis /mnt/korvalis cifs rw 0 0\n"
        "nas:/export/kvl /mnt/nfs nfs4 rw 0 0\n"
        "//fs2/mit\\040blank /mnt/mit\\040blank cifs rw 0 0\n"
        "tmpfs /mnt/korvalis/tmp tmpfs rw 0 0\n";
    struct Case {
        QString path;
        QString share;
    };
    // The deepest mount point that holds the path decides: /mnt/korvalis/tmp is tmpfs, so paths
    // below it give an empty result; /mnt/korvalisX is not below /mnt/korvalis; and the root's
    // ext4 device gives an empty result too. The escape is decoded in both the mount point and the
    // source.
    const Case cases[] = {
        {"/mnt/korvalis/DATA232/", "//fs1/korvalis"},
        {"/mnt/korvalis", "//fs1/korvalis"},
        {"/mnt/nfs/DATA/", "nas:/export/kvl"},
        {"/mnt/mit blank/x", "//fs2/mit blank"},
        {"/mnt/korvalisX/DATA/", ""},
        {"/mnt/korvalis/tmp/x", ""},
        {"/home/kvl/DATA232/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShareOfPath(c.path, table), c.share) << c.path.toStdString();
}
