/*
 * Backs the settings dialog with a working copy of the settings (work_), loaded when the model is
 * built, and a flat tree of nodes (root, stations, ports, terminals and readers) built from that
 * copy's station list. The selection is an index into the tree, and the edit methods act on the
 * node it names. Most of them then rebuild the tree and find the edited object again by its
 * pointer, so the shown text stays current. FillControls and ReadControls move the page controls
 * to and from the working copy. Confirm reads the controls back, checks them and saves;
 * DataPathChange can instead load another installation's settings into the working copy.
 */
#include "settings/konfigdialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <set>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/fileops.h"
#include "platform/operator.h"
#include "settings/konfigkeys.h"
#include "settings/password.h"

namespace zarvo {

namespace {

// Highest COM port number a terminal can use: AddTerminal has no free port once the highest used
// port reaches it, and SetPort rejects numbers above it.
constexpr int kMaxPort = 20;
// Terminal addresses run from 'A' to this letter; AddTerminal fails when a port's highest address
// already has it, and SetAddress rejects later letters.
constexpr char kLastAddress = 'Y';
// Number of "COMn" entries offered for the radio clock; a stored port above it shows as index -1.
constexpr int kDcfPortsListed = 7;

// Models whose terminal node reads "Z1" and whose name and activation also apply to reader 1.
bool IsReaderModel(int m) {
    return m == kModelZRDX || m == kModelZGNX || m == kModelZGNXH;
}
// Relies on the order of the model codes: every code up to kModelKVL1, and Nimbra, gets two reader
// child nodes in the tree.
bool HasReaders(int m) {
    return m <= kModelKVL1 || m == kModelNimbra;
}
bool IsGnx(int m) {
    return m == kModelGNX || m == kModelGNXH;
}
// Station types whose port fields are disabled and whose new terminals are named as readers.
bool IsPxType(int type) {
    return type == 3 || type == 4 || type == 6;
}

// Tree image index for a terminal node, by model; models not listed get image 3.
int TerminalImage(int model) {
    switch (model) {
        case kModelNimbra:
            return 11;
        case kModelRDX:
            return 7;
        case kModelZRDX:
            return 8;
        case kModelGNX:
        case kModelGNXH:
            return 9;
        case kModelZGNX:
        case kModelZGNXH:
            return 10;
        default:
            return 3;
    }
}

// Tree image index for a station node, by station type; types not listed get image 2.
int StationImage(int type) {
    switch (type) {
        case 6:
            return 12;
        case 3:
            return 13;
        case 4:
            return 14;
        default:
            return 2;
    }
}

// Node text: "T", the terminal number, "Z1 " for reader models or a single blank, then the name;
// number 2 of a reader model named "Tor" gives "T2Z1 Tor".
QString TerminalText(const TTerminalDef& d) {
    return QStringLiteral("T%1%2%3")
        .arg(d.TerminalNumber())
        .arg(IsReaderModel(d.Model) ? QStringLiteral("Z1 ") : QStringLiteral(" "))
        .arg(d.Name);
}

// Appends '/' unless the path already ends in either separator; an empty path stays empty, so an
// unset folder is not turned into "/".
QString WithSeparator(QString p) {
    if (!p.isEmpty() && !p.endsWith('/') && !p.endsWith('\\')) p += '/';
    return p;
}

// The stations' folders are named as the other programs know them.
QString DataFolder(const QString& installRoot) {
    // Plain concatenation, so installRoot must already end with a separator.
    return installRoot + QStringLiteral("DATA/");
}

// One-based field of a ';'-separated line: FieldOf("S3;Lager;3", 3) gives "3", the station number
// in the choice lists.
QString FieldOf(const QString& line, int n) {
    return line.section(';', n - 1, n - 1);
}

}  // namespace

// Sorts the stations first, which reorders the caller's list; the nodes keep pointers into it, so
// the tree must be rebuilt after any change to the list.
std::vector<TTreeNode> FillTree(TStationList& stations) {
    stations.SortAll();
    std::vector<TTreeNode> tree;
    TTreeNode root;
    root.text = QStringLiteral("KVL Broker");
    // The root is always node 0; RefreshTree falls back to it when nothing else matches.
    tree.push_back(root);
    for (int s = 0; s < stations.Count(); ++s) {
        TStation& st = stations[s];
        TTreeNode sn;
        sn.kind = TNodeKind::Station;
        sn.level = 1;
        sn.text = QStringLiteral("S%1 %2").arg(st.Number).arg(st.Name);
        sn.image = StationImage(st.StationType);
        sn.inactive = !st.Active;
        sn.station = &st;
        sn.parent = 0;
        // Recorded before the push so that its port nodes can name it as their parent.
        const int stationIndex = static_cast<int>(tree.size());
        tree.push_back(sn);
        const TTerminalDef* prev = nullptr;
        int portIndex = -1;
        for (int i = 0; i < st.TerminalDefs.Count(); ++i) {
            TTerminalDef& d = st.TerminalDefs[i];
            // A new port node starts whenever port or phone number differs from the previous
            // terminal, so terminals on one line must lie next to each other after sorting. The
            // port node's def is the first terminal of its group.
            if (!prev || d.Port != prev->Port || d.Phone != prev->Phone) {
                TTreeNode pn;
                pn.kind = TNodeKind::Port;
                pn.level = 2;
                pn.station = &st;
                pn.def = &d;
                pn.parent = stationIndex;
                // On type 6 stations port 1 is labelled "Intern" and every other port "Extern".
                if (st.StationType == 6) {
                    pn.text = d.Port == 1 ? QStringLiteral("Intern") : QStringLiteral("Extern");
                    pn.image = 1;
                } else if (d.Modem) {
                    pn.text = QStringLiteral("COM Port %1/Modem (%2)").arg(d.Port).arg(d.Phone);
                    pn.image = 6;
                } else {
                    pn.text = QStringLiteral("COM Port %1").arg(d.Port);
                    pn.image = 1;
                }
                portIndex = static_cast<int>(tree.size());
                tree.push_back(pn);
            }
            prev = &d;
            TTreeNode tn;
            tn.kind = TNodeKind::Terminal;
            tn.level = 3;
            tn.text = TerminalText(d);
            tn.image = TerminalImage(d.Model);
            tn.inactive = (d.Flags & kFlagTerminalActive) == 0;
            tn.station = &st;
            tn.def = &d;
            tn.parent = portIndex;
            const int terminalIndex = static_cast<int>(tree.size());
            tree.push_back(tn);
            // Only models with readers get the two reader nodes; rn.reader (1 or 2) tells them
            // apart, since both share the terminal's def.
            if (!HasReaders(d.Model)) continue;
            for (int r = 1; r <= 2; ++r) {
                TTreeNode rn;
                rn.kind = TNodeKind::Reader;
                rn.level = 4;
                rn.text =
                    QStringLiteral("Z%1 %2").arg(r).arg(r == 1 ? d.Reader1Name : d.Reader2Name);
                rn.image = 4;
                rn.inactive = (d.Flags & (r == 1 ? kFlagReader1Active : kFlagReader2Active)) == 0;
                rn.station = &st;
                rn.def = &d;
                rn.reader = r;
                rn.parent = terminalIndex;
                tree.push_back(rn);
            }
        }
    }
    return tree;
}

// Each item is "name - code", so CodeOfItem can read the code back from the text after the last
// blank.
QStringList StationTypeItems() {
    QStringList items;
    for (const auto& t : StationTypeNames())
        items << QStringLiteral("%1 - %2").arg(QString::fromUtf8(t.name)).arg(t.code);
    return items;
}

// The item's position equals the model code, which is also written after its name.
QStringList ModelItems() {
    QStringList items;
    for (int m = 0; m < ModelNames().size(); ++m)
        items << QStringLiteral("%1 - %2").arg(ModelNames()[m]).arg(m);
    return items;
}

// Parses the text after the last blank: "GNX - 7" gives 7. With no blank the whole text is parsed,
// and text that is not a number gives -1.
int CodeOfItem(const QString& item) {
    const qsizetype sep = item.lastIndexOf(' ');
    bool ok = false;
    const int code = item.mid(sep + 1).toInt(&ok);
    return ok ? code : -1;
}

// Swaps the last folder name among DATA, DATA232 and DATARDX to suit the station type, keeping
// trailing separators. For type 5 "//srv/kvl/DATA/" splits into "//srv/kvl/DATA" and tail "/",
// folder "DATA" becomes "DATARDX", giving "//srv/kvl/DATARDX/". Any other folder name returns the
// path unchanged.
QString PathForStationType(const QString& path, int type) {
    QString p = path;
    QString tail;
    // Trailing separators are cut off so that the last folder name can be found, then re-added
    // from tail.
    while (p.endsWith('/') || p.endsWith('\\')) {
        tail.prepend(p.back());
        p.chop(1);
    }
    const qsizetype sep = std::max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
    // Compared upper-cased, so "data" matches as well.
    const QString folder = p.mid(sep + 1).toUpper();
    QString to;
    if (type == 5) {
        if (folder == "DATA" || folder == "DATA232") to = QStringLiteral("DATARDX");
    } else if (type == 0) {
        if (folder == "DATA" || folder == "DATARDX") to = QStringLiteral("DATA232");
    } else if (folder == "DATARDX" || folder == "DATA232") {
        to = QStringLiteral("DATA");
    }
    if (to.isEmpty()) return path;
    return p.left(sep + 1) + to + tail;
}

// Finds the mount point holding path in a mount table ("source mountpoint type ..." per line) and
// returns its source when the file system is a network share; local mounts give an empty string.
QString ShareOfPath(const QString& path, const QByteArray& mountTable) {
    // Fields in the table escape blanks and the like as octal "\040".
    auto unescape = [](const QByteArray& f) {
        QByteArray out;
        for (qsizetype i = 0; i < f.size(); ++i) {
            // Three octal digits after a backslash become one byte: "\040" becomes a blank. A
            // backslash without them is copied as is.
            if (f[i] == '\\' && i + 3 < f.size()) {
                bool ok = false;
                const int v = f.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    out.append(static_cast<char>(v));
                    i += 3;
                    continue;
                }
            }
            out.append(f[i]);
        }
        return QString::fromUtf8(out);
    };
    // cleanPath drops a trailing slash, so "/mnt/kvl/" matches the mount point "/mnt/kvl".
    const QString target = QDir::cleanPath(path);
    QString best, source, type;
    for (const QByteArray& line : mountTable.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() < 3) continue;
        const QString mountPoint = unescape(f[1]);
        // The '/' appended to the mount point keeps "/mnt/ab" from counting as inside "/mnt/a";
        // "/" contains every path.
        const bool inside =
            target == mountPoint || mountPoint == "/" || target.startsWith(mountPoint + '/');
        // The longest mount point containing the path wins; on equal length the later line
        // replaces the earlier one.
        if (!inside || mountPoint.size() < best.size()) continue;
        best = mountPoint;
        source = unescape(f[0]);
        type = QString::fromLatin1(f[2]);
    }
    if (type == "cifs" || type == "smb3" || type == "smbfs" || type.startsWith("nfs"))
        return source;
    return QString();
}

