#include "ui/guioperator.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "platform/eventlog.h"
#include "shell/server/modal.h"
#include "shell/server/startup.h"

namespace zarvo {

namespace {
QString Title() {
    return QString::fromLatin1(kApplicationTitle);
}
QString Lines(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace('\r', '\n');
    return text;
}
}  // namespace

bool GuiOperator::OnWindowThread() {
    return QCoreApplication::instance() &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

void GuiOperator::Show(QMessageBox::Icon icon, const QString& text) {
    if (!OnWindowThread()) {
        // A box asked for by the capture engine: shown by the window
        // thread, from its main loop; the engine does not wait for it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this, icon, text] { Show(icon, text); },
            Qt::QueuedConnection);
        return;
    }
    if (QuitPending()) return;
    TModalScope modal;
    QMessageBox box(icon, Title(), Lines(text), QMessageBox::Ok, parent_);
    box.exec();
}

void GuiOperator::ShowError(const QString& text) {
    Show(QMessageBox::Critical, text);
}

void GuiOperator::ShowInfo(const QString& text) {
    Show(QMessageBox::Information, text);
}

bool GuiOperator::Confirm(const QString& text) {
    // A question is the shell's or a window's, asked on the window thread:
    // the engine must never wait for a person (the window thread may itself
    // be waiting for the engine, at shutdown), and below the shell nothing
    // asks. Asked anywhere else it is a fault of the caller, not a question
    // to answer by thread.
    Q_ASSERT_X(OnWindowThread(), "GuiOperator::Confirm", "question off the window thread");
    if (!OnWindowThread()) {
        // Should an unchecked build get here, no box is shown from the
        // wrong thread; the fault and its question are on record.
        LogEvent(text + QStringLiteral(" - Nein"), true);
        return false;
    }
    if (QuitPending()) return false;
    TModalScope modal;
    return QMessageBox::question(parent_, Title(), Lines(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace zarvo
