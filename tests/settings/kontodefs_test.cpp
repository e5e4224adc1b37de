// Account definitions and absence types as KORVALIS.INI holds them.
#include <gtest/gtest.h>

#include "settings/inifile.h"
#include "settings/kontodefs.h"
#include "support/qtprint.h"

using namespace zarvo;

namespace {

// Returns the same ini it filled, so a call can sit inside Load(...); toLatin1 turns each umlaut
// such as ü into its single Latin-1 byte, the same byte Windows-1252 uses for it.
TIniFile& Ini(TIniFile& ini, const char* utf8) {
    // The file is Windows-1252; the texts here are written in UTF-8.
    ini.LoadFromBytes(QString::fromUtf8(utf8).toLatin1());
    return ini;
}

QString Konto(const TIniFile& ini, const QString& key) {
    return ini.ReadString("KontoDefs", key, "<none>");
}

// MaxKontoNr is set before Load because loading consults it: in SumPairs a limit of 20 drops the
// pair that refers to account 25.
TKontoDefs Loaded(const char* text, int maxKontoNr = 40) {
    TIniFile ini;
    TKontoDefs defs;
    defs.MaxKontoNr = maxKontoNr;
    defs.Load(Ini(ini, text));
    return defs;
}

TFehlzeiten LoadedFehlzeiten(const char* text) {
    TIniFile ini;
    TFehlzeiten f;
    f.Load(Ini(ini, text));
    return f;
}

}  // namespace

// An empty section still yields the thirteen fixed accounts -12 to 0 with their built-in names and
// formats, while the free accounts 1 to kKontoMax stay unnamed.
TEST(KontoDefs, EmptySectionGivesTheFixedAccountsAndSavesThem) {
    const TKontoDefs defs = Loaded("");
    EXPECT_EQ(defs.Konto(-12).Name, "Fehler");
    EXPECT_EQ(defs.Konto(-10).Name, QString::fromUtf8("Wochenübertrag"));
    EXPECT_EQ(defs.Konto(-3).Name, "Sonstiges");
    EXPECT_EQ(defs.Konto(-1).Name, "Istzeitkonto 1");
    EXPECT_EQ(defs.Konto(0).Name, "Gleitzeit");
    EXPECT_EQ(defs.Konto(-12).Format, 2);
    EXPECT_EQ((std::tuple{defs.Konto(-7).Format, defs.Konto(-7).TagRnd}), (std::tuple{3, 10}));
    for (int n = 1; n <= kKontoMax; ++n) EXPECT_TRUE(defs.Konto(n).Name.isEmpty()) << n;

    // The output is pre-filled with a stale free account and sum line, so the checks below show
    // that Save removes entries the loaded definitions do not name.
    TIniFile out;
    Ini(out, "[KontoDefs]\r\nKonto3=Stale;1;;0;0;0\r\nKontoSum3=1;1;0;0;0;0;0;0\r\n");
    defs.Save(out);
    EXPECT_EQ(Konto(out, "MaxKontoDef"), "0");
    // Each account line is Name;Art;letter;Format;TagRnd;Options, the field order LoadingRules
    // also reads.
    EXPECT_EQ(Konto(out, "Konto-12"), "Fehler;0;;2;0;0");
    EXPECT_EQ(Konto(out, "Konto-6"), "Resturlaub;0;;3;10;0");
    EXPECT_EQ(Konto(out, "Konto0"), "Gleitzeit;0;;0;0;0");
    EXPECT_FALSE(out.ValueExists("KontoDefs", "Konto3"));
    EXPECT_FALSE(out.ValueExists("KontoDefs", "KontoSum3"));
    // Fourteen keys are MaxKontoDef plus one line for each fixed account from -12 to 0, with no
    // free account.
    EXPECT_EQ(out.Keys("KontoDefs").size(), 14);
}