// ------------------------------------------------------------------------

TKonfigDialogModel::TKonfigDialogModel(const TKonfig& active, TKonfigEnv env, bool expert)
    : active_(active), env_(std::move(env)), expert_(expert) {
    // The working copy is loaded separately from active_, so the dialog edits it without touching
    // the running settings until Confirm saves.
    work_ = std::make_unique<TKonfig>(env_);
    try {
        work_->Load();
        // Load returning with Loading still set means the file was read but is not usable.
        if (work_->Loading) loadError_ = QStringLiteral("Die Grundeinstellung ist ungültig.");
        ShowNotices(nullptr);
    } catch (const TAbort&) {
        loadError_ = QStringLiteral("Die Grundeinstellung wurde nicht geladen.");
    } catch (const TSettingsError& e) {
        ShowNotices(&e);
        // A settings error without its own message is reported as no installation in the install
        // root's DATA232 folder.
        loadError_ =
            e.Message().isEmpty()
                ? QStringLiteral("Keine Installation in %1").arg(env_.installRoot + "DATA232/")
                : e.Message();
    } catch (const TError& e) {
        loadError_ = e.Message();
    }
    // Only after a good load and when the running settings name a folder: AufOffset 0 becomes
    // 1000, and the managed years are widened so that the current year lies between VerwJahreMin
    // and VerwJahreMax.
    if (!LoadFailed() && !active_.SettingsDir.isEmpty()) {
        TKonfig& k = *work_;
        if (k.AufOffset == 0) k.AufOffset = 1000;
        const int year = DecodeDate(Clock().Now()).year;
        if (k.VerwJahreMin > year) k.VerwJahreMin = year;
        if (k.VerwJahreMax < year) k.VerwJahreMax = year;
    }
    // Starts with the root selected.
    RefreshTree(nullptr, 0);
}

