/*
 * Builds the server's main window: a read-only log view, a menu bar, a tool bar, a tray menu and a
 * two-panel status line, all wired to commands of the TServer it is given. The window keeps no
 * capture state of its own. FollowServer copies the server's log, status texts and caption, then
 * follows its signals, and ApplyStatus enables, relabels and re-icons the commands, which it finds
 * by object name, whenever the server reports a status. Clicks, operator resizes, minimising and
 * the help commands all disable the server's autostart. Placement is read from and written to the
 * settings' user registry, and closing is decided by the server's CloseQuery.
 */
#include "ui/mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QtMath>
#include <algorithm>

#include "platform/operator.h"
#include "shell/server/server.h"
#include "terminit/fterminit.h"
#include "ui/fabout.h"
#include "ui/fdcf77.h"
#include "ui/icons.h"
#include "ui/trayicon.h"

namespace zarvo {

namespace {

// The start/stop items' status hints; ApplyStatus swaps these two as capture starts and stops.
const QString kHintStart = QStringLiteral("Startet die Zeiterfassung");
const QString kHintStop = QStringLiteral("Stoppt die Zeiterfassung");

// The long part of a hint "short|long"; a hint without "|" is both.
QString LongHint(const QString& hint) {
    // Only the first bar splits: for "a|b|c" the long part is "b|c", and a hint without a bar
    // (index -1) is returned whole.
    const qsizetype bar = hint.indexOf('|');
    return bar < 0 ? hint : hint.mid(bar + 1);
}

}  // namespace

QString FindManual(const QString& exeDir) {
    // The directory is joined without a separator, so exeDir must end in one for these paths to
    // lie inside it.
    const QStringList candidates = {
        exeDir + QStringLiteral("zarvo.html"),
        exeDir + QStringLiteral("../share/doc/zarvo/zarvo.html"),
#ifdef ZARVO_SOURCE_MANUAL
        QStringLiteral(ZARVO_SOURCE_MANUAL),
#endif
    };
    // Candidates are tried in order, and the first regular file wins as an absolute path; an empty
    // result means none exists, which ItemHilfeIndexClick reports.
    for (const QString& path : candidates)
        if (QFileInfo(path).isFile()) return QFileInfo(path).absoluteFilePath();
    return {};
}

TFormZarvo232Main::TFormZarvo232Main(TServer& server, QWidget* parent)
    : QMainWindow(parent), OpenUrl(&QDesktopServices::openUrl), server_(server) {
    setObjectName(QStringLiteral("TFormZarvo232Main"));

    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QStringLiteral("MemoErfassung"));
    memo_->setReadOnly(true);
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Capped at the event log's own line limit, so the oldest lines drop out of the view once it
    // holds as many as the log keeps.
    memo_->setMaximumBlockCount(TEventLog::kMaxLines);
    // The platform's fixed-pitch font: the log's columns line up, and its
    // width in characters is the width of a line.
    memo_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setCentralWidget(memo_);
    // Only a starting size; RestorePlacement and showEvent may change it.
    resize(720, 440);

    // Order matters: the commands, tool bar, tray and panels must exist before FollowServer and
    // the status handlers reach them by pointer or by name.
    CreateMainMenu();
    QToolBar* bar = CreateToolBar();
    CreateTrayMenu();
    CreateStatusLine();

    // Clicks into these count as operator activity and postpone the
    // automatic start.
    memo_->viewport()->installEventFilter(this);
    statusBar()->installEventFilter(this);
    bar->installEventFilter(this);

    FollowServer();
    // Run before the window is first shown; it also sets placementRestored_, without which
    // resizeEvent never counts a resize as activity.
    RestorePlacement();
    // Called last, once every command, the tray and the panels exist and the server's signals are
    // connected.
    server_.UpdateStatus();
}

