// The login dialog on the offscreen platform, driven through its fields,
// its OK slot and key events.
#include <gtest/gtest.h>
#include <QApplication>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include "settings/mastercode.h"
#include "settings/password.h"
#include "support/offscreen.h"
#include "support/tempdir.h"
#include "ui/flogin.h"

using namespace zarvo;

namespace {

class LoginDialogTest : public ::testing::Test {
  protected:
    // konfig is declared after dir and reg, so both are already built when Env() reads them in
    // this initializer; moving konfig above them would hand the configuration unbuilt members.
    LoginDialogTest() : konfig(Env()) {
        konfig.WSPasswort = DefaultMaintenancePasswordHash();  // "TBW"
        konfig.WXPasswort = DefaultExpertPasswordHash();
        konfig.MasterCode = DefaultMasterCodeHash();
    }
    // The configuration's install root is the temporary directory, and it shares the very registry
    // object the forms read and write, so values a test writes to reg are seen by the dialog and
    // values the dialog stores can be checked on reg.
    TKonfigEnv Env() {
        TKonfigEnv env;
        env.installRoot = dir.Path();
        env.userHive = reg;
        return env;
    }
    // Shows the dialog and makes it the active window, which its key
    // combination needs.
    static void Open(TFormLogin& dialog) {
        dialog.show();
        dialog.activateWindow();
        // A failed wait ends only this helper, because ASSERT_TRUE returns from the function it is
        // in; the calling test carries on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }
    // Ctrl+Shift+Return in the password field is the combination under test; it is pressed both
    // where it must do nothing and where it must accept.
    static void PressMasterKey(TFormLogin& dialog) {
        QTest::keyClick(dialog.EditPasswort(), Qt::Key_Return,
                        Qt::ControlModifier | Qt::ShiftModifier);
    }

    test::OffscreenApp app;
    test::TempDir dir;
    std::shared_ptr<MemoryRegistryKey> reg = std::make_shared<MemoryRegistryKey>();
    TKonfig konfig;
};

TEST_F(LoginDialogTest, WrongPasswordStaysOpenUntilTheRightOne) {
    // One TLoginForm holds the configuration and the outcome, and the dialog is a view on it;
    // after the dialog closes, the test reads the logged-in user from form.
    TLoginForm form(konfig, *reg, 2);
    TFormLogin dialog(form, *reg);
    Open(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Anmeldung");
    EXPECT_EQ(dialog.EditName()->text(), "Wartung/Installation");
    EXPECT_FALSE(dialog.EditName()->isEnabled());
    EXPECT_FALSE(dialog.EditVorname()->isEnabled());
    EXPECT_TRUE(dialog.EditVorname()->text().isEmpty());
    EXPECT_TRUE(dialog.EditVorname()->placeholderText().isEmpty());
    // The whole mode title shows in the name field.
    EXPECT_GE(dialog.EditName()->contentsRect().width(),
              dialog.EditName()->fontMetrics().horizontalAdvance("Wartung/Installation"));
    EXPECT_TRUE(dialog.EditPasswort()->text().isEmpty());
    EXPECT_EQ(dialog.EditPasswort()->echoMode(), QLineEdit::Password);
    // The star is read from the style hint, because the Password echo mode by itself leaves the
    // masking character to the style.
    EXPECT_EQ(dialog.EditPasswort()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter,
                                                        nullptr, dialog.EditPasswort()),
              '*');

    PressMasterKey(dialog);  // no VIP station: nothing happens
    EXPECT_TRUE(dialog.isVisible());

    // A wrong password leaves the dialog open, shows the error and selects what was typed, so the
    // operator's next keys overwrite it rather than append to it.
    QTest::keyClicks(dialog.EditPasswort(), "falsch");
    dialog.BtnOKClick();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.LblFehler()->text(), QString::fromUtf8("Falsches Paßwort!"));
    EXPECT_EQ(dialog.EditPasswort()->selectedText(), "falsch");

    QTest::keyClicks(dialog.EditPasswort(), "tbw");  // replaces the selection
    // Return in the password field acts like OK and accepts here.
    QTest::keyClick(dialog.EditPasswort(), Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // On success the user carries the mode title in upper case with an empty first name, the
    // password field is cleared, and the dialog's placement is stored under Forms/FormLogin.
    EXPECT_EQ(form.User().Name(), "WARTUNG/INSTALLATION");
    EXPECT_EQ(form.User().FirstName(), "");
    EXPECT_TRUE(dialog.EditPasswort()->text().isEmpty());
    EXPECT_TRUE(reg->Values().contains("Forms/FormLogin/Left"));
}

TEST_F(LoginDialogTest, VipStationFillsInTheCodeAndHonoursTheKeyCombination) {
    // The stored Left and Top let the test check that the dialog is placed from the registry when
    // it opens.
    reg->WriteInt(kFormLoginKey, "VIPStation", 1);
    reg->WriteInt(kFormLoginKey, "Left", 40);
    reg->WriteInt(kFormLoginKey, "Top", 30);
    {
        TLoginForm form(konfig, *reg, 0);
        TFormLogin dialog(form, *reg);
        Open(dialog);
        EXPECT_EQ(dialog.EditName()->text(), "Beenden");
        EXPECT_FALSE(dialog.EditPasswort()->text().isEmpty());
        EXPECT_EQ(dialog.pos(), QPoint(40, 30));
        PressMasterKey(dialog);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // The combination accepts at once with VIP as first name, without the OK button being
        // used.
        EXPECT_EQ(form.User().FirstName(), "VIP");
    }
    {
        // Whatever the operator types replaces the filled-in code.
        TLoginForm form(konfig, *reg, 2);
        TFormLogin dialog(form, *reg);
        Open(dialog);
        // Selecting all first makes the typed x replace the filled-in code, so OK then fails and
        // only Cancel closes the dialog, as Rejected.
        dialog.EditPasswort()->selectAll();
        QTest::keyClicks(dialog.EditPasswort(), "x");
        dialog.BtnOKClick();
        EXPECT_TRUE(dialog.isVisible());
        dialog.BtnCancel()->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}

TEST_F(LoginDialogTest, PromptRunsModallyAndCanBeCancelledFromOutside) {
    TQtLoginPrompt prompt(*reg);
    TLoginForm form(konfig, *reg, 2);
    // As the automatic start closes a login that was left standing.
    QTimer::singleShot(0, qApp, [&] { prompt.CancelOpenDialog(); });
    bool hung = false;
    // The watchdog closes any modal widget still open after five seconds, so a cancel that does
    // nothing shows up as hung instead of blocking the run.
    QTimer::singleShot(5000, qApp, [&hung] {  // a failure must not hang the run
        hung = true;
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    // A cancelled prompt reports false and leaves the form's user at record number 0.
    EXPECT_FALSE(prompt.Run(form));
    EXPECT_FALSE(hung);
    EXPECT_EQ(form.User().RecNr(), 0);
}

}  // namespace
