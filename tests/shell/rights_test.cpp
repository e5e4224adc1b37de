// Login and user rights: the rights check, the login dialog's confirm logic
// behind a scripted prompt, and the hashed master code setting.
#include <gtest/gtest.h>

#include "settings/mastercode.h"
#include "settings/password.h"
#include "shell/server/rights.h"
#include "support/fakes.h"
#include "support/tempdir.h"

using namespace zarvo;
using TResult = TLoginForm::TResult;

namespace {

// Expected exactly once in the cancel test, and never again for a quiet check or for a check with
// nobody logged in.
const QString kRightsMessage = QString::fromUtf8(
    "Die Ihnen zugewiesenen Benutzerrechte sind\rfür die gewählte Funktion/Personen nicht "
    "ausreichend!");

// Stands for the operator at the dialog: each step is an OK with an entry or
// Ctrl+Shift+Enter; when the steps run out, the operator cancels.
class ScriptedPrompt final : public ILoginPrompt {
  public:
    // A step equal to this text presses the master key instead of typing an entry, so no password
    // a test types may equal it.
    static constexpr const char* kMasterKey = "<Ctrl+Shift+Enter>";

    // Counts each dialog opening and records its title, then feeds steps in order until one is
    // accepted. Steps after an accepted one stay queued for the next run, and an empty queue means
    // the operator cancels, so Run returns false.
    bool Run(TLoginForm& form) override {
        ++runs;
        titles << form.Title();
        while (!steps.isEmpty()) {
            const QString step = steps.takeFirst();
            const TResult r =
                step == kMasterKey ? form.ConfirmMasterKey() : form.Confirm(form.Title(), step);
            results << r;
            if (r == TResult::Accepted) return true;
        }
        return false;
    }
    QStringList steps;
    QList<TResult> results;
    QStringList titles;
    int runs = 0;
};

class RightsTest : public ::testing::Test {
  protected:
    // Hashed once for the whole suite and shared by every fixture; the constructor copies it into
    // the end password.
    static void SetUpTestSuite() { endHash = new QString(HashPassword("Ende")); }
    static void TearDownTestSuite() { delete endHash; }

    // Every test starts with all three passwords set and the default master code; a test that
    // needs a mode without a password clears that field itself.
    RightsTest() : konfig(Env()) {
        konfig.WSPasswort = DefaultMaintenancePasswordHash();  // "TBW"
        konfig.WXPasswort = DefaultExpertPasswordHash();       // "MAVREN"
        konfig.WBPasswort = *endHash;
        konfig.MasterCode = DefaultMasterCodeHash();
    }
    TKonfigEnv Env() {
        TKonfigEnv env;
        env.installRoot = dir.Path();
        env.userHive = reg;
        return env;
    }
    // Mode 0 opens the dialog titled Beenden and mode 2 the one titled Wartung/Installation, as
    // the recorded titles show; quiet keeps a refusal from showing the rights message.
    bool Check(int mode, bool quiet = false) {
        return CheckRights(user, konfig, *reg, prompt, kRightServer, mode, quiet);
    }