TEST(KontoDefs, LoadingRules) {
    // Konto-9 and Konto-10 carry former built-in names and come back with the current ones. Fixed
    // account -2 with an empty name takes its default, while free Konto4 stays empty. Konto5's
    // "abc" and "x" read as 0.
    const TKontoDefs defs = Loaded(
        "[KontoDefs]\r\nMaxKontoDef=6\r\n"
        "Konto-12=Fehlerliste;5;x;0;7;0\r\n"
        "Konto-10=Urlaub für Krank;0;;0;0;0\r\n"
        "Konto-9=Krankstunden 80%\r\n"
        "Konto-8=Kranktage 80 %\r\n"
        "Konto-7=Krank;0;;1;2;0\r\n"
        "Konto-6=Urlaub;0;;0;;0\r\n"
        "Konto-3=Extra;0;;3;0;257\r\n"
        "Konto-2=;0;;1\r\n"
        "Konto1=Frei;9;;4;99;3\r\n"
        "Konto2=Sonder;6;u;3\r\n"
        "Konto3=Kaputt;13;;5\r\n"
        "Konto4=;2\r\n"
        "Konto5=Zahl;abc;;x\r\n");
    struct Case {
        int n;
        const char* name;
        int art, format, tagRnd, options;
        char16_t letter;
    };
    const Case cases[] = {
        {-12, "Fehlerliste", 0, 2, 0, 0, u' '},  // type, letter, step only for free accounts
        {-10, "Wochenübertrag", 0, 0, 0, 0, u' '},
        {-9, "StdKonto9", 0, 0, 0, 0, u' '},
        {-8, "Kranktage 80 %", 0, 0, 0, 0, u' '},  // only the exact former name is replaced
        {-7, "Krank", 0, 3, 2, 0, u' '},
        {-6, "Urlaub", 0, 3, 10, 0, u' '},
        {-3, "Extra", 0, 0, 0, 1, u' '},  // fixed accounts keep format 0 or 1; low byte of options
        {-2, "Istzeitkonto 2", 0, 1, 0, 0, u' '},
        {1, "Frei", 9, 4, 0, 3, u' '},
        {2, "Sonder", 6, 3, 0, 0, u'u'},
        {3, "Kaputt", 13, 5, 0, 0, u' '},  // codes past the name tables stay as stored
        {4, "", 2, 0, 0, 0, u' '},
        {5, "Zahl", 0, 0, 0, 0, u' '},
    };
    for (const Case& c : cases) {
        const TKontoDef& k = defs.Konto(c.n);
        EXPECT_EQ(k.Name, QString::fromUtf8(c.name)) << c.n;
        // The stored fields are widened to int so both tuples hold the same types.
        EXPECT_EQ((std::tuple{int{k.Art}, int{k.Format}, k.TagRnd, int{k.Options}}),
                  (std::tuple{c.art, c.format, c.tagRnd, c.options}))
            << c.n;
        EXPECT_EQ(k.AbwLetter, QChar(c.letter)) << c.n;
    }
}

// MaxKontoDef=5 caps reading, so Konto12 lies inside the table but above the cap: it is not
// loaded, and Save deletes it.
TEST(KontoDefs, AccountsAboveMaxKontoDefAreNotReadAndSaveDeletesThem) {
    TIniFile ini;
    Ini(ini,
        "[KontoDefs]\r\nMaxKontoDef=5\r\n"
        "Konto5=Fuenf;1;;0;0;0\r\n"
        "Konto12=Zwoelf;1;;0;0;0\r\n"
        "Konto41=Zuviel;1;;0;0;0\r\n");
    TKontoDefs defs;
    defs.Load(ini);
    EXPECT_EQ(defs.Konto(5).Name, "Fuenf");
    EXPECT_TRUE(defs.Konto(12).Name.isEmpty());
    defs.Save(ini);
    EXPECT_FALSE(ini.ValueExists("KontoDefs", "Konto12"));
    EXPECT_EQ(Konto(ini, "Konto41"), "Zuviel;1;;0;0;0");  // beyond the table, not ours
    EXPECT_EQ(Konto(ini, "MaxKontoDef"), "5");

    // Below the lowest account nothing is read, not even the default names.
    EXPECT_TRUE(Loaded("[KontoDefs]\r\nMaxKontoDef=-13\r\nKonto0=G\r\n").Konto(0).Name.isEmpty());
    // MaxKontoDef above 40 reads the whole table.
    EXPECT_EQ(Loaded("[KontoDefs]\r\nMaxKontoDef=99\r\nKonto40=Letztes\r\n").Konto(40).Name,
              "Letztes");
}

