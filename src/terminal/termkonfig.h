// What the terminal layer takes from the settings object: the terminal
// settings and the COM port paths. The shell calls these whenever settings
// are (re)loaded, before it rebuilds the terminal list.
#pragma once

#include <QStringList>

#include "platform/serial.h"
#include "terminal/terminal.h"

namespace zarvo {

class TKonfig;

TTermSettings TermSettingsFrom(const TKonfig& konfig);

// The registry's port paths (installation store, subkey "Ports") with the
// command line's "COMn=PATH" overrides on top. False with the reason when an
// override is malformed.
bool PortPathsFrom(const TKonfig& konfig, const QStringList& overrides, TPortPaths& paths,
                   QString* error);

}  // namespace zarvo
