#include "settings/konfig.h"

#include <sys/stat.h>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/eventlog.h"
#include "platform/fields.h"
#include "platform/fileops.h"
#include "settings/inifile.h"
#include "settings/konfigerror.h"
#include "settings/konfigkeys.h"

#ifndef ZARVO_VERSION_MAJOR
#define ZARVO_VERSION_MAJOR 1
#endif
#ifndef ZARVO_VERSION_MINOR
#define ZARVO_VERSION_MINOR 0
#endif

namespace zarvo {

namespace {
const QString kInstallation = QStringLiteral("Installation");
constexpr int kAuswOffsetMissing = 123456789;
constexpr uint8_t kViewFlagPersView = 1 << 4;

// Loads may run on more than one thread (the engine's take-over, a tool).
std::atomic<bool> g_pathWarningShown{false};

// Errors that mean the network share is not reachable.
bool IsNetworkError(int e) {
    return e == ESTALE || e == EHOSTDOWN || e == EHOSTUNREACH || e == ENOTCONN ||
           e == ENETUNREACH || e == ENETDOWN || e == ETIMEDOUT || e == ECONNREFUSED;
}

QString Name(const QString& dir, const char* file) {
    return dir + QLatin1String(file);
}

// Why a file of settings holds no installation the load can take, or
// empty: the badge offset must be there and be a number. The message names
// the file, the key and what was found.
QString AuswOffsetProblem(const TIniFile& f, const QByteArray& bytes, const QString& file) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return file + QString::fromUtf8(
                          " beginnt mit einer UTF-8-Kennung (Bytes EF BB BF) und "
                          "wird so nicht gelesen: bitte in Windows-1252 speichern");
    if (!f.ValueExists(QStringLiteral("Installation"), QStringLiteral("AuswOffset")))
        return file + QString::fromUtf8(" enthält keine Einstellungen (AuswOffset fehlt)");
    const QString v =
        f.ReadString(QStringLiteral("Installation"), QStringLiteral("AuswOffset"), {});
    int n = 0;
    if (v.trimmed().isEmpty())
        return file + QString::fromUtf8(": [Installation] AuswOffset ist leer");
    if (!ParseInt(v, n))
        return file + QString::fromUtf8(": [Installation] AuswOffset=") + v +
               QString::fromUtf8(" ist keine ganze Zahl");
    return {};
}

// The version a file of settings records, as one number.
uint32_t RecordedVersion(const TIniFile& f) {
    return static_cast<uint32_t>(
               f.ReadInteger(QStringLiteral("Installation"), QStringLiteral("VersionM"), 0)) *
               65536u +
           static_cast<uint32_t>(
               f.ReadInteger(QStringLiteral("Installation"), QStringLiteral("VersionL"), 0));
}

// Reads the sections the load reads, into scratch tables; throws what the
// load would throw.
void LoadSections(const TIniFile& f, TKontoDefs& konten, TFehlzeiten& fehl, TStationList& st,
                  const QString& file) {
    try {
        konten.Load(f);
        fehl.Load(f);
        st.Load(f);
    } catch (const TError& e) {
        throw TError(file + QStringLiteral(": ") + e.Message());
    }
}
}  // namespace

QString TKonfig::NeuRefusal(const QString& path) const {
    FileIdentity id;
    bool regular = false;
    if (!FileIdentityOf(path, id, &regular, true)) return QString();
    try {
        bool exists = false;
        const QByteArray bytes = ReadWholeFile(path, FileKind::Settings, &exists);
        if (!exists) return QString();
        TIniFile f;
        f.LoadFromBytes(bytes);
        if (QString why = AuswOffsetProblem(f, bytes, path); !why.isEmpty()) return why;
        if (RecordedVersion(f) > env_.programVersion)
            return path + QString::fromUtf8(" stammt von einer neueren Version (V%1.%2)")
                              .arg(f.ReadInteger(kInstallation, "VersionM", 0))
                              .arg(f.ReadInteger(kInstallation, "VersionL", 0));
        TKontoDefs konten;
        TFehlzeiten fehl;
        TStationList st;
        LoadSections(f, konten, fehl, st, path);
    } catch (const TError& e) {
        return e.Message();
    }
    return QString();
}