// KontoSum holds four factor;account pairs. Tracing 1;1;-1,5;25;20.5;20;2;-13 gives factor 1 with
// K1, -1.5 with K25 (comma and point both read as decimal separator), 20.5 with K20, and 2 with
// K-13, which lies below the lowest account -12 and is zeroed. With maxKontoNr 20 the K25 pair is
// zeroed too.
TEST(KontoDefs, SumPairs) {
    const char* text =
        "[KontoDefs]\r\n"
        "Konto1=Summe;8\r\nKontoSum1=1;1;-1,5;25;20.5;20;2;-13\r\n"
        "Konto2=Keine Summe;7\r\nKontoSum2=1;1;1;3;0;0;0;0\r\n"
        "Konto3=Leer;8\r\n";
    struct Case {
        int maxKontoNr;
        std::array<int32_t, 4> konto;
        std::array<double, 4> faktor;
    };
    // Pairs referring to accounts the installation does not have are dropped.
    for (const Case& c :
         {Case{40, {1, 25, 20, 0}, {1, -1.5, 20.5, 0}}, Case{20, {1, 0, 20, 0}, {1, 0, 20.5, 0}}}) {
        const TKontoDefs defs = Loaded(text, c.maxKontoNr);
        EXPECT_EQ(defs.Konto(1).SumKonto, c.konto) << c.maxKontoNr;
        EXPECT_EQ(defs.Konto(1).SumFaktor, c.faktor) << c.maxKontoNr;
        EXPECT_EQ(defs.Konto(2).SumKonto, (std::array<int32_t, 4>{})) << "not a sum account";
        // Konto3 is a sum account (Art 8) but has no KontoSum line, so its pairs stay zero.
        EXPECT_EQ(defs.Konto(3).SumKonto, (std::array<int32_t, 4>{}));
    }
}

// Loading then saving must reproduce each line as written, including the comma in 20,5 and the
// trailing empty pairs 0;0.
TEST(KontoDefs, FreeAccountsRoundTrip) {
    const char* text =
        "[KontoDefs]\r\nMaxKontoDef=9\r\n"
        "Konto1=Überstunden;2;;0;0;1\r\n"
        "Konto2=Mehrarbeit;3;;1;0;0\r\n"
        "Konto3=Zuschlag;5;;2;0;0\r\n"
        "Konto7=Summe;8;;0;0;0\r\n"
        "KontoSum7=1;1;-1;2;20,5;3;0;0\r\n"
        "Konto9=Gleittage;6;g;3;0;0\r\n";
    TIniFile in;
    TKontoDefs defs;
    defs.Load(Ini(in, text));
    TIniFile out;
    defs.Save(out);
    for (const char* key : {"Konto1", "Konto2", "Konto3", "Konto7", "KontoSum7", "Konto9"}) {
        EXPECT_EQ(Konto(out, key), Konto(in, key)) << key;
    }
    EXPECT_EQ(Konto(out, "MaxKontoDef"), "9");

    TKontoDefs again;
    again.Load(out);
    QStringList before, after;
    TFehlzeiten none;
    defs.FillList(before, none, 0);
    again.FillList(after, none, 0);
    EXPECT_EQ(after, before);
    // FillList puts the thirteen fixed accounts first, so K7 sits at 13 + 6. Its formula writes
    // factor 1 as plain K1, -1 as -K2 and 20,5*K3 with a comma, and it leaves out the zero pair.
    EXPECT_EQ(after[13 + 6], "K7;Summe;Summenkonto;Zeit Std/Min (0:00);K1-K2+20,5*K3");
}