void TFormZarvo232Main::CreateMainMenu() {
    menuBar()->setObjectName(QStringLiteral("MainMenu"));
    QMenu* zarvo = menuBar()->addMenu(QStringLiteral("&Zarvo"));
    QAction* login = AddItem(zarvo, "ItemLogin", QStringLiteral("&Anmelden"),
                             QStringLiteral("Meldet einen Benutzer an"), Qt::Key_F2);
    QAction* konfig = AddItem(zarvo, "ItemKonfiguration", QStringLiteral("&Grundeinstellung..."),
                              QStringLiteral("Bearbeitet die Grundeinstellung"), Qt::Key_F12);
    zarvo->addSeparator();
    QAction* beenden = AddItem(zarvo, "ItemBeenden", QStringLiteral("&Beenden"),
                               QStringLiteral("Beendet den Terminalserver"));

    QMenu* erfassung = menuBar()->addMenu(QStringLiteral("&Erfassung"));
    QAction* autostart = AddItem(erfassung, "ItemAutostart", QStringLiteral("Autostart"), {});
    // Never shown, but triggering it still runs StartStopCommand with TSender::Autostart, unlike
    // the visible start/stop item.
    autostart->setVisible(false);
    QAction* startStop = AddItem(erfassung, "ItemErfassungStarten",
                                 QStringLiteral("&Erfassung starten"), kHintStart, Qt::Key_F4);
    QAction* termInit = AddItem(
        erfassung, "ItemTerminalInit", QStringLiteral("&Terminals initialisieren..."),
        QString::fromUtf8("Überträgt die Stammdaten in die Terminals"), Qt::CTRL | Qt::Key_F4);
    QAction* termInfo =
        AddItem(erfassung, "ItemTerminalInfo", QStringLiteral("Terminal&infoabfrage..."),
                QStringLiteral("Fragt Uhrzeit und Version der Terminals ab"));
    erfassung->addSeparator();
    QAction* dcf = AddItem(erfassung, "ItemDCF", QStringLiteral("&Funkuhr einlesen..."),
                           QStringLiteral("Liest die Funkuhr und stellt die PC-Uhr"), Qt::Key_F5);

    QMenu* hilfe = menuBar()->addMenu(QStringLiteral("&Hilfe"));
    QAction* hilfeIndex = AddItem(hilfe, "ItemHilfeIndex", QStringLiteral("&Inhalt..."),
                                  QStringLiteral("Zeigt die Bedienungsanleitung"), Qt::Key_F1);
    QAction* hilfeInfo = AddItem(hilfe, "ItemHilfeInfo", QStringLiteral("Inf&o..."),
                                 QString::fromUtf8("Zeigt Informationen über das Programm"));

    // server_ is the context object, so each connection ends when the server is destroyed.
    connect(login, &QAction::triggered, &server_, &TServer::LoginCommand);
    connect(konfig, &QAction::triggered, &server_, &TServer::SettingsCommand);
    connect(beenden, &QAction::triggered, &server_, &TServer::QuitCommand);
    connect(autostart, &QAction::triggered, &server_,
            [this] { server_.StartStopCommand(TSender::Autostart); });
    connect(startStop, &QAction::triggered, &server_,
            [this] { server_.StartStopCommand(TSender::Operator); });
    connect(termInit, &QAction::triggered, &server_, &TServer::TerminalInitCommand);
    connect(termInfo, &QAction::triggered, &server_, &TServer::TerminalInfoCommand);
    connect(dcf, &QAction::triggered, &server_, [this] { server_.DcfCommand(TSender::Operator); });
    connect(hilfeIndex, &QAction::triggered, this, &TFormZarvo232Main::ItemHilfeIndexClick);
    connect(hilfeInfo, &QAction::triggered, this, &TFormZarvo232Main::ItemHilfeInfoClick);
}

