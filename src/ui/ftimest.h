// TFormTimeStat: the terminal information window as a thin view over
// TTimeStat, and ShowTimeStat, which the main window puts into the server's
// hook of the same name.
#pragma once

#include <QDateEdit>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QWidget>

#include "shell/server/timestat.h"

namespace zarvo {

class TTerminalList;

class TFormTimeStat : public QDialog {
    Q_OBJECT
  public:
    explicit TFormTimeStat(TTimeStat& engine, QWidget* parent = nullptr);

    QTreeWidget* LBoxTerminals() const { return list_; }
    QWidget* PnlMessage() const { return pnlMessage_; }
    QRadioButton* BtnRechner() const { return btnRechner_; }
    QRadioButton* BtnTerminal() const { return btnTerminal_; }
    QRadioButton* BtnEdit() const { return btnEdit_; }
    QDateEdit* EditDate() const { return editDate_; }
    QTimeEdit* EditTime() const { return editTime_; }
    QPushButton* BtnOK() const { return btnOK_; }
    QPushButton* BtnClose() const { return btnClose_; }

  public slots:
    void BtnRechnerClick();
    void BtnTerminalClick();
    void BtnEditClick();
    void BtnOKClick();

  private:
    // The constructor's steps. The list's width is what its columns need.
    int CreateList();
    void CreateMessagePanel();
    QHBoxLayout* CreateButtons();
    void Connect();
    void Choose(TTimeChoice choice);
    // Shows the engine's fields and states.
    void Refresh();

    TTimeStat& engine_;
    QTreeWidget* list_;
    QWidget* pnlMessage_;
    QRadioButton* btnRechner_;
    QRadioButton* btnTerminal_;
    QRadioButton* btnEdit_;
    QDateEdit* editDate_;
    QTimeEdit* editTime_;
    QPushButton* btnOK_;
    QPushButton* btnClose_;
};

// Shows the window modally for the terminals of `terminals`; true when it
// was closed with OK. With `warning` false it only informs: no choices, no
// OK. At most one is open: a second call raises it and returns false.
bool ShowTimeStat(TTerminalList& terminals, bool warning, IPcClock& pcClock = PcClock(),
                  QWidget* parent = nullptr);
// The same for a prepared TTimeStat.
bool ShowTimeStat(TTimeStat& engine, QWidget* parent = nullptr);
// The window while ShowTimeStat shows it, else nullptr.
TFormTimeStat* OpenTimeStat();

}  // namespace zarvo
