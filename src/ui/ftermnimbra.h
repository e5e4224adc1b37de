// TFormTermNimbra "Nimbra Terminals": the search for network terminals as a
// thin view over TNimbraSearch. It lists the modules found with their MAC
// address, firmware and terminal version (red until a module answers the
// datagram sent to it alone), asks a terminal for its version or makes it
// beep, and hands the chosen terminal's address to the settings dialog.
// Every network wait runs off the window thread.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QThreadPool>
#include <QTreeWidget>
#include <functional>

#include "terminal/nimbrasearch.h"

namespace zarvo {

class TFormTermNimbra : public QDialog {
    Q_OBJECT
  public:
    // `target`: where the search datagrams go (NimbraSearchAddress).
    TFormTermNimbra(const QString& target, QWidget* parent = nullptr);
    ~TFormTermNimbra() override;

    // The address of the chosen terminal; empty when none is selected.
    QString SelectedAddress() const;
    TNimbraSearch& Search() { return search_; }

    QTreeWidget* LBoxTerminals;
    QPushButton* BtnSearch;
    QPushButton* BtnVersion;
    QPushButton* BtnBeep;
    QPushButton* BtnOK;
    QPushButton* BtnCancel;

    // The network operations of the buttons; replaced by tests. They run on
    // a pool thread.
    std::function<int(const QString& address, QString& text)> QueryVersion;
    std::function<int(const QString& address)> Beep;

  public slots:
    void BtnSearchClick();
    void BtnVersionClick();
    void BtnBeepClick();
    void BtnOKClick();

  signals:
    // A version query of the button came back (after its message).
    void versionShown(const QString& text);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void ShowList();

    QString target_;
    TNimbraSearch search_;
    QThreadPool pool_;
    bool searched_ = false;
};

}  // namespace zarvo