// The cases trace the modes. Mode 0 gives number;name;type;format;detail, 2 drops the type, 3
// drops the format and 4 leaves the detail empty.
TEST(KontoDefs, KontoText) {
    TFehlzeiten fehl = LoadedFehlzeiten(
        "[Fehlzeiten]\r\nFehlzeiten=GKU\r\n"
        "FehlzeitG=Gleittag\r\nFehlzeitK=Kurs;07:30;F;F\r\nFehlzeitU=Unbezahlt;;F;T\r\n");
    TKontoDefs defs = Loaded("");
    auto set = [&](int n, const char* name, uint8_t art, QChar letter = ' ') {
        TKontoDef& k = defs.Konto(n);
        k.Name = name;
        k.Art = art;
        k.AbwLetter = letter;
    };
    set(1, "Summe", 8);
    // The pairs trace into the formula as follows: -2 with K5 gives -2*K5, 0 with K6 is skipped, 1
    // with K-3 gives +K-3 and -1 with K0 gives -K0.
    defs.Konto(1).SumFaktor = {-2, 0, 1, -1};
    defs.Konto(1).SumKonto = {5, 6, -3, 0};
    set(2, "Gleittage", 6, 'g');
    set(3, "Kurse", 6, 'k');
    set(4, "Unbezahlt", 6, 'u');
    set(5, "Normal", 6, ' ');
    set(6, "Kaputt", 6, 'Q');
    set(7, "Wochen", 4);
    // This format code is outside the named ones; case 7 expects empty format and detail fields
    // for this account.
    defs.Konto(7).Format = 200;

    struct Case {
        int n, mode;
        const char* text;
    };
    // For 'Sonstiges' accounts the detail is letter - absence name (credit), with a space meaning
    // the normal day. A letter with no absence record, such as Q, leaves only "Q - ". Account 41,
    // past the table, gives an empty string.
    const Case cases[] = {
        {1, 0, "K1;Summe;Summenkonto;Zeit Std/Min (0:00);-2*K5+K-3-K0"},
        {1, 2, "K1;Summe;Zeit Std/Min (0:00);-2*K5+K-3-K0"},
        {1, 3, "K1;Summe;Summenkonto;-2*K5+K-3-K0"},
        {1, 4, "K1;Summe;Summenkonto;Zeit Std/Min (0:00);"},
        {2, 0, "K2;Gleittage;'Sonstiges' Konto;Zeit Std/Min (0:00);g - Gleittag (Sollzeit)"},
        {3, 0, "K3;Kurse;'Sonstiges' Konto;Zeit Std/Min (0:00);k - Kurs (07:30)"},
        {4, 0, "K4;Unbezahlt;'Sonstiges' Konto;Zeit Std/Min (0:00);u - Unbezahlt (unbezahlt)"},
        {5, 0, "K5;Normal;'Sonstiges' Konto;Zeit Std/Min (0:00);  - Normal (Sollzeit)"},
        {6, 0, "K6;Kaputt;'Sonstiges' Konto;Zeit Std/Min (0:00);Q - "},
        {7, 0, "K7;Wochen;Wochenkonto;;"},
        {-7, 0, "K-7;Kranktage;Kranktage;Festkomma (0,0);"},
        {-12, 2, "K-12;Fehler;Ganzzahl (0);"},
        {41, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(defs.KontoText(c.n, c.mode, fehl), QString::fromUtf8(c.text))
            << c.n << "/" << c.mode;
    }
}

// FillList replaces the list's old contents and lists K0 down to K-12 before the free accounts K1
// to MaxKontoNr. An unnamed free account shows Unbenutzt as its type, and Konto21, above the limit
// of 20, is not loaded.
TEST(KontoDefs, FillListOrder) {
    TKontoDefs defs = Loaded("[KontoDefs]\r\nKonto20=Zwanzig;1\r\nKonto21=Einundzwanzig;1\r\n", 20);
    TFehlzeiten fehl;
    QStringList lines{"old"};
    defs.FillList(lines, fehl, 0);
    ASSERT_EQ(lines.size(), 13 + 20);
    EXPECT_TRUE(lines[0].startsWith("K0;Gleitzeit;"));
    EXPECT_TRUE(lines[12].startsWith("K-12;Fehler;"));
    EXPECT_TRUE(lines[13].startsWith("K1;;Unbenutzt;"));
    EXPECT_TRUE(lines.last().startsWith("K20;Zwanzig;"));

    defs.MaxKontoNr = 99;  // never beyond the table
    defs.FillList(lines, fehl, 0);
    EXPECT_EQ(lines.size(), 13 + kKontoMax);
}

// Each record is Name;credit;target time;unpaid. It sits at position 0 for the normal day or 1 to
// 26 for letters a to z, so B is 2 and W is 23. Credits read as decimal hours (1,50 is 90
// minutes), as hh:mm with an optional minus, or as whole hours (2).
TEST(Fehlzeiten, LoadingRules) {
    const TFehlzeiten f = LoadedFehlzeiten(
        "[Fehlzeiten]\r\n"
        "Fehlzeiten=BGKLNUVW\r\n"
        "FehlzeitB=Berufsschule;1,50;nein;ja\r\n"
        "FehlzeitG=Gleittag\r\n"
        "FehlzeitK=Kurs;07:30\r\n"
        "FehlzeitL=Lehrgang;xx;F\r\n"
        "FehlzeitN=Nachtschicht;-02:00;0;W\r\n"
        "FehlzeitU=Unbezahlter Urlaub;00:00;F;T\r\n"
        "FehlzeitV=Vertretung;08:00;Y\r\n"
        "FehlzeitW=Ein Name von mehr als dreissig Zeichen;2\r\n"
        "FehlzeitX=Nicht in der Liste\r\n");
    struct Case {
        int position;
        const char* name;
        TDateTime vorgabe;
        bool sollzeit, unbezahlt;
    };
    // Traced flags: "nein", "0" and "F" read as false, and "ja", "W", "T" and "Y" as true. G,
    // given a name alone, credits the target time. X is missing from the letter list and stays
    // empty, and W's name is cut to thirty characters.
    const Case cases[] = {
        {0, "Normal", 0, true, false},  // the normal day's default
        {2, "Berufsschule", 90 * kMinute, false, true},
        {7, "Gleittag", 0, true, false},
        {11, "Kurs", 7.5 * kHour, false, false},
        {12, "Lehrgang", 0, false, false},  // no credit and no target time: nothing credited
        {14, "Nachtschicht", -2 * kHour, false, true},
        {21, "Unbezahlter Urlaub", 0, false, true},
        {22, "Vertretung", 0, true, false},  // target time overrides the credit
        {23, "Ein Name von mehr als dreissig", 2 * kHour, false, false},
        {24, "", 0, false, false},
    };
    for (const Case& c : cases) {
        const TFehlzeit& item = f.Items[static_cast<std::size_t>(c.position)];
        EXPECT_EQ(item.Name, c.name) << c.position;
        EXPECT_NEAR(item.Vorgabe, c.vorgabe, 1e-9) << c.position;
        EXPECT_EQ((std::tuple{item.Sollzeit, item.Unbezahlt}),
                  (std::tuple{c.sollzeit, c.unbezahlt}))
            << c.position;
    }
    // CreditText gives unbezahlt for unpaid records, Sollzeit for target-time ones, hh:mm
    // otherwise, and an empty string for position 27, past z.
    EXPECT_EQ(f.CreditText(21), "unbezahlt");
    EXPECT_EQ(f.CreditText(7), "Sollzeit");
    EXPECT_EQ(f.CreditText(11), "07:30");
    EXPECT_EQ(f.CreditText(27), "");
}

// G sorts before S but follows it in the list, so G is not loaded. Save then writes the list as S
// alone and deletes FehlzeitG.
TEST(Fehlzeiten, LetterListOutOfOrderStopsReading) {
    TIniFile ini;
    Ini(ini,
        "[Fehlzeiten]\r\nFehlzeiten=SG\r\n"
        "FehlzeitG=Gleittag\r\nFehlzeitS=Schule;08:00;F;F\r\n");
    TFehlzeiten f;
    f.Load(ini);
    // Lookups use lower-case letters, even though the list stores them upper-case.
    EXPECT_EQ(f.ByLetter('s')->Name, "Schule");
    EXPECT_TRUE(f.ByLetter('g')->Name.isEmpty());
    f.Save(ini);
    EXPECT_EQ(ini.ReadString("Fehlzeiten", "Fehlzeiten", ""), "S");
    EXPECT_FALSE(ini.ValueExists("Fehlzeiten", "FehlzeitG"));

    // Without a list every letter is read.
    const TFehlzeiten all = LoadedFehlzeiten("[Fehlzeiten]\r\nFehlzeitZ=Zeit;1\r\n");
    EXPECT_EQ(all.ByLetter('z')->Name, "Zeit");
}

// The letterless key Fehlzeit holds the normal day. Credits of 36:00 and -01:15 must survive
// unchanged, and a second load and save must give identical bytes.
TEST(Fehlzeiten, RoundTripKeepsEveryNamedRecord) {
    TIniFile in;
    Ini(in,
        "[Fehlzeiten]\r\nFehlzeiten=AGPSU\r\n"
        "Fehlzeit=Arbeitstag;00:00;T;F\r\n"
        "FehlzeitA=Ärztlicher Dienst;36:00;F;F\r\n"
        "FehlzeitG=Gleittag;00:00;T;F\r\n"
        "FehlzeitP=Pause;00:30;F;F\r\n"
        "FehlzeitS=Schule;-01:15;F;F\r\n"
        "FehlzeitU=Unbezahlter Urlaub;00:00;F;T\r\n");
    TFehlzeiten f;
    f.Load(in);
    TIniFile out;
    f.Save(out);
    // The normal day has no letter in the list, or no absence would be read back.
    EXPECT_EQ(out.ReadString("Fehlzeiten", "Fehlzeiten", ""), "AGPSU");
    for (const char* key :
         {"Fehlzeit", "FehlzeitA", "FehlzeitG", "FehlzeitP", "FehlzeitS", "FehlzeitU"}) {
        EXPECT_EQ(out.ReadString("Fehlzeiten", key, "<none>"),
                  in.ReadString("Fehlzeiten", key, "<none>"))
            << key;
    }
    EXPECT_EQ(out.ToBytes(), [&] {
        TFehlzeiten again;
        again.Load(out);
        TIniFile second;
        again.Save(second);
        return second.ToBytes();
    }());
}

TEST(Fehlzeiten, FillListAndIndexOfLetter) {
    const TFehlzeiten f = LoadedFehlzeiten(
        "[Fehlzeiten]\r\nFehlzeiten=KU\r\n"
        "FehlzeitK=Kurs;07:30;F;F\r\nFehlzeitU=Unbezahlt;;F;T\r\n");
    QStringList lines{"old"};
    // A third argument of true gives the display form letter - name (credit), and false gives
    // letter;name;credit. In both forms the normal day's letter is a space.
    f.FillList(lines, false, true);
    EXPECT_EQ(lines, (QStringList{"  - Normal (Sollzeit)", "k - Kurs (07:30)",
                                  "u - Unbezahlt (unbezahlt)"}));
    f.FillList(lines, false, false);
    EXPECT_EQ(lines, (QStringList{" ;Normal;Sollzeit", "k;Kurs;07:30", "u;Unbezahlt;unbezahlt"}));
    // IndexOfLetter matches the first character of each line case-sensitively, so K finds nothing
    // among the lower-case letters.
    EXPECT_EQ(TFehlzeiten::IndexOfLetter(lines, 'u'), 2);
    EXPECT_EQ(TFehlzeiten::IndexOfLetter(lines, ' '), 0);
    EXPECT_EQ(TFehlzeiten::IndexOfLetter(lines, 'K'), -1);

    // A second argument of true lists all 27 positions, so unnamed letters such as a appear too,
    // with credit 00:00.
    f.FillList(lines, true, false);
    ASSERT_EQ(lines.size(), 27);
    EXPECT_EQ(lines[1], "a;;00:00");
    EXPECT_EQ(TFehlzeiten::IndexOfLetter(lines, 'z'), 26);
    // An empty line does not stop the search, so x is still found at index 1.
    EXPECT_EQ(TFehlzeiten::IndexOfLetter({"", "x"}, 'x'), 1);

    // An upper-case letter returns nullptr, while a space returns the normal day at position 0.
    EXPECT_EQ(f.ByLetter('A'), nullptr);
    EXPECT_EQ(f.ByLetter(' '), &f.Items[0]);
}
