// TFormAutostart: the autostart options, asked once at start-up when the
// server does not start capture by itself. It works on the registry
// settings only: they are read afresh when the dialog opens, so values that
// another program wrote in the meantime are neither shown stale nor
// overwritten, and written back on OK.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QSpinBox>

namespace zarvo {

class TKonfig;

class TFormAutostart : public QDialog {
    Q_OBJECT
  public:
    TFormAutostart(TKonfig& konfig, QWidget* parent = nullptr);

    QCheckBox* CheckStart;
    QSpinBox* EditStart;
    QCheckBox* ChkHideServer;
    QPushButton* BtnOK;
    QPushButton* BtnCancel;

  public slots:
    // Stores the three values and writes the registry settings.
    void BtnOKClick();

  private:
    TKonfig& konfig_;
};

}  // namespace zarvo