QToolBar* TFormZarvo232Main::CreateToolBar() {
    QToolBar* bar = addToolBar(QStringLiteral("Symbolleiste"));
    bar->setObjectName(QStringLiteral("ToolBar"));
    // Fixed in place, so the bar cannot be moved or floated away from the window.
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setContextMenuPolicy(Qt::PreventContextMenu);
    QToolButton* btnKonfig =
        AddButton("BtnKonfig", ImageSettings(),
                  QStringLiteral("Grundeinstellung (F12)|Bearbeitet die Grundeinstellung"));
    QToolButton* btnQuit = AddButton("BtnSpeedQuit", ImageQuit(),
                                     QStringLiteral("Beenden|Beendet den Terminalserver"));
    bar->addSeparator();
    // Created with the stop image and unchecked; ApplyStatus sets the real image and pressed state
    // from the server's status.
    QToolButton* btnStartStop = AddButton("BtnSpeedStartStop", ImageStop(),
                                          QStringLiteral("Erfassung starten (F4)|") + kHintStart);
    btnStartStop->setCheckable(true);
    QToolButton* btnTermInit =
        AddButton("BtnSpeedTermInit", ImageTermInit(),
                  QString::fromUtf8("Terminals initialisieren (Strg+F4)|Überträgt die "
                                    "Stammdaten in die Terminals"));
    QToolButton* btnDcf =
        AddButton("BtnSpeedDCF77", ImageDcf(),
                  QStringLiteral("Funkuhr einlesen (F5)|Liest die Funkuhr und stellt die PC-Uhr"));
    bar->addSeparator();
    QToolButton* btnHelp = AddButton("BtnSpeedHelp", ImageHelp(),
                                     QStringLiteral("Inhalt (F1)|Zeigt die Bedienungsanleitung"));
    QToolButton* btnInfo =
        AddButton("BtnHilfeInfo", ImageInfo(),
                  QString::fromUtf8("Info|Zeigt Informationen über das Programm"));
    connect(btnKonfig, &QToolButton::clicked, &server_, &TServer::SettingsCommand);
    connect(btnQuit, &QToolButton::clicked, &server_, &TServer::QuitCommand);
    connect(btnStartStop, &QToolButton::clicked, &server_,
            [this] { server_.StartStopCommand(TSender::Operator); });
    connect(btnTermInit, &QToolButton::clicked, &server_, &TServer::TerminalInitCommand);
    connect(btnDcf, &QToolButton::clicked, &server_,
            [this] { server_.DcfCommand(TSender::Operator); });
    connect(btnHelp, &QToolButton::clicked, this, &TFormZarvo232Main::ItemHilfeIndexClick);
    connect(btnInfo, &QToolButton::clicked, this, &TFormZarvo232Main::ItemHilfeInfoClick);
    return bar;
}

void TFormZarvo232Main::CreateTrayMenu() {
    auto* popup = new QMenu(this);
    popup->setObjectName(QStringLiteral("PopupZarvo"));
    QAction* popRestore = AddItem(popup, "ItemPopRestore", QStringLiteral("&Wiederherstellen"),
                                  QStringLiteral("Zeigt das Fenster des Terminalservers"));
    // The restore command is the popup's default action.
    popup->setDefaultAction(popRestore);
    popup->addSeparator();
    QAction* popStartStop =
        AddItem(popup, "ItemPopErfassungStarten", QStringLiteral("&Erfassung starten"), kHintStart);
    QAction* popTermInit =
        AddItem(popup, "ItemPopTerminalInit", QStringLiteral("&Terminals initialisieren..."),
                QString::fromUtf8("Überträgt die Stammdaten in die Terminals"));
    QAction* popDcf = AddItem(popup, "ItemPopDCF", QStringLiteral("&Funkuhr einlesen..."),
                              QStringLiteral("Liest die Funkuhr und stellt die PC-Uhr"));
    popup->addSeparator();
    QAction* popBeenden =
        AddItem(popup, "ItemPopBeenden", QStringLiteral("Terminalserver &Beenden"),
                QStringLiteral("Beendet den Terminalserver"));
    connect(popRestore, &QAction::triggered, this, &TFormZarvo232Main::ItemPopRestoreClick);
    connect(popStartStop, &QAction::triggered, &server_,
            [this] { server_.StartStopCommand(TSender::Operator); });
    connect(popTermInit, &QAction::triggered, &server_, &TServer::TerminalInitCommand);
    connect(popDcf, &QAction::triggered, &server_,
            [this] { server_.DcfCommand(TSender::Operator); });
    connect(popBeenden, &QAction::triggered, &server_, &TServer::QuitCommand);

    // The tray icon gets the popup and a callback that reports, through OwnedFormOpen, whether one
    // of this window's dialogs is open.
    tray_ = new TTrayIcon(this, popup);
    tray_->Blocked = [this] { return OwnedFormOpen(); };
}

