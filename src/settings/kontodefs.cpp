#include "settings/kontodefs.h"

#include "settings/inifile.h"

namespace zarvo {

// Loading and saving follow; until then the tables stay at their defaults.
void TKontoDefs::Load(const TIniFile&) {}
void TKontoDefs::Save(TIniFile&) const {}
void TFehlzeiten::Load(const TIniFile&) {}
void TFehlzeiten::Save(TIniFile&) const {}

}  // namespace zarvo
