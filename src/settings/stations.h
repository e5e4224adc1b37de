// Stations of the installation and each station's ordered terminal
// definitions, as kept in KORVALIS.INI sections "Stations" and
// "Terminals_n". A terminal's number is its 1-based position in its
// station's list.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "platform/datetime.h"

namespace zarvo {

class TIniFile;
class TStation;

// Terminal models; the code is the index into ModelNames().
enum : uint8_t {
    kModelKT410 = 0,
    kModelKT420 = 1,
    kModelKT440 = 2,
    kModelVesko = 3,
    kModelL2710 = 4,
    kModelL2850 = 5,
    kModelKVL1 = 6,
    kModelRDX = 7,
    kModelZRDX = 8,
    kModelGNX = 9,
    kModelZGNX = 10,
    kModelGNXH = 11,
    kModelZGNXH = 12,
    kModelNimbra = 13,
    kModelCount = 14
};
const QStringList& ModelNames();

// Station types as listed by the settings dialog, with their codes.
struct StationTypeName {
    uint8_t code;
    const char* name;
};
const std::vector<StationTypeName>& StationTypeNames();

constexpr int kMaxStations = 15;
constexpr int kMaxTerminalsPerStation = 16;
constexpr int kTerminalNameStoredMax = 20;  // loading keeps this many
constexpr int kTerminalTextMax = 30;

// Terminal flag bits.
constexpr int kFlagTerminalActive = 4;
constexpr int kFlagReader1Active = 2;
constexpr int kFlagReader2Active = 1;

class TTerminalDef {
  public:
    uint8_t Model = kModelKT410;
    char Address = 'A';
    int32_t Port = 1;  // COM port number 1..20
    QString Name;
    QString Reader1Name;
    QString Reader2Name;
    int32_t Flags = kFlagTerminalActive;
    TStation* Station = nullptr;
    bool Modem = false;
    QString ModemName;
    QString Phone;
    TDateTime DialStart = 0;
    TDateTime DialInterval = 0.5;
    int32_t ConnectMax = 300;
    int32_t IdleTimeout = 10;

    // 1-based position in the owning station's list; 0 when not in one.
    int TerminalNumber() const;
    bool Active() const { return (Flags & kFlagTerminalActive) != 0; }
    // The stored form of the definition ("KT-420,COM1,A,Eingang,Tor,,6").
    QString StoredText() const;
};

// Port code of the stored form: "COM" + code.
int EncodePortCode(int port, bool modem);
void DecodePortCode(int code, int& port, bool& modem);

class TTerminalDefList {
  public:
    explicit TTerminalDefList(TStation* station) : station_(station) {}
    TTerminalDefList(const TTerminalDefList&) = delete;
    TTerminalDefList& operator=(const TTerminalDefList&) = delete;

    // Raises a SettingsError when a port field is not a number.
    void Load(const TIniFile& ini);
    void Save(TIniFile& ini) const;
    void CopyFrom(const TTerminalDefList& other, TStation* station = nullptr);
    void Clear() { defs_.clear(); }
    void Sort();

    int Count() const { return static_cast<int>(defs_.size()); }
    TTerminalDef& operator[](int i) { return *defs_.at(static_cast<std::size_t>(i)); }
    const TTerminalDef& operator[](int i) const { return *defs_.at(static_cast<std::size_t>(i)); }
    TTerminalDef& Add();  // appends an owned, default definition
    void Remove(int i);
    int IndexOf(const TTerminalDef* def) const;
    TStation* Station() const { return station_; }

  private:
    TStation* station_;
    std::vector<std::unique_ptr<TTerminalDef>> defs_;
};

class TStation {
  public:
    TStation();
    TStation(const TStation&) = delete;
    TStation& operator=(const TStation&) = delete;

    uint16_t Number = 1;
    QString Name;
    QString BrokerPath;
    QString StationPath;
    TDateTime UpdateInterval = kMinute;
    bool Active = true;
    bool CopySettings = true;
    uint8_t StationType = 1;
    bool TimedActive = false;
    TDateTime ActiveStart = 30 * kMinute;
    TDateTime ActiveInterval = 3 * kHour;
    TDateTime ActiveLength = 15 * kMinute;
    TTerminalDefList TerminalDefs;

    // Builds the station from its two stored lines; a type-6 station keeps
    // its broker path as it is and has no station path, any other type gets
    // a trailing separator on non-empty paths.
    void SetFromStored(uint16_t number, const QString& stationLine, const QString& activeLine);
    QString StoredLine() const;
    QString StoredActiveLine() const;
};

class TStationList {
  public:
    TStationList() = default;
    TStationList(const TStationList&) = delete;
    TStationList& operator=(const TStationList&) = delete;

    void Load(const TIniFile& ini);
    void Save(TIniFile& ini) const;
    void CopyFrom(const TStationList& other);
    void Clear() { stations_.clear(); }
    void SortAll();
    // "S%d;%s;%d" lines; without `all` only network stations (type 2),
    // preceded by ";Keine Netzstation;0".
    void FillStationChoices(QStringList& lines, bool all) const;

    int Count() const { return static_cast<int>(stations_.size()); }
    TStation& operator[](int i) { return *stations_.at(static_cast<std::size_t>(i)); }
    const TStation& operator[](int i) const { return *stations_.at(static_cast<std::size_t>(i)); }
    TStation& Add();
    TStation* FindByNumber(int number) const;

  private:
    std::vector<std::unique_ptr<TStation>> stations_;
};

}  // namespace zarvo
