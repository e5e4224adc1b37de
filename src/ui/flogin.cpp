/*
 * Builds the login dialog around a TLoginForm, which supplies the title and makes every confirm
 * decision. This code only lays out read-only name fields, a star-masked password field and a red
 * error label, and restores and stores the window position in the user registry. OK passes the
 * name, the password and the filled-in flag to Confirm, while Ctrl+Shift+Return or Enter asks
 * ConfirmMasterKey instead. TQtLoginPrompt runs the dialog modally and keeps a guarded pointer to
 * it, so CancelOpenDialog can end it from outside while exec waits.
 */
#include "ui/flogin.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QProxyStyle>
#include <QShortcut>
#include <QVBoxLayout>

namespace zarvo {

namespace {

// The password field masks with "*" whatever the platform style prefers,
// as operators are used to counting the characters they typed.
class StarMaskStyle final : public QProxyStyle {
  public:
    // Only the password-character hint is answered here. Every other hint goes to the wrapped base
    // style, so the field otherwise looks as the platform draws it.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

// Stands in the field on a VIP station: the master code is only stored
// hashed, so there is no clear code to fill in.
const QString kFilledInCode = QStringLiteral("****");

// The field is disabled so it takes neither focus nor input. Its Base colour is set to the Button
// colour in all three palette groups, so the background looks the same whether the window is
// active, inactive or the widget is disabled.
QLineEdit* ReadOnlyField(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setEnabled(false);
    QPalette pal = edit->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::Base, pal.color(group, QPalette::Button));
    edit->setPalette(pal);
    return edit;
}

}  // namespace

TFormLogin::TFormLogin(TLoginForm& form, IRegistryKey& userReg, QWidget* parent)
    : QDialog(parent), form_(form), userReg_(userReg) {
    setWindowTitle(QStringLiteral("Anmeldung"));
    setObjectName(QStringLiteral("FormLogin"));

    editName_ = ReadOnlyField(this);
    editName_->setObjectName(QStringLiteral("EditName"));
    editName_->setText(form_.Title());
    // The whole title must show ("Wartung/Installation" is the longest).
    editName_->setMinimumWidth(editName_->fontMetrics().horizontalAdvance(form_.Title()) + 24);
    editVorname_ = ReadOnlyField(this);
    editVorname_->setObjectName(QStringLiteral("EditVorname"));
    editPasswort_ = new QLineEdit(this);
    editPasswort_->setObjectName(QStringLiteral("EditPasswort"));
    auto* style = new StarMaskStyle;
    // The style gets the dialog as its parent and is deleted with it, because setStyle does not
    // take ownership of the style.
    style->setParent(this);
    editPasswort_->setStyle(style);
    editPasswort_->setEchoMode(QLineEdit::Password);
    lblFehler_ = new QLabel(this);
    lblFehler_->setObjectName(QStringLiteral("LblFehler"));
    QPalette red = lblFehler_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    lblFehler_->setPalette(red);
    btnOK_ = new QPushButton(QStringLiteral("OK"), this);
    btnOK_->setObjectName(QStringLiteral("BtnOK"));
    // As the default button, OK answers Return pressed in the password field.
    btnOK_->setDefault(true);
    btnCancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    btnCancel_->setObjectName(QStringLiteral("BtnCancel"));

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Name"), this), 0, 0);
    grid->addWidget(editName_, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Vorname"), this), 1, 0);
    grid->addWidget(editVorname_, 1, 1);
    grid->addWidget(new QLabel(QString::fromUtf8("Paßwort"), this), 2, 0);
    grid->addWidget(editPasswort_, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK_);
    buttons->addWidget(btnCancel_);
    auto* main = new QVBoxLayout(this);
    main->addLayout(grid);
    main->addWidget(lblFehler_);
    main->addLayout(buttons);

    connect(btnOK_, &QPushButton::clicked, this, &TFormLogin::BtnOKClick);
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
    // textEdited fires only on the operator's own edits, not on setText. The VIP placeholder set
    // below keeps the flag true until the operator types, and then Confirm treats the text as a
    // typed password.
    connect(editPasswort_, &QLineEdit::textEdited, this, [this] { codeFilledIn_ = false; });
    // Return and keypad Enter are distinct keys, so each gets its own shortcut. The window context
    // makes them work whichever child has focus.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &TFormLogin::MasterKeyPressed);
    }

    if (form_.VipStation()) {
        editPasswort_->setText(kFilledInCode);
        codeFilledIn_ = true;
    }
    editPasswort_->setFocus();

    // -1 marks a position that was never stored. The stored position is applied only when both
    // coordinates are stored and non-negative; otherwise the window system places the dialog.
    const int left = userReg_.ReadInt(kFormLoginKey, QStringLiteral("Left"), -1);
    const int top = userReg_.ReadInt(kFormLoginKey, QStringLiteral("Top"), -1);
    if (left >= 0 && top >= 0) move(left, top);
}

void TFormLogin::BtnOKClick() {
    if (form_.Confirm(editName_->text(), editPasswort_->text(), codeFilledIn_) ==
        TLoginForm::TResult::Accepted) {
        accept();
        return;
    }
    // After a rejection the dialog stays open, shows the error text and selects the password, so
    // the next keystrokes replace it.
    lblFehler_->setText(TLoginForm::WrongPasswordText());
    editPasswort_->setFocus();
    editPasswort_->selectAll();
}

void TFormLogin::MasterKeyPressed() {
    if (form_.ConfirmMasterKey() == TLoginForm::TResult::Accepted) accept();
}

// accept and reject both end here, so the password is cleared and the position saved for OK,
// Abbrechen, the master key and CancelOpenDialog alike. Flush writes the position at once.
void TFormLogin::done(int result) {
    // An entered password must not outlive the dialog in the widget.
    editPasswort_->setText(QString());
    userReg_.WriteInt(kFormLoginKey, QStringLiteral("Left"), x());
    userReg_.WriteInt(kFormLoginKey, QStringLiteral("Top"), y());
    userReg_.Flush();
    QDialog::done(result);
}

bool TQtLoginPrompt::Run(TLoginForm& form) {
    // The dialog lives only for the duration of exec. open_ is a QPointer, so it reads null once
    // Run has returned, and CancelOpenDialog then does nothing.
    TFormLogin dialog(form, userReg_, parent_);
    open_ = &dialog;
    return dialog.exec() == QDialog::Accepted;
}

void TQtLoginPrompt::CancelOpenDialog() {
    // reject makes exec return Rejected, so the waiting Run returns false.
    if (open_) open_->reject();
}

}  // namespace zarvo