bool TKonfigDialogModel::StationFixed() const {
    // True when the first command-line argument names a station; Confirm then accepts station
    // number 0.
    return StationFromArgument(env_.firstArg).has_value();
}

// Fills both choice lists from the stations and selects the entries whose third field matches the
// working copy's numbers. An unmatched station number leaves index -1, while the net station falls
// back to entry 0; with duplicate numbers the last match wins.
void TKonfigDialogModel::RefreshStationChoices(TKonfigControls& c) const {
    work_->Stations.FillStationChoices(c.stationChoices, true);
    work_->Stations.FillStationChoices(c.netStationChoices, false);
    c.stationIndex = -1;
    for (int i = 0; i < c.stationChoices.size(); ++i)
        if (FieldOf(c.stationChoices[i], 3).toInt() == work_->StationNumber) c.stationIndex = i;
    c.netStationIndex = 0;
    for (int i = 0; i < c.netStationChoices.size(); ++i)
        if (FieldOf(c.netStationChoices[i], 3).toInt() == work_->NetStationNumber)
            c.netStationIndex = i;
}

// Plain keys go through KeysToControls; the settings stored in another form than their control are
// converted here, and ReadControls reverses each conversion.
TKonfigControls TKonfigDialogModel::FillControls() {
    const TKonfig& k = *work_;
    TKonfigControls c;
    RefreshStationChoices(c);
    KeysToControls(k, c);
    c.dataPath = k.SettingsDir;
    // Shown as set only while the NFilial format is on as well.
    c.nfilialPersons = k.NFilialFormat && k.NFilialPersons;
    c.watchdogOn = k.Watchdog >= 1;
    // Watchdog values of 1 and above are the delay; anything lower means off, and the field then
    // offers 15.
    c.watchdogDelay = k.Watchdog >= 1 ? k.Watchdog : 15;
    c.dcfStart = k.DCF77Active ? k.DCF77Start : 0;
    c.dcfTime = k.DCF77Active ? k.DCF77Time : 0;
    for (int i = 1; i <= kDcfPortsListed; ++i) c.dcfPorts << QStringLiteral("COM%1").arg(i);
    // Port n shows as index n - 1: port 3 gives index 2, port 9 gives -1.
    c.dcfPortIndex = k.DCFComPort >= 1 && k.DCFComPort <= kDcfPortsListed ? k.DCFComPort - 1 : -1;
    return c;
}

void TKonfigDialogModel::ReadControls(const TKonfigControls& c) {
    TKonfig& k = *work_;
    // An index outside the list stores station 0, which Confirm rejects unless the station is
    // fixed by argument.
    k.StationNumber = c.stationIndex >= 0 && c.stationIndex < c.stationChoices.size()
                          ? FieldOf(c.stationChoices[c.stationIndex], 3).toInt()
                          : 0;
    ControlsToKeys(c, k);
    k.SettingsDir = c.dataPath;
    k.NFilialPersons = c.nfilialFormat && c.nfilialPersons;
    // Off is stored as -1, so FillControls reads it back as off.
    k.Watchdog = c.watchdogOn ? c.watchdogDelay : -1;
    // While inactive, the radio clock times are stored as 55 and 60 minutes.
    k.DCF77Start = c.dcfActive ? c.dcfStart : 55 * kMinute;
    k.DCF77Time = c.dcfActive ? c.dcfTime : 60 * kMinute;
    // A radio clock on a port beyond the list stays where it is.
    if (c.dcfPortIndex >= 0) k.DCFComPort = c.dcfPortIndex + 1;
    // An index outside the list keeps the stored net station.
    if (c.netStationIndex >= 0 && c.netStationIndex < c.netStationChoices.size())
        k.NetStationNumber = FieldOf(c.netStationChoices[c.netStationIndex], 3).toInt();
    // Separators are appended after ControlsToKeys and the dataPath copy, so every stored folder
    // ends in a separator.
    k.SettingsDir = WithSeparator(k.SettingsDir);
    k.StationDir = WithSeparator(k.StationDir);
    auto password = [](QString& stored, const TPasswordField& f) {
        // Clearing wins over typed text; neither leaves the stored hash as it is.
        if (f.clear)
            stored.clear();
        else if (!f.text.isEmpty())
            stored = HashPassword(f.text);
    };
    password(k.WSPasswort, c.wsPasswort);
    password(k.WBPasswort, c.wbPasswort);
    password(k.WXPasswort, c.wxPasswort);
    // Last, so the derived paths follow the folders and station number just read.
    k.ComputePaths();
}

void TKonfigDialogModel::ShowNotices(const TSettingsError* failure) const {
    // Each notice collected while loading, plus the failure when given, is shown to the operator
    // one at a time.
    for (const QString& text : NoticesOf(work_->Notices, failure)) Operator().ShowError(text);
}

QString TKonfigDialogModel::ShareName() const {
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    // Empty when no data folder is set or the mount table cannot be read; a relative folder is
    // made absolute before the lookup.
    if (work_->SettingsDir.isEmpty() || !mounts.open(QIODevice::ReadOnly)) return QString();
    return ShareOfPath(QFileInfo(work_->SettingsDir).absoluteFilePath(), mounts.readAll());
}

// ------------------------------------------------------------------------
// tree