// Takes a dropped KORVALIS.NEU over: NEU becomes SNE (which tells every other
// program that a rotation is under way), the old file BAK, SNE the new
// file. A NEU the load would refuse stays where it is; a step that fails is
// undone, so the settings never stay stranded as SNE, and reported with
// its reason.
void TKonfig::RotateNeu() {
    const QString ini = Name(SettingsDir, "KORVALIS.INI");
    const QString neu = Name(SettingsDir, "KORVALIS.NEU");
    const QString sne = Name(SettingsDir, "KORVALIS.SNE");
    const QString bak = Name(SettingsDir, "KORVALIS.BAK");
    if (!PathExists(neu)) return;
    auto report = [this](const QString& why) {
        NeuRejected = why;
        LogEvent(QString::fromUtf8("Neue Einstellungen nicht übernommen: ") + why, true);
    };
    auto sys = [](int e) { return QString::fromLocal8Bit(strerror(e)); };
    if (struct stat st{};
        FileSystem().Stat(QFile::encodeName(neu), -1, &st, true) == 0 && !S_ISREG(st.st_mode)) {
        report(neu + QString::fromUtf8(" ist keine Datei (") + KindOfNode(st.st_mode) + ')');
        return;
    }
    if (QString why = NeuRefusal(neu); !why.isEmpty()) {
        report(why);
        return;
    }
    int err = 0;
    if (!RenameNoReplace(neu, sne, &err)) {
        // Gone meanwhile: another program took it over.
        if (err != ENOENT)
            report(neu + QString::fromUtf8(" kann nicht zu KORVALIS.SNE werden (") + sys(err) +
                   ')');
        return;
    }
    auto undoNeu = [&](const QString& why) {
        int e = 0;
        if (!RenameNoReplace(sne, neu, &e))
            LogEvent(sne + QString::fromUtf8(" kann nicht zurück zu KORVALIS.NEU (") + sys(e) + ')',
                     true);
        report(why);
    };
    // Without a KORVALIS.INI, a KORVALIS.BAK is all that is left of the
    // settings (a program died after moving the file to BAK): it stays.
    const bool hadIni = PathExists(ini);
    struct stat st {};
    if (hadIni && FileSystem().Stat(QFile::encodeName(bak), -1, &st, false) == 0) {
        if (S_ISDIR(st.st_mode)) {
            undoNeu(bak + QString::fromUtf8(" ist keine Datei (ein Verzeichnis)"));
            return;
        }
        if (FileSystem().Unlink(QFile::encodeName(bak), false) != 0 && errno != ENOENT) {
            undoNeu(bak + QString::fromUtf8(" kann nicht gelöscht werden (") + sys(errno) + ')');
            return;
        }
    }
    if (hadIni && !RenameNoReplace(ini, bak, &err)) {
        undoNeu(ini + QString::fromUtf8(" kann nicht zu KORVALIS.BAK werden (") + sys(err) + ')');
        return;
    }
    if (!RenameNoReplace(sne, ini, &err)) {
        int e = 0;
        if (hadIni && !RenameNoReplace(bak, ini, &e))
            LogEvent(bak + QString::fromUtf8(" kann nicht zurück zu KORVALIS.INI (") + sys(e) + ')',
                     true);
        undoNeu(sne + QString::fromUtf8(" kann nicht zu KORVALIS.INI werden (") + sys(err) + ')');
    }
}
uint32_t BuildProgramVersion() {
    return static_cast<uint32_t>(ZARVO_VERSION_MAJOR) * 65536u +
           static_cast<uint32_t>(ZARVO_VERSION_MINOR);
}

