// Where a server keeps what is its own, decided before anything starts.
#include <gtest/gtest.h>

#include "shell/server/startup.h"
#include "support/tempdir.h"

using namespace zarvo;

TEST(Startup, TheWindowLogBelongsToTheInstallationNotToTheProgramFile) {
    // One program file, two installations: neither shows the other's events,
    // also when the program's own folder could be written.
    test::TempDir a, b, bin;
    const QString program = bin.File("zarvo");
    EXPECT_EQ(ResolveWindowLogDir(program, a.Path()), a.Path() + "log/");
    EXPECT_EQ(ResolveWindowLogDir(program, b.Path()), b.Path() + "log/");
    EXPECT_TRUE(a.Exists("log"));
}