void TKonfigDialogModel::RefreshTree(const void* data, int level) {
    // A negative level means keep the current selection: level and identifying pointer are taken
    // from the current node (the station for level 1, the def otherwise) before the tree is
    // replaced.
    if (level < 0 && CurrentNode()) {
        const TTreeNode& n = *CurrentNode();
        level = n.level;
        data = n.level == 1 ? static_cast<const void*>(n.station) : n.def;
    }
    // Read before tree_ is rebuilt, since CurrentNode points into the old tree.
    const int reader = CurrentNode() ? CurrentNode()->reader : 0;
    tree_ = FillTree(work_->Stations);
    current_ = 0;
    if (!data) return;
    for (std::size_t i = 0; i < tree_.size(); ++i) {
        const TTreeNode& n = tree_[i];
        const void* d = n.level == 1 ? static_cast<const void*>(n.station) : n.def;
        // A port node matches by the def of its line's first terminal. For level 4 a remembered
        // reader 0 accepts either reader node of the terminal. Without a match the root stays
        // selected.
        if (n.level == level && d == data && (level != 4 || n.reader == reader || reader == 0)) {
            current_ = static_cast<int>(i);
            return;
        }
    }
}

const TTreeNode* TKonfigDialogModel::CurrentNode() const {
    // Any index outside the tree, including -1, means no selection.
    if (current_ < 0 || current_ >= static_cast<int>(tree_.size())) return nullptr;
    return &tree_[static_cast<std::size_t>(current_)];
}

TStation* TKonfigDialogModel::CurrentStation() const {
    const TTreeNode* n = CurrentNode();
    return n ? n->station : nullptr;
}

TTerminalDef* TKonfigDialogModel::CurrentDef() const {
    const TTreeNode* n = CurrentNode();
    return n ? n->def : nullptr;
}

void TKonfigDialogModel::Select(int index) {
    if (index >= 0 && index < static_cast<int>(tree_.size())) current_ = index;
}

bool TKonfigDialogModel::OwnStationNode(const TTreeNode& n) const {
    // Only nodes of the station whose number equals the working copy's StationNumber count as own;
    // the root never does. The Set methods change nothing else.
    return n.kind != TNodeKind::Broker && n.station && n.station->Number == work_->StationNumber;
}

// Fills the property panel from the current node; an empty props value is returned when nothing is
// selected, and only own-station nodes are marked editable.
TNodeProps TKonfigDialogModel::ShowNodeProperties() const {
    TNodeProps p;
    const TTreeNode* n = CurrentNode();
    if (!n) return p;
    const TKonfig& k = *work_;
    p.kind = n->kind;
    p.editable = OwnStationNode(*n);
    const TStation* st = n->station;
    const TTerminalDef* d = n->def;
    switch (n->kind) {
        case TNodeKind::Broker:
            p.title = QStringLiteral("KVLBroker");
            p.buchStart = k.BuchStart;
            p.buchIntv = k.BuchIntv;
            p.updIntv = k.UpdIntv;
            p.ruheStart = k.RuheStart;
            p.ruheIntv = k.RuheIntv;
            p.zutTage = k.ZutTage;
            p.buchMsg = k.BuchMsg;
            break;
        case TNodeKind::Port:
            p.title = d->Modem
                          ? QStringLiteral("Modemverbindung S%1 (%2)").arg(st->Number).arg(d->Phone)
                          : QStringLiteral("COM Port S%1P%2").arg(st->Number).arg(d->Port);
            p.portFields = st->StationType != 6;
            p.portEnabled = !IsPxType(st->StationType);
            // Clamped into the port list: port 25 gives index 19, port 0 gives index 0.
            p.portIndex = std::clamp(d->Port, 1, kMaxPort) - 1;
            p.modem = d->Modem;
            p.modemName = d->ModemName;
            p.phone = d->Phone;
            p.dialStart = d->DialStart;
            p.dialInterval = d->DialInterval;
            p.connectMax = d->ConnectMax;
            p.idleTimeout = d->IdleTimeout;
            break;
        case TNodeKind::Station: {
            p.title = QStringLiteral("Station S%1").arg(st->Number);
            p.name = st->Name;
            p.active = st->Active;
            const auto& types = StationTypeNames();
            // Index of the type's entry in StationTypeNames; a code with no entry leaves
            // stationTypeIndex at its default.
            for (std::size_t i = 0; i < types.size(); ++i)
                if (types[i].code == st->StationType) p.stationTypeIndex = static_cast<int>(i);
            // For type 6 the broker path field holds an IP address; type 2 disables it, and types
            // 2 and 6 hide the station path.
            p.brokerPathLabel = st->StationType == 6 ? QStringLiteral("IP Adresse")
                                                     : QStringLiteral("Pfad vom Broker aus");
            p.brokerPath = st->BrokerPath;
            p.stationPath = st->StationPath;
            p.brokerPathEnabled = st->StationType != 2;
            p.stationPathVisible = st->StationType != 2 && st->StationType != 6;
            p.copySettings = st->CopySettings;
            p.updateInterval = st->UpdateInterval;
            p.timedActive = st->TimedActive;
            p.activeStart = st->ActiveStart;
            p.activeInterval = st->ActiveInterval;
            p.activeLength = st->ActiveLength;
            break;
        }
        case TNodeKind::Terminal:
            p.title = QStringLiteral("Terminal S%1T%2").arg(st->Number).arg(d->TerminalNumber());
            p.name = d->Name;
            p.active = (d->Flags & kFlagTerminalActive) != 0;
            p.modelAddressShown = st->StationType != 6;
            p.modelIndex = d->Model;
            p.address = QString(QChar(d->Address));
            break;
        case TNodeKind::Reader:
            p.title = QStringLiteral("Zutritt S%1T%2Z%3")
                          .arg(st->Number)
                          .arg(d->TerminalNumber())
                          .arg(n->reader);
            p.name = n->reader == 1 ? d->Reader1Name : d->Reader2Name;
            p.active = (d->Flags & (n->reader == 1 ? kFlagReader1Active : kFlagReader2Active)) != 0;
            break;
    }
    return p;
}

bool TKonfigDialogModel::CanAdd() const {
    // Adding works from every node: the root adds a station, every other node a terminal to its
    // station.
    return CurrentNode() != nullptr;
}

bool TKonfigDialogModel::CanRemove() const {
    const TTreeNode* n = CurrentNode();
    if (!n) return false;
    // Stations and terminals can be removed, except a GNX terminal on a type 6 station; ports,
    // readers and the root cannot.
    if (n->kind == TNodeKind::Station) return true;
    return n->kind == TNodeKind::Terminal &&
           !(n->station->StationType == 6 && n->def->Model == kModelGNX);
}

