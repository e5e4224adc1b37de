/*
 * Drives every plain key of the settings from one table, kKeys, whose rows name the store (INI
 * section or registry store), the key, the TKonfigValues member, the default, the unit, the flags
 * and the optional dialog control. The INI and registry reads and writes all run through ReadRows
 * and WriteRows, which walk the table in its order and convert each value with Assign and Stored.
 * KeysToControls and ControlsToKeys move the rows that have a control between the values and
 * TKonfigControls. A static_assert checks at compile time that each row's control type fits its
 * member.
 */
#include "settings/konfigkeys.h"

#include <type_traits>

#include "platform/fields.h"
#include "platform/registry.h"
#include "settings/inifile.h"
#include "settings/konfig.h"
#include "settings/konfigcontrols.h"
#include "settings/mastercode.h"
#include "settings/password.h"

namespace zarvo {

namespace {

using V = TKonfigValues;
using C = TKonfigControls;
using S = TKeyStore;
using U = TKeyUnit;
// Short aliases for the table: OWN rows are skipped by the table's read, RO rows by every table
// write, and NS rows by both when the station comes from the argument.
constexpr unsigned RO = kKeyReadOnly;
constexpr unsigned NS = kKeyNotUnderS;
constexpr unsigned OWN = kKeyOwnStep;
// Marks a row that no dialog control shows.
constexpr std::monostate none{};

// Text default of the Sonstige key, used by Assign when the key is missing.
QString Sonstiges() {
    return QStringLiteral("Sonstiges");
}

// clang-format off
constexpr TKonfigKey kKeys[] = {
    // KORVALIS.INI [Installation], in the order the save writes them
    {S::Installation, "LockMonatMin",   &V::LockMonatMin,   0,   nullptr, U::Bool,    OWN, &C::lockMonatMin},
    {S::Installation, "VerwJahreMin",   &V::VerwJahreMin,   0,   nullptr, U::Int,     OWN, &C::verwJahreMin},
    {S::Installation, "VerwJahreMax",   &V::VerwJahreMax,   0,   nullptr, U::Int,     OWN, &C::verwJahreMax},
    {S::Installation, "ExcelUsage",     &V::ExcelUsage,     0,   nullptr, U::Int,     0,   none},
    {S::Installation, "BarCheck",       &V::BarCheck,       0,   nullptr, U::Bool,    0,   none},
    {S::Installation, "DoppelBuch",     &V::DoppelBuch,     2,   nullptr, U::Int,     0,   &C::doppelBuch},
    {S::Installation, "AuswOffset",     &V::AuswOffset,     0,   nullptr, U::Int,     OWN, &C::auswOffset},
    {S::Installation, "AufOffset",      &V::AufOffset,      0,   nullptr, U::Int,     0,   &C::aufOffset},
    {S::Installation, "IsKlMonat",      &V::IsKlMonat,      0,   nullptr, U::One,     0,   none},
    {S::Installation, "ASCIIFormat",    &V::ASCIIFormat,    1,   nullptr, U::Bool,    0,   &C::asciiFormat},
    {S::Installation, "NFilialFormat",  &V::NFilialFormat,  0,   nullptr, U::Bool,    0,   &C::nfilialFormat},
    {S::Installation, "NFilialPersons", &V::NFilialPersons, 0,   nullptr, U::Bool,    0,   none},
    {S::Installation, "Watchdog",       &V::Watchdog,       -1,  nullptr, U::Int,     0,   none},
    {S::Installation, "BuchStart",      &V::BuchStart,      0,   nullptr, U::Minutes, 0,   none},
    {S::Installation, "BuchIntv",       &V::BuchIntv,       5,   nullptr, U::Minutes, 0,   none},
    {S::Installation, "RuheStart",      &V::RuheStart,      0,   nullptr, U::Minutes, 0,   none},
    {S::Installation, "RuheIntv",       &V::RuheIntv,       0,   nullptr, U::Minutes, 0,   none},
    {S::Installation, "UpdIntv",        &V::UpdIntv,        30,  nullptr, U::Minutes, 0,   none},
    {S::Installation, "ZutTage",        &V::ZutTage,        360, nullptr, U::Int,     0,   none},
    {S::Installation, "BuchMsg",        &V::BuchMsg,        1,   nullptr, U::Bool,    0,   &C::buchMsg},
    {S::Installation, "AuswInit",       &V::AuswInit,       0,   nullptr, U::Bool,    OWN, none},
    // the save keeps the recorded version as it was loaded
    {S::Installation, "VersionM",       &V::VersionM,       0,   nullptr, U::Int,     OWN | RO, none},
    {S::Installation, "VersionL",       &V::VersionL,       0,   nullptr, U::Int,     OWN | RO, none},
    // KORVALIS.INI [Freitexte]
    {S::Freitexte,    "Sonstige",       &V::Sonstige,       0,   Sonstiges, U::Text30, 0,  none},
    {S::Freitexte,    "Persstamm",      &V::Persstamm,      0,   nullptr, U::Text30,  0,   none},
    // registry, installation store, in the order the registry write puts them
    {S::RegInstall, "WSPasswort",          &V::WSPasswort,          0,  DefaultMaintenancePasswordHash, U::Text, 0, none},
    {S::RegInstall, "WBPasswort",          &V::WBPasswort,          0,  nullptr, U::Text,    0,  none},
    {S::RegInstall, "WXPasswort",          &V::WXPasswort,          0,  DefaultExpertPasswordHash, U::Text, 0, none},
    {S::RegInstall, "MasterCode",          &V::MasterCode,          0,  DefaultMasterCodeHash, U::Text, 0, none},
    {S::RegInstall, "NetUser",             &V::NetUser,             0,  nullptr, U::Text,    RO, &C::netUser},
    {S::RegInstall, "DataPath",            &V::DataPath,            0,  nullptr, U::Text,    RO, none},
    {S::RegInstall, "NetStationNumber",    &V::NetStationNumber,    0,  nullptr, U::Int,     RO, none},
    {S::RegInstall, "StationNumber",       &V::StationNumber,       1,  nullptr, U::Int,     NS, none},
    {S::RegInstall, "DCF77Active",         &V::DCF77Active,         0,  nullptr, U::Bool,    NS, &C::dcfActive},
    {S::RegInstall, "DCF77AtStart",        &V::DCF77AtStart,        1,  nullptr, U::Bool,    NS, &C::dcfAtStart},
    {S::RegInstall, "DCF77Start",          &V::DCF77Start,          55, nullptr, U::Minutes, NS, none},
    {S::RegInstall, "DCF77Time",           &V::DCF77Time,           60, nullptr, U::Minutes, NS, none},
    {S::RegInstall, "DCFComPort",          &V::DCFComPort,          1,  nullptr, U::Int,     NS, none},
    {S::RegInstall, "ServerAutostart",     &V::ServerAutostart,     0,  nullptr, U::Bool,    0,  &C::autostart},
    {S::RegInstall, "ServerAutostartTime", &V::ServerAutostartTime, 10, nullptr, U::Int,     0,  &C::autostartSeconds},
    {S::RegInstall, "ServerMinTaskbar",    &V::ServerMinTaskbar,    0,  nullptr, U::Bool,    0,  &C::minTaskbar},
    {S::RegInstall, "ServerTermInitAll",   &V::ServerTermInitAll,   0,  nullptr, U::Bool,    0,  &C::termInitAll},
    {S::RegInstall, "ServerTermInitStart", &V::ServerTermInitStart, 1,  nullptr, U::Bool,    0,  &C::termInitStart},
    {S::RegInstall, "PollIntv",            &V::PollIntv,            10, nullptr, U::Seconds, 0,  &C::pollSeconds},
    {S::RegInstall, "SyncStart",           &V::SyncStart,           55, nullptr, U::Minutes, 0,  &C::syncStart},
    {S::RegInstall, "SyncTime",            &V::SyncTime,            60, nullptr, U::Minutes, 0,  &C::syncTime},
    {S::RegInstall, "SyncAtStart",         &V::SyncAtStart,         1,  nullptr, U::Bool,    0,  &C::syncAtStart},
    {S::RegInstall, "TermTimeWarn",        &V::TermTimeWarn,        1,  nullptr, U::Bool,    0,  &C::termTimeWarn},
    {S::RegInstall, "TermDebug",           &V::TermDebug,           0,  nullptr, U::Bool,    0,  &C::termDebug},
    {S::RegInstall, "TermKommGeh",         &V::TermKommGeh,         0,  nullptr, U::Bool,    0,  &C::kommGeh},
    {S::RegInstall, "TermAllowTurbo",      &V::TermAllowTurbo,      1,  nullptr, U::Bool,    0,  &C::allowTurbo},
    {S::RegInstall, "MaxTermTimeDiff",     &V::MaxTermTimeDiff,     45, nullptr, U::Minutes, 0,  &C::maxTermTimeDiff},
    {S::RegInstall, "TermRepeatTime",      &V::TermRepeatTime,      5,  nullptr, U::Int,     RO, none},
    {S::RegInstall, "BrokerAutostart",     &V::BrokerAutostart,     0,  nullptr, U::Bool,    RO, none},
    {S::RegInstall, "BrokerAutostartTime", &V::BrokerAutostartTime, 10, nullptr, U::Int,     RO, none},
    {S::RegInstall, "BrokerMinTaskbar",    &V::BrokerMinTaskbar,    0,  nullptr, U::Bool,    RO, none},
    // registry, user store
    {S::RegAnzeige, "ViewFlags",           &V::ViewFlags,           11, nullptr, U::Flags8,  0,  none},
    {S::RegAnzeige, "PersChkTime",         &V::PersChkTime,         10, nullptr, U::Int,     0,  &C::persChkTime},
};
// clang-format on

// A row's control must take its member's value as it is, or in whole
// seconds or minutes of a time.
constexpr bool ControlFits(const TKonfigKey& row) {
    // Visits the control and member alternatives together: no control always fits, an int control
    // takes an int32 or uint8 member or a TDateTime member in Seconds or Minutes, bool and
    // TDateTime controls need the same member type, and the remaining QString control needs a
    // QString member.
    return std::visit(
        [&](auto ctl, auto member) {
            using Ctl = decltype(ctl);
            using M = decltype(member);
            if constexpr (std::is_same_v<Ctl, std::monostate>)
                return true;
            else if constexpr (std::is_same_v<Ctl, int C::*>)
                return std::is_same_v<M, int32_t V::*> || std::is_same_v<M, uint8_t V::*> ||
                       (std::is_same_v<M, TDateTime V::*> &&
                        (row.unit == U::Seconds || row.unit == U::Minutes));
            else if constexpr (std::is_same_v<Ctl, bool C::*>)
                return std::is_same_v<M, bool V::*>;
            else if constexpr (std::is_same_v<Ctl, TDateTime C::*>)
                return std::is_same_v<M, TDateTime V::*>;
            else
                return std::is_same_v<M, QString V::*>;
        },
        row.control, row.member);
}

constexpr bool AllControlsFit() {
    for (const TKonfigKey& row : kKeys)
        if (!ControlFits(row)) return false;
    return true;
}
// Evaluated over every row while compiling, so a new row whose control does not fit its member
// stops the build instead of failing in the dialog.
static_assert(AllControlsFit(), "a dialog control does not fit its setting");

// The INI installation section and the registry installation store share the name "Installation";
// only the store tells them apart.
QString SectionOf(TKeyStore s) {
    switch (s) {
        case S::Installation:
            return QStringLiteral("Installation");
        case S::Freitexte:
            return QStringLiteral("Freitexte");
        case S::RegInstall:
            return QStringLiteral("Installation");
        case S::RegAnzeige:
            return QStringLiteral("Anzeige");
    }
    // Reached only for a value outside the enum.
    return {};
}

// One member of one row: the variable that holds the key's value.
using TRef = std::variant<int32_t*, uint8_t*, bool*, TDateTime*, QString*>;
using TConstRef =
    std::variant<const int32_t*, const uint8_t*, const bool*, const TDateTime*, const QString*>;

// Array members yield one key per element (2 or 20), every other member one key.
int CountOf(const TKonfigKey& row) {
    return std::visit(
        [](auto m) {
            using M = decltype(m);
            if constexpr (std::is_same_v<M, QString(V::*)[2]>)
                return 2;
            else if constexpr (std::is_same_v<M, QString(V::*)[20]>)
                return 20;
            else
                return 1;
        },
        row.member);
}

// Gives the address of the member, or of its element `index` for an array member; Ref is TRef or
// TConstRef to match the constness of the values.
template <class Ref, class Values>
Ref RefOf(Values& v, const TKonfigKey& row, int index) {
    return std::visit(
        [&](auto m) -> Ref {
            using M = decltype(m);
            if constexpr (std::is_same_v<M, QString(V::*)[2]> ||
                          std::is_same_v<M, QString(V::*)[20]>)
                return &(v.*m)[index];
            else
                return &(v.*m);
        },
        row.member);
}

// Array keys are numbered from 1: element 0 of key K is "K1", element 19 is "K20"; single keys
// keep the bare name.
QString KeyName(const TKonfigKey& row, int index) {
    const QString key = QLatin1String(row.key);
    return CountOf(row) > 1 ? key + QString::number(index + 1) : key;
}

// The key's value from its stored text (`raw` null: the key is missing).
void Assign(const TRef& ref, const TKonfigKey& row, const QString* raw) {
    // The number starts at the row default and stays there when the key is missing or its text is
    // no number, e.g. a missing DoppelBuch gives 2.
    int n = row.def;
    if (raw && !ParseInt(*raw, n)) n = row.def;
    std::visit(
        [&](auto* p) {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, QString>) {
                // Text comes from the stored value, else from the row's text default function,
                // else is empty; Text30 keeps at most 30 characters.
                QString text = raw ? *raw : row.textDef ? row.textDef() : QString();
                *p = row.unit == U::Text30 ? text.left(30) : text;
            } else if constexpr (std::is_same_v<T, TDateTime>) {
                *p = n * (row.unit == U::Seconds ? kSecond : kMinute);
            } else if constexpr (std::is_same_v<T, bool>) {
                *p = row.unit == U::One ? n == 1 : n != 0;
            } else {
                *p = static_cast<T>(row.unit == U::Flags8 ? (n & 0xFF) : n);
            }
        },
        ref);
}

// The key's value as stored.
QString Stored(const TConstRef& ref, const TKonfigKey& row) {
    // The reverse of Assign: times go out as whole seconds or minutes by the row's unit, bools as
    // "1" or "0", text unchanged.
    return std::visit(
        [&](auto* p) -> QString {
            using T = std::remove_const_t<std::remove_pointer_t<decltype(p)>>;
            if constexpr (std::is_same_v<T, QString>) {
                return *p;
            } else if constexpr (std::is_same_v<T, TDateTime>) {
                return QString::number(row.unit == U::Seconds ? RoundToSeconds(*p)
                                                              : RoundToMinutes(*p));
            } else if constexpr (std::is_same_v<T, bool>) {
                return *p ? QStringLiteral("1") : QStringLiteral("0");
            } else {
                // Bit 16 of a Flags8 value is cleared before writing, so it is never stored:
                // ViewFlags 27 is written as 11.
                constexpr int kRunOnly = 1 << 4;
                const int n = static_cast<int>(*p);
                return QString::number(row.unit == U::Flags8 ? (n & ~kRunOnly) : n);
            }
        },
        ref);
}

// A row belongs to `store`, unless it is marked NS and the station came from the argument.
bool Takes(const TKonfigKey& row, TKeyStore store, bool stationFromArg) {
    return row.store == store && !(stationFromArg && (row.flags & kKeyNotUnderS));
}

template <class ReadFn>
void ReadRows(TKonfigValues& v, TKeyStore store, bool stationFromArg, ReadFn read) {
    const QString section = SectionOf(store);
    for (const TKonfigKey& row : kKeys) {
        // OWN rows are left entirely to their own step: not read and not reset here.
        if (row.store != store || (row.flags & kKeyOwnStep)) continue;
        for (int i = 0; i < CountOf(row); ++i) {
            const TRef ref = RefOf<TRef>(v, row, i);
            // Excluded NS rows get zero values, not their defaults: StationNumber becomes 0, not
            // 1.
            if (!Takes(row, store, stationFromArg)) {
                // Zero values, as a fresh object holds before any read.
                std::visit([](auto* p) { *p = {}; }, ref);
                continue;
            }
            QString raw;
            // The read function reports whether the key exists; a missing key makes Assign use the
            // row default.
            const bool have = read(section, KeyName(row, i), raw);
            Assign(ref, row, have ? &raw : nullptr);
        }
    }
}

template <class WriteFn, class DeleteFn>
void WriteRows(const TKonfigValues& v, TKeyStore store, bool stationFromArg, WriteFn write,
               DeleteFn remove) {
    const QString section = SectionOf(store);
    for (const TKonfigKey& row : kKeys) {
        // RO rows are never written back, while OWN rows are written here even though their read
        // happens elsewhere.
        if (!Takes(row, store, stationFromArg) || (row.flags & kKeyReadOnly)) continue;
        for (int i = 0; i < CountOf(row); ++i) {
            const QString text = Stored(RefOf<TConstRef>(v, row, i), row);
            // An empty Text30 key is deleted rather than written, so the next read yields the text
            // default again (Sonstige becomes "Sonstiges").
            if (row.unit == U::Text30 && text.isEmpty())
                remove(section, KeyName(row, i));
            else
                write(section, KeyName(row, i), text);
        }
    }
}

// A control's value from the member, and back.
template <class T, class M>
T ToControl(const M& m, TKeyUnit unit) {
    // std::visit instantiates every pairing of control and member type, so each branch must
    // compile; times round to whole seconds or minutes, integers are cast, equal types are copied.
    if constexpr (std::is_same_v<T, int> && std::is_same_v<M, TDateTime>)
        return unit == U::Seconds ? RoundToSeconds(m) : RoundToMinutes(m);
    else if constexpr (std::is_same_v<T, int> && std::is_integral_v<M>)
        return static_cast<int>(m);
    else if constexpr (std::is_same_v<T, M>)
        return m;
    else {
        // The static_assert on the table keeps every row from reaching this pairing at run time.
        Q_ASSERT_X(false, "ToControl", "control and member do not match");
        return T{};
    }
}

template <class M, class T>
M FromControl(const T& c, TKeyUnit unit) {
    // The inverse of ToControl: an int of seconds or minutes becomes a time, e.g. pollSeconds 10
    // becomes 10 * kSecond; an int never converts to a bool member.
    if constexpr (std::is_same_v<T, int> && std::is_same_v<M, TDateTime>)
        return c * (unit == U::Seconds ? kSecond : kMinute);
    else if constexpr (std::is_same_v<T, int> && std::is_integral_v<M> && !std::is_same_v<M, bool>)
        return static_cast<M>(c);
    else if constexpr (std::is_same_v<T, M>)
        return c;
    else {
        Q_ASSERT_X(false, "FromControl", "control and member do not match");
        return M{};
    }
}

// Calls `f` only for rows that have a dialog control, in table order.
template <class F>
void ForEachControl(F f) {
    for (const TKonfigKey& row : kKeys)
        if (!std::holds_alternative<std::monostate>(row.control)) f(row);
}

}  // namespace