std::optional<int> StationFromArgument(const QString& firstArg) {
    if (!firstArg.toUpper().startsWith(QLatin1String("S:"))) return std::nullopt;
    int n = 1;
    if (!ParseInt(firstArg.section(':', 1, 1), n)) n = 1;
    return n;
}

void TKonfig::ResetPathWarning() {
    g_pathWarningShown = false;
}

TKonfig::TKonfig(TKonfigEnv env) : env_(std::move(env)), iniFile_(std::make_unique<TIniFile>()) {
    InstallRoot = WithSlash(env_.installRoot);
    userReg_ = env_.userHive ? env_.userHive : std::make_shared<MemoryRegistryKey>();
    installReg_ = userReg_;
    // A hive file that cannot be read is said by name: its defaults would
    // quietly make another station of this computer.
    if (!userReg_->Problem().isEmpty()) throw TError(userReg_->Problem());
    InstallLocalMachine = userReg_->ReadBool(QString(), "Install_Local_Machine", false);
    if (InstallLocalMachine && env_.machineHive) {
        if (!env_.machineHive->Problem().isEmpty()) throw TError(env_.machineHive->Problem());
        installReg_ = env_.machineHive;
        if (!installReg_->HasSubkey(kInstallation) && userReg_->HasSubkey(kInstallation)) {
            // The user's values stay where they are and serve this run when
            // the machine's file cannot take them (a read-only system
            // folder); an inspection or a take-over reads them there
            // without moving them (the next start tries again).
            QString why;
            if (env_.inspectOnly || env_.keepRegistry) {
                installReg_ = userReg_;
            } else if (!MoveSubkey(*userReg_, *installReg_, kInstallation, &why)) {
                LogEvent(QString::fromUtf8("Installationseinstellungen nicht verschoben: ") + why,
                         true);
                installReg_ = userReg_;
            }
        }
    }
}

TKonfig::~TKonfig() = default;

bool TKonfig::StationFromArg() const {
    return StationFromArgument(env_.firstArg).has_value();
}

void TKonfig::Load() {
    ReadRegistry();
    LoadFile();
    if (!Loading) ComputePaths();
}

void TKonfig::ReadRegistry() {
    SettingsDir = InstallRoot + QStringLiteral("DATA232/");
    if (!env_.inspectOnly && !PathExists(SettingsDir)) ForceDirectories(SettingsDir);
    const std::optional<int> station = StationFromArgument(env_.firstArg);
    ReadKeys(*this, *installReg_, TKeyStore::RegInstall, station.has_value());
    ReadKeys(*this, *userReg_, TKeyStore::RegAnzeige, false);
    if (station) StationNumber = *station;
    if (DCF77Time == 0) DCF77Time = kHour;
    TermRepeatTime = std::max(0, TermRepeatTime);
    ViewFlags &= static_cast<uint8_t>(~kViewFlagPersView);
    if (env_.firstArg.toUpper() == QLatin1String("-PERSVIEW")) ViewFlags |= kViewFlagPersView;
}

void TKonfig::WriteRegistryTo(IRegistryKey& reg, IRegistryKey& user) const {
    WriteKeys(*this, reg, TKeyStore::RegInstall, StationFromArg());
    WriteKeys(*this, user, TKeyStore::RegAnzeige, false);
}

void TKonfig::WriteRegistry() {
    WriteRegistryTo(*installReg_, *userReg_);
    ViewFlags &= static_cast<uint8_t>(~kViewFlagPersView);
    installReg_->Flush();
    userReg_->Flush();
}

void TKonfig::WriteAutostartOptions() const {
    for (const char* key : {"ServerAutostart", "ServerAutostartTime", "ServerMinTaskbar"})
        WriteKey(*this, *installReg_, KonfigKey(key));
    installReg_->Flush();
}

