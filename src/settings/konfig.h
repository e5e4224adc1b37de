// TKonfig: every setting of the terminal server. The installation's
// settings come from KORVALIS.INI (shared with the other programs, which
// hand over new settings by dropping KORVALIS.NEU); this computer's and
// user's settings come from the registry stores. It also derives the
// directories the other layers work in and finds this computer's station.
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "platform/datetime.h"
#include "platform/fileops.h"
#include "platform/registry.h"
#include "settings/konfigerror.h"
#include "settings/kontodefs.h"
#include "settings/stations.h"

namespace zarvo {

class TIniFile;

// Where the program runs: fixed per process, handed to every instance.
struct TKonfigEnv {
    QString installRoot;          // with trailing "/"; the settings live in DATA232/ below it
    QString programPath;          // the program file
    QString firstArg;             // the first command-line argument, empty when none
    uint32_t programVersion = 0;  // major * 65536 + minor
    std::shared_ptr<IRegistryKey> userHive;
    std::shared_ptr<IRegistryKey> machineHive;
    // Inspection (the installers' tool): the settings are read as they are,
    // with no rotation, no correction written, no registry key moved and no
    // directory created.
    bool inspectOnly = false;
    // The load moves no registry key: a settings take-over loads on the
    // engine, and the window thread is the registry's one writer.
    bool keepRegistry = false;
};

// The program's own version as chosen at build time.
uint32_t BuildProgramVersion();

// Station number of a first argument "S:n" (any case): n, or 1 when n is
// missing or not a number; nullopt when the argument is not of that form.
// The single-instance check and the settings both use this, so they always
// agree on the station.
std::optional<int> StationFromArgument(const QString& firstArg);

// Every setting and what is derived from them, as a plain value: the keys
// of settings/konfigkeys.h read, written and edited through their rows,
// and copied as a whole.
struct TKonfigValues {
    // --- KORVALIS.INI, section "Installation" (and "Freitexte")
    int32_t AuswOffset = -1;
    int32_t AufOffset = 0;
    int32_t DoppelBuch = 2;
    uint8_t ExcelUsage = 0;
    bool BarCheck = false;
    bool IsKlMonat = false;
    bool LockMonatMin = false;
    int32_t VerwJahreMin = 0;
    int32_t VerwJahreMax = 0;
    int32_t VersionM = 0;
    int32_t VersionL = 0;
    bool ASCIIFormat = true;
    bool NFilialFormat = false;
    bool NFilialPersons = false;
    int32_t Watchdog = -1;
    TDateTime BuchStart = 0;
    TDateTime BuchIntv = 5 * kMinute;
    TDateTime UpdIntv = 30 * kMinute;
    TDateTime RuheStart = 0;
    TDateTime RuheIntv = 0;
    int32_t ZutTage = 360;
    bool BuchMsg = true;
    bool AuswInit = false;
    QString Sonstige[2];    // Sonstige1, Sonstige2
    QString Persstamm[20];  // Persstamm1 .. Persstamm20

    // --- registry, store I (Installation)
    QString WSPasswort;  // stored forms (hashes), never clear text
    QString WBPasswort;
    QString WXPasswort;
    QString MasterCode;  // stored form (hash) of the master access code
    QString NetUser;
    int32_t NetStationNumber = 0;
    int32_t StationNumber = 1;
    bool DCF77AtStart = true;
    bool DCF77Active = false;
    TDateTime DCF77Start = 55 * kMinute;
    TDateTime DCF77Time = 60 * kMinute;
    int32_t DCFComPort = 1;
    bool ServerAutostart = false;
    int32_t ServerAutostartTime = 10;
    bool ServerMinTaskbar = false;
    bool ServerTermInitAll = false;
    bool ServerTermInitStart = true;
    TDateTime PollIntv = 10 * kSecond;
    TDateTime SyncStart = 55 * kMinute;
    TDateTime SyncTime = 60 * kMinute;
    bool SyncAtStart = true;
    bool TermTimeWarn = true;
    bool TermDebug = false;
    bool TermKommGeh = false;
    bool TermAllowTurbo = true;
    TDateTime MaxTermTimeDiff = 45 * kMinute;
    // Seconds after an answer in which a byte-identical message is the
    // terminal's repeat of the booking answered (it missed the answer).
    int32_t TermRepeatTime = 5;
    bool BrokerAutostart = false;
    int32_t BrokerAutostartTime = 10;
    bool BrokerMinTaskbar = false;
    // --- registry, store A (Anzeige) and U
    uint8_t ViewFlags = 11;
    int32_t PersChkTime = 10;
    bool InstallLocalMachine = false;

