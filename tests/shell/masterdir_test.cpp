// Taking over delivered master data never loses the only copy.
#include <gtest/gtest.h>
#include <QFile>
#include <iostream>

#include "platform/eventlog.h"
#include "shell/capture/masterdir.h"
#include "support/faultfs.h"
#include "support/tempdir.h"

using namespace zarvo;

// A switch ends with the delivery as STAMM and none of STAMM.NEU, STAMM.SNE or STAMM.STA left,
// including a STAMM.STA that was already there.
TEST(SwitchMasterDir, SwapsInTheDelivery) {
    test::TempDir d;
    d.Write("STAMM/MINI01.DAT", "old");
    d.Write("STAMM.NEU/MINI01.DAT", "new");
    d.Write("STAMM.STA/leftover", "x");
    EXPECT_EQ(SwitchMasterDir(d.Path()), MasterSwitch::Switched);
    EXPECT_EQ(d.Read("STAMM/MINI01.DAT"), "new");
    for (const char* gone : {"STAMM.NEU", "STAMM.SNE", "STAMM.STA"}) EXPECT_FALSE(d.Exists(gone));
}

// Without an old STAMM, the delivery still becomes STAMM.
TEST(SwitchMasterDir, FirstDeliveryWithoutOldData) {
    test::TempDir d;
    d.Write("STAMM.NEU/MINI01.DAT", "new");
    EXPECT_EQ(SwitchMasterDir(d.Path()), MasterSwitch::Switched);
    EXPECT_EQ(d.Read("STAMM/MINI01.DAT"), "new");
}

// Without STAMM.NEU the result is NothingNew and STAMM is untouched, but a leftover STAMM.SNE is
// still removed.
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
    // The regular file named STAMM.STA blocks the old copy's rename. The switch reports Failed and
    // leaves STAMM and STAMM.NEU as they were.
    EXPECT_EQ(SwitchMasterDir(d.Path()), MasterSwitch::Failed);
    EXPECT_EQ(d.Read("STAMM/MINI01.DAT"), "old");
    EXPECT_EQ(d.Read("STAMM.NEU/MINI01.DAT"), "new");  // offered again on the next check
    EXPECT_FALSE(d.Exists("STAMM.SNE"));
}

TEST(SwitchMasterDir, AStrayFileNamedLikeTheDeliveryIsLeftAndReportedOnce) {
    test::TempDir d;
    d.Write("STAMM/MINI01.DAT", "persons");
    d.Write("STAMM.NEU", "not a delivery");
    QStringList logged;
    SetLogSink([&](const QString& text, bool toErrorLog) {
        if (toErrorLog) logged << text;
    });
    // Three checks, one report: the stray file is named only the first time, and only lines meant
    // for the error log are collected.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(SwitchMasterDir(d.Path()), MasterSwitch::NothingNew);
    EXPECT_EQ(d.Read("STAMM/MINI01.DAT"), "persons");
    EXPECT_EQ(d.Read("STAMM.NEU"), "not a delivery");
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains("STAMM.NEU ist kein Verzeichnis"));
    // Replaced by a real delivery, it is taken over.
    QFile::remove(d.File("STAMM.NEU"));
    d.Write("STAMM.NEU/MINI01.DAT", "new");
    EXPECT_EQ(SwitchMasterDir(d.Path()), MasterSwitch::Switched);
    EXPECT_EQ(d.Read("STAMM/MINI01.DAT"), "new");
    SetLogSink({});
}

TEST(SwitchMasterDir, FaultLoopNeverLosesEitherCopy) {
    test::FaultFileSystem fs;
    test::FaultLoop loop;
    test::TempDir d;
    // Failing steps may log, and this sink swallows those lines.
    SetLogSink([](const QString&, bool) {});
    // The fault file system makes file operations fail in turn. Each round resets the folders,
    // runs the switch and then checks that exactly one of two outcomes holds.
    loop.Over(
        fs,
        [&] {
            for (const char* n : {"STAMM", "STAMM.NEU", "STAMM.SNE", "STAMM.STA"})
                DeleteTree(d.File(n));
            d.Write("STAMM/MINI01.DAT", "old");
            d.Write("STAMM.NEU/MINI01.DAT", "new");
        },
        [&] { SwitchMasterDir(d.Path()); },
        [&] {
            EXPECT_FALSE(d.Exists("STAMM.SNE"));
            if (d.Exists("STAMM.NEU")) {
                // Not switched: both as they were.
                EXPECT_EQ(d.Read("STAMM.NEU/MINI01.DAT"), "new");
                EXPECT_EQ(d.Read("STAMM/MINI01.DAT"), "old");
            } else {
                EXPECT_EQ(d.Read("STAMM/MINI01.DAT"), "new");
            }
        });
    SetLogSink({});
    std::cout << "master data fault loop: " << loop.failed << " calls failed, " << loop.states
              << " states checked\n";
    // More than 3 failed calls shows that faults were actually injected into several of the
    // switch's steps.
    EXPECT_GT(loop.failed, 3);
}