std::unique_ptr<TKonfig> TKonfig::WithAutostartOptions(const TAutostartOptions& options) const {
    std::unique_ptr<TKonfig> next = Copy();
    next->ServerAutostart = options.start;
    next->ServerAutostartTime = options.seconds;
    next->ServerMinTaskbar = options.minimise;
    return next;
}

void WriteViewFlags(IRegistryKey& user, uint8_t flags) {
    // The row writes the flags without the current run's bit.
    TKonfigValues v;
    v.ViewFlags = flags;
    WriteKey(v, user, KonfigKey("ViewFlags"));
    user.Flush();
}

void TKonfig::LoadFile() {
    LoadFile(env_.inspectOnly);
}

void TKonfig::InspectFile() {
    LoadFile(true);
}

void TKonfig::LoadFile(bool inspect) {
    FileVersion = env_.programVersion;
    Loading = true;
    NeuRejected.clear();
    Notices.clear();

    // Orders this program's own loaders; the other programs rotate without
    // any lock, which the correction write below copes with.
    std::unique_ptr<TFileLock> lock;
    if (!inspect && !SettingsDir.isEmpty())
        lock = std::make_unique<TFileLock>(Name(SettingsDir, "KORVALIS.LCK"));

    const QString ini = Name(SettingsDir, "KORVALIS.INI");
    if (!inspect && !SettingsDir.isEmpty()) RotateNeu();

    // A correction written over a file a peer rotated in meanwhile is not
    // written: the file is read again and corrected anew.
    for (int attempt = 1;; ++attempt) {
        ReadIniDate(ini);
        CheckDataPath();
        FileIdentity id;
        bool exists = false;
        const QByteArray bytes = ReadIniFile(ini, id, exists);
        CheckInstallation(bytes, ini, exists);
        const bool yearsCorrected = CorrectManagedYears();
        const bool versionCorrected = CheckVersion(ini);
        if (!(yearsCorrected || versionCorrected) || inspect || !exists) break;
        if (WriteCorrection(ini, id, bytes, attempt)) break;
    }
    ReadInstallation(ini);
    Loading = false;
}

// IniDate from the file's time; a lookup that fails for another reason than
// a missing file is noted and loading goes on as for a missing file.
void TKonfig::ReadIniDate(const QString& ini) {
    int err = 0;
    IniDate = FileModTime(ini, &err);
    if (err == 0) return;
    IniDate = -1;
    const QString why = QString::fromLocal8Bit(strerror(err));
    TSettingsProblem p{TSettingsFault::Unreadable, ini, {}, why, {}};
    if (IsNetworkError(err)) {
        p.fault = TSettingsFault::Unreachable;
        p.notice = QStringLiteral("Keine Netzwerkverbindung (%1)").arg(SettingsDir);
    } else {
        p.notice = QStringLiteral("%1: %2").arg(ini, why);
    }
    Notices.push_back(p);
}

// No settings file at the first load of the run: the path is unusable.
void TKonfig::CheckDataPath() {
    if (IniDate >= 0 || SettingsDir.isEmpty() || g_pathWarningShown.exchange(true)) return;
    const QString dir = SettingsDir;
    SettingsDir.clear();
    throw TSettingsError({TSettingsFault::InvalidPath,
                          Name(dir, "KORVALIS.INI"),
                          {},
                          QStringLiteral("keine Einstellungsdatei"),
                          QString::fromUtf8("Ungültiger Datenpfad: ") + dir +
                              QStringLiteral("\r\nBitte neu einstellen!")},
                         QString::fromUtf8("Ungültiger Datenpfad: \r\nBitte neu einstellen!"));
}

