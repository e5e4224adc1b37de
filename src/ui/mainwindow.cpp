#include "ui/mainwindow.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QScrollBar>
#include <QStatusBar>

#include "shell/server.h"

namespace zarvo {

TFormZarvo232Main::TFormZarvo232Main(TServer& server, QWidget* parent)
    : QMainWindow(parent), server_(server) {
    setObjectName(QStringLiteral("TFormZarvo232Main"));
    resize(720, 440);

    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QStringLiteral("MemoErfassung"));
    memo_->setReadOnly(true);
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo_->setMaximumBlockCount(TEventLog::kMaxLines);
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    memo_->setFont(mono);
    setCentralWidget(memo_);

    QMenu* datei = menuBar()->addMenu(QStringLiteral("&Datei"));
    QAction* beenden = datei->addAction(QStringLiteral("&Beenden"));
    beenden->setObjectName(QStringLiteral("ItemBeenden"));
    connect(beenden, &QAction::triggered, &server_, &TServer::QuitCommand);

    for (int i = 0; i < 2; ++i) {
        panels_[i] = new QLabel(this);
        panels_[i]->setObjectName(QStringLiteral("StatusLinePanel%1").arg(i));
        statusBar()->addWidget(panels_[i], i == 0 ? 0 : 1);
    }
    panels_[0]->setMinimumWidth(170);
    statusBar()->setObjectName(QStringLiteral("StatusLine"));

    auto reload = [this] {
        memo_->clear();
        for (const QString& line : server_.EventLog().Lines()) memo_->appendPlainText(line);
    };
    reload();
    connect(&server_, &TServer::eventLogLoaded, this, reload);
    for (int i = 0; i < 2; ++i) panels_[i]->setText(server_.StatusText(i));
    setWindowTitle(server_.Caption());

    connect(&server_, &TServer::lineAdded, this, &TFormZarvo232Main::AppendLine);
    connect(&server_, &TServer::statusChanged, this,
            [this](int panel, const QString& text) { panels_[panel == 0 ? 0 : 1]->setText(text); });
    connect(&server_, &TServer::captionChanged, this, &QWidget::setWindowTitle);
    connect(&server_, &TServer::closeRequested, this, &QWidget::close);
}

void TFormZarvo232Main::AppendLine(const QString& line) {
    memo_->appendPlainText(line);
    // The newest line visible from its first character.
    memo_->horizontalScrollBar()->setValue(0);
    memo_->verticalScrollBar()->setValue(memo_->verticalScrollBar()->maximum());
}

void TFormZarvo232Main::RestoreFromTray() {
    showNormal();
    raise();
    activateWindow();
}

void TFormZarvo232Main::closeEvent(QCloseEvent* event) {
    if (server_.CloseQuery())
        event->accept();
    else
        event->ignore();
}

}  // namespace zarvo