bool TKonfigDialogModel::CanRename() const {
    const TTreeNode* n = CurrentNode();
    return n && (n->kind == TNodeKind::Station || n->kind == TNodeKind::Terminal ||
                 n->kind == TNodeKind::Reader);
}

int TKonfigDialogModel::Add() {
    const TTreeNode* n = CurrentNode();
    if (!n || !CanAdd()) return -1;
    if (n->kind == TNodeKind::Broker) return AddStation();
    // Copied because AddTerminal rebuilds tree_, which would leave n dangling.
    const TTreeNode from = *n;
    return AddTerminal(*from.station, from, true);
}

// Takes the lowest free number: with stations 1, 2 and 4 the new one is 3. It copies the type of
// the station numbered one below, or type 6 when there is none. Returns -1 when all kMaxStations
// numbers are taken, otherwise the tree index of the new station.
int TKonfigDialogModel::AddStation() {
    TStationList& list = work_->Stations;
    int number = 0;
    for (int candidate = 1; candidate <= kMaxStations && number == 0; ++candidate)
        if (!list.FindByNumber(candidate)) number = candidate;
    if (number == 0) return -1;
    const TStation* below = list.FindByNumber(number - 1);
    TStation& st = list.Add();
    st.Number = static_cast<uint16_t>(number);
    st.StationType = below ? below->StationType : 6;
    st.Name = QStringLiteral("Station%1").arg(number);
    st.BrokerPath = DataFolder(work_->InstallRoot);
    st.StationPath = DataFolder(work_->InstallRoot);
    st.UpdateInterval = 15 * kMinute;
    st.Active = true;
    st.CopySettings = true;
    // The new station is the one named in place; its first terminal comes
    // with it.
    TTreeNode from;
    from.kind = TNodeKind::Station;
    from.station = &st;
    AddTerminal(st, from, false);
    RefreshTree(&st, 1);
    return current_;
}

// Adds a terminal to st, modelled on from, and returns its tree index when select is set,
// otherwise -1 even on success. Type 2 stations take none, and a full station or an exhausted port
// or address range also gives -1.
int TKonfigDialogModel::AddTerminal(TStation& st, const TTreeNode& from, bool select) {
    TTerminalDefList& defs = st.TerminalDefs;
    if (st.StationType == 2 || defs.Count() >= kMaxTerminalsPerStation) return -1;
    int highest = 0;
    for (int i = 0; i < defs.Count(); ++i) highest = std::max(highest, defs[i].Port);
    // One past the highest port in use, or -1 once that passes kMaxPort.
    const int nextFree = highest + 1 > kMaxPort ? -1 : highest + 1;

    TTerminalDef proto;  // model, port and modem data of the new definition
    // A station node starts a new line on the next free port with default dial data, and its model
    // follows the station type.
    if (from.kind == TNodeKind::Station) {
        if (nextFree < 0) return -1;
        proto.Port = nextFree;
        proto.DialStart = 0;
        proto.DialInterval = 12 * kHour;
        proto.ConnectMax = 300;
        proto.IdleTimeout = 10;
        proto.Model = (st.StationType == 3 || st.StationType == 6) ? kModelGNX
                      : st.StationType == 4                        ? kModelGNXH
                                                                   : kModelKT420;
    } else {
        const TTerminalDef& src = *from.def;
        proto.Model = src.Model;
        // On a type 6 station every terminal after the first goes to port 2, which the tree shows
        // as "Extern".
        proto.Port = (st.StationType == 6 && defs.Count() > 0) ? 2 : src.Port;
        // A terminal added to a dialled line is reached over the same
        // modem as its neighbours.
        proto.Modem = src.Modem;
        proto.ModemName = src.ModemName;
        proto.Phone = src.Phone;
        proto.DialStart = src.DialStart;
        proto.DialInterval = src.DialInterval;
        proto.ConnectMax = src.ConnectMax;
        proto.IdleTimeout = src.IdleTimeout;
    }

    // Finds the letter one past the highest address on the port, restarting after each step. Port
    // with A and C: A is taken, so B; C is not below B, so C; C is taken, so D. The model follows
    // the terminal that forced the last step.
    char letter = 'A';
    for (bool moved = true; moved;) {
        moved = false;
        for (int i = 0; i < defs.Count(); ++i) {
            const TTerminalDef& d = defs[i];
            if (d.Port == proto.Port && d.Address >= letter) {
                // A taken 'Y' leaves no letter, so nothing is added.
                if (letter >= kLastAddress) return -1;
                ++letter;
                proto.Model = d.Model;
                moved = true;
                break;
            }
        }
    }
    int port = proto.Port;
    for (int i = 0; i < defs.Count(); ++i) {
        const TTerminalDef& d = defs[i];
        // Relies on the model code order: a second GNX-type model becomes ZRDX, and a port already
        // holding a model from GNX to ZGNXH sends the new terminal to the next free port.
        if (IsGnx(d.Model) && IsGnx(proto.Model)) proto.Model = kModelZRDX;
        if (d.Port == proto.Port && d.Model >= kModelGNX && d.Model <= kModelZGNXH) {
            if (nextFree < 0) return -1;
            port = nextFree;
        }
    }

    const bool px = IsPxType(st.StationType);
    const bool first = defs.Count() == 0;
    TTerminalDef& d = defs.Add();
    d.Model = proto.Model;
    d.Port = port;
    d.Address = letter;
    d.Modem = proto.Modem;
    d.ModemName = proto.ModemName;
    d.Phone = proto.Phone;
    d.DialStart = proto.DialStart;
    d.DialInterval = proto.DialInterval;
    d.ConnectMax = proto.ConnectMax;
    d.IdleTimeout = proto.IdleTimeout;
    // New terminals start active with both reader bits off.
    d.Flags = kFlagTerminalActive;
    d.Name = px ? (first ? QStringLiteral("Hauptleser") : QStringLiteral("Neuer Leser"))
                : QStringLiteral("Neues Terminal");
    // Selection moves only when asked; AddStation selects the new station itself.
    if (select) RefreshTree(&d, 3);
    return select ? current_ : -1;
}