QByteArray TKonfig::ReadIniFile(const QString& ini, FileIdentity& id, bool& exists) {
    QByteArray bytes;
    try {
        FileIdentityOf(ini, id, nullptr, true);
        bytes = ReadWholeFile(ini, FileKind::Settings, &exists);
    } catch (const TError& e) {
        // A directory or FIFO in the file's place: said, never read.
        SettingsDir.clear();
        throw TSettingsError({TSettingsFault::NotAFile, ini, {}, e.Message(), e.Message()},
                             e.Message());
    }
    iniFile_ = std::make_unique<TIniFile>();
    iniFile_->SetFileName(ini);
    iniFile_->LoadFromBytes(bytes);
    g_pathWarningShown = true;
    return bytes;
}

// The badge offset must be there and be a number, or the file holds no
// installation.
void TKonfig::CheckInstallation(const QByteArray& bytes, const QString& ini, bool exists) {
    const TIniFile& f = *iniFile_;
    const QString problem = exists ? AuswOffsetProblem(f, bytes, ini) : QString();
    AuswOffset = f.ReadInteger(kInstallation, "AuswOffset", kAuswOffsetMissing);
    if (AuswOffset != kAuswOffsetMissing && problem.isEmpty()) return;
    AuswOffset = -1;
    SettingsDir.clear();
    // Said in words: an empty or foreign file ends the start, and the
    // installer must learn which file it was and what it held.
    throw TSettingsError(
        {TSettingsFault::NoInstallation, ini, QStringLiteral("AuswOffset"), problem, problem},
        problem);
}

// The managed years put right around the current year; true when they
// changed (and were written into the file in memory).
bool TKonfig::CorrectManagedYears() {
    TIniFile& f = *iniFile_;
    const QString& I = kInstallation;
    const DateParts today = DecodeDate(Clock().Now());
    const int Y = today.year;
    LockMonatMin = f.ReadBool(I, "LockMonatMin", false);
    LockMonatMin = false;

    VerwJahreMin = f.ReadInteger(I, "VerwJahreMin", Y);
    VerwJahreMax = f.ReadInteger(I, "VerwJahreMax", Y);
    const int oldMin = VerwJahreMin, oldMax = VerwJahreMax;
    if (VerwJahreMin > Y) VerwJahreMin = Y;
    if (VerwJahreMax < Y) VerwJahreMax = Y;
    if (VerwJahreMax == Y && today.month >= 10) VerwJahreMax = Y + 1;
    if (VerwJahreMax > Y + 1) VerwJahreMax = Y + 1;
    if (VerwJahreMin == oldMin && VerwJahreMax == oldMax) return false;
    f.WriteInteger(I, "VerwJahreMin", VerwJahreMin);
    f.WriteInteger(I, "VerwJahreMax", VerwJahreMax);
    return true;
}

// Refuses settings of a newer program; records our version over an older
// one (unless pinned). True when the file in memory was changed.
bool TKonfig::CheckVersion(const QString& ini) {
    TIniFile& f = *iniFile_;
    const QString& I = kInstallation;
    VersionM = f.ReadInteger(I, "VersionM", 0);
    VersionL = f.ReadInteger(I, "VersionL", 0);
    const uint32_t recorded =
        static_cast<uint32_t>(VersionM) * 65536u + static_cast<uint32_t>(VersionL);
    const uint32_t own = FileVersion;
    if (recorded > own) {
        SettingsDir.clear();
        const QString version = QStringLiteral("%1.%2 updaten!").arg(VersionM).arg(VersionL);
        throw TSettingsError(
            {TSettingsFault::NewerVersion, ini, QStringLiteral("VersionM"),
             QStringLiteral("von V%1.%2").arg(VersionM).arg(VersionL),
             QString::fromUtf8("Ungültige alte Version von\r\nKorvalis 32\r\nStation bitte auf V") +
                 version},
            QString::fromUtf8("Ungültige alte Version\r\nStation bitte auf V") + version);
    }
    if (recorded >= own || VersionL == 99) return false;
    VersionM = static_cast<int32_t>(own / 65536);
    VersionL = static_cast<int32_t>(own % 65536);
    // An inspection shows the version a load would record, but never
    // records it: that would lock the installation's older programs out.
    f.WriteInteger(I, "VersionM", VersionM);
    f.WriteInteger(I, "VersionL", VersionL);
    return true;
}

