/*
 * Holds the stations and their terminals in memory and moves them between the "Stations" section
 * and one "Terminals_<number>" section per station, as ","-separated lines. TStationList owns the
 * stations, each TStation owns its TTerminalDefList, and every TTerminalDef points back to its
 * station. TerminalNumber reads that back pointer, and the terminal list's Load and Add set it.
 * Loading a station reads its terminals right away. Each save erases the section it writes, so the
 * lines written are the only ones that section keeps.
 */
#include "settings/stations.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/fields.h"
#include "settings/inifile.h"

namespace zarvo {

// The index is a terminal's Model; a stored name not in this list loads as index 0.
const QStringList& ModelNames() {
    static const QStringList names = {"KT-410", "KT-420", "KT-440", "Vesko", "L-2710",
                                      "L-2850", "KVL-1",  "RDX",    "ZRDX",  "GNX",
                                      "ZGNX",   "GNXH",   "ZGNXH",  "Nimbra"};
    return names;
}

// Pairs of stored StationType and shown name, in display order rather than code order. Type 2 is
// the one FillStationChoices filters on, and type 6 is stored without a station path.
const std::vector<StationTypeName>& StationTypeNames() {
    static const std::vector<StationTypeName> names = {{6, "Nimbra"},
                                                       {3, "PX600-LCD"},
                                                       {4, "PX600-TFT"},
                                                       {1, "Korvalis 32 - Zarvo"},
                                                       {5, "Korvalis 32 - RDX Server"},
                                                       {0, "Korvalis 32 - Zarvo RS232"},
                                                       {2, "Netzwerk"}};
    return names;
}

// Port 3 gives code 3, or 9 with a modem. Port 8 gives 108, or 208 with a modem.
int EncodePortCode(int port, bool modem) {
    if (port <= 6) return modem ? port + 6 : port;
    return modem ? port + 200 : port + 100;
}

// Codes 7..12 are taken as modem before the ranges above 100 are checked. So 9 decodes to port 3
// with modem, 108 to port 8 without, and 208 to port 8 with.
void DecodePortCode(int code, int& port, bool& modem) {
    if (code >= 7 && code <= 12) {
        modem = true;
        port = code - 6;
    } else if (code > 200) {
        modem = true;
        port = code - 200;
    } else if (code >= 101 && code <= 200) {
        modem = false;
        port = code - 100;
    } else {
        modem = false;
        port = code;
    }
}

// The number is the 1-based position in the owning station's list, so it changes when that list is
// sorted or a terminal is removed. It is 0 without a station or when the terminal is not found.
int TTerminalDef::TerminalNumber() const {
    if (!Station) return 0;
    return Station->TerminalDefs.IndexOf(this) + 1;
}

// Fields follow the order Load reads. The six modem fields are added only for a modem, and an
// unknown model is written as the first model name.
QString TTerminalDef::StoredText() const {
    const QString model = Model < kModelCount ? ModelNames()[Model] : ModelNames()[0];
    // Joined field by field: a name may hold "%1" or any other text.
    QStringList fields{model,
                       QStringLiteral("COM") + QString::number(EncodePortCode(Port, Modem)),
                       QString(QChar(Address)),
                       Name,
                       Reader1Name,
                       Reader2Name,
                       QString::number(Flags)};
    if (Modem)
        fields << ModemName << Phone << TimeToText(DialStart) << TimeToText(DialInterval)
               << QString::number(ConnectMax) << QString::number(IdleTimeout);
    return fields.join(',');
}

// Lines Terminal0, Terminal1, ... are read until the first empty one, so a gap in the numbering
// ends the list. Without an owning station nothing is read.
void TTerminalDefList::Load(const TIniFile& ini) {
    Clear();
    if (!station_) return;
    const QString section = QStringLiteral("Terminals_%1").arg(station_->Number);
    for (int i = 0;; ++i) {
        const QString line =
            ini.ReadString(section, QStringLiteral("Terminal%1").arg(i), QString());
        if (line.isEmpty()) break;
        auto def = std::make_unique<TTerminalDef>();
        def->Station = station_;
        const QString model = GetField(line, 1, ',');
        def->Model = 0;
        // If two entries had the same name, the last match would win; with no match the model
        // stays 0.
        for (int m = 0; m < ModelNames().size(); ++m)
            if (ModelNames()[m] == model) def->Model = static_cast<uint8_t>(m);
        QString port = GetField(line, 2, ',', QStringLiteral("COM1"));
        // "COM108" leaves "108", which is port 8 without a modem. A field without "COM" is parsed
        // as it stands.
        if (const qsizetype com = port.indexOf(QLatin1String("COM")); com >= 0) port.remove(com, 3);
        int code = 0;
        // A port that is not an integer stops the whole load with an error naming the section, key
        // and line.
        if (!ParseInt(port, code))
            throw TError(QStringLiteral("[%1] Terminal%2=%3: '%4' ist kein gültiger Integerwert")
                             .arg(section)
                             .arg(i)
                             .arg(line, port));
        DecodePortCode(code, def->Port, def->Modem);
        // The letter is reassigned by position, whatever the line holds.
        def->Address = static_cast<char>('A' + defs_.size());
        // Missing fields take defaults: name "Terminal", flags kFlagTerminalActive, connect
        // maximum 300, idle timeout 10. The modem fields are read for every line.
        def->Name = GetField(line, 4, ',', QStringLiteral("Terminal")).left(kTerminalNameStoredMax);
        def->Reader1Name = GetField(line, 5, ',').left(kTerminalTextMax);
        def->Reader2Name = GetField(line, 6, ',').left(kTerminalTextMax);
        def->Flags = GetFieldInt(line, 7, ',', kFlagTerminalActive);
        def->ModemName = GetField(line, 8, ',');
        def->Phone = GetField(line, 9, ',');
        def->DialStart = GetFieldTime(line, 10, ',', 0);
        def->DialInterval = GetFieldTime(line, 11, ',', 0.5);
        def->ConnectMax = GetFieldInt(line, 12, ',', 300);
        def->IdleTimeout = GetFieldInt(line, 13, ',', 10);
        defs_.push_back(std::move(def));
    }
}

// Erasing the section first drops lines of removed terminals. The lines are numbered from 0
// without gaps, which Load needs.
void TTerminalDefList::Save(TIniFile& ini) const {
    if (!station_) return;
    const QString section = QStringLiteral("Terminals_%1").arg(station_->Number);
    ini.EraseSection(section);
    for (std::size_t i = 0; i < defs_.size(); ++i)
        ini.WriteString(section, QStringLiteral("Terminal%1").arg(i), defs_[i]->StoredText());
}

// Each terminal is copied on its own. The copies point at `station`, or at the other list's
// station when none is given.
void TTerminalDefList::CopyFrom(const TTerminalDefList& other, TStation* station) {
    Clear();
    TStation* owner = station ? station : other.station_;
    station_ = owner;
    for (const auto& d : other.defs_) {
        auto copy = std::make_unique<TTerminalDef>(*d);
        copy->Station = owner;
        defs_.push_back(std::move(copy));
    }
}

// Orders by port, then by address letter. Addresses keep their letters here; Load reassigns them
// by position, so after a save and load they follow the sorted order.
void TTerminalDefList::Sort() {
    // An exchange sort: position i against every later j.
    for (std::size_t i = 0; i < defs_.size(); ++i)
        for (std::size_t j = i + 1; j < defs_.size(); ++j) {
            const auto& a = *defs_[i];
            const auto& b = *defs_[j];
            if (b.Port < a.Port || (b.Port == a.Port && b.Address < a.Address))
                std::swap(defs_[i], defs_[j]);
        }
}

// The new terminal belongs to this list's station and is returned for filling in.
TTerminalDef& TTerminalDefList::Add() {
    auto def = std::make_unique<TTerminalDef>();
    def->Station = station_;
    defs_.push_back(std::move(def));
    return *defs_.back();
}

void TTerminalDefList::Remove(int i) {
    // `i` must be a valid index.
    defs_.erase(defs_.begin() + i);
}

// Compares pointers, not contents; returns -1 when the terminal is not in this list.
int TTerminalDefList::IndexOf(const TTerminalDef* def) const {
    for (std::size_t i = 0; i < defs_.size(); ++i)
        if (defs_[i].get() == def) return static_cast<int>(i);
    return -1;
}

// The terminal list gets this station as its owner, so terminals loaded or added later point back
// to it.
TStation::TStation() : TerminalDefs(this) {}

// `line` holds active flag, broker path, update interval, name, station path, type and copy flag.
// `activeLine` holds timed activation, start, interval and length, which default to off, 30
// minutes, 3 hours and 15 minutes.
void TStation::SetFromStored(uint16_t number, const QString& line, const QString& activeLine) {
    Number = number;
    Active = GetFieldBool(line, 1, ',', true);
    BrokerPath = GetField(line, 2, ',');
    UpdateInterval = GetFieldTime(line, 3, ',', kMinute);
    Name = GetField(line, 4, ',');
    StationPath = GetField(line, 5, ',');
    StationType = static_cast<uint8_t>(GetFieldInt(line, 6, ',', 1));
    CopySettings = GetFieldBool(line, 7, ',', true);
    // Type 6 keeps no station path.
    if (StationType == 6) {
        StationPath.clear();
    } else {
        // Paths written by the other programs end with a backslash.
        auto withSep = [](QString p) {
            // "C:\Daten" becomes "C:\Daten\"; an empty path stays empty.
            if (!p.isEmpty() && !p.endsWith('\\') && !p.endsWith('/')) p += '\\';
            return p;
        };
        BrokerPath = withSep(BrokerPath);
        StationPath = withSep(StationPath);
    }
    TimedActive = GetFieldBool(activeLine, 1, ',', false);
    ActiveStart = GetFieldTime(activeLine, 2, ',', 30 * kMinute);
    ActiveInterval = GetFieldTime(activeLine, 3, ',', 3 * kHour);
    ActiveLength = GetFieldTime(activeLine, 4, ',', 15 * kMinute);
}

// Field order matches `line` in SetFromStored.
QString TStation::StoredLine() const {
    return QStringList{BoolToText(Active),
                       BrokerPath,
                       TimeToText(UpdateInterval),
                       Name,
                       StationPath,
                       QString::number(StationType),
                       BoolToText(CopySettings)}
        .join(',');
}

// Field order matches `activeLine` in SetFromStored.
QString TStation::StoredActiveLine() const {
    return QStringList{BoolToText(TimedActive), TimeToText(ActiveStart), TimeToText(ActiveInterval),
                       TimeToText(ActiveLength)}
        .join(',');
}

// Each key Station_1..Station_<kMaxStations> is tried, so, unlike with terminals, a missing number
// is skipped. A station's number is taken from its key, and its terminals are read from its own
// section right after it.
void TStationList::Load(const TIniFile& ini) {
    Clear();
    const QString section = QStringLiteral("Stations");
    for (int n = 1; n <= kMaxStations; ++n) {
        const QString line =
            ini.ReadString(section, QStringLiteral("Station_%1").arg(n), QString());
        if (line.isEmpty()) continue;
        auto st = std::make_unique<TStation>();
        st->SetFromStored(static_cast<uint16_t>(n), line,
                          ini.ReadString(section, QStringLiteral("Station_%1A").arg(n), QString()));
        st->TerminalDefs.Load(ini);
        stations_.push_back(std::move(st));
    }
}

// Each station is written under its Number, and its terminals go to its own section.
void TStationList::Save(TIniFile& ini) const {
    const QString section = QStringLiteral("Stations");
    ini.EraseSection(section);
    for (const auto& st : stations_) {
        ini.WriteString(section, QStringLiteral("Station_%1").arg(st->Number), st->StoredLine());
        ini.WriteString(section, QStringLiteral("Station_%1A").arg(st->Number),
                        st->StoredActiveLine());
        st->TerminalDefs.Save(ini);
    }
}

// Fields are copied one by one into a fresh station, which keeps its own terminal list; the copied
// terminals get the new station as their owner.
void TStationList::CopyFrom(const TStationList& other) {
    Clear();
    for (const auto& src : other.stations_) {
        auto st = std::make_unique<TStation>();
        st->Number = src->Number;
        st->Name = src->Name;
        st->BrokerPath = src->BrokerPath;
        st->StationPath = src->StationPath;
        st->UpdateInterval = src->UpdateInterval;
        st->Active = src->Active;
        st->CopySettings = src->CopySettings;
        st->StationType = src->StationType;
        st->TimedActive = src->TimedActive;
        st->ActiveStart = src->ActiveStart;
        st->ActiveInterval = src->ActiveInterval;
        st->ActiveLength = src->ActiveLength;
        st->TerminalDefs.CopyFrom(src->TerminalDefs, st.get());
        stations_.push_back(std::move(st));
    }
}

// Terminals are sorted inside each station first, then the stations are sorted by number with the
// same exchange sort.
void TStationList::SortAll() {
    for (auto& st : stations_) st->TerminalDefs.Sort();
    for (std::size_t i = 0; i < stations_.size(); ++i)
        for (std::size_t j = i + 1; j < stations_.size(); ++j)
            if (stations_[j]->Number < stations_[i]->Number) std::swap(stations_[i], stations_[j]);
}

// Rows read "S<number>;<name>;<number>", such as "S3;Lager;3". Without `all`, a leading row with
// number 0 stands for no network station, and only stations of type 2 follow.
void TStationList::FillStationChoices(QStringList& lines, bool all) const {
    lines.clear();
    if (!all) lines << QStringLiteral(";Keine Netzstation;0");
    for (const auto& st : stations_)
        if (all || st->StationType == 2)
            lines << QStringList{QStringLiteral("S%1").arg(st->Number), st->Name,
                                 QString::number(st->Number)}
                         .join(';');
}

TStation& TStationList::Add() {
    // The list owns the new station, which is returned for filling in.
    stations_.push_back(std::make_unique<TStation>());
    return *stations_.back();
}

// Returns the first station with that number, or nullptr.
TStation* TStationList::FindByNumber(int number) const {
    for (const auto& st : stations_)
        if (st->Number == number) return st.get();
    return nullptr;
}

}  // namespace zarvo