void TKonfigDialogModel::Remove() {
    if (!CanRemove()) return;
    // Copied before the list changes, because Clear destroys the station objects the nodes point
    // to.
    const TTreeNode n = *CurrentNode();
    TStationList& list = work_->Stations;
    if (n.kind == TNodeKind::Station) {
        int pos = 0;
        while (pos < list.Count() && &list[pos] != n.station) ++pos;
        // TStationList has no removal of its own: rebuild it without the
        // station, keeping the others' objects' contents.
        TStationList rest;
        rest.CopyFrom(list);
        list.Clear();
        // Skipping index pos drops the station; CopyFrom is given &st so the copied definitions
        // belong to the new station object.
        for (int i = 0; i < rest.Count(); ++i) {
            if (i == pos) continue;
            TStation& st = list.Add();
            st.Number = rest[i].Number;
            st.Name = rest[i].Name;
            st.BrokerPath = rest[i].BrokerPath;
            st.StationPath = rest[i].StationPath;
            st.UpdateInterval = rest[i].UpdateInterval;
            st.Active = rest[i].Active;
            st.CopySettings = rest[i].CopySettings;
            st.StationType = rest[i].StationType;
            st.TimedActive = rest[i].TimedActive;
            st.ActiveStart = rest[i].ActiveStart;
            st.ActiveInterval = rest[i].ActiveInterval;
            st.ActiveLength = rest[i].ActiveLength;
            st.TerminalDefs.CopyFrom(rest[i].TerminalDefs, &st);
        }
        // Recomputed since the own station's object may have been rebuilt.
        work_->ComputePaths();
        // Selects the station that moved into the removed place, or the last one; removing index 2
        // of 4 selects new index 2. Removing the first station or emptying the list selects the
        // root.
        if (pos == 0 || list.Count() == 0) {
            RefreshTree(nullptr, 0);
        } else {
            RefreshTree(&list[std::min(pos, list.Count() - 1)], 1);
        }
        return;
    }
    TTerminalDefList& defs = n.station->TerminalDefs;
    const int pos = defs.IndexOf(n.def);
    defs.Remove(pos);
    // Terminals from pos onward take the letter 'A' plus their list index: removing B from A, B, C
    // leaves A, B.
    for (int i = pos; i < defs.Count(); ++i) defs[i].Address = static_cast<char>('A' + i);
    // Removing the first or only terminal selects the station, otherwise the terminal now at that
    // place or the last one.
    if (pos == 0 || defs.Count() == 0)
        RefreshTree(n.station, 1);
    else
        RefreshTree(&defs[std::min(pos, defs.Count() - 1)], 3);
}

// ------------------------------------------------------------------------
// property controls

void TKonfigDialogModel::SetName(const QString& name) {
    // In-place naming works on every station's nodes.
    const TTreeNode* n = CurrentNode();
    // Station names are stored in full; terminal and reader names are cut to kTerminalTextMax.
    if (!n || !CanRename()) return;
    TTerminalDef* d = n->def;
    switch (n->kind) {
        case TNodeKind::Station:
            n->station->Name = name;
            break;
        case TNodeKind::Terminal:
            d->Name = name.left(kTerminalTextMax);
            // Reader models carry the terminal's name as reader 1's name, while RDX and GNX models
            // keep no reader names.
            if (IsReaderModel(d->Model)) d->Reader1Name = d->Name;
            if (d->Model == kModelRDX || IsGnx(d->Model)) {
                d->Reader1Name.clear();
                d->Reader2Name.clear();
            }
            break;
        case TNodeKind::Reader:
            (n->reader == 1 ? d->Reader1Name : d->Reader2Name) = name.left(kTerminalTextMax);
            break;
        default:
            return;
    }
    // Rebuilds so the node text shows the new name, keeping the selection.
    RefreshTree(nullptr, -1);
}

void TKonfigDialogModel::SetActive(bool on) {
    const TTreeNode* n = CurrentNode();
    if (!n || !OwnStationNode(*n)) return;
    TTerminalDef* d = n->def;
    constexpr int kAll = kFlagTerminalActive | kFlagReader1Active | kFlagReader2Active;
    switch (n->kind) {
        case TNodeKind::Station:
            // Deactivating a station clears every flag of its terminals; activating it again does
            // not restore them.
            if (n->station->Active && !on)
                for (int i = 0; i < n->station->TerminalDefs.Count(); ++i)
                    n->station->TerminalDefs[i].Flags &= ~kAll;
            n->station->Active = on;
            break;
        case TNodeKind::Terminal:
            if (on) {
                d->Flags |= kFlagTerminalActive;
                // Switching a terminal on also switches on reader 1 for reader models; switching
                // it off clears the terminal and both reader bits.
                if (IsReaderModel(d->Model)) d->Flags |= kFlagReader1Active;
            } else {
                d->Flags &= ~kAll;
            }
            break;
        case TNodeKind::Reader: {
            const int bit = n->reader == 1 ? kFlagReader1Active : kFlagReader2Active;
            d->Flags = on ? (d->Flags | bit) : (d->Flags & ~bit);
            break;
        }
        default:
            return;
    }
    RefreshTree(nullptr, -1);
}

void TKonfigDialogModel::ToggleActive() {
    const TTreeNode* n = CurrentNode();
    if (!n || n->kind == TNodeKind::Broker || n->kind == TNodeKind::Port) return;
    // Uses the active state the panel shows, so the toggle matches what the operator sees; root
    // and ports have none.
    SetActive(!ShowNodeProperties().active);
}

void TKonfigDialogModel::SetStationType(int code) {
    const TTreeNode* n = CurrentNode();
    if (!n || n->kind != TNodeKind::Station || !OwnStationNode(*n)) return;
    TStation& st = *n->station;
    const int old = st.StationType;
    if (code == old) return;
    st.StationType = static_cast<uint8_t>(code);
    // Type 2 uses the running settings folder for both paths and turns copying off; leaving type 2
    // resets the paths to the install root's DATA folder.
    if (code == 2) {
        st.BrokerPath = active_.SettingsDir;
        st.StationPath = active_.SettingsDir;
        st.CopySettings = false;
    } else if (old == 2) {
        st.BrokerPath = DataFolder(work_->InstallRoot);
        st.StationPath = DataFolder(work_->InstallRoot);
    }
    // Then renames the broker path's last folder to suit the type: from type 1 to 5, "…/DATA/"
    // becomes "…/DATARDX/".
    st.BrokerPath = PathForStationType(st.BrokerPath, code);
    RefreshTree(nullptr, -1);
}

