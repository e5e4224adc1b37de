/*
 * A modal borderless progress box and the display that drives it. RunLong builds a box centred on
 * the main window (or else on the primary screen), pushes it with its position range onto a stack,
 * hands it the work and enters its event loop. The box's first showEvent queues the work so that
 * it runs inside that loop. ShowProgress and ProgressDone act only on the innermost entry, so a
 * nested RunLong reports into its own box. An exception thrown by the work is stored in the box
 * and rethrown by RunLong once the loop has ended and the entry is popped.
 */
#include "records/progressform.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace zarvo {

TFormProgress::TFormProgress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      LblProgress(new QLabel(this)),
      PercentProgress(new QProgressBar(this)),
      LblProzent(new QLabel(QStringLiteral("0 %"), this)),
      CloseTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("FormProgress"));
    setWindowTitle(QStringLiteral("Bitte warten"));
    setModal(true);
    setFixedSize(291, 88);
    LblProgress->setObjectName(QStringLiteral("LblProgress"));
    PercentProgress->setObjectName(QStringLiteral("PercentProgress"));
    PercentProgress->setRange(0, 100);
    PercentProgress->setTextVisible(false);
    LblProzent->setObjectName(QStringLiteral("LblProzent"));
    LblProzent->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LblProgress);
    layout->addWidget(PercentProgress);
    layout->addWidget(LblProzent);
    CloseTimer->setInterval(100);
    CloseTimer->setSingleShot(true);
    connect(CloseTimer, &QTimer::timeout, this, &QDialog::accept);
}

void TFormProgress::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Once per window: showing it again (after an error box was closed over
    // it) must not start the work a second time.
    if (started_) return;
    started_ = true;
    // Without work the box only shows progress made elsewhere; its owner
    // closes it.
    if (!work_) return;
    // Queued with zero delay so the work starts after the show has completed and inside exec()'s
    // event loop, not within showEvent itself.
    QTimer::singleShot(0, this, [this] {
        try {
            if (work_) work_();
        } catch (...) {
            // Stored instead of carried through Qt's event loop; RunLong rethrows it after exec()
            // returns.
            failure_ = std::current_exception();
        }
        // Done normally closes it through ProgressDone; make sure.
        QMetaObject::invokeMethod(this, &QDialog::accept, Qt::QueuedConnection);
    });
}

void TFormProgressDisplay::RunLong(const QString& caption, int from, int to,
                                   const std::function<void()>& proc) {
    // The box lives on this stack frame; its stack_ entry is popped before the box is destroyed.
    TFormProgress form(mainWindow_);
    form.LblProgress->setText(caption);
    if (mainWindow_) {
        form.move(mainWindow_->geometry().center() - form.rect().center());
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        form.move(screen->availableGeometry().center() - form.rect().center());
    }
    // Pushed before exec() so that ShowProgress calls made by proc find this box as the innermost
    // one.
    stack_.push_back({&form, from, to});
    form.SetWork(proc);
    form.exec();
    stack_.pop_back();
    // Rethrown only after the pop, so the stack stays balanced when the work fails.
    if (form.Failure()) std::rethrow_exception(form.Failure());
}

void TFormProgressDisplay::ShowProgress(const QString& text, int pos) {
    if (stack_.empty() || !stack_.back().form) return;
    const Open& open = stack_.back();
    TFormProgress& form = *open.form;
    if (!text.isEmpty()) form.LblProgress->setText(text);
    // An empty range (to == from - 1) leaves the bar alone and keeps the divisor below from being
    // zero. Example: from 1, to 200, pos 50 gives (50 - 1 + 1) * 100 / 200 = 25 %.
    if (open.to + 1 != open.from) {
        const int value =
            std::clamp((pos - open.from + 1) * 100 / (open.to - open.from + 1), 0, 100);
        form.PercentProgress->setValue(value);
        form.LblProzent->setText(QString::number(value) + QStringLiteral(" %"));
    }
    // Lets the box repaint and react while the work runs on the GUI thread.
    QCoreApplication::processEvents();
}

void TFormProgressDisplay::ProgressDone() {
    if (stack_.empty() || !stack_.back().form) return;
    // Reporting the last position sets the bar to 100 % before the box closes.
    ShowProgress(QString(), stack_.back().to);
    TFormProgress& form = *stack_.back().form;
    form.CloseTimer->start();
    QMetaObject::invokeMethod(&form, &QDialog::accept, Qt::QueuedConnection);
}

}  // namespace zarvo
