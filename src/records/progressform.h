// The progress window of long record-file operations (an index rebuild):
// a small borderless box "Bitte warten" with the operation's text, a bar and
// the percentage. The engine knows it only as an IProgress; the windowed
// program gives the mini master this display (through the server), the
// headless one gives none and shows nothing.
#pragma once

#include <QDialog>
#include <QPointer>
#include <exception>
#include <vector>

#include "records/index.h"

class QLabel;
class QProgressBar;
class QTimer;

namespace zarvo {

class TFormProgress : public QDialog {
    Q_OBJECT
  public:
    explicit TFormProgress(QWidget* parent = nullptr);

    QLabel* LblProgress;
    QProgressBar* PercentProgress;
    QLabel* LblProzent;
    QTimer* CloseTimer;

    // Runs proc once, the first time the window is shown; an exception is
    // kept and the window closed, so the caller can raise it again.
    void SetWork(std::function<void()> proc) { work_ = std::move(proc); }
    std::exception_ptr Failure() const { return failure_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    std::function<void()> work_;
    bool started_ = false;
    std::exception_ptr failure_;
};

class TFormProgressDisplay final : public IProgress {
  public:
    // mainWindow: the window the box is centred on (may be null).
    explicit TFormProgressDisplay(QWidget* mainWindow = nullptr) : mainWindow_(mainWindow) {}

    void RunLong(const QString& caption, int from, int to,
                 const std::function<void()>& proc) override;
    void ShowProgress(const QString& text, int pos) override;
    void ProgressDone() override;

    // The innermost open window, for tests.
    TFormProgress* Current() const { return stack_.empty() ? nullptr : stack_.back().form.data(); }

  private:
    struct Open {
        QPointer<TFormProgress> form;
        int from, to;
    };
    QPointer<QWidget> mainWindow_;
    std::vector<Open> stack_;  // an operation may start another (nested rebuild)
};

}  // namespace zarvo
