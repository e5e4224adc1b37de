// The settings dialog's controls as values: what each control of the pages
// holds, in the form the control shows it. The dialog's model fills and
// reads them (settings/konfigdialog.h); the key table maps the plain ones
// (settings/konfigkeys.h).
#pragma once

#include <QString>
#include <QStringList>

#include "platform/datetime.h"

namespace zarvo {

// A password field of the dialog. The stored passwords are hashes, so the
// field never shows one: empty keeps the stored password, a typed text
// becomes its new hash, `clear` ("kein Passwort") removes it.
struct TPasswordField {
    QString text;
    bool clear = false;
};

// Every control of the dialog's pages that holds a setting, in the form
// the control shows it. Controls that this program does not show still
// carry their values through, so that OK takes them back unchanged.
struct TKonfigControls {
    // Installation page
    QStringList stationChoices;  // "S%d;%s;%d"
    int stationIndex = -1;
    QStringList netStationChoices;  // ";Keine Netzstation;0" and the type-2 stations
    int netStationIndex = 0;
    bool termInitStart = true;
    bool termInitAll = false;
    int pollSeconds = 10;
    bool autostart = false;
    int autostartSeconds = 10;
    bool minTaskbar = false;
    bool termDebug = false;
    bool allowTurbo = true;
    bool kommGeh = false;
    QString dataPath;
    QString netUser;
    TPasswordField wsPasswort, wbPasswort, wxPasswort;
    // not shown by this program, carried through
    int doppelBuch = 2;
    int auswOffset = -1;
    int aufOffset = 1000;
    bool lockMonatMin = false;
    int verwJahreMin = 0;
    int verwJahreMax = 0;
    int persChkTime = 10;
    bool asciiFormat = true;
    bool nfilialFormat = false;
    bool nfilialPersons = false;
    bool watchdogOn = false;
    int watchdogDelay = 15;
    bool buchMsg = true;
    // Zeitsynchronisation page
    bool dcfActive = false;
    TDateTime dcfStart = 0;
    TDateTime dcfTime = 0;
    QStringList dcfPorts;   // "COM1" .. "COM7"
    int dcfPortIndex = -1;  // -1: the stored port is not in the list
    bool dcfAtStart = true;
    TDateTime syncStart = 0;
    TDateTime syncTime = 0;
    bool syncAtStart = true;
    bool termTimeWarn = true;
    TDateTime maxTermTimeDiff = 0;
};

}  // namespace zarvo
