/*
 * Decides whether the current user may use a protected function and, when needed, who that user
 * becomes. CheckRights first handles a station whose needed password is empty by installing a
 * built-in user. Otherwise it runs ShowLogin only when the record number is 0 or the right is
 * missing, then tests the right again. ShowLogin builds a TLoginForm whose Confirm or
 * ConfirmMasterKey fills the form's user, which is copied into the current user only when the
 * prompt accepts.
 */
#include "shell/server/rights.h"

#include "platform/cp1252.h"
#include "platform/operator.h"
#include "settings/mastercode.h"
#include "settings/password.h"

namespace zarvo {

namespace {

const QString kBuiltInName = QStringLiteral("Erlaubnis");
const QString kFirstNameExpert = QStringLiteral("Experten");
const QString kFirstNameVip = QStringLiteral("VIP");
const QString kFirstNameInstall = QStringLiteral("Install");

// Bit `mode` of a rights byte, so mode 2 gives 0x04; a mode outside 0..7 gives 0, which makes
// HasRight false.
uint8_t ModeBit(int mode) {
    return mode >= 0 && mode < 8 ? static_cast<uint8_t>(1u << mode) : 0;
}

bool HasRight(const TPerson& user, int right, int mode) {
    return (user.Rights(right) & ModeBit(mode)) != 0;
}

// Resets the whole person before naming it, so no rights or password of the previous user survive;
// record number -1 keeps CheckRights from treating it as nobody logged in, which it does for 0.
void MakeBuiltIn(TPerson& user, const QString& firstName) {
    user.Assign(TPerson());
    user.SetRecNr(-1);
    user.SetName(kBuiltInName);
    user.SetFirstName(firstName);
}

}  // namespace

TLoginForm::TLoginForm(const TKonfig& konfig, const IRegistryKey& userReg, int mode)
    : konfig_(konfig),
      mode_(mode),
      vipStation_(!konfig.MasterCode.isEmpty() &&
                  userReg.ReadInt(kFormLoginKey, QStringLiteral("VIPStation"), 0) != 0) {}

QString TLoginForm::Title() const {
    return mode_ == kLoginModeMaintenance ? QStringLiteral("Wartung/Installation")
                                          : QStringLiteral("Beenden");
}

QString TLoginForm::WrongPasswordText() {
    return QString::fromUtf8("Falsches Paßwort!");
}

void TLoginForm::BecomeVip() {
    MakeBuiltIn(user_, kFirstNameVip);
    user_.SetAllRights(255);
}

TLoginForm::TResult TLoginForm::Confirm(const QString& name, const QString& entry,
                                        bool codeFilledIn) {
    // The master code is tried before any station password: on a VIP station the prefilled field
    // alone is enough, elsewhere the entry must verify.
    if ((codeFilledIn && vipStation_) || VerifyMasterCode(konfig_.MasterCode, entry)) {
        BecomeVip();
        return TResult::Accepted;
    }
    TPerson p;
    p.SetRecNr(-1);
    p.SetName(AnsiUpper(name));
    QString matched;
    // The expert password is tried first, so an entry matching both WX and WS counts as expert;
    // maintenance grants all 255 bits, the end mode only bit 0.
    if (mode_ == kLoginModeMaintenance) {
        if (VerifyPassword(konfig_.WXPasswort, entry)) {
            matched = kMatchedExpert;
            p.SetFirstName(kFirstNameExpert);
        } else if (VerifyPassword(konfig_.WSPasswort, entry)) {
            matched = kMatchedMaintenance;
        }
        p.SetAllRights(255);
    } else {
        if (VerifyPassword(konfig_.WBPasswort, entry)) matched = kMatchedEnd;
        p.SetAllRights(1);
    }
    // A wrong entry leaves user_ as it was, so nothing is replaced.
    if (matched.isEmpty()) return TResult::WrongPassword;
    p.SetPassword(matched);
    user_.Assign(p);
    return TResult::Accepted;
}

TLoginForm::TResult TLoginForm::ConfirmMasterKey() {
    if (!vipStation_) return TResult::Ignored;
    BecomeVip();
    return TResult::Accepted;
}

bool ShowLogin(TPerson& currentUser, const TKonfig& konfig, const IRegistryKey& userReg,
               ILoginPrompt& prompt, int mode) {
    TLoginForm form(konfig, userReg, mode);
    if (!prompt.Run(form)) return false;
    currentUser.Assign(form.User());
    return true;
}

bool CheckRights(TPerson& currentUser, const TKonfig& konfig, const IRegistryKey& userReg,
                 ILoginPrompt& prompt, int right, int mode, bool quiet) {
    // Maintenance is guarded by the expert password, every other mode by the end password; when
    // that one is empty, no dialog runs.
    const QString& needed = mode == kLoginModeMaintenance ? konfig.WXPasswort : konfig.WBPasswort;
    if (needed.isEmpty()) {
        if (konfig.WXPasswort.isEmpty()) {
            MakeBuiltIn(currentUser, kFirstNameExpert);
            currentUser.SetAllRights(255);
        } else {
            // Only reachable for a mode other than maintenance. Granting the
            // whole byte would let a login for ending the program open the
            // expert-protected functions without their password.
            MakeBuiltIn(currentUser, kFirstNameInstall);
            currentUser.SetRights(kRightServer, ModeBit(mode));
        }
        return true;
    }
    // The login's own answer is not used: the right is tested afresh below, so a cancelled dialog
    // simply leaves it missing.
    if (currentUser.RecNr() == 0 || !HasRight(currentUser, right, mode))
        ShowLogin(currentUser, konfig, userReg, prompt, mode);
    const bool granted = HasRight(currentUser, right, mode);
    // A refusal with nobody logged in, such as a cancelled first login, stays silent.
    if (!granted && !quiet && currentUser.RecNr() != 0)
        Operator().ShowInfo(QString::fromUtf8(
            "Die Ihnen zugewiesenen Benutzerrechte sind\rfür die gewählte Funktion/Personen "
            "nicht ausreichend!"));
    return granted;
}

void LogoutUser(TPerson& currentUser) {
    currentUser.Assign(TPerson());
}

void MakeBuiltInExpert(TPerson& currentUser) {
    MakeBuiltIn(currentUser, kFirstNameExpert);
    currentUser.SetAllRights(255);
}

}  // namespace zarvo
