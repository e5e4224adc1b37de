// The options of a server on an installation in a temporary folder: the
// program file and the window log inside the folder, the registry hives in
// memory. Tests add what they vary (headless, ports, first argument).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/registry.h"
#include "shell/server/server.h"
#include "support/installation.h"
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

// The same over an installation of the builder, with its registry.
inline ServerOptions InstallationOptions(const Installation& inst) {
    ServerOptions o = InstallationOptions(inst.Dir(), inst.UserHive());
    o.installRoot = inst.Root();
    o.programPath = inst.Root() + "bin/zarvo";
    return o;
}

// Makes the server's objects and starts capture the way the program does,
// with the tick timer stopped so that the test drives the ticks; returns
// once the start's purge has run on the engine.
inline ::testing::AssertionResult StartCapturing(TServer& server) {
    if (!server.CreateGlobals()) return ::testing::AssertionFailure() << "CreateGlobals failed";
    server.InitMainWindow();
    server.Settle();
    server.TimerTakt().stop();
    server.StartStopCommand(TSender::None);
    server.TimerTakt().stop();
    if (!server.Status().running) return ::testing::AssertionFailure() << "capture did not start";
    server.Settle();
    return ::testing::AssertionSuccess();
}

}  // namespace zarvo::test
