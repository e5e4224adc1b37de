// The settings keys of KORVALIS.INI and of the registry stores as one
// table: where each key is stored, which member holds it, its default, its
// unit and what may be done with it. The file's load and save, the
// registry's read and write and the settings dialog's plain fields all run
// over these rows, so a key is spelled out once and a new one is read,
// written and edited alike. Settings are copied as a whole (TKonfigValues
// is a plain value), so no key can be forgotten in a copy either.
//
// What the rows cannot say (a default that depends on another key, a
// correction that writes the file back, the station given on the command
// line) stays in the steps of TKonfig that need it; such rows are marked.
#pragma once

#include <QString>
#include <cstdint>
#include <span>
#include <variant>

#include "platform/datetime.h"

namespace zarvo {

struct TKonfigValues;
struct TKonfigControls;
class TIniFile;
class IRegistryKey;

enum class TKeyStore : uint8_t {
    Installation,  // KORVALIS.INI, section "Installation"
    Freitexte,     // KORVALIS.INI, section "Freitexte"
    RegInstall,    // the installation registry store, subkey "Installation"
    RegAnzeige,    // the user registry store, subkey "Anzeige"
};

enum class TKeyUnit : uint8_t {
    Int,      // a whole number as stored
    Bool,     // "1"/"0"; any number other than 0 reads as true
    One,      // true only when the stored number is exactly 1; written 1/0
    Minutes,  // a day fraction in memory, whole minutes stored
    Seconds,  // a day fraction in memory, whole seconds stored
    Text,     // text as stored
    Text30,   // text cut to 30 characters; an empty one is removed on saving
    Flags8,   // the low 8 bits; bit 4 holds for the current run only
};

enum TKeyFlag : unsigned {
    kKeyPlain = 0,
    // Never written by this program (the installation's other programs, the
    // installer or a load step own it).
    kKeyReadOnly = 1u << 0,
    // Neither read nor written when "S:" on the command line fixes the
    // station: the member then keeps its zero value.
    kKeyNotUnderS = 1u << 1,
    // Read by a load step of its own (a default taken from another key, a
    // correction written back); written by the table.
    kKeyOwnStep = 1u << 2,
};

using TKonfigMember =
    std::variant<int32_t TKonfigValues::*, uint8_t TKonfigValues::*, bool TKonfigValues::*,
                 TDateTime TKonfigValues::*, QString TKonfigValues::*,
                 QString (TKonfigValues::*)[2], QString (TKonfigValues::*)[20]>;

// The dialog's control for a key that it shows as it is (a box, a number, a
// time, a text); rows whose control needs a rule of its own have none.
using TControlMember = std::variant<std::monostate, bool TKonfigControls::*, int TKonfigControls::*,
                                    TDateTime TKonfigControls::*, QString TKonfigControls::*>;

struct TKonfigKey {
    TKeyStore store;
    const char* key;  // for a list of texts the stem, numbered from 1
    TKonfigMember member;
    int def;               // in the stored unit (minutes, seconds, 1/0)
    QString (*textDef)();  // the default of a text; nullptr: empty
    TKeyUnit unit;
    unsigned flags;
    TControlMember control;
};

// Every row, in the order the save and the registry write put new keys.
std::span<const TKonfigKey> KonfigKeys();
const TKonfigKey& KonfigKey(const char* key);

// The rows of one store, read into or written from `v`. `stationFromArg`:
// "S:" on the command line (rows marked kKeyNotUnderS are left out, and
// read as their zero values).
void ReadKeys(TKonfigValues& v, const TIniFile& ini, TKeyStore store);
void ReadKeys(TKonfigValues& v, const IRegistryKey& reg, TKeyStore store, bool stationFromArg);
void WriteKeys(const TKonfigValues& v, TIniFile& ini, TKeyStore store);
void WriteKeys(const TKonfigValues& v, IRegistryKey& reg, TKeyStore store, bool stationFromArg);
// One row, whatever its flags say.
void WriteKey(const TKonfigValues& v, IRegistryKey& reg, const TKonfigKey& row);

// The dialog's plain controls from the settings and back.
void KeysToControls(const TKonfigValues& v, TKonfigControls& c);
void ControlsToKeys(const TKonfigControls& c, TKonfigValues& v);

}  // namespace zarvo
