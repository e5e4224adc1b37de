// Stations and terminal definitions as KORVALIS.INI holds them.
#include <gtest/gtest.h>

#include "platform/error.h"
#include "settings/inifile.h"
#include "settings/stations.h"
#include "support/qtprint.h"

using namespace zarvo;

namespace {
// Loads the text into the given ini and returns that same object, so a test can fill it in one
// call; the text goes through a C string, so it must hold no NUL byte.
TIniFile& Ini(TIniFile& ini, const char* text) {
    ini.LoadFromBytes(QByteArray(text));
    return ini;
}
}  // namespace

// The station line has seven fields and its 'A' line four. Station_16 is left out because station
// numbers above 15 are never read.
TEST(Stations, LoadsAndWritesBackTheStoredForms) {
    TIniFile ini;
    Ini(ini,
        "[Stations]\r\n"
        "Station_2=T,C:\\Inst\\DATA\\,00:01,Halle 2,C:\\Inst\\DATA232\\,0,T\r\n"
        "Station_2A=F,00:30,03:00,00:15\r\n"
        "Station_16=T,x,00:01,Never,,0,T\r\n"
        "[Terminals_2]\r\n"
        "Terminal0=KT-420,COM1,A,Eingang,Tor,,6\r\n"
        "Terminal1=KT-420,COM8,B,Lager,,,4,Modem 1,0123456,00:00,12:00,300,10\r\n");
    TStationList list;
    list.Load(ini);
    ASSERT_EQ(list.Count(), 1);  // numbers above 15 are never read
    const TStation& st = list[0];
    EXPECT_EQ(st.Number, 2);
    EXPECT_EQ(st.Name, "Halle 2");
    EXPECT_EQ(st.StationType, 0);
    ASSERT_EQ(st.TerminalDefs.Count(), 2);
    // COM8 decodes to port 2 with a modem (8 = 2 + 6, as PortCodes shows). TerminalNumber is the
    // definition's position plus one.
    const TTerminalDef& dialled = st.TerminalDefs[1];
    EXPECT_TRUE(dialled.Modem);
    EXPECT_EQ(dialled.Port, 2);
    EXPECT_EQ(dialled.Phone, "0123456");
    EXPECT_EQ(dialled.TerminalNumber(), 2);

    // Saving into an empty TIniFile writes each unchanged line back in the text it was read from,
    // so the four-field 'A' line and Terminal0's seven fields keep their length.
    TIniFile out;
    list.Save(out);
    EXPECT_EQ(out.ReadString("Stations", "Station_2", ""),
              "T,C:\\Inst\\DATA\\,00:01,Halle 2,C:\\Inst\\DATA232\\,0,T");
    EXPECT_EQ(out.ReadString("Stations", "Station_2A", ""), "F,00:30,03:00,00:15");
    EXPECT_EQ(out.ReadString("Terminals_2", "Terminal0", ""), "KT-420,COM1,A,Eingang,Tor,,6");
    EXPECT_EQ(out.ReadString("Terminals_2", "Terminal1", ""),
              "KT-420,COM8,B,Lager,,,4,Modem 1,0123456,00:00,12:00,300,10");
}

// Each terminal line below breaks one rule: a model in lower case, a name over 20 characters,
// swapped addresses, a port code in the hundreds, and a gap in the numbering.
TEST(Stations, TerminalDefinitionEdgeCases) {
    TIniFile ini;
    Ini(ini,
        "[Stations]\r\nStation_1=T,,00:01,S1,,0,T\r\n"
        "[Terminals_1]\r\n"
        "Terminal0=kt-420,COM1,B,NameThatIsTwentyFiveChars\r\n"
        "Terminal1=KT-440,COM9,A,Kasse,Z1\r\n"
        "Terminal2=Vesko,COM207,A,A,B\r\n"
        "Terminal4=KT-410,COM2,A,Lost\r\n");
    TStationList list;
    list.Load(ini);
    const TTerminalDefList& defs = list[0].TerminalDefs;
    // Terminal4 is never read because Terminal3 is missing.
    ASSERT_EQ(defs.Count(), 3);             // stops at the missing Terminal3
    // The lower-case "kt-420" matches no model and comes out as kModelKT410.
    EXPECT_EQ(defs[0].Model, kModelKT410);  // lower case matches no model
    EXPECT_EQ(defs[0].Name, "NameThatIsTwentyFive");
    EXPECT_EQ(defs[0].Name.size(), 20);
    // Terminal0 was stored with B and Terminal1 with A. After the load they are A and B by their
    // position.
    EXPECT_EQ(defs[0].Address, 'A');  // reassigned by position
    EXPECT_EQ(defs[1].Address, 'B');
    // COM9 is port 3 with a modem (9 = 3 + 6), and COM207 is port 7 with a modem.
    EXPECT_EQ((std::tuple{defs[1].Port, defs[1].Modem}), (std::tuple{3, true}));
    EXPECT_EQ((std::tuple{defs[2].Port, defs[2].Modem, defs[2].Model}),
              (std::tuple{7, true, uint8_t{kModelVesko}}));
    // Because its address was reassigned, the definition comes back with all thirteen fields. The
    // ones missing from the stored line are filled as 4, empty, empty, 00:00, 12:00, 300 and 10.
    EXPECT_EQ(defs[1].StoredText(), "KT-440,COM9,B,Kasse,Z1,,4,,,00:00,12:00,300,10");
}

