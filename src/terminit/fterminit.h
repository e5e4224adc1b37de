// TFormTermInit: the log window of a terminal initialisation. A thin view:
// the run works elsewhere (on the capture engine's thread) and hands its
// lines here as they come; the cancel button only raises a request. When
// the run has ended the window closes itself, after 1 s, or after 3 s when
// the run was broken off, so that an unattended station is never left with
// a window no one closes.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace zarvo {

class TFormTermInit : public QDialog {
    Q_OBJECT
  public:
    // The log keeps at most this many characters; the oldest lines go.
    static constexpr int kMaxLogChars = 1000000;

    // owner: the main window; while it is hidden (in the tray) the log
    // window opens minimised.
    explicit TFormTermInit(QWidget* owner = nullptr);

    QPlainTextEdit* EditTerminalInfo() const { return edit_; }
    QPushButton* BtnCancel() const { return btnCancel_; }
    bool Finished() const { return finished_; }

  public slots:
    void AddLine(const QString& line);
    // The run has ended: close after 1 s (3 s when it was cancelled).
    void RunFinished(bool cancelled);
    void BtnCancelClick();

  signals:
    // The operator wants the run to end after the step in progress.
    void cancelRequested();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    QPlainTextEdit* edit_;
    QPushButton* btnCancel_;
    QTimer closeTimer_;
    qsizetype chars_ = 0;
    bool finished_ = false;
};

}  // namespace zarvo
