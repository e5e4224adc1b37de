/*
 * Builds the window for an uncaught error: an icon, the message label, a hidden read-only report
 * and three buttons, of which Prepare shows only "Ignorieren". Install hands ShowErrorReport to
 * the error reporter as the function that shows errors. If Install ran, the destructor gives the
 * reporter an empty function in its place. A click on the label, Space or Enter on it, or Alt+D
 * swaps the label for the report, and Ctrl+F12 prints the window.
 */
#include "ui/fdebug.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

namespace zarvo {

TFormDebug::TFormDebug(QString programPath, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      programPath_(std::move(programPath)) {
    setObjectName(QStringLiteral("FormDebug"));
    setWindowTitle(QStringLiteral("Achtung"));

    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);

    LblError = new QLabel(this);
    LblError->setObjectName(QStringLiteral("LblError"));
    LblError->setWordWrap(true);
    LblError->setCursor(Qt::PointingHandCursor);
    LblError->setToolTip(QString::fromUtf8("Klicken (oder Alt+D) für Details"));
    // Reached by Tab as well: Space or Enter on it shows the report.
    LblError->setFocusPolicy(Qt::StrongFocus);
    LblError->setMinimumWidth(360);
    // A QLabel has no click signal, so the dialog watches the label's mouse and key events in
    // eventFilter.
    LblError->installEventFilter(this);

    MemoError = new QPlainTextEdit(this);
    MemoError->setObjectName(QStringLiteral("MemoError"));
    MemoError->setReadOnly(true);
    MemoError->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoError->setMinimumSize(520, 180);
    // The report starts hidden. ShowDetails puts it in the label's place.
    MemoError->hide();

    BtnAlleIgnorieren = new QPushButton(QStringLiteral("&Alle Ignorieren"), this);
    BtnAlleIgnorieren->setObjectName(QStringLiteral("BtnAlleIgnorieren"));
    BtnAbbrechen = new QPushButton(QStringLiteral("Abbrechen"), this);
    BtnAbbrechen->setObjectName(QStringLiteral("BtnAbbrechen"));
    BtnIgnorieren = new QPushButton(QStringLiteral("&Ignorieren"), this);
    BtnIgnorieren->setObjectName(QStringLiteral("BtnIgnorieren"));
    BtnIgnorieren->setDefault(true);
    // Both "Ignorieren" buttons accept and "Abbrechen" rejects. ShowErrorReport does not look at
    // which one ended the dialog.
    connect(BtnIgnorieren, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnAlleIgnorieren, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnAbbrechen, &QPushButton::clicked, this, &QDialog::reject);
    // The report without a mouse.
    auto* details = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_D), this);
    connect(details, &QShortcut::activated, this, &TFormDebug::ShowDetails);

    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->addWidget(LblError);
    texts->addWidget(MemoError, 1);
    top->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnAlleIgnorieren);
    buttons->addWidget(BtnAbbrechen);
    buttons->addWidget(BtnIgnorieren);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);
}

TFormDebug::~TFormDebug() {
    if (installed_) TErrorReporter::Instance().SetShow({});
}

// Each call resets the window to its message view, so a new error never opens on the previous
// error's details. The title becomes the program file's name, and the report lines are joined with
// line breaks. adjustSize then shrinks the window to the label view.
void TFormDebug::Prepare(const QString& message, const QStringList& report) {
    MemoError->hide();
    LblError->show();
    setWindowTitle(QFileInfo(programPath_).fileName());
    LblError->setText(message);
    MemoError->setPlainText(report.join('\n'));
    BtnAlleIgnorieren->hide();
    BtnAbbrechen->hide();
    BtnIgnorieren->show();
    adjustSize();
}

// A second error that arrives while the window is open returns false and is not shown. Otherwise
// the call blocks in exec until a button or Escape ends the dialog, and then returns true.
bool TFormDebug::ShowErrorReport(const TErrorInfo& error, const QStringList& report) {
    if (isVisible()) return false;
    Prepare(error.message, report);
    exec();
    return true;
}

// adjustSize grows the window to the report's minimum of 520 by 180.
void TFormDebug::ShowDetails() {
    LblError->hide();
    MemoError->show();
    adjustSize();
}

void TFormDebug::Install() {
    installed_ = true;
    // The function captures this, which is why the destructor clears it when Install was called.
    TErrorReporter::Instance().SetShow([this](const TErrorInfo& error, const QStringList& report) {
        ShowErrorReport(error, report);
    });
}

// Returning true consumes the release and the three keys, so the label never handles them itself.
// Every other event goes to the base filter.
bool TFormDebug::eventFilter(QObject* watched, QEvent* event) {
    if (watched == LblError && event->type() == QEvent::MouseButtonRelease) {
        ShowDetails();
        return true;
    }
    if (watched == LblError && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            ShowDetails();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFormDebug::keyPressEvent(QKeyEvent* event) {
    // Only Control alone counts: Ctrl+Shift+F12 goes on to the base handler.
    if (event->key() == Qt::Key_F12 && event->modifiers() == Qt::ControlModifier) {
        Print();
        return;
    }
    QDialog::keyPressEvent(event);
}

// A cancelled print dialog prints nothing. The window's size is scaled into the page keeping its
// aspect ratio: a 560 by 300 window on a 4800 by 6800 viewport takes 4800 by 2571. setWindow then
// maps the widget's own pixel coordinates onto that area, so render draws the window at full page
// width.
void TFormDebug::Print() {
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return;
    QPainter painter(&printer);
    const QRect page = painter.viewport();
    const QSize size = this->size().scaled(page.size(), Qt::KeepAspectRatio);
    painter.setViewport(page.x(), page.y(), size.width(), size.height());
    painter.setWindow(rect());
    render(&painter);
}

}  // namespace zarvo