    static QString* endHash;
    test::TempDir dir;
    test::ScriptedOperator op;
    std::shared_ptr<MemoryRegistryKey> reg = std::make_shared<MemoryRegistryKey>();
    TKonfig konfig;
    TPerson user;
    ScriptedPrompt prompt;
};
QString* RightsTest::endHash = nullptr;

TEST_F(RightsTest, NoPasswordForTheModeNeedsNoLogin) {
    konfig.WBPasswort.clear();
    EXPECT_TRUE(Check(0));
    EXPECT_EQ(prompt.runs, 0);
    EXPECT_EQ(user.RecNr(), -1);
    EXPECT_EQ(user.Name(), "Erlaubnis");
    EXPECT_EQ(user.FirstName(), "Install");
    // Ending the program without a password must not open the functions
    // that the expert password guards.
    EXPECT_TRUE(Check(0));
    // The end-mode placeholder does not cover mode 2 while the expert password is set, so the
    // prompt opens once, runs out of steps and the check fails with the user unchanged.
    EXPECT_FALSE(Check(2));
    EXPECT_EQ(prompt.runs, 1);
    EXPECT_EQ(user.FirstName(), "Install");

    konfig.WXPasswort.clear();
    LogoutUser(user);
    // After logout and with the expert password cleared, mode 2 needs no prompt either and yields
    // the expert placeholder with 255 in every rights area.
    EXPECT_TRUE(Check(2));
    EXPECT_EQ(prompt.runs, 1);
    EXPECT_EQ(user.FirstName(), "Experten");
    for (int area = 0; area < TPerson::kRightsCount; ++area) EXPECT_EQ(user.Rights(area), 255);
}

TEST_F(RightsTest, WhatEachEntryLogsInAs) {
    struct Case {
        int mode;
        const char* entry;
        const char* name;
        const char* firstName;
        const char* passwordField;
        uint8_t rights;
    };
    const Case cases[] = {
        {2, "mavren", "WARTUNG/INSTALLATION", "Experten", "WXPasswort", 255},
        {2, "TBW", "WARTUNG/INSTALLATION", "", "WSPasswort", 255},
        {0, "ende", "BEENDEN", "", "WBPasswort", 1},
        {0, "4829", "Erlaubnis", "VIP", "", 255},
        {2, "0004829", "Erlaubnis", "VIP", "", 255},
        {0, "ENDE ", nullptr, nullptr, nullptr, 0},  // a blank is a character
        {0, "TBW", nullptr, nullptr, nullptr, 0},    // only the end password ends
        {2, "4829x", nullptr, nullptr, nullptr, 0},
        {2, "", nullptr, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        TLoginForm form(konfig, *reg, c.mode);
        const TResult r = form.Confirm(form.Title(), c.entry);
        // Cases without a name must be refused. Letter case does not matter, but a trailing blank,
        // a maintenance password in end mode, extra characters or an empty entry all fail.
        if (!c.name) {
            EXPECT_EQ(r, TResult::WrongPassword) << c.entry;
            continue;
        }
        ASSERT_EQ(r, TResult::Accepted) << c.entry;
        const TPerson& p = form.User();
        EXPECT_EQ(p.RecNr(), -1) << c.entry;
        EXPECT_EQ(p.Name(), c.name) << c.entry;
        EXPECT_EQ(p.FirstName(), c.firstName) << c.entry;
        EXPECT_EQ(p.Password(), c.passwordField) << c.entry;
        for (int area = 0; area < TPerson::kRightsCount; ++area)
            EXPECT_EQ(p.Rights(area), c.rights) << c.entry;
    }
}

TEST_F(RightsTest, WrongPasswordKeepsTheDialogOpen) {
    // The wrong entry does not end the run: the same dialog takes the second step, so there is one
    // run, one title and no message box.
    prompt.steps = {"falsch", "mavren"};
    EXPECT_TRUE(Check(2));
    EXPECT_EQ(prompt.runs, 1);
    EXPECT_EQ(prompt.titles, QStringList{"Wartung/Installation"});
    EXPECT_EQ(prompt.results, (QList<TResult>{TResult::WrongPassword, TResult::Accepted}));
    EXPECT_EQ(user.FirstName(), "Experten");
    EXPECT_TRUE(op.shown.isEmpty());
    EXPECT_TRUE(Check(2));  // already entitled: no second dialog
    EXPECT_EQ(prompt.runs, 1);
}

TEST_F(RightsTest, EndLoginIsAskedAgainForMaintenanceAndCancelKeepsTheUser) {
    prompt.steps = {"ende"};
    ASSERT_TRUE(Check(0));
    EXPECT_EQ(prompt.titles, QStringList{"Beenden"});

    // The end login holds right 1 in the server area, too little for mode 2, so the prompt opens
    // again; cancelling keeps the end user and shows the rights message.
    EXPECT_FALSE(Check(2));  // the operator cancels
    EXPECT_EQ(prompt.titles, (QStringList{"Beenden", "Wartung/Installation"}));
    EXPECT_EQ(user.Name(), "BEENDEN");
    EXPECT_EQ(user.Rights(kRightServer), 1);
    EXPECT_EQ(op.shown, QStringList{kRightsMessage});

    EXPECT_FALSE(Check(2, /*quiet=*/true));
    EXPECT_EQ(op.shown.size(), 1);
    LogoutUser(user);
    // After logout the user's record number is 0, and a refusal then shows nothing even without
    // quiet.
    EXPECT_FALSE(Check(0));  // nobody logged in: nothing to tell
    EXPECT_EQ(op.shown.size(), 1);
    EXPECT_EQ(user.RecNr(), 0);
}

TEST_F(RightsTest, LongPasswordsCountInFull) {
    konfig.WXPasswort = HashPassword("Zwoelfzeiche");
    TLoginForm form(konfig, *reg, 2);
    // Twelve characters are accepted while the first ten alone fail, so the whole entry is
    // compared.
    EXPECT_EQ(form.Confirm("", "ZWOELFZEICHE"), TResult::Accepted);
    EXPECT_EQ(form.Confirm("", "ZWOELFZEIC"), TResult::WrongPassword);
}

TEST_F(RightsTest, MasterKeyWorksOnlyOnAVipStation) {
    {
        TLoginForm form(konfig, *reg, 2);
        EXPECT_FALSE(form.VipStation());
        EXPECT_EQ(form.ConfirmMasterKey(), TResult::Ignored);
        // Without the VIPStation flag the master key is ignored and even a filled-in code is
        // refused, so the scripted master key step below ends in a cancel.
        EXPECT_EQ(form.Confirm("", "****", /*codeFilledIn=*/true), TResult::WrongPassword);
    }
    prompt.steps = {ScriptedPrompt::kMasterKey};
    EXPECT_FALSE(Check(2));
    EXPECT_EQ(user.RecNr(), 0);

    reg->WriteInt(kFormLoginKey, "VIPStation", 1);
    {
        TLoginForm form(konfig, *reg, 0);
        EXPECT_TRUE(form.VipStation());
        EXPECT_EQ(form.Confirm("", "****", /*codeFilledIn=*/true), TResult::Accepted);
        EXPECT_EQ(form.User().FirstName(), "VIP");
    }
    prompt.steps = {ScriptedPrompt::kMasterKey};
    EXPECT_TRUE(Check(2));
    EXPECT_EQ(user.Name(), "Erlaubnis");
    EXPECT_EQ(user.FirstName(), "VIP");

    // The flag is still set, yet with no master code VipStation turns false and the master key is
    // ignored again.
    konfig.MasterCode.clear();  // master code switched off: no VIP station either
    TLoginForm off(konfig, *reg, 2);
    EXPECT_FALSE(off.VipStation());
    EXPECT_EQ(off.ConfirmMasterKey(), TResult::Ignored);
}

TEST_F(RightsTest, MasterCodeIsASettingStoredHashed) {
    // With nothing stored, reading yields the default code already hashed; the write stores that
    // hash, and no registry value contains the plain digits.
    konfig.ReadRegistry();
    EXPECT_TRUE(IsPasswordHash(konfig.MasterCode));
    EXPECT_TRUE(VerifyMasterCode(konfig.MasterCode, "04829"));
    konfig.WriteRegistry();
    EXPECT_EQ(reg->ReadText("Installation", "MasterCode"), konfig.MasterCode);
    for (const QString& v : reg->Values()) EXPECT_FALSE(v.contains("4829"));

    reg->WriteString("Installation", "MasterCode", HashMasterCode("0777"));
    konfig.ReadRegistry();
    TLoginForm form(konfig, *reg, 2);
    EXPECT_EQ(form.Confirm("", "4829"), TResult::WrongPassword);
    // Leading zeros do not count: 777 matches the code hashed from 0777, and the default code is
    // no longer accepted.
    EXPECT_EQ(form.Confirm("", "777"), TResult::Accepted);

    // An empty value switches the code off rather than making "" the code.
    reg->WriteString("Installation", "MasterCode", "");
    konfig.ReadRegistry();
    EXPECT_FALSE(VerifyMasterCode(konfig.MasterCode, ""));
    EXPECT_FALSE(VerifyMasterCode(konfig.MasterCode, "0"));
    // A code containing a blank hashes to nothing, the same value that switches the code off.
    EXPECT_EQ(HashMasterCode("48 29"), "");
}

}  // namespace
