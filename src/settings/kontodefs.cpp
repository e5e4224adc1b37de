/*
 * Keeps the account definitions and absence types of the "KontoDefs" and "Fehlzeiten" sections as
 * fixed arrays, and turns them into the rows the lists show. Both loads reset every record before
 * reading, so a record without a line in the file comes out empty. Both saves delete the key of
 * each record without a name. Each record is one ";"-separated line, split with GetField by
 * 1-based field number. KontoText of an absence account looks its letter up in a TFehlzeiten, so
 * both must be loaded before lists are filled.
 */
#include "settings/kontodefs.h"

#include <algorithm>
#include <cmath>

#include "platform/fields.h"
#include "settings/inifile.h"

namespace zarvo {

namespace {

const QString kKontoSection = QStringLiteral("KontoDefs");
const QString kFehlSection = QStringLiteral("Fehlzeiten");
// The default of the "Fehlzeiten" list: with no list stored, the key of every letter A..Z is read.
const QString kAllLetters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
constexpr QChar kSep = u';';
// Absence names longer than this are cut on loading.
constexpr int kMaxFehlzeitName = 30;
// Stands for "no credit stored"; never survives loading.
constexpr TDateTime kNoVorgabe = -999.0;

// KontoKey(-7) gives "Konto-7", SumKey(5) gives "KontoSum5".
QString KontoKey(int n) {
    return QStringLiteral("Konto%1").arg(n);
}
QString SumKey(int n) {
    return QStringLiteral("KontoSum%1").arg(n);
}
// Position 0 has the plain key "Fehlzeit" and position 3 has "FehlzeitC", so positions 1..26 map
// to the keys A..Z.
QString FehlzeitKey(int position) {
    return position == 0 ? QStringLiteral("Fehlzeit")
                         : QStringLiteral("Fehlzeit") + QChar(u'A' + position - 1);
}

// Names are looked up by values that come from the file or from the dialog;
// anything outside the table shows as empty instead of reading past it.
QString NameAt(const QStringList& names, int index) {
    return index >= 0 && index < names.size() ? names[index] : QString();
}

}  // namespace

// The index is the type stored in field 2 of a "Konto" line. Type 8 (Summenkonto) makes Load and
// KontoText use the sum pairs, and type 6 makes them use the absence letter.
const QStringList& AccountTypeNames() {
    static const QStringList names = {
        QStringLiteral("Unbenutzt"),         QStringLiteral("Rahmenzeitkonto"),
        QStringLiteral("Überstundenkonto"),  QStringLiteral("Mehrarbeitskonto"),
        QStringLiteral("Wochenkonto"),       QStringLiteral("Monatskonto"),
        QStringLiteral("'Sonstiges' Konto"), QStringLiteral("Berechnetes Konto"),
        QStringLiteral("Summenkonto"),       QStringLiteral("Editierbares Konto"),
        QStringLiteral("Istzeitkonto"),      QStringLiteral("Arbeitsstundenkonto"),
        QStringLiteral("Arbeitsrahmenkonto")};
    return names;
}

const QStringList& FormatNames() {
    static const QStringList names = {
        QStringLiteral("Zeit Std/Min (0:00)"), QStringLiteral("Zeit Std/100 (0,00)"),
        QStringLiteral("Ganzzahl (0)"), QStringLiteral("Festkomma (0,0)"),
        QStringLiteral("Festkomma (0,00)")};
    return names;
}

// Entries run from account -12 ("Fehler") up to 0 ("Gleitzeit"), so -7 maps to index 5,
// "Kranktage". Numbers outside -12..0 give an empty name through NameAt.
QString FixedAccountName(int number) {
    static const QStringList names = {
        QStringLiteral("Fehler"),         QStringLiteral("Warnungen"),
        QStringLiteral("Wochenübertrag"), QStringLiteral("StdKonto9"),
        QStringLiteral("StdKonto8"),      QStringLiteral("Kranktage"),
        QStringLiteral("Resturlaub"),     QStringLiteral("Krankstunden"),
        QStringLiteral("Urlaubsstunden"), QStringLiteral("Sonstiges"),
        QStringLiteral("Istzeitkonto 2"), QStringLiteral("Istzeitkonto 1"),
        QStringLiteral("Gleitzeit")};
    return NameAt(names, number - kKontoMin);
}

// ---------------------------------------------------------------------------

void TFehlzeiten::Load(const TIniFile& ini) {
    // Every position is reset before its line is read, so a position the list skips ends with an
    // empty name.
    const QString letters = ini.ReadString(kFehlSection, QStringLiteral("Fehlzeiten"), kAllLetters);
    qsizetype p = 0;
    for (int pos = 0; pos < static_cast<int>(Items.size()); ++pos) {
        TFehlzeit& f = Items[static_cast<std::size_t>(pos)];
        f = TFehlzeit{};
        QString value;
        // The normal day is read whatever the list holds; with its key missing, its name becomes
        // "Normal".
        if (pos == 0) {
            value = ini.ReadString(kFehlSection, FehlzeitKey(0), QStringLiteral("Normal"));
        } else if (p < letters.size() && letters[p] == QChar(u'A' + pos - 1)) {
            // The list is walked in step with the alphabet, so a letter out of
            // order ends the reading; the other programs do the same.
            value = ini.ReadString(kFehlSection, FehlzeitKey(pos), QString());
            // With the list "ABD", A, B and D are read and C stays empty. With "BA", only B is
            // read: the index waits at 'A', which no later position matches.
            ++p;
        } else {
            continue;
        }
        // Fields in order: name, credit, target-time flag, unpaid flag.
        f.Name = GetField(value, 1, kSep).left(kMaxFehlzeitName);
        TDateTime vorgabe = kNoVorgabe;
        const bool hasVorgabe = ParseTime(GetField(value, 2, kSep), vorgabe);
        // When field 2 holds no time, the target-time flag defaults to true, so a line holding
        // only a name loads as target time with credit 0.
        f.Sollzeit = GetFieldBool(value, 3, kSep, !hasVorgabe);
        f.Unbezahlt = GetFieldBool(value, 4, kSep, false);
        // A missing credit with an explicit "F" for target time would
        // otherwise carry the marker into the credit and the file.
        f.Vorgabe = f.Sollzeit || !hasVorgabe ? 0 : vorgabe;
    }
}

// Writes one line per named position, in the field order Load reads, then the list of their
// letters.
void TFehlzeiten::Save(TIniFile& ini) const {
    QString letters;
    for (int pos = 0; pos < static_cast<int>(Items.size()); ++pos) {
        const TFehlzeit& f = Items[static_cast<std::size_t>(pos)];
        const QString key = FehlzeitKey(pos);
        // An unnamed position loses its key here and its letter below.
        if (f.Name.isEmpty()) {
            ini.DeleteKey(kFehlSection, key);
            continue;
        }
        ini.WriteString(kFehlSection, key,
                        QStringList{f.Name, TimeToText(f.Vorgabe), BoolToText(f.Sollzeit),
                                    BoolToText(f.Unbezahlt)}
                            .join(kSep));
        // The normal day has no letter; a blank in the list would stop the
        // reading of every absence type behind it.
        if (pos > 0) letters += QChar(u'A' + pos - 1);
    }
    // With names at positions 0, 1 and 3 the list becomes "AC", which Load walks back to positions
    // 1 and 3.
    ini.WriteString(kFehlSection, QStringLiteral("Fehlzeiten"), letters);
}

// Letters are lower-case here, while the file keys use upper-case: 'c' gives position 3.
// Upper-case letters and every other character give nullptr.
const TFehlzeit* TFehlzeiten::ByLetter(QChar letter) const {
    if (letter == u' ') return &Items[0];
    if (letter >= u'a' && letter <= u'z') {
        return &Items[static_cast<std::size_t>(letter.unicode() - u'a' + 1)];
    }
    return nullptr;
}

// Unpaid takes precedence over target time, and only a record with neither flag shows its credit.
// A position outside 0..26 gives an empty text.
QString TFehlzeiten::CreditText(int position) const {
    if (position < 0 || position >= static_cast<int>(Items.size())) return QString();
    const TFehlzeit& f = Items[static_cast<std::size_t>(position)];
    if (f.Unbezahlt) return QStringLiteral("unbezahlt");
    if (f.Sollzeit) return QStringLiteral("Sollzeit");
    return TimeToText(f.Vorgabe);
}

// Each line starts with the letter (a space for the normal day), which IndexOfLetter matches on.
// The detailed form is "c - Urlaub (Sollzeit)"; otherwise the line is "c;Urlaub;Sollzeit".
void TFehlzeiten::FillList(QStringList& lines, bool all, bool detailed) const {
    lines.clear();
    for (int pos = 0; pos < static_cast<int>(Items.size()); ++pos) {
        const TFehlzeit& f = Items[static_cast<std::size_t>(pos)];
        // Without `all`, unnamed positions are left out, so a line's index need not equal its
        // position.
        if (!all && f.Name.isEmpty()) continue;
        const QChar letter = pos == 0 ? QChar(u' ') : QChar(u'a' + pos - 1);
        const QString credit = CreditText(pos);
        lines << (detailed ? QString(letter) + QStringLiteral(" - ") + f.Name +
                                 QStringLiteral(" (") + credit + u')'
                           : QString(letter) + kSep + f.Name + kSep + credit);
    }
}

// Returns the first line whose first character is the letter, or -1. This maps a letter back to
// its row in a list filled with `all` false.
int TFehlzeiten::IndexOfLetter(const QStringList& lines, QChar letter) {
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines[i].isEmpty() && lines[i][0] == letter) return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------

void TKontoDefs::Load(const TIniFile& ini) {
    // All 53 records, -12..40, are reset first.
    Konten.fill(TKontoDef{});
    const int maxDef = ini.ReadInteger(kKontoSection, QStringLiteral("MaxKontoDef"), 40);
    // A MaxKontoDef below -12 leaves every account empty, fixed ones included.
    if (maxDef < kKontoMin) return;
    // A MaxKontoDef above 40 is read only up to 40.
    for (int n = kKontoMin; n <= std::min(maxDef, kKontoMax); ++n) {
        const QString line = ini.ReadString(kKontoSection, KontoKey(n), QString());
        TKontoDef& k = Konto(n);
        k.Name = GetField(line, 1, kSep);
        // Each fixed account the loop reaches gets its built-in name when none is stored.
        if (k.Name.isEmpty() && n <= 0) k.Name = FixedAccountName(n);
        const int format = GetFieldInt(line, 4, kSep, 0);
        // Fixed accounts keep only format 1; any other value becomes 0 unless the switch sets it.
        // Accounts from 1 up take the raw value again below.
        k.Format = format == 1 ? 1 : 0;
        // Only the low 8 bits are kept: 300 becomes 44.
        k.Options = static_cast<uint8_t>(GetFieldInt(line, 6, kSep, 0) & 0xFF);

        switch (n) {
            // Accounts -12 and -11 are forced to format 2, "Ganzzahl (0)".
            case -12:
            case -11:
                k.Format = 2;
                break;
            // Accounts -7 and -6 are forced to format 3, "Festkomma (0,0)", and take their
            // rounding from field 5, which defaults to 10.
            case -7:
            case -6:
                k.Format = 3;
                k.TagRnd = GetFieldInt(line, 5, kSep, 10);
                break;
            // Older files still hold the names these accounts had before they
            // were put to their present use.
            case -10:
                if (k.Name == u"Urlaub für Krank") k.Name = FixedAccountName(n);
                break;
            case -9:
                if (k.Name == u"Krankstunden 80%") k.Name = FixedAccountName(n);
                break;
            case -8:
                if (k.Name == u"Kranktage 80%") k.Name = FixedAccountName(n);
                break;
            default:
                break;
        }
        // Accounts up to 0 stop here, so their type, letter and sums keep the reset values.
        if (n < 1) continue;

        // Codes past the name tables stay as stored (the names show empty).
        k.Art = GetFieldInt(line, 2, kSep, 0);
        // Field 3 is the absence letter that KontoText looks up for type 6.
        k.AbwLetter = GetField(line, 3, kSep, QStringLiteral(" ")).at(0);
        // Free accounts keep any stored format, not only 0 and 1.
        k.Format = format;
        // Only type 8 reads a "KontoSum" line: four pairs of factor and account number.
        if (k.Art != 8) continue;
        const QString sums = ini.ReadString(kKontoSection, SumKey(n), QString());
        for (int j = 0; j < 4; ++j) {
            const double factor = GetFieldFloat(sums, 2 * j + 1, kSep, 0);
            const int konto = GetFieldInt(sums, 2 * j + 2, kSep, 0);
            // A sum may only add accounts that exist in this installation.
            if (konto > MaxKontoNr || konto < kKontoMin) continue;
            k.SumFaktor[static_cast<std::size_t>(j)] = factor;
            k.SumKonto[static_cast<std::size_t>(j)] = konto;
        }
    }
}

// Walks every number from -12 to 40, named or not, so afterwards the Konto keys in the file match
// the named accounts. Fields are written in the positions Load reads.
void TKontoDefs::Save(TIniFile& ini) const {
    int last = 0;
    for (int n = kKontoMin; n <= kKontoMax; ++n) {
        const TKontoDef& k = Konto(n);
        if (k.Name.isEmpty()) {
            ini.DeleteKey(kKontoSection, KontoKey(n));
            ini.DeleteKey(kKontoSection, SumKey(n));
            continue;
        }
        // A blank or null letter is written as an empty field.
        const QString letter =
            k.AbwLetter == u' ' || k.AbwLetter.isNull() ? QString() : QString(k.AbwLetter);
        ini.WriteString(
            kKontoSection, KontoKey(n),
            QStringList{k.Name, QString::number(k.Art), letter, QString::number(k.Format),
                        QString::number(k.TagRnd), QString::number(k.Options)}
                .join(kSep));
        // `last` ends as the highest named number; it is 17 when K17 is the last named account,
        // and it stays 0 when nothing is named.
        last = n;
        // An account that is not of type 8 loses any stale sum line.
        if (k.Art != 8) {
            ini.DeleteKey(kKontoSection, SumKey(n));
            continue;
        }
        QStringList pairs;
        // All four pairs are written, zero pairs included.
        for (std::size_t j = 0; j < 4; ++j) {
            pairs << FloatToText(k.SumFaktor[j]) << QString::number(k.SumKonto[j]);
        }
        ini.WriteString(kKontoSection, SumKey(n), pairs.join(kSep));
    }
    // The next Load reads up to this number and no further.
    ini.WriteInteger(kKontoSection, QStringLiteral("MaxKontoDef"), last);
}

// Builds one ";"-separated row: "K<number>;name", then the type column unless mode is 2, the
// format column unless mode is 3, and the formula column unless mode is 4. For K3 of type 8,
// format 0, with pairs (1, K5) and (-1, K7), mode 1 gives "K3;Summe;Summenkonto;Zeit Std/Min
// (0:00);K5-K7".
QString TKontoDefs::KontoText(int number, int mode, const TFehlzeiten& fehlzeiten) const {
    if (number < kKontoMin || number > kKontoMax) return QString();
    const TKontoDef& k = Konto(number);
    QString text = QStringLiteral("K%1;").arg(number) + k.Name;
    if (mode != 2) {
        // Fixed accounts show their built-in name in the type column, even when they were renamed.
        text += kSep + (number <= 0 ? FixedAccountName(number) : NameAt(AccountTypeNames(), k.Art));
    }
    // The format column carries the separator of the formula column.
    if (mode != 3) {
        text += kSep + NameAt(FormatNames(), k.Format) + kSep;
    } else {
        text += kSep;
    }
    if (mode == 4) return text;

    if (k.Art == 8) {
        for (std::size_t j = 0; j < 4; ++j) {
            const double factor = k.SumFaktor[j];
            // Zero factors are left out. A factor of 2 on K7 in pair 1 shows as "+2*K7".
            if (factor == 0) continue;
            if (factor < 0) {
                text += u'-';
            } else if (j > 0) {
                text += u'+';
            }
            if (std::fabs(factor) != 1) text += FloatToText(std::fabs(factor)) + u'*';
            text += QStringLiteral("K%1").arg(k.SumKonto[j]);
        }
    } else if (k.Art == 6) {
        // The formula column then reads "c - <name> (<credit>)", the same as the detailed absence
        // list.
        text += k.AbwLetter + QStringLiteral(" - ");
        // A letter that names no absence type shows without name and credit.
        if (const TFehlzeit* f = fehlzeiten.ByLetter(k.AbwLetter)) {
            // ByLetter returned a record, so the letter is ' ' or 'a'..'z' and the position is
            // 0..26.
            const int position = k.AbwLetter == u' ' ? 0 : k.AbwLetter.unicode() - u'a' + 1;
            text += f->Name + QStringLiteral(" (") + fehlzeiten.CreditText(position) + u')';
        }
    }
    return text;
}

void TKontoDefs::FillList(QStringList& lines, const TFehlzeiten& fehlzeiten, int mode) const {
    lines.clear();
    // Rows run from account 0 down to -12, then from 1 up to MaxKontoNr, capped at 40. A named
    // account above MaxKontoNr is not listed.
    for (int n = 0; n >= kKontoMin; --n) lines << KontoText(n, mode, fehlzeiten);
    for (int n = 1; n <= std::min(MaxKontoNr, kKontoMax); ++n) {
        lines << KontoText(n, mode, fehlzeiten);
    }
}

}  // namespace zarvo