void TFormZarvo232Main::CreateStatusLine() {
    statusBar()->setObjectName(QStringLiteral("StatusLine"));
    statusBar()->setSizeGripEnabled(true);
    // Panel 0 keeps a fixed 150 px with no stretch; panel 1 takes the rest, centred, and also
    // shows the hints routed there by event().
    for (int i = 0; i < 2; ++i) {
        panels_[i] = new QLabel(this);
        panels_[i]->setObjectName(QStringLiteral("StatusLinePanel%1").arg(i));
        panels_[i]->setMinimumWidth(150);
        statusBar()->addWidget(panels_[i], i == 0 ? 0 : 1);
    }
    panels_[0]->setFixedWidth(150);
    panels_[1]->setAlignment(Qt::AlignCenter);
}

void TFormZarvo232Main::FollowServer() {
    // Rebuilds the view from the server's whole log; it runs now and again on every
    // eventLogLoaded, so a reloaded log replaces the shown lines instead of being appended.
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
    connect(&server_, &TServer::commandsEnabled, this, &TFormZarvo232Main::EnableTerminalCommands);
    connect(&server_, &TServer::statusUpdated, this, [this] { ApplyStatus(server_.Status()); });
    // Each terminal initialisation gets its log window; it closes itself.
    connect(&server_.TermInit(), &TTermInitJobs::started, this, [this] {
        // Parented to the window, deleted on close, and modal for the whole application; the job
        // connections use the form as context, so they end when it is deleted.
        auto* form = new TFormTermInit(this);
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->setWindowModality(Qt::ApplicationModal);
        connect(&server_.TermInit(), &TTermInitJobs::lineAdded, form, &TFormTermInit::AddLine);
        connect(&server_.TermInit(), &TTermInitJobs::finished, form, &TFormTermInit::RunFinished);
        connect(form, &TFormTermInit::cancelRequested, &server_, &TServer::CancelJob);
        form->show();
    });
    // Each radio-clock reading shows its window; it closes with the result.
    connect(&server_.Dcf(), &TDcfJobs::started, this, [this] {
        // The form is given the program's clock and the system time zone to show the reading
        // against.
        auto* form = new TFormDCF77(Clock(), QTimeZone::systemTimeZone(), this);
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->setWindowModality(Qt::ApplicationModal);
        connect(&server_.Dcf(), &TDcfJobs::viewChanged, form, &TFormDCF77::ShowView);
        connect(&server_.Dcf(), &TDcfJobs::finished, form, &TFormDCF77::Finish);
        connect(form, &TFormDCF77::cancelRequested, &server_, &TServer::CancelJob);
        form->show();
    });
}

QAction* TFormZarvo232Main::AddItem(QMenu* menu, const char* name, const QString& caption,
                                    const QString& hint, const QKeySequence& shortcut) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    a->setStatusTip(hint);
    // The shortcut is set only when one is given; the empty default leaves the item without one.
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    return a;
}

QToolButton* TFormZarvo232Main::AddButton(const char* name, const QIcon& icon,
                                          const QString& hint) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(icon);
    b->setAutoRaise(true);
    // The tool tip gets the part before the first bar and the status tip the part after it:
    // "Beenden|Beendet den Terminalserver" gives the tip "Beenden". A hint without a bar serves as
    // both.
    b->setToolTip(hint.section('|', 0, 0));
    b->setStatusTip(LongHint(hint));
    // A widget in a tool bar is shown and hidden through its action.
    QAction* holder = findChild<QToolBar*>(QStringLiteral("ToolBar"))->addWidget(b);
    // The holder action is named after the button plus "Action"; ApplyStatus finds
    // "BtnKonfigAction" under that name to hide the settings button.
    holder->setObjectName(QString::fromLatin1(name) + QStringLiteral("Action"));
    return b;
}

