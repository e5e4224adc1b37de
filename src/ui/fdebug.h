// TFormDebug: the window of an error that no handler caught. It shows the
// error's message; a click on the message shows the report instead (class,
// address, unit, line and function, the callers). "&Ignorieren" closes it
// and the program goes on. The report is already in the error log when the
// window opens, so an error raised while it is open is still logged, though
// not shown a second time.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "shell/errors/errorreport.h"

namespace zarvo {

class TFormDebug : public QDialog {
    Q_OBJECT
  public:
    explicit TFormDebug(QString programPath, QWidget* parent = nullptr);
    ~TFormDebug() override;

    // Fills the window for one error, details hidden.
    void Prepare(const QString& message, const QStringList& report);
    // Prepares and shows the window modally; false when it was already open
    // (the error is dropped, it is in the log already).
    bool ShowErrorReport(const TErrorInfo& error, const QStringList& report);
    // What a click on the message does: the report takes its place.
    void ShowDetails();
    // Makes this window the one every escaped error ends in.
    void Install();

    QLabel* LblError;
    QPlainTextEdit* MemoError;
    QPushButton* BtnIgnorieren;
    QPushButton* BtnAlleIgnorieren;
    QPushButton* BtnAbbrechen;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Print();

    QString programPath_;
    bool installed_ = false;
};

}  // namespace zarvo
