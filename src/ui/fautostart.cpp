#include "ui/fautostart.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "settings/konfig.h"

namespace zarvo {

TFormAutostart::TFormAutostart(const TKonfig& konfig, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("FormAutostart"));
    setWindowTitle(QStringLiteral("Autostartoptionen"));
    setModal(true);

    // Shown as stored now (another program may have changed them), read
    // into a copy: the running settings change only in the three values
    // this dialog edits, never in the station number or anything else.
    TKonfig stored(konfig.Env());
    stored.ReadRegistry();

    auto* lblInfo = new QLabel(
        QString::fromUtf8("Sie können hier festlegen wieviel Sekunden nach dem Programmstart die "
                          "Erfassung starten soll :"),
        this);
    lblInfo->setObjectName(QStringLiteral("LblInfo"));
    lblInfo->setWordWrap(true);

    CheckStart = new QCheckBox(QStringLiteral("Erfassung starten nach"), this);
    CheckStart->setObjectName(QStringLiteral("CheckStart"));
    CheckStart->setChecked(stored.ServerAutostart);
    EditStart = new QSpinBox(this);
    EditStart->setObjectName(QStringLiteral("EditStart"));
    EditStart->setRange(1, 9999);
    // A stored value outside the field's range is shown at its nearest limit
    // (QSpinBox clamps), so OK always writes a usable delay.
    EditStart->setValue(stored.ServerAutostartTime);
    auto* lblSekunden = new QLabel(QStringLiteral("Sekunden"), this);
    lblSekunden->setObjectName(QStringLiteral("LblSekunden"));
    ChkHideServer = new QCheckBox(QStringLiteral("Programm beim Start &minimieren"), this);
    ChkHideServer->setObjectName(QStringLiteral("ChkHideServer"));
    ChkHideServer->setChecked(stored.ServerMinTaskbar);

    BtnOK = new QPushButton(QStringLiteral("OK"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    connect(BtnOK, &QPushButton::clicked, this, &TFormAutostart::BtnOKClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* start = new QHBoxLayout;
    start->addWidget(CheckStart);
    start->addWidget(EditStart);
    start->addWidget(lblSekunden);
    start->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblInfo);
    layout->addSpacing(6);
    layout->addLayout(start);
    layout->addWidget(ChkHideServer);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    lblInfo->setMinimumWidth(340);
}

TAutostartOptions TFormAutostart::Options() const {
    return {CheckStart->isChecked(), EditStart->value(), ChkHideServer->isChecked()};
}

void TFormAutostart::BtnOKClick() {
    accept();
}

}  // namespace zarvo