void TFormZarvo232Main::EnableTerminalCommands(bool enabled) {
    // Each lookup relies on the names set in CreateMainMenu, CreateTrayMenu and CreateToolBar; a
    // renamed item would make findChild return null here.
    for (const char* name : {"ItemErfassungStarten", "ItemPopErfassungStarten", "ItemTerminalInfo"})
        findChild<QAction*>(QString::fromLatin1(name))->setEnabled(enabled);
    findChild<QToolButton*>(QStringLiteral("BtnSpeedStartStop"))->setEnabled(enabled);
    // Without the run the initialisation commands stay off whatever the
    // ports say.
    const bool init = enabled && termInitEnabled_;
    for (const char* name : {"ItemTerminalInit", "ItemPopTerminalInit"})
        findChild<QAction*>(QString::fromLatin1(name))->setEnabled(init);
    findChild<QToolButton*>(QStringLiteral("BtnSpeedTermInit"))->setEnabled(init);
}

void TFormZarvo232Main::ApplyStatus(const TServerStatus& v) {
    // Stored before the call, because EnableTerminalCommands also runs alone on commandsEnabled
    // and must still see it. Example: commands enabled while a job runs leaves start/stop on but
    // the initialisation items off.
    termInitEnabled_ = !v.jobRunning;
    EnableTerminalCommands(v.commandsEnabled);
    for (const char* name : {"ItemDCF", "ItemPopDCF"})
        findChild<QAction*>(QString::fromLatin1(name))->setEnabled(v.dcfEnabled);
    findChild<QToolButton*>(QStringLiteral("BtnSpeedDCF77"))->setEnabled(v.dcfEnabled);

    const QString caption =
        v.running ? QStringLiteral("Erfassung stoppen") : QStringLiteral("Erfassung starten");
    const QString hint = v.running ? kHintStop : kHintStart;
    // The menu items show what the command does, the button what state
    // capture is in (pressed with the start image while it runs).
    for (const char* name : {"ItemErfassungStarten", "ItemPopErfassungStarten"}) {
        QAction* a = findChild<QAction*>(QString::fromLatin1(name));
        a->setText(caption);
        a->setStatusTip(hint);
        // Each menu item shows the image of what it will do: stop while capture runs, start while
        // it does not.
        a->setIcon(v.running ? ImageStop() : ImageStart());
    }
    QToolButton* b = findChild<QToolButton*>(QStringLiteral("BtnSpeedStartStop"));
    b->setToolTip(caption + QStringLiteral(" (F4)"));
    b->setStatusTip(hint);
    b->setChecked(v.running);
    // The button shows the reverse: the start image, pressed, while capture runs.
    b->setIcon(v.running ? ImageStart() : ImageStop());

    // Without a settings dialog the command would open nothing.
    const bool settings = v.settingsVisible && static_cast<bool>(server_.OpenSettingsDialog);
    // The menu item and the tool button's holder action are shown or hidden together.
    findChild<QAction*>(QStringLiteral("ItemKonfiguration"))->setVisible(settings);
    findChild<QAction*>(QStringLiteral("BtnKonfigAction"))->setVisible(settings);

    // One icon serves as the window icon, the application's default and the tray icon.
    const QIcon icon = v.running ? IconRunning() : IconStopped();
    setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
    tray_->SetIcon(icon);
    tray_->SetHint(v.trayHint);
}

void TFormZarvo232Main::AppendLine(const QString& line) {
    memo_->appendPlainText(line);
    // The newest line visible from its first character.
    memo_->horizontalScrollBar()->setValue(0);
    memo_->verticalScrollBar()->setValue(memo_->verticalScrollBar()->maximum());
}

void TFormZarvo232Main::RestoreFromTray() {
    tray_->RestoreWindow();
}