// Each pair must decode and encode back to the same code: 3 and 9 are port 3 without and with a
// modem, 6 and 12 are port 6, and 107 and 207 are port 7.
TEST(Stations, PortCodes) {
    struct Case {
        int code, port;
        bool modem;
    };
    for (const Case& c : {Case{3, 3, false}, Case{9, 3, true}, Case{107, 7, false},
                          Case{207, 7, true}, Case{6, 6, false}, Case{12, 6, true}}) {
        int port = 0;
        bool modem = false;
        DecodePortCode(c.code, port, modem);
        EXPECT_EQ((std::tuple{port, modem}), (std::tuple{c.port, c.modem})) << c.code;
        EXPECT_EQ(EncodePortCode(c.port, c.modem), c.code);
    }
}

// "COMX" has no number after COM, so Load throws TError rather than taking a default port.
TEST(Stations, PortThatIsNotANumberFailsTheLoad) {
    TIniFile ini;
    Ini(ini,
        "[Stations]\r\nStation_1=T,,00:01,S1,,0,T\r\n[Terminals_1]\r\nTerminal0=KT-420,COMX\r\n");
    TStationList list;
    EXPECT_THROW(list.Load(ini), TError);
}

// The name is written without quoting. On reload its comma splits it: "Tor" becomes the name and "
// Nord", leading space kept, becomes Reader1Name.
TEST(Stations, NameWithCommaShiftsLaterFields) {
    TIniFile ini;
    Ini(ini, "[Stations]\r\nStation_1=T,,00:01,S1,,0,T\r\n");
    TStationList list;
    list.Load(ini);
    TTerminalDef& def = list[0].TerminalDefs.Add();
    def.Name = "Tor, Nord";
    def.Flags = 6;
    list.Save(ini);
    list.Load(ini);
    EXPECT_EQ(list[0].TerminalDefs[0].Name, "Tor");
    EXPECT_EQ(list[0].TerminalDefs[0].Reader1Name, " Nord");
}

// SortAll orders stations by Number (5, 3 becomes 3, 5) and each station's terminals by port, then
// address: (2,A), (1,B), (1,A) becomes (1,A), (1,B), (2,A). Station 5, which holds the terminals,
// therefore ends up at index 1.
TEST(Stations, SortAllAndChoicesAndDeepCopy) {
    TStationList list;
    for (int n : {5, 3}) {
        TStation& st = list.Add();
        st.Number = static_cast<uint16_t>(n);
        st.Name = QString("S%1").arg(n);
        st.StationType = n == 5 ? 2 : 0;
    }
    TTerminalDefList& defs = list[0].TerminalDefs;
    for (auto [port, addr] : {std::pair{2, 'A'}, {1, 'B'}, {1, 'A'}}) {
        TTerminalDef& d = defs.Add();
        d.Port = port;
        d.Address = addr;
    }
    list.SortAll();
    EXPECT_EQ(list[0].Number, 3);
    const TTerminalDefList& sorted = list[1].TerminalDefs;
    EXPECT_EQ((std::tuple{sorted[0].Port, sorted[0].Address}), (std::tuple{1, 'A'}));
    EXPECT_EQ((std::tuple{sorted[2].Port, sorted[2].Address}), (std::tuple{2, 'A'}));

    // With false, S3 (StationType 0) is absent and ";Keine Netzstation;0" comes first. With true,
    // every station is listed as "Name;Name;Number". The second call replaces the list's contents
    // rather than appending to it.
    QStringList lines;
    list.FillStationChoices(lines, false);
    EXPECT_EQ(lines, QStringList({";Keine Netzstation;0", "S5;S5;5"}));
    list.FillStationChoices(lines, true);
    EXPECT_EQ(lines, QStringList({"S3;S3;3", "S5;S5;5"}));

    // The copy's terminal definitions must point to the copy's own station, not the source's, and
    // keep their positions, so the third one's number is still 3.
    TStationList copy;
    copy.CopyFrom(list);
    EXPECT_EQ(copy[1].TerminalDefs[0].Station, &copy[1]);
    EXPECT_EQ(copy[1].TerminalDefs[2].TerminalNumber(), 3);
}
