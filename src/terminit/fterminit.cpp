/*
 * Shows the progress of the terminal initialisation. The run adds lines with AddLine and calls
 * RunFinished at its end. Until then the cancel button, Escape and closing only emit
 * cancelRequested and the window stays open. After RunFinished a single-shot timer closes it and
 * the text is cleared.
 */
#include "terminit/fterminit.h"

#include <QCloseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace zarvo {

TFormTermInit::TFormTermInit(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FormTermInit"));
    setWindowTitle(QStringLiteral("Terminalinitialisierung"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    auto* layout = new QVBoxLayout(this);
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName(QStringLiteral("EditTerminalInfo"));
    edit_->setReadOnly(true);
    edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(edit_);
    btnCancel_ = new QPushButton(QStringLiteral("Abbrechen "), this);
    btnCancel_->setObjectName(QStringLiteral("BtnCancel"));
    layout->addWidget(btnCancel_, 0, Qt::AlignHCenter);
    connect(btnCancel_, &QPushButton::clicked, this, &TFormTermInit::BtnCancelClick);
    resize(273, 342);
    closeTimer_.setSingleShot(true);
    // Fires only after RunFinished; by then finished_ is set, so closeEvent lets the window go.
    connect(&closeTimer_, &QTimer::timeout, this, [this] { close(); });
}

void TFormTermInit::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    QWidget* owner = parentWidget();
    // Shown while its owner is hidden, it shows minimised too.
    if (owner && !owner->isVisible() && !isMinimized()) showMinimized();
}

void TFormTermInit::AddLine(const QString& line) {
    // The oldest lines go first, so a long run never grows the window's
    // memory without end; TERMINIT.LOG keeps every line.
    while (chars_ + line.size() + 1 > kMaxLogChars && edit_->document()->blockCount() > 1) {
        // chars_ counts each line plus one for its break, matching the block length removed here;
        // at least one line always stays.
        QTextCursor c(edit_->document()->firstBlock());
        chars_ -= c.block().length();
        c.select(QTextCursor::BlockUnderCursor);
        c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    edit_->appendPlainText(line);
    chars_ += line.size() + 1;
    // Keeps the newest line in view.
    edit_->verticalScrollBar()->setValue(edit_->verticalScrollBar()->maximum());
}

void TFormTermInit::RunFinished(bool cancelled) {
    finished_ = true;
    btnCancel_->setEnabled(false);
    // Stays up 3 seconds after a cancel, 1 second otherwise.
    closeTimer_.start(cancelled ? 3000 : 1000);
}

void TFormTermInit::BtnCancelClick() {
    if (!finished_) emit cancelRequested();
}

void TFormTermInit::closeEvent(QCloseEvent* event) {
    // Closing while the run works asks it to stop; the window goes when it
    // has.
    if (!finished_) {
        BtnCancelClick();
        event->ignore();
        return;
    }
    // Stops the timer so a manual close is not followed by a second one; clears the text and
    // counter so the next showing starts empty.
    closeTimer_.stop();
    edit_->clear();
    chars_ = 0;
    QDialog::closeEvent(event);
}

void TFormTermInit::reject() {
    // Escape acts like the cancel button.
    if (!finished_) {
        BtnCancelClick();
        return;
    }
    QDialog::reject();
}

}  // namespace zarvo