// The whole table in its order, which is the order the writes use.
std::span<const TKonfigKey> KonfigKeys() {
    return kKeys;
}

// Linear search by exact key name; an unknown name asserts in debug builds and otherwise yields
// the first row.
const TKonfigKey& KonfigKey(const char* key) {
    for (const TKonfigKey& row : kKeys)
        if (qstrcmp(row.key, key) == 0) return row;
    Q_ASSERT_X(false, "KonfigKey", key);
    return kKeys[0];
}

// INI reads never see a station from the argument; ValueExists separates a missing key (default)
// from an empty one, which is read as empty.
void ReadKeys(TKonfigValues& v, const TIniFile& ini, TKeyStore store) {
    ReadRows(v, store, false, [&](const QString& section, const QString& key, QString& raw) {
        if (!ini.ValueExists(section, key)) return false;
        raw = ini.ReadString(section, key, QString());
        return true;
    });
}

// The registry read's own result serves as the key's presence; NS rows are reset instead of read
// when `stationFromArg` is set.
void ReadKeys(TKonfigValues& v, const IRegistryKey& reg, TKeyStore store, bool stationFromArg) {
    ReadRows(v, store, stationFromArg,
             [&](const QString& section, const QString& key, QString& raw) {
                 return reg.ReadString(section, key, raw);
             });
}

