// TFormZarvo232Main: the server's main window. It only shows what the
// server engine reports (caption, event log, status line) and passes the
// operator's commands on; all behaviour lives in TServer.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>

namespace zarvo {

class TServer;

class TFormZarvo232Main : public QMainWindow {
    Q_OBJECT
  public:
    explicit TFormZarvo232Main(TServer& server, QWidget* parent = nullptr);

    QPlainTextEdit* MemoErfassung() const { return memo_; }
    QString StatusPanel(int panel) const { return panels_[panel == 0 ? 0 : 1]->text(); }
    // Restores the window as the tray icon's double click does.
    void RestoreFromTray();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void AppendLine(const QString& line);

    TServer& server_;
    QPlainTextEdit* memo_;
    QLabel* panels_[2];
    QList<QAction*> terminalCommands_;
};

}  // namespace zarvo
