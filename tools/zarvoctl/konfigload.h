// Loading the settings in zarvoctl exactly as the server does: the same
// installation root, registry hives and station argument.
#pragma once

#include <memory>

#include "command.h"
#include "settings/konfig.h"

namespace zarvo::ctl {

TKonfigEnv MakeKonfigEnv(const CommonOptions& opt);

// Loads the settings; on failure prints the reason to standard error and
// returns nullptr.
std::unique_ptr<TKonfig> LoadKonfig(const CommonOptions& opt);

}  // namespace zarvo::ctl
