// The options of a server on an installation in a temporary folder: the
// program file and the window log inside the folder, the registry hives in
// memory. Tests add what they vary (headless, ports, first argument).
#pragma once

#include <memory>

#include "platform/registry.h"
#include "shell/server.h"
#include "support/tempdir.h"

namespace zarvo::test {

inline ServerOptions InstallationOptions(
    const TempDir& dir,
    std::shared_ptr<MemoryRegistryKey> user = std::make_shared<MemoryRegistryKey>()) {
    ServerOptions o;
    o.installRoot = dir.Path();
    o.programPath = dir.File("bin/zarvo");
    o.windowLogDir = dir.Path();
    o.userHive = std::move(user);
    o.machineHive = std::make_shared<MemoryRegistryKey>();
    return o;
}

}  // namespace zarvo::test