    // --- derived and bookkeeping
    TDateTime IniDate = -1;
    uint32_t FileVersion = 0;  // major * 65536 + minor
    QString InstallRoot;
    QString ProgramDir;
    QString SettingsDir;
    QString StationDir;
    QString DataPath;
    TDateTime FirstDay = 0;
    TDateTime LastDay = 0;
    QString StationName;
};

// The options of the autostart dialog, handed to the server as a value.
struct TAutostartOptions {
    bool start = false;     // ServerAutostart
    int seconds = 10;       // ServerAutostartTime
    bool minimise = false;  // ServerMinTaskbar
};

enum class TSaveMode {
    Existing,            // only over an installation's KORVALIS.INI
    CreateInstallation,  // the operator agreed to create one
};

class TKonfig : public TKonfigValues {
  public:
    explicit TKonfig(TKonfigEnv env);
    ~TKonfig();
    TKonfig(const TKonfig&) = delete;
    TKonfig& operator=(const TKonfig&) = delete;

    TStation* OwnStation = nullptr;
    TKontoDefs KontoDefs;
    TFehlzeiten Fehlzeiten;
    TStationList Stations;
    bool Loading = false;
    // Why a waiting KORVALIS.NEU was left in place (not a regular file, a
    // file the load would refuse, a rotation step that failed and was
    // undone); empty when there was none or it was taken over.
    QString NeuRejected;
    // Why the load would refuse the file of settings at `path`, in words
    // that name the file, the key and what was found; empty when it would
    // take it (or there is none).
    QString NeuRefusal(const QString& path) const;

    // Registry first, then KORVALIS.INI (with the rotation that takes over a
    // dropped KORVALIS.NEU), then the derived paths. Throws TError.
    void Load();
    // Drops the settings as KORVALIS.NEU and writes the registry. Throws
    // TError; where no KORVALIS.INI exists, a TSettingsError whose notice
    // asks whether to create an installation, and nothing is written
    // unless the mode says to create one.
    void Save(TSaveMode mode = TSaveMode::Existing);
    bool NewSettingsArrived() const;
    // A deep copy on the same registry stores: every value, the station
    // list (OwnStation pointing into the copy's), the account and absence
    // tables and the file as loaded.
    std::unique_ptr<TKonfig> Copy() const;
    void ReadRegistry();
    void WriteRegistry();
    void LoadFile();
    // KORVALIS.INI of SettingsDir read as an inspection reads it: no
    // rotation, no lock file, no correction written. For a folder whose
    // files belong to another installation (the take-over). Throws TError.
    void InspectFile();
    void SaveFile(TSaveMode mode = TSaveMode::Existing);
    void ComputePaths();
    // Stores ServerAutostart, ServerAutostartTime and ServerMinTaskbar only.
    void WriteAutostartOptions() const;
    // A copy that differs in the autostart options only.
    std::unique_ptr<TKonfig> WithAutostartOptions(const TAutostartOptions& options) const;

    // What a save would write, without touching any file: the settings file
    // in its saved form, and the registry values in their stored form.
    QByteArray SavedIniBytes() const;
    void WriteRegistryTo(IRegistryKey& install, IRegistryKey& user) const;

    // What the last load met and went on with (an unreachable network
    // path), for the caller to show; a load that fails throws
    // TSettingsError.
    std::vector<TSettingsProblem> Notices;

    const TKonfigEnv& Env() const { return env_; }
    // The stores are shared by every copy and are no part of the settings'
    // value; the window thread is their one writer while the server runs.
    IRegistryKey& InstallReg() const { return *installReg_; }
    IRegistryKey& UserReg() const { return *userReg_; }
    const TIniFile* IniFile() const { return iniFile_.get(); }

    // The path warning is shown once per run; tests reset it.
    static void ResetPathWarning();

  private:
    struct CopyTag {};
    TKonfig(const TKonfig& other, CopyTag);
    bool StationFromArg() const;
    void WriteSections(TIniFile& ini) const;
    void LoadFile(bool inspect);
    void RotateNeu();
    // The steps of a load, in order.
    void ReadIniDate(const QString& ini);
    void CheckDataPath();
    QByteArray ReadIniFile(const QString& ini, FileIdentity& id, bool& exists);
    void CheckInstallation(const QByteArray& bytes, const QString& ini, bool exists);
    bool CorrectManagedYears();
    bool CheckVersion(const QString& ini);
    bool WriteCorrection(const QString& ini, const FileIdentity& id, const QByteArray& bytes,
                         int attempt);
    void ReadInstallation(const QString& ini);

    TKonfigEnv env_;
    std::shared_ptr<IRegistryKey> installReg_;
    std::shared_ptr<IRegistryKey> userReg_;
    std::unique_ptr<TIniFile> iniFile_;
};

// Stores view flags in the user registry without the bit of the current
// run: what a run with "-PERSVIEW" shows is never kept.
void WriteViewFlags(IRegistryKey& user, uint8_t flags);

}  // namespace zarvo
