/*
 * Serves progress requests from any thread. On the thread that owns relay_ every call goes
 * straight to the window's progress display. On any other thread, RunLong runs the work on the
 * calling thread and posts Open before it and Close after it through relay_, and ShowProgress
 * posts Update. Open pushes a box and Close pops the last one, so nested runs stack and updates
 * reach the newest box.
 */
#include "ui/threadprogress.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QThread>
#include <algorithm>

#include "records/progressform.h"

namespace zarvo {

TThreadSafeProgress::TThreadSafeProgress(TFormProgressDisplay& gui, QWidget* mainWindow)
    : gui_(gui), mainWindow_(mainWindow), relay_(new QObject) {}

TThreadSafeProgress::~TThreadSafeProgress() {
    // QPointer yields null for a box already destroyed, and deleting null does nothing.
    for (Box& b : boxes_) delete b.form.data();
    delete relay_;
}

bool TThreadSafeProgress::OnWindowThread() const {
    return QThread::currentThread() == relay_->thread();
}

void TThreadSafeProgress::RunLong(const QString& caption, int from, int to,
                                  const std::function<void()>& proc) {
    if (OnWindowThread()) {
        gui_.RunLong(caption, from, to, proc);
        return;
    }
    QMetaObject::invokeMethod(
        relay_, [this, caption, from, to] { Open(caption, from, to); }, Qt::QueuedConnection);
    try {
        // Close is also posted when the work throws, so no box stays open; the exception then goes
        // on to the caller.
        proc();
    } catch (...) {
        QMetaObject::invokeMethod(
            relay_, [this] { Close(); }, Qt::QueuedConnection);
        throw;
    }
    QMetaObject::invokeMethod(
        relay_, [this] { Close(); }, Qt::QueuedConnection);
}

void TThreadSafeProgress::ShowProgress(const QString& text, int pos) {
    if (OnWindowThread()) {
        gui_.ShowProgress(text, pos);
        return;
    }
    QMetaObject::invokeMethod(
        relay_, [this, text, pos] { Update(text, pos); }, Qt::QueuedConnection);
}

void TThreadSafeProgress::ProgressDone() {
    if (OnWindowThread()) {
        gui_.ProgressDone();
        return;
    }
    // The box closes when RunLong's work has returned.
}

TFormProgress* TThreadSafeProgress::Current() const {
    return boxes_.empty() ? nullptr : boxes_.back().form.data();
}

void TThreadSafeProgress::Open(const QString& caption, int from, int to) {
    auto* form = new TFormProgress(mainWindow_);
    form->LblProgress->setText(caption);
    if (mainWindow_) {
        form->move(mainWindow_->geometry().center() - form->rect().center());
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        form->move(screen->availableGeometry().center() - form->rect().center());
    }
    // Not modal: the window thread goes on serving the operator meanwhile.
    form->setModal(false);
    form->show();
    boxes_.push_back({form, from, to});
}

void TThreadSafeProgress::Update(const QString& text, int pos) {
    if (boxes_.empty() || !boxes_.back().form) return;
    const Box& box = boxes_.back();
    if (!text.isEmpty()) box.form->LblProgress->setText(text);
    // A range whose to is one less than from has width zero and would divide by zero, so the bar
    // is left unchanged. Example: from 0, to 99 and pos 49 give (49+1)*100/100 = 50 %.
    if (box.to + 1 != box.from) {
        const int value = std::clamp((pos - box.from + 1) * 100 / (box.to - box.from + 1), 0, 100);
        box.form->PercentProgress->setValue(value);
        box.form->LblProzent->setText(QString::number(value) + QStringLiteral(" %"));
    }
}

void TThreadSafeProgress::Close() {
    if (boxes_.empty()) return;
    Box box = boxes_.back();
    boxes_.pop_back();
    // The entry is popped even when its form is already gone, so each Open stays paired with one
    // Close.
    if (box.form) box.form->deleteLater();
}

}  // namespace zarvo