void TKonfigDialogModel::SetPaths(const QString& brokerPath, const QString& stationPath) {
    const TTreeNode* n = CurrentNode();
    if (!n || n->kind != TNodeKind::Station || !OwnStationNode(*n)) return;
    TStation& st = *n->station;
    // For type 6 the broker path holds an IP address, so it is trimmed, gets no separator, and the
    // station path is emptied.
    if (st.StationType == 6) {
        st.BrokerPath = brokerPath.trimmed();
        st.StationPath.clear();
    } else {
        st.BrokerPath = WithSeparator(brokerPath);
        st.StationPath = WithSeparator(stationPath);
    }
}

void TKonfigDialogModel::SetCopySettings(bool on) {
    // These station settings do not appear in the tree text, so the tree is not rebuilt.
    if (TStation* st = CurrentStation();
        st && CurrentNode()->kind == TNodeKind::Station && OwnStationNode(*CurrentNode()))
        st->CopySettings = on;
}

void TKonfigDialogModel::SetTimedActivation(bool on, TDateTime start, TDateTime interval,
                                            TDateTime length) {
    TStation* st = CurrentStation();
    if (!st || CurrentNode()->kind != TNodeKind::Station || !OwnStationNode(*CurrentNode())) return;
    st->TimedActive = on;
    st->ActiveStart = start;
    st->ActiveInterval = interval;
    st->ActiveLength = length;
}

void TKonfigDialogModel::SetUpdateInterval(TDateTime interval) {
    TStation* st = CurrentStation();
    if (st && CurrentNode()->kind == TNodeKind::Station && OwnStationNode(*CurrentNode()))
        st->UpdateInterval = interval;
}

void TKonfigDialogModel::SetModel(int code) {
    const TTreeNode* n = CurrentNode();
    // Codes outside 0 to kModelCount - 1 are ignored; the rebuild updates the image and the reader
    // nodes, which depend on the model.
    if (!n || n->kind != TNodeKind::Terminal || !OwnStationNode(*n) || code < 0 ||
        code >= kModelCount)
        return;
    n->def->Model = static_cast<uint8_t>(code);
    RefreshTree(nullptr, -1);
}

void TKonfigDialogModel::SetAddress(const QString& text) {
    const TTreeNode* n = CurrentNode();
    if (!n || n->kind != TNodeKind::Terminal || !OwnStationNode(*n)) return;
    TTerminalDef& d = *n->def;
    // Empty text means 'A'; only the first character counts, upper-cased.
    const QString t = text.isEmpty() ? QStringLiteral("A") : text.left(1).toUpper();
    const char letter = t[0].toLatin1();
    if (letter < 'A' || letter > kLastAddress || letter == d.Address) return;
    TTerminalDefList& defs = n->station->TerminalDefs;
    // Only swaps: with this terminal at B and another on the same port at C, asking for "c" gives
    // this one C and the other B. A letter no terminal on the port holds changes nothing.
    for (int i = 0; i < defs.Count(); ++i) {
        TTerminalDef& other = defs[i];
        if (&other != &d && other.Port == d.Port && other.Address == letter) {
            other.Address = d.Address;
            d.Address = letter;
            break;
        }
    }
    RefreshTree(nullptr, -1);
}

void TKonfigDialogModel::AddressUp() {
    const TTerminalDef* d = CurrentDef();
    // One step through SetAddress, so it swaps with the neighbouring address and stops at 'Y'.
    if (d && d->Address < kLastAddress) SetAddress(QString(QChar(d->Address + 1)));
}

void TKonfigDialogModel::AddressDown() {
    const TTerminalDef* d = CurrentDef();
    // One step down through SetAddress, stopping at 'A'.
    if (d && d->Address > 'A') SetAddress(QString(QChar(d->Address - 1)));
}

// Moves the line on port q, the current port, to port p; numbers outside 1 to kMaxPort are
// ignored.
void TKonfigDialogModel::SetPort(int p) {
    const TTreeNode* n = CurrentNode();
    if (!n || n->kind != TNodeKind::Port || !OwnStationNode(*n) || p < 1 || p > kMaxPort) return;
    const int q = n->def->Port;
    if (p == q) return;
    TTerminalDefList& defs = n->station->TerminalDefs;
    // Both groups are collected before any change, so terminals moved onto p are not sent back to
    // q.
    std::vector<TTerminalDef*> onP, onQ;
    for (int i = 0; i < defs.Count(); ++i) {
        if (defs[i].Port == p) onP.push_back(&defs[i]);
        if (defs[i].Port == q) onQ.push_back(&defs[i]);
    }
    // The line on p counts as dialled when its first terminal uses a modem; an empty or direct p
    // makes the moved terminals direct.
    const bool modem = !onP.empty() && onP.front()->Modem;
    for (TTerminalDef* d : onQ) {
        d->Port = p;
        d->Modem = modem;
        // Merged into a dialled line: reached over its modem and number.
        if (modem) {
            const TTerminalDef& line = *onP.front();
            d->ModemName = line.ModemName;
            d->Phone = line.Phone;
            d->DialStart = line.DialStart;
            d->DialInterval = line.DialInterval;
            d->ConnectMax = line.ConnectMax;
            d->IdleTimeout = line.IdleTimeout;
        }
    }
    // A direct p swaps lines: with p 3 and q 1, q's terminals go to 3 and port 3's terminals to 1.
    // A dialled p keeps its terminals and takes q's in.
    if (!modem)
        for (TTerminalDef* d : onP) d->Port = q;
    RefreshTree(nullptr, -1);
}

void TKonfigDialogModel::SetModem(bool on) {
    const TTreeNode* n = CurrentNode();
    if (!n || n->kind != TNodeKind::Port || !OwnStationNode(*n)) return;
    const int port = n->def->Port;
    TTerminalDefList& defs = n->station->TerminalDefs;
    for (int i = 0; i < defs.Count(); ++i) {
        TTerminalDef& d = defs[i];
        if (d.Port != port) continue;
        d.Modem = on;
        // Switching the modem off resets the dial data of every terminal on the port.
        if (!on) {
            d.ModemName.clear();
            d.Phone.clear();
            d.DialStart = 0;
            d.DialInterval = 12 * kHour;
            d.ConnectMax = 300;
            d.IdleTimeout = 30;
        }
    }
    RefreshTree(nullptr, -1);
}

