// TFormLogin: the login dialog as a thin view over TLoginForm, which holds
// its confirm logic; TQtLoginPrompt runs it for CheckRights.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "shell/server/rights.h"

namespace zarvo {

class TFormLogin : public QDialog {
    Q_OBJECT
  public:
    // The window position is kept in `userReg` under Forms/FormLogin.
    TFormLogin(TLoginForm& form, IRegistryKey& userReg, QWidget* parent = nullptr);

    QLineEdit* EditName() const { return editName_; }
    QLineEdit* EditVorname() const { return editVorname_; }
    QLineEdit* EditPasswort() const { return editPasswort_; }
    QLabel* LblFehler() const { return lblFehler_; }
    QPushButton* BtnOK() const { return btnOK_; }
    QPushButton* BtnCancel() const { return btnCancel_; }

  public slots:
    void BtnOKClick();
    void MasterKeyPressed();
    void done(int result) override;

  private:
    TLoginForm& form_;
    IRegistryKey& userReg_;
    QLineEdit* editName_;
    QLineEdit* editVorname_;
    QLineEdit* editPasswort_;
    QLabel* lblFehler_;
    QPushButton* btnOK_;
    QPushButton* btnCancel_;
    // The field still holds what a VIP station filled in on opening.
    bool codeFilledIn_ = false;
};

class TQtLoginPrompt final : public ILoginPrompt {
  public:
    explicit TQtLoginPrompt(IRegistryKey& userReg, QWidget* parent = nullptr)
        : userReg_(userReg), parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }
    bool Run(TLoginForm& form) override;
    // Cancels a dialog that is open, as the automatic start does with a
    // login that was left standing.
    void CancelOpenDialog();

  private:
    IRegistryKey& userReg_;
    QPointer<QWidget> parent_;
    QPointer<TFormLogin> open_;
};

}  // namespace zarvo