// Writes the corrections over the file read, unless a peer replaced it
// meanwhile. True when loading may go on; false to read the file again.
bool TKonfig::WriteCorrection(const QString& ini, const FileIdentity& id, const QByteArray& bytes,
                              int attempt) {
    int err = 0;
    QString why;
    const ReplaceResult r = ReplaceIfUnchanged(ini, Name(SettingsDir, "KORVALIS.SNE"), id, bytes,
                                               iniFile_->ToBytes(), &err, &why);
    if (r == ReplaceResult::Replaced) {
        // Our own correction is not news, and must not trigger a reload.
        IniDate = FileModTime(ini);
        return true;
    }
    if (r == ReplaceResult::Refused) {
        // The corrections hold for this run.
        LogEvent(QString::fromUtf8("Korrektur nicht gespeichert: ") + why, true);
        return true;
    }
    if (r == ReplaceResult::Failed) {
        const QString sys = QString::fromLocal8Bit(strerror(err));
        throw TSettingsError(
            {TSettingsFault::NotWritten, ini, {}, sys, {}},
            QStringLiteral("Datei kann nicht geschrieben werden: %1 (%2)").arg(ini, sys));
    }
    if (attempt < 20) return false;
    // A peer that keeps replacing the file wins; the corrections hold for
    // this run and are written by the next load.
    LogEvent(QString::fromUtf8("Korrektur nicht gespeichert, ") + ini +
             QString::fromUtf8(" wird laufend ersetzt"));
    return true;
}

// The settings the steps before did not read, and the sections of the
// accounts, the absences and the stations.
void TKonfig::ReadInstallation(const QString& ini) {
    const TIniFile& f = *iniFile_;
    ReadKeys(*this, f, TKeyStore::Installation);
    AuswInit = f.ReadBool(kInstallation, "AuswInit", AuswOffset < 0);
    ReadKeys(*this, f, TKeyStore::Freitexte);
    KontoDefs.MaxKontoNr = IsKlMonat ? 20 : 40;
    if (Watchdog >= 0 && Watchdog < 15) Watchdog = 15;
    LoadSections(f, KontoDefs, Fehlzeiten, Stations, ini);
}

void TKonfig::WriteSections(TIniFile& f) const {
    KontoDefs.Save(f);
    Fehlzeiten.Save(f);
    Stations.Save(f);
    WriteKeys(*this, f, TKeyStore::Installation);
    WriteKeys(*this, f, TKeyStore::Freitexte);
}

QByteArray TKonfig::SavedIniBytes() const {
    TIniFile copy;
    if (iniFile_) copy.LoadFromBytes(iniFile_->ToBytes());
    WriteSections(copy);
    return copy.ToBytes();
}

void TKonfig::SaveFile(TSaveMode mode) {
    if (SettingsDir.isEmpty() || Loading) return;
    const QString ini = Name(SettingsDir, "KORVALIS.INI");
    if (!(FileModTime(ini) > 0) && mode != TSaveMode::CreateInstallation) {
        // Whether to create one is the operator's decision, asked by the
        // caller with the text given here.
        throw TSettingsError({TSettingsFault::NoInstallation,
                              ini,
                              {},
                              QStringLiteral("keine Installation"),
                              QStringLiteral("Keine Installation in '") + SettingsDir +
                                  QStringLiteral("' \r\ngefunden!\rSoll eine angelegt werden?")},
                             QString());
    }
    ForceDirectories(SettingsDir);
    if (!iniFile_ || iniFile_->FileName() != ini) iniFile_ = TIniFile::Open(ini);
    const QString kvl = Name(SettingsDir, "KORVALIS.KVL");
    iniFile_->SetFileName(kvl);
    WriteSections(*iniFile_);
    try {
        iniFile_->UpdateFile();
    } catch (...) {
        iniFile_->SetFileName(ini);
        throw;
    }
    iniFile_->SetFileName(ini);
    // A waiting KORVALIS.NEU of another program is never replaced; the caller
    // learns that these settings were not handed over.
    int err = 0;
    if (!RenameNoReplace(kvl, Name(SettingsDir, "KORVALIS.NEU"), &err))
        throw TError(QString::fromUtf8("Die Einstellungen wurden nicht übernommen: ") + kvl +
                     QStringLiteral(" kann nicht zu KORVALIS.NEU werden (") +
                     QString::fromLocal8Bit(strerror(err)) + ')');
}

