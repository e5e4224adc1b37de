// Taking over delivered master data never loses the only copy.
#include <gtest/gtest.h>

#include "shell/masterdir.h"
#include "support/tempdir.h"

using namespace zarvo;

TEST(SwitchMasterDir, SwapsInTheDelivery) {
    test::TempDir d;
    d.Write("STAMM/MINI01.DAT", "old");
    d.Write("STAMM.NEU/MINI01.DAT", "new");
    d.Write("STAMM.STA/leftover", "x");
    EXPECT_EQ(SwitchMasterDir(d.Path()), MasterSwitch::Switched);
    EXPECT_EQ(d.Read("STAMM/MINI01.DAT"), "new");
    for (const char* gone : {"STAMM.NEU", "STAMM.SNE", "STAMM.STA"}) EXPECT_FALSE(d.Exists(gone));
}

TEST(SwitchMasterDir, FirstDeliveryWithoutOldData) {
    test::TempDir d;
    d.Write("STAMM.NEU/MINI01.DAT", "new");
    EXPECT_EQ(SwitchMasterDir(d.Path()), MasterSwitch::Switched);
    EXPECT_EQ(d.Read("STAMM/MINI01.DAT"), "new");
}

TEST(SwitchMasterDir, NothingDeliveredLeavesAllButAStaleSne) {
    test::TempDir d;
    d.Write("STAMM/MINI01.DAT", "old");
    d.Write("STAMM.SNE/x", "stale");
    EXPECT_EQ(SwitchMasterDir(d.Path()), MasterSwitch::NothingNew);
    EXPECT_EQ(d.Read("STAMM/MINI01.DAT"), "old");
    EXPECT_FALSE(d.Exists("STAMM.SNE"));
}

TEST(SwitchMasterDir, FailureHalfWayPutsTheOldDataBack) {
    test::TempDir d;
    d.Write("STAMM/MINI01.DAT", "old");
    d.Write("STAMM.NEU/MINI01.DAT", "new");
    // Something in the way of the old copy's new name that cannot be
    // cleared as a directory tree.
    d.Write("STAMM.STA", "not a directory");
    EXPECT_EQ(SwitchMasterDir(d.Path()), MasterSwitch::Failed);
    EXPECT_EQ(d.Read("STAMM/MINI01.DAT"), "old");
    EXPECT_EQ(d.Read("STAMM.NEU/MINI01.DAT"), "new");  // offered again on the next check
    EXPECT_FALSE(d.Exists("STAMM.SNE"));
}
