// TFormZarvo232Main: the server's main window. It only shows what the
// server engine reports (caption, event log, status line, the state of the
// commands, the icons) and passes the operator's commands on; all behaviour
// lives in TServer.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <functional>

#include "ui/fabout.h"

namespace zarvo {

class TServer;
class TTrayIcon;
struct TServerStatus;

// Where the window keeps its size and position in the user's registry.
inline const QString kMainFormKey = QStringLiteral("Forms/FormZarvo232Main");

// The operator's manual: beside the program file when installed, else the
// copy in the source tree the program was built from. Empty when neither
// exists.
QString FindManual(const QString& exeDir);

class TFormZarvo232Main : public QMainWindow {
    Q_OBJECT
  public:
    // Columns of the event log the window's default width shows.
    static constexpr int kLogColumns = 100;
    explicit TFormZarvo232Main(TServer& server, QWidget* parent = nullptr);

    QPlainTextEdit* MemoErfassung() const { return memo_; }
    QString StatusPanel(int panel) const { return panels_[panel == 0 ? 0 : 1]->text(); }
    TTrayIcon* Tray() const { return tray_; }
    TFormAbout* About() const { return about_; }

    // Restores the window as the tray icon's double click does.
    void RestoreFromTray();
    // The start with ServerMinTaskbar: straight into the notification area,
    // or minimised where there is none.
    void ShowMinimizedToTray();
    // Writes size and position to the registry; the program calls it on
    // every way out, while the settings still exist.
    void SavePlacement();

    // Opens the manual; replaced by tests, which must not start a browser.
    std::function<bool(const QUrl&)> OpenUrl;

  signals:
    // The window was allowed to close. The program ends on this rather than
    // on its last window closing: while the window sits in the tray, a
    // dialog is often the last window, and closing it must not end capture.
    void closed();

  public slots:
    void ItemHilfeIndexClick();
    void ItemHilfeInfoClick();
    void ItemPopRestoreClick();

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // The constructor's steps: the window's parts, then what it shows of
    // the server.
    void CreateMainMenu();
    QToolBar* CreateToolBar();
    void CreateTrayMenu();
    void CreateStatusLine();
    void FollowServer();
    QAction* AddItem(QMenu* menu, const char* name, const QString& caption, const QString& hint,
                     const QKeySequence& shortcut = {});
    QToolButton* AddButton(const char* name, const QIcon& icon, const QString& hint);
    void ApplyStatus(const TServerStatus& status);
    void EnableTerminalCommands(bool enabled);
    void AppendLine(const QString& line);
    void RestorePlacement();
    // Another window of the server stands in front of this one.
    bool OwnedFormOpen() const;

    TServer& server_;
    QPlainTextEdit* memo_;
    QLabel* panels_[2];
    TTrayIcon* tray_;
    QPointer<TFormAbout> about_;
    bool termInitEnabled_ = false;
    bool placementRestored_ = false;
    bool sizeRestored_ = false;  // a saved size was applied
    bool sizedForLog_ = false;
};

}  // namespace zarvo
