// The progress display of the windowed program for record-file work on any
// thread. On the window thread it is the modal progress window as before.
// On the capture engine's thread (an index rebuild after a master-data
// delivery) the work runs where it is, and the window thread shows the box
// meanwhile, fed through queued calls: no window is ever created or touched
// from a worker thread.
#pragma once

#include <QPointer>
#include <vector>

#include "records/index.h"

class QWidget;

namespace zarvo {

class TFormProgress;
class TFormProgressDisplay;

class TThreadSafeProgress final : public IProgress {
  public:
    // `gui` serves the window thread; `mainWindow` centres the boxes.
    TThreadSafeProgress(TFormProgressDisplay& gui, QWidget* mainWindow);
    ~TThreadSafeProgress() override;

    void RunLong(const QString& caption, int from, int to,
                 const std::function<void()>& proc) override;
    void ShowProgress(const QString& text, int pos) override;
    void ProgressDone() override;

    // The box shown for another thread's work, else nullptr (tests).
    TFormProgress* Current() const;

  private:
    bool OnWindowThread() const;
    void Open(const QString& caption, int from, int to);
    void Update(const QString& text, int pos);
    void Close();

    struct Box {
        QPointer<TFormProgress> form;
        int from, to;
    };
    TFormProgressDisplay& gui_;
    QPointer<QWidget> mainWindow_;
    QObject* relay_;          // lives on the window thread; queued calls go through it
    std::vector<Box> boxes_;  // window thread only
};

}  // namespace zarvo
