// TFormAutostart: the autostart options, asked once at start-up when the
// server does not start capture by itself. It works on the registry
// settings only: they are read afresh when the dialog opens, so values that
// another program wrote in the meantime are neither shown stale nor
// overwritten. On OK the options are handed to the server as a value, which
// stores them and gives the engine settings with them.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QSpinBox>

#include "settings/konfig.h"

namespace zarvo {

class TFormAutostart : public QDialog {
    Q_OBJECT
  public:
    TFormAutostart(const TKonfig& konfig, QWidget* parent = nullptr);

    // The options as the fields hold them.
    TAutostartOptions Options() const;

    QCheckBox* CheckStart;
    QSpinBox* EditStart;
    QCheckBox* ChkHideServer;
    QPushButton* BtnOK;
    QPushButton* BtnCancel;

  public slots:
    void BtnOKClick();
};

}  // namespace zarvo
