// The installation's time accounts and absence types, kept in KORVALIS.INI
// sections "KontoDefs" and "Fehlzeiten". The main time-recording application
// computes with them; the server carries them through load and save
// unchanged and shows three account names on the terminals' info screen.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

#include "platform/datetime.h"

namespace zarvo {

class TIniFile;

constexpr int kKontoMin = -12;
constexpr int kKontoMax = 40;

struct TKontoDef {
    QString Name;
    // Types and formats this program has no name for are kept as stored,
    // so a save hands them back to the program that knows them.
    int32_t Art = 0;
    QChar AbwLetter = ' ';
    int32_t Format = 0;
    int32_t TagRnd = 0;
    uint8_t Options = 0;
    std::array<int32_t, 4> SumKonto{};
    std::array<double, 4> SumFaktor{};
};

const QStringList& AccountTypeNames();  // index = Art
const QStringList& FormatNames();       // index = Format
QString FixedAccountName(int number);   // -12..0; empty otherwise

struct TFehlzeit {
    QString Name;
    TDateTime Vorgabe = 0;
    bool Sollzeit = false;
    bool Unbezahlt = false;
};

class TFehlzeiten {
  public:
    // Position 0 is the normal working day (' '), 1..26 the letters a..z.
    std::array<TFehlzeit, 27> Items;

    void Load(const TIniFile& ini);
    void Save(TIniFile& ini) const;
    void Assign(const TFehlzeiten& other) { Items = other.Items; }
    // Lines of all records (or those with a name), detailed or ";"-separated.
    void FillList(QStringList& lines, bool all, bool detailed) const;
    static int IndexOfLetter(const QStringList& lines, QChar letter);
    // "unbezahlt", "Sollzeit" or the credit as hours and minutes.
    QString CreditText(int position) const;
    // The record of an absence letter ('a'..'z' or ' '), nullptr otherwise.
    const TFehlzeit* ByLetter(QChar letter) const;
};

class TKontoDefs {
  public:
    std::array<TKontoDef, kKontoMax - kKontoMin + 1> Konten;
    int MaxKontoNr = 40;

    TKontoDef& Konto(int number) { return Konten.at(static_cast<std::size_t>(number - kKontoMin)); }
    const TKontoDef& Konto(int number) const {
        return Konten.at(static_cast<std::size_t>(number - kKontoMin));
    }

    void Load(const TIniFile& ini);
    void Save(TIniFile& ini) const;
    void Assign(const TKontoDefs& other) {
        Konten = other.Konten;
        MaxKontoNr = other.MaxKontoNr;
    }
    QString KontoText(int number, int mode, const TFehlzeiten& fehlzeiten) const;
    void FillList(QStringList& lines, const TFehlzeiten& fehlzeiten, int mode) const;
};

}  // namespace zarvo
