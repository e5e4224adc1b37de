// Login and user rights. Protected commands ask CheckRights, which may run
// the login dialog; a successful login makes the logged-in user the current
// user, whose six rights bytes (bit m of byte r: function r in mode m) and
// first name decide what he may do. The dialog's confirm logic lives here,
// without widgets; the dialog itself is reached through ILoginPrompt, so
// that the window, the headless server and the tests each bring their own.
#pragma once

#include <QString>

#include "platform/registry.h"
#include "records/person.h"
#include "settings/konfig.h"

namespace zarvo {

// The mode that guards settings, start/stop, terminal initialisation and
// the clock functions; any other mode asks for the end password.
inline constexpr int kLoginModeMaintenance = 2;
// The rights byte every caller asks for.
inline constexpr int kRightServer = 5;

// Where the login dialog keeps its window position and the station flag.
inline const QString kFormLoginKey = QStringLiteral("Forms/FormLogin");

// What the person record's 10-character password field holds after a
// login: the name of the station password that matched. Its hash does not
// fit, and neither the clear text nor the old scrambled form (which anyone
// can unscramble) should linger in the person object; the name still tells
// a later check which password the user gave. Empty for the built-in users.
inline const QString kMatchedExpert = QStringLiteral("WXPasswort");
inline const QString kMatchedMaintenance = QStringLiteral("WSPasswort");
inline const QString kMatchedEnd = QStringLiteral("WBPasswort");

// The confirm logic of the login dialog for one mode.
class TLoginForm {
  public:
    enum class TResult { Accepted, WrongPassword, Ignored };

    TLoginForm(const TKonfig& konfig, const IRegistryKey& userReg, int mode);

    int Mode() const { return mode_; }
    // The title the dialog writes into its name field.
    QString Title() const;
    // A station whose operators may log in with the master code without
    // typing it: "VIPStation" non-zero under the user's Forms/FormLogin,
    // and a master code that is switched on.
    bool VipStation() const { return vipStation_; }

    // OK. `codeFilledIn` says the password field still holds what a VIP
    // station filled in on opening (the code itself is only stored hashed,
    // so the dialog cannot show it); it counts only on a VIP station.
    TResult Confirm(const QString& name, const QString& entry, bool codeFilledIn = false);
    // Ctrl+Shift+Enter: fills in the master code and confirms. Elsewhere
    // than on a VIP station it is a login that nobody checks, so there it
    // does nothing.
    TResult ConfirmMasterKey();

    // The person of the accepted login.
    const TPerson& User() const { return user_; }

    static QString WrongPasswordText();

  private:
    void BecomeVip();

    const TKonfig& konfig_;
    int mode_;
    bool vipStation_;
    TPerson user_;
};

class ILoginPrompt {
  public:
    virtual ~ILoginPrompt() = default;
    // Runs the login dialog for `form` modally. Every OK goes to
    // form.Confirm (Ctrl+Shift+Enter to form.ConfirmMasterKey); a refusal
    // keeps the dialog open. True when a login was accepted (form.User()
    // holds it), false when the operator cancelled.
    virtual bool Run(TLoginForm& form) = 0;
};

// Without a person at the screen nobody can log in.
class TCancelLoginPrompt final : public ILoginPrompt {
  public:
    bool Run(TLoginForm&) override { return false; }
};

// May the current user use function `right` in `mode`? Runs the login when
// a password is needed and the user lacks the right; a refusal is told
// through the operator unless `quiet` or nobody is logged in.
bool CheckRights(TPerson& currentUser, const TKonfig& konfig, const IRegistryKey& userReg,
                 ILoginPrompt& prompt, int right, int mode, bool quiet);

// Runs the login dialog in `mode`; an accepted login replaces currentUser,
// a cancelled one leaves it as it was. True when accepted.
bool ShowLogin(TPerson& currentUser, const TKonfig& konfig, const IRegistryKey& userReg,
               ILoginPrompt& prompt, int mode);

// Nobody logged in: a fresh person.
void LogoutUser(TPerson& currentUser);

// The built-in user that keeps an operator entitled after he confirmed the
// settings dialog: "Erlaubnis", first name "Experten", every right.
void MakeBuiltInExpert(TPerson& currentUser);

}  // namespace zarvo
