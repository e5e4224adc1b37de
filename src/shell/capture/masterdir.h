// Taking over new master data: KVLBroker delivers a complete STAMM
// directory as STAMM.NEU beside the station's STAMM, and the server swaps
// it in. The swap never deletes the only copy of the master data: when a
// step fails, what was there is put back and the failure logged.
#pragma once

#include <QString>

namespace zarvo {

enum class MasterSwitch {
    NothingNew,  // no STAMM.NEU (or it could not be moved aside)
    Switched,    // STAMM is now the delivered directory
    Failed       // a later step failed; the old STAMM is in place again
};

// `dir` is the station directory (with trailing "/").
MasterSwitch SwitchMasterDir(const QString& dir);

}  // namespace zarvo
