// The autostart options dialog, driven through its fields and slots.
#include <gtest/gtest.h>
#include <QApplication>

#include "settings/konfig.h"
#include "support/offscreen.h"
#include "support/tempdir.h"
#include "ui/fautostart.h"

using namespace zarvo;

namespace {

class AutostartDialogTest : public ::testing::Test {
  protected:
    AutostartDialogTest() : konfig(Env()) {}
    TKonfigEnv Env() {
        TKonfigEnv env;
        env.installRoot = dir.Path();
        env.userHive = reg;
        return env;
    }
    QString Stored(const char* name) { return reg->ReadText("Installation", name); }

    test::OffscreenApp app;
    test::TempDir dir;
    std::shared_ptr<MemoryRegistryKey> reg = std::make_shared<MemoryRegistryKey>();
    TKonfig konfig;
    // What the server does with the options of a confirmed dialog.
    std::unique_ptr<TKonfig> Apply(const TFormAutostart& dialog) {
        auto next = konfig.WithAutostartOptions(dialog.Options());
        next->WriteAutostartOptions();
        return next;
    }
};

}  // namespace

TEST_F(AutostartDialogTest, ShowsTheRegistryAsItIsNowAndWritesItOnOk) {
    // Another program changed the registry after the settings were loaded:
    // the dialog shows what is stored, not the stale copy.
    konfig.ServerAutostart = false;
    konfig.ServerAutostartTime = 10;
    reg->WriteString("Installation", "ServerAutostart", "1");
    reg->WriteString("Installation", "ServerAutostartTime", "45");
    reg->WriteString("Installation", "ServerMinTaskbar", "1");
    reg->WriteString("Installation", "PollIntv", "7");
    TFormAutostart dialog(konfig);
    EXPECT_EQ(dialog.windowTitle(), "Autostartoptionen");
    EXPECT_EQ(dialog.CheckStart->text(), "Erfassung starten nach");
    EXPECT_EQ(dialog.ChkHideServer->text(), "Programm beim Start &minimieren");
    EXPECT_TRUE(dialog.CheckStart->isChecked());
    EXPECT_EQ(dialog.EditStart->value(), 45);
    EXPECT_TRUE(dialog.ChkHideServer->isChecked());

    dialog.CheckStart->setChecked(false);
    dialog.EditStart->setValue(120);
    dialog.ChkHideServer->setChecked(false);
    dialog.BtnOKClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const auto next = Apply(dialog);
    EXPECT_EQ(Stored("ServerAutostart"), "0");
    EXPECT_EQ(Stored("ServerAutostartTime"), "120");
    EXPECT_EQ(Stored("ServerMinTaskbar"), "0");
    EXPECT_FALSE(next->ServerAutostart);
    EXPECT_EQ(next->ServerAutostartTime, 120);
    // The settings the dialog was given are a snapshot: they stay as they were.
    EXPECT_EQ(konfig.ServerAutostartTime, 10);
    // The other registry values stay as they were.
    EXPECT_EQ(Stored("PollIntv"), "7");
}

TEST_F(AutostartDialogTest, OnlyTheThreeValuesChangeInTheRunningSettings) {
    // The registry names station 4, the installation has only station 3:
    // the running settings serve station 3 and must go on doing so.
    reg->WriteString("Installation", "StationNumber", "4");
    reg->WriteString("Installation", "PollIntv", "7");
    konfig.StationNumber = 3;
    konfig.PollIntv = 20 * kSecond;
    TFormAutostart dialog(konfig);
    dialog.CheckStart->setChecked(true);
    dialog.BtnOKClick();
    const auto next = Apply(dialog);
    EXPECT_EQ(next->StationNumber, 3);
    EXPECT_DOUBLE_EQ(next->PollIntv, 20 * kSecond);
    EXPECT_TRUE(next->ServerAutostart);
    EXPECT_FALSE(konfig.ServerAutostart);
    EXPECT_EQ(Stored("StationNumber"), "4");
    EXPECT_EQ(Stored("PollIntv"), "7");
    EXPECT_EQ(Stored("ServerAutostart"), "1");
}

TEST_F(AutostartDialogTest, CancelWritesNothing) {
    reg->WriteString("Installation", "ServerAutostart", "0");
    reg->WriteString("Installation", "ServerAutostartTime", "30");
    const auto before = reg->Values();
    TFormAutostart dialog(konfig);
    dialog.CheckStart->setChecked(true);
    dialog.EditStart->setValue(5);
    dialog.BtnCancel->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(reg->Values(), before);
}

TEST_F(AutostartDialogTest, DelayOutsideTheFieldIsShownAtItsLimit) {
    const struct {
        const char* stored;
        int shown;
    } cases[] = {{"0", 1}, {"-5", 1}, {"9999", 9999}, {"20000", 9999}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        reg->WriteString("Installation", "ServerAutostartTime", c.stored);
        TFormAutostart dialog(konfig);
        EXPECT_EQ(dialog.EditStart->value(), c.shown);
        dialog.BtnOKClick();
        Apply(dialog);
        EXPECT_EQ(Stored("ServerAutostartTime"), QString::number(c.shown));
    }
}
