// Loading the settings in zarvoctl exactly as the server does: the same
// installation root, registry hives and station argument; but only
// reading, never changing a file of the installation.
#pragma once

#include <memory>

#include "command.h"
#include "platform/serial.h"
#include "settings/konfig.h"
#include "shell/control/stationlock.h"

namespace zarvo::ctl {

TKonfigEnv MakeKonfigEnv(const CommonOptions& opt);

// Loads the settings; on failure prints the reason to standard error and
// returns nullptr.
std::unique_ptr<TKonfig> LoadKonfig(const CommonOptions& opt);

// The settings of the record-file commands, which need a station. Throws
// TError.
std::unique_ptr<TKonfig> LoadRecordsKonfig(const CommonOptions& opt);

// Record-file messages break lines with CR (LF); a terminal wants LF.
QString ToLines(QString text);

// The terminal layer as the server sets it up for this installation: the
// device of each COM port, the terminal settings, and the layer's own lines
// (TermDebug included) on standard error. False, with the reason printed,
// when a --port mapping is wrong.
bool SetUpTerminalLayer(TKonfig& k, const CommonOptions& opt, TPortPaths& paths);

// Commands that drive the station's devices hold the station's lock for
// their run, as its server does. False, with the reason printed ("Der
// Terminalserver für Station N läuft (Prozess P, Benutzer U)"), when a
// server or another tool holds it; nothing has then been written.
bool ClaimStationDevices(TStationLock& lock, const TKonfig& k, const QString& program);

// Commands that only look at the devices write nothing: they ask the lock
// and refuse the same way while somebody holds it.
bool StationDevicesFree(const TKonfig& k);

}  // namespace zarvo::ctl