void TKonfigDialogModel::SetModemData(const QString& modemName, const QString& phone,
                                      TDateTime dialStart, TDateTime dialInterval, int connectMax,
                                      int idleTimeout) {
    const TTreeNode* n = CurrentNode();
    if (!n || n->kind != TNodeKind::Port || !OwnStationNode(*n)) return;
    // Kept because the current node's own phone changes within the loop, while the other terminals
    // of the line are still found by the old number.
    const QString oldPhone = n->def->Phone;
    QString digits;
    // Only the digits are stored: "0 12-34" becomes "01234".
    for (QChar c : phone)
        if (c.isDigit()) digits += c;
    TTerminalDefList& defs = n->station->TerminalDefs;
    for (int i = 0; i < defs.Count(); ++i) {
        TTerminalDef& d = defs[i];
        // A dialled line is known by its number, a direct one by its port.
        const bool sameLine =
            n->def->Modem ? d.Modem && d.Phone == oldPhone : !d.Modem && d.Port == n->def->Port;
        if (!sameLine) continue;
        d.ModemName = modemName;
        d.Phone = digits;
        d.DialStart = dialStart;
        d.DialInterval = dialInterval;
        // Connection and idle times are clamped to 0 through 3600.
        d.ConnectMax = std::clamp(connectMax, 0, 3600);
        d.IdleTimeout = std::clamp(idleTimeout, 0, 3600);
    }
    // Only the number appears in the port node's text, so the tree is rebuilt only when it
    // changed.
    if (digits != oldPhone) RefreshTree(nullptr, -1);
}

// The number decides which station is own, so the paths are recomputed and the tree rebuilt.
void TKonfigDialogModel::SetStationNumber(int number) {
    work_->StationNumber = number;
    work_->ComputePaths();
    RefreshTree(nullptr, -1);
}

// ------------------------------------------------------------------------
// take-over and OK

bool TKonfigDialogModel::DataPathChange(const QString& chosen, TKonfigControls& c) {
    TKonfig& k = *work_;
    const QString remembered = k.SettingsDir;
    const QString folder = WithSeparator(chosen);
    // A folder counts as an installation only when KORVALIS.INI exists there, seen as a
    // modification time above 0.
    if (!(FileModTime(folder + QStringLiteral("KORVALIS.INI")) > 0)) {
        Operator().ShowError(
            QStringLiteral("Im Pfad %1 wurde keine Installation gefunden!").arg(folder));
        c.dataPath = remembered;
        return false;
    }
    // Compared cleaned and case-insensitively, so "X:\KVL\DATA" and "x:/kvl/data/" are the same
    // folder.
    if (QDir::cleanPath(folder).compare(QDir::cleanPath(k.SettingsDir), Qt::CaseInsensitive) == 0)
        return true;
    if (!k.SettingsDir.isEmpty() &&
        !Operator().Confirm(QStringLiteral("Grundeinstellung von \r'") + folder +
                            QStringLiteral("' laden und\rzum neuen Standard machen?"))) {
        c.dataPath = k.SettingsDir;
        return false;
    }
    // The controls are read into the working copy first, under the new path, so edits made so far
    // are kept.
    TKonfigControls taken = c;
    taken.dataPath = folder;
    ReadControls(taken);
    k.DataPath = folder;
    try {
        // The folder's files belong to the other installation: read as they
        // are, without its waiting KORVALIS.NEU rotated in, a lock file left
        // there or its managed years or version stamp corrected. The
        // corrections apply to the copy this station saves as its own.
        k.InspectFile();
        ShowNotices(nullptr);
    } catch (const TError& e) {
        // Half of another installation's settings must never be saved.
        loadError_ = e.Message().isEmpty() ? QStringLiteral("Keine Installation in %1").arg(folder)
                                           : e.Message();
        // The failure's notice is shown only when it differs from the message shown next, so one
        // text is not shown twice.
        const auto* problem = dynamic_cast<const TSettingsError*>(&e);
        ShowNotices(problem && problem->Problem().notice != loadError_ ? problem : nullptr);
        Operator().ShowError(loadError_);
    }
    // The loaded settings become this station's: they are saved where the
    // station keeps its own.
    k.SettingsDir = remembered;
    k.ComputePaths();
    RefreshTree(nullptr, 0);
    // The controls are refilled from the loaded values and the root is selected.
    c = FillControls();
    return false;
}

bool TKonfigDialogModel::Confirm(TKonfigControls& c) {
    // A failed load blocks saving entirely.
    if (LoadFailed()) {
        Operator().ShowError(loadError_ + QStringLiteral("\r\nDie Grundeinstellung kann nicht "
                                                         "gespeichert werden."));
        return false;
    }
    // A false result ends Confirm: either the folder was refused, or other settings were loaded
    // for the operator to review.
    if (!c.dataPath.isEmpty() && !DataPathChange(c.dataPath, c)) return false;
    if (c.dataPath.isEmpty()) {
        Operator().ShowError(QString::fromUtf8("Es muß ein Datenpfad eingegeben werden!"));
        return false;
    }
    // The network user has no field in this program: its check passes.
    ReadControls(c);
    // A station must be chosen unless the command line fixes it.
    if (work_->StationNumber == 0 && !StationFixed()) {
        Operator().ShowError(QString::fromUtf8("Es muß eine Station ausgewählt werden!"));
        return false;
    }
    TKonfig& k = *work_;
    // Repeated because the controls may have stored 0 again.
    if (k.AufOffset == 0) k.AufOffset = 1000;
    try {
        try {
            k.Save();
        } catch (const TSettingsError& e) {
            // Only a missing installation is recoverable: after the operator agrees to the notice,
            // the save is repeated creating the installation. Other settings errors go to the
            // outer handler.
            if (e.Fault() != TSettingsFault::NoInstallation) throw;
            if (!Operator().Confirm(e.Problem().notice)) return false;
            k.Save(TSaveMode::CreateInstallation);
        }
    } catch (const TAbort&) {
        return false;
    } catch (const TError& e) {
        Operator().ShowError(
            QString::fromUtf8("Die Grundeinstellung wurde nicht gespeichert:\r\n") + e.Message());
        return false;
    }
    return true;
}

}  // namespace zarvo