void TKonfig::Save(TSaveMode mode) {
    ComputePaths();
    SaveFile(mode);
    WriteRegistry();
}

bool TKonfig::NewSettingsArrived() const {
    if (SettingsDir.isEmpty()) return false;
    if (PathExists(Name(SettingsDir, "KORVALIS.NEU"))) return true;
    int err = 0;
    const TDateTime t = FileModTime(Name(SettingsDir, "KORVALIS.INI"), &err);
    if (err != 0) return false;
    return t > 0 && t != IniDate;
}

void TKonfig::ComputePaths() {
    FileVersion = env_.programVersion;
    TDateTime d = 0;
    if (TryEncodeDate(VerwJahreMin, 1, 1, d)) FirstDay = d;
    if (TryEncodeDate(VerwJahreMax, 12, 31, d)) LastDay = d;
    ProgramDir = WithSlash(QFileInfo(env_.programPath).absolutePath());
    SettingsDir = WithSlash(SettingsDir);
    OwnStation = nullptr;
    StationName.clear();
    StationDir.clear();
    int found = -1;
    for (int i = 0; i < Stations.Count(); ++i) {
        TStation& st = Stations[i];
        if (st.Number == StationNumber && found < 0) found = i;
        st.StationPath = InstallRoot + QStringLiteral("DATA232/");
        if (st.BrokerPath.isEmpty()) st.BrokerPath = InstallRoot + QStringLiteral("DATA/");
    }
    if (found < 0 && Stations.Count() > 0) found = 0;
    if (Stations.Count() == 0) {
        StationNumber = 0;
        return;
    }
    OwnStation = &Stations[found];
    StationNumber = OwnStation->Number;
    StationName = OwnStation->Name;
    StationDir = OwnStation->StationPath;
}

TKonfig::TKonfig(const TKonfig& o, CopyTag)
    : TKonfigValues(o),
      Loading(o.Loading),
      NeuRejected(o.NeuRejected),
      Notices(o.Notices),
      env_(o.env_),
      installReg_(o.installReg_),
      userReg_(o.userReg_),
      iniFile_(std::make_unique<TIniFile>()) {
    KontoDefs.Assign(o.KontoDefs);
    Fehlzeiten.Assign(o.Fehlzeiten);
    Stations.CopyFrom(o.Stations);
    for (int i = 0; i < o.Stations.Count(); ++i)
        if (&o.Stations[i] == o.OwnStation) OwnStation = &Stations[i];
    if (o.iniFile_) {
        iniFile_->LoadFromBytes(o.iniFile_->ToBytes());
        iniFile_->SetFileName(o.iniFile_->FileName());
    }
}

QStringList NoticesOf(const std::vector<TSettingsProblem>& notices, const TSettingsError* failure) {
    QStringList texts;
    for (const TSettingsProblem& p : notices)
        if (!p.notice.isEmpty()) texts << p.notice;
    if (failure && !failure->Problem().notice.isEmpty()) texts << failure->Problem().notice;
    return texts;
}

std::unique_ptr<TKonfig> TKonfig::Copy() const {
    return std::unique_ptr<TKonfig>(new TKonfig(*this, CopyTag{}));
}

}  // namespace zarvo