void TFormZarvo232Main::ShowMinimizedToTray() {
    // When HideWindow returns false (the tray did not take the window), it is minimised to the
    // task bar instead.
    if (!tray_->HideWindow()) showMinimized();
}

void TFormZarvo232Main::ItemHilfeIndexClick() {
    // Asking for help counts as operator activity, whether or not the manual is found.
    server_.DisableAutostart();
    const QString manual = FindManual(server_.ExeDir());
    if (manual.isEmpty()) {
        Operator().ShowError(
            QStringLiteral("Die Bedienungsanleitung zarvo.html wurde nicht "
                           "gefunden."));
        return;
    }
    // A null opener and a failed open both end in the same error, which names the path.
    if (!OpenUrl || !OpenUrl(QUrl::fromLocalFile(manual)))
        Operator().ShowError(
            QString::fromUtf8("Die Bedienungsanleitung %1 konnte nicht geöffnet werden.")
                .arg(manual));
}

void TFormZarvo232Main::ItemHilfeInfoClick() {
    server_.DisableAutostart();
    // Created once and then reused; the settings directory and station name are taken from the
    // first call, or left empty when there are no settings.
    if (!about_) {
        const TKonfig* k = server_.Konfig();
        about_ = new TFormAbout(
            AboutInfoFor(server_.Options().programPath, k ? k->SettingsDir : QString(),
                         k ? k->StationName : QString()),
            this);
    }
    // Later calls only show, raise and activate the existing form.
    about_->show();
    about_->raise();
    about_->activateWindow();
}

void TFormZarvo232Main::ItemPopRestoreClick() {
    server_.DisableAutostart();
    RestoreFromTray();
}

bool TFormZarvo232Main::OwnedFormOpen() const {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Only visible dialogs other than this window count.
        if (w == this || !w->isVisible() || !qobject_cast<QDialog*>(w)) continue;
        // A dialog counts when this window is anywhere in its parent chain, not only its direct
        // parent.
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            if (p == this) return true;
    }
    return false;
}

bool TFormZarvo232Main::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip) {
        // The hint's long part, else the clock text, in panel 1 instead of
        // over the whole status line.
        const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
        const QString time = server_.Status().timeText;
        // An empty tip falls back to the server's clock text or, when that is empty too, to its
        // panel 1 text.
        if (!tip.isEmpty())
            panels_[1]->setText(tip);
        else
            panels_[1]->setText(time.isEmpty() ? server_.StatusText(1) : time);
        // Returning true keeps QMainWindow from showing the tip across the whole status bar.
        return true;
    }
    return QMainWindow::event(event);
}

bool TFormZarvo232Main::eventFilter(QObject* watched, QEvent* event) {
    // Every mouse press in a watched widget disables autostart; the event is not swallowed, and
    // the base filter decides what happens to it.
    if (event->type() == QEvent::MouseButtonPress) server_.DisableAutostart();
    return QMainWindow::eventFilter(watched, event);
}

void TFormZarvo232Main::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Only a state change that leaves the window minimised goes on.
    if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
    server_.DisableAutostart();
    // Hidden only after the minimise has run its course; hiding from
    // within it leaves some window managers with a stale task-bar entry.
    if (tray_->Available())
        QTimer::singleShot(0, this, [this] {
            // Checked again when the timer fires, since the window may have been restored in
            // between.
            if (isMinimized()) tray_->HideWindow();
        });
}

