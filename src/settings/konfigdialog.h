// The rules of the settings dialog "Grundeinstellung" without any widget.
// TKonfigDialogModel holds the dialog's private copy of the settings (the
// working copy), builds the device tree of stations, ports, terminals and
// readers, and does what the dialog's controls do to it: adding and
// removing stations and terminal definitions, the address swaps, the port
// change with its group swap or merge, the modem fields, the paths by
// station type, the reader flags, the conversions between settings and
// controls, the take-over of another installation's settings and the checks
// on OK. TFormKonfig (ui/fkonfig) is a thin view over it.
//
// The working copy is saved on OK; it then reaches every program of the
// installation, this one included, as KORVALIS.NEU. The active settings
// are never touched here: the capture engine replaces its objects from the
// saved file when the dialog has been confirmed.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "platform/datetime.h"
#include "settings/konfig.h"
#include "settings/konfigcontrols.h"

namespace zarvo {

// Node kinds of the device tree; the image number of a node tells its kind.
enum class TNodeKind { Broker, Port, Station, Terminal, Reader };

struct TTreeNode {
    TNodeKind kind = TNodeKind::Broker;
    int level = 0;  // 0 broker, 1 station, 2 port, 3 terminal, 4 reader
    QString text;
    int image = 0;
    bool inactive = false;  // drawn with the inactive overlay
    TStation* station = nullptr;
    TTerminalDef* def = nullptr;  // port, terminal and reader nodes
    int reader = 0;               // 1 or 2 for reader nodes
    int parent = -1;              // index of the parent node
};

// The device tree of the stations, in display order (parents before their
// children). Sorts the stations and their definitions first.
std::vector<TTreeNode> FillTree(TStationList& stations);

// Station type and model choices: each item ends in its code.
QStringList StationTypeItems();
QStringList ModelItems();
int CodeOfItem(const QString& item);  // the number at the end, -1 when none

// The last folder of a path changed for a station type: type 5 makes
// DATA/DATA232 into DATARDX, type 0 makes DATA/DATARDX into DATA232, every
// other type makes DATARDX/DATA232 into DATA; other names stay.
QString PathForStationType(const QString& path, int type);

// What the property group shows for the current node.
struct TNodeProps {
    TNodeKind kind = TNodeKind::Broker;
    QString title;
    bool editable = false;  // only nodes of the own station, never the broker
    // broker (always read only)
    TDateTime buchStart = 0, buchIntv = 0, updIntv = 0, ruheStart = 0, ruheIntv = 0;
    int zutTage = 0;
    bool buchMsg = false;
    // port
    bool portFields = false;   // none for a type-6 station
    bool portEnabled = false;  // not for types 3, 4 and 6
    int portIndex = 0;         // COM1 .. COM20
    bool modem = false;
    QString modemName, phone;
    TDateTime dialStart = 0, dialInterval = 0;
    int connectMax = 0, idleTimeout = 0;
    // station, terminal and reader
    QString name;
    bool active = false;
    // station
    int stationTypeIndex = 0;
    QString brokerPathLabel;
    QString brokerPath, stationPath;
    bool brokerPathEnabled = true;
    bool stationPathVisible = true;
    bool copySettings = false;
    TDateTime updateInterval = 0;
    bool timedActive = false;
    TDateTime activeStart = 0, activeInterval = 0, activeLength = 0;
    // terminal
    bool modelAddressShown = true;  // not for a type-6 station
    int modelIndex = 0;
    QString address;
};

class TKonfigDialogModel {
  public:
    // `active`: the running settings (read only here). `expert`: the user
    // logged in as expert or with the master code.
    TKonfigDialogModel(const TKonfig& active, TKonfigEnv env, bool expert);

    // --- state
    TKonfig& WorkingCopy() { return *work_; }
    // The working copy could not be loaded (another program's rotation, a
    // file that is no installation): the dialog says so and OK must not
    // save defaults over the installation's settings.
    bool LoadFailed() const { return !loadError_.isNull(); }
    const QString& LoadError() const { return loadError_; }
    bool ExpertControlsVisible() const { return expert_; }
    // Without an installation only the installation page is offered.
    bool StationsPageVisible() const { return !active_.SettingsDir.isEmpty(); }
    // "S:" on the command line: the station is fixed, the PC clock is not
    // this program's.
    bool StationFixed() const;

    // --- pages
    TKonfigControls FillControls();
    void ReadControls(const TKonfigControls& c);
    // The network name of the data path's share ("//server/share").
    QString ShareName() const;

    // --- tree
    const std::vector<TTreeNode>& Tree() const { return tree_; }
    int Current() const { return current_; }
    void Select(int index);
    const TTreeNode* CurrentNode() const;
    TNodeProps ShowNodeProperties() const;
    bool CanAdd() const;
    bool CanRemove() const;
    bool CanRename() const;
    // Adds below the current node; the index of the new node (to name in
    // place), or -1 when nothing was added.
    int Add();
    void Remove();

    // --- what the property controls do to the current node
    void SetName(const QString& name);
    void SetActive(bool active);
    void ToggleActive();  // the tree's double click
    void SetStationType(int code);
    void SetPaths(const QString& brokerPath, const QString& stationPath);
    void SetCopySettings(bool on);
    void SetTimedActivation(bool on, TDateTime start, TDateTime interval, TDateTime length);
    void SetUpdateInterval(TDateTime interval);
    void SetModel(int code);
    // One typed character or the field's text: a letter 'A'..'Y' (any
    // case) swaps with the definition on the same port that holds it.
    void SetAddress(const QString& text);
    void AddressUp();
    void AddressDown();
    void SetPort(int port);
    void SetModem(bool on);
    void SetModemData(const QString& modemName, const QString& phone, TDateTime dialStart,
                      TDateTime dialInterval, int connectMax, int idleTimeout);
    // The station choice changed: the own station follows it.
    void SetStationNumber(int number);
    // The station choices (all stations) and the network station choices.
    void RefreshStationChoices(TKonfigControls& c) const;

    // --- take-over and OK
    // Runs the checks and questions of a changed data path; false when the
    // dialog must stay open (also after a successful take-over, which
    // shows the loaded settings). `controls` are taken back first and
    // refilled after a take-over.
    bool DataPathChange(const QString& folder, TKonfigControls& controls);
    // OK: the checks, then the save. False (with the message shown) when
    // the dialog stays open; nothing was saved then.
    bool Confirm(TKonfigControls& controls);

  private:
    // What the working copy's load left for the operator.
    void ShowNotices(const TSettingsError* failure) const;
    void RefreshTree(const void* data, int level);
    TStation* CurrentStation() const;
    bool OwnStationNode(const TTreeNode& n) const;
    int AddStation();
    int AddTerminal(TStation& st, const TTreeNode& from, bool select);
    TTerminalDef* CurrentDef() const;

    const TKonfig& active_;
    TKonfigEnv env_;
    bool expert_;
    std::unique_ptr<TKonfig> work_;
    QString loadError_;  // null when the load went well
    std::vector<TTreeNode> tree_;
    int current_ = 0;
};

// The source of the mount that holds `path` in a mount table in the form of
// /proc/self/mounts: "//server/share" for CIFS, "server:/path" for NFS, empty
// for a local folder.
QString ShareOfPath(const QString& path, const QByteArray& mountTable);

}  // namespace zarvo