// Writes every writable row of the INI store, deleting empty Text30 keys.
void WriteKeys(const TKonfigValues& v, TIniFile& ini, TKeyStore store) {
    WriteRows(
        v, store, false,
        [&](const QString& s, const QString& k, const QString& text) {
            ini.WriteString(s, k, text);
        },
        [&](const QString& s, const QString& k) { ini.DeleteKey(s, k); });
}

// Registry write of the writable rows of `store`, with NS rows left out when `stationFromArg` is
// set.
void WriteKeys(const TKonfigValues& v, IRegistryKey& reg, TKeyStore store, bool stationFromArg) {
    WriteRows(
        v, store, stationFromArg,
        [&](const QString& s, const QString& k, const QString& text) {
            reg.WriteString(s, k, text);
        },
        // No row of a registry store is a text that is removed when empty.
        [&](const QString& s, const QString& k) { reg.WriteString(s, k, QString()); });
}

// Writes one row's first element regardless of its RO and NS flags.
void WriteKey(const TKonfigValues& v, IRegistryKey& reg, const TKonfigKey& row) {
    reg.WriteString(SectionOf(row.store), KeyName(row, 0),
                    Stored(RefOf<TConstRef>(v, row, 0), row));
}

// Fills every control from its member, taking only element 0 of an array member; controls without
// a row stay as they are.
void KeysToControls(const TKonfigValues& v, TKonfigControls& c) {
    ForEachControl([&](const TKonfigKey& row) {
        const TConstRef ref = RefOf<TConstRef>(v, row, 0);
        std::visit(
            [&](auto ctl, auto* p) {
                if constexpr (!std::is_same_v<decltype(ctl), std::monostate>) {
                    using T = std::remove_reference_t<decltype(c.*ctl)>;
                    c.*ctl = ToControl<T>(*p, row.unit);
                }
            },
            row.control, ref);
    });
}

// Copies each control back into its member; members without a control keep their values.
void ControlsToKeys(const TKonfigControls& c, TKonfigValues& v) {
    ForEachControl([&](const TKonfigKey& row) {
        const TRef ref = RefOf<TRef>(v, row, 0);
        std::visit(
            [&](auto ctl, auto* p) {
                if constexpr (!std::is_same_v<decltype(ctl), std::monostate>) {
                    using M = std::remove_pointer_t<decltype(p)>;
                    *p = FromControl<M>(c.*ctl, row.unit);
                }
            },
            row.control, ref);
    });
}

}  // namespace zarvo