void TFormZarvo232Main::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Runs at most once per window, and not at all when RestorePlacement applied a saved size.
    if (sizeRestored_ || sizedForLog_) return;
    sizedForLog_ = true;
    // Wide enough for the event log's lines (time stamp, terminal name,
    // event) without scrolling, measured once the window is on its screen;
    // a saved size stays. A character is taken as wide as in a line of the
    // log, should the platform give no fixed-pitch font.
    const QFontMetrics fm = memo_->fontMetrics();
    const QString sample = QString::fromUtf8(
        "[08.12.26  07:05]  Terminal \"T1 Eingang Süd\" Buchung Ausweis 4711 Müller, Kommen");
    // The wider of '0' and the sample's average advance is used: an average of 7.4 px against a
    // '0' of 7 gives 7.4.
    const double charWidth = std::max<double>(fm.horizontalAdvance(u'0'),
                                              double(fm.horizontalAdvance(sample)) / sample.size());
    // Characters times kLogColumns, rounded up, plus both frame sides, the vertical scroll bar and
    // 8 px: 7.4 px over 90 columns gives 666 px before the additions.
    const int logWidth = qCeil(charWidth * kLogColumns) + 2 * memo_->frameWidth() +
                         memo_->verticalScrollBar()->sizeHint().width() + 8;
    // The window is only ever widened, and its height is kept.
    if (logWidth > width()) resize(logWidth, height());
}

void TFormZarvo232Main::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Only the operator's resizing is activity, not the sizes the program
    // and the window manager set while the window comes up.
    if (placementRestored_ && isVisible() && event->spontaneous() && event->oldSize().isValid())
        server_.DisableAutostart();
}

void TFormZarvo232Main::closeEvent(QCloseEvent* event) {
    // The server decides; a refused close is ignored and the window stays open. On acceptance the
    // placement is saved before closed() is emitted, which main connects to ending the event loop.
    if (server_.CloseQuery()) {
        SavePlacement();
        event->accept();
        emit closed();
    } else {
        event->ignore();
    }
}

void TFormZarvo232Main::RestorePlacement() {
    // Set first, even without settings, so that from here on an operator's resize counts as
    // activity.
    placementRestored_ = true;
    const TKonfig* k = server_.Konfig();
    if (!k) return;
    IRegistryKey& reg = k->UserReg();
    const int w = reg.ReadInt(kMainFormKey, QStringLiteral("Width"), 0);
    const int h = reg.ReadInt(kMainFormKey, QStringLiteral("Height"), 0);
    // Sizes below 200 × 120, including the 0 default when none is saved, are ignored and leave
    // sizeRestored_ false, so showEvent may still widen the window.
    if (w >= 200 && h >= 120) {
        resize(w, h);
        sizeRestored_ = true;
    }
    QString left, top;
    // ReadString only checks that both values exist; they are then read as integers, so the window
    // moves only when both Left and Top are saved.
    if (reg.ReadString(kMainFormKey, QStringLiteral("Left"), left) &&
        reg.ReadString(kMainFormKey, QStringLiteral("Top"), top)) {
        const QPoint pos(reg.ReadInt(kMainFormKey, QStringLiteral("Left"), 0),
                         reg.ReadInt(kMainFormKey, QStringLiteral("Top"), 0));
        // A position on a screen that is gone would put the window out of
        // reach; it then opens where the window manager puts it.
        if (QGuiApplication::screenAt(pos + QPoint(20, 20))) move(pos);
    }
    // Maximised is applied after the size and position, so the restored geometry is where
    // un-maximising returns to.
    if (reg.ReadBool(kMainFormKey, QStringLiteral("Maximized"), false))
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TFormZarvo232Main::SavePlacement() {
    const TKonfig* k = server_.Konfig();
    if (!k) return;
    IRegistryKey& reg = k->UserReg();
    const bool maximized = isMaximized();
    // While maximised, normalGeometry gives the size to return to, so the screen-filling size is
    // never stored.
    const QRect r = maximized ? normalGeometry() : QRect(pos(), size());
    reg.WriteInt(kMainFormKey, QStringLiteral("Left"), r.x());
    reg.WriteInt(kMainFormKey, QStringLiteral("Top"), r.y());
    reg.WriteInt(kMainFormKey, QStringLiteral("Width"), r.width());
    reg.WriteInt(kMainFormKey, QStringLiteral("Height"), r.height());
    reg.WriteBool(kMainFormKey, QStringLiteral("Maximized"), maximized);
    // Flushed at once, since this runs on the way out in closeEvent and in the quit path.
    reg.Flush();
}

}  // namespace zarvo
