// The notification-area icon of the main window. A minimised server lives
// there instead of in the task bar: the window is hidden and the icon
// shown, a double click brings the window back and removes the icon, the
// right button opens the tray menu. Where the desktop has no notification
// area (a bare X server, the offscreen platform) the window simply stays
// minimised.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <optional>

namespace zarvo {

class TTrayIcon : public QObject {
    Q_OBJECT
  public:
    TTrayIcon(QWidget* window, QMenu* popup);

    // A notification area exists. SetAvailable overrides what the desktop
    // reports (a test has none).
    bool Available() const;
    void SetAvailable(bool available) { available_ = available; }

    void SetIcon(const QIcon& icon);
    void SetHint(const QString& hint);
    QString Hint() const { return icon_->toolTip(); }
    bool Shown() const { return shown_; }

    // Hides the window into the notification area; false (and nothing
    // done) when there is none.
    bool HideWindow();
    // Shows, restores and activates the window and removes the icon.
    void RestoreWindow();

    // While this says so (another window of the server is open in front of
    // the main window), clicks on the icon are ignored.
    std::function<bool()> Blocked;

  public slots:
    void Activated(QSystemTrayIcon::ActivationReason reason);

  signals:
    // The icon was double-clicked and the window restored.
    void restored();

  private:
    QPointer<QWidget> window_;
    QPointer<QMenu> popup_;
    QSystemTrayIcon* icon_;
    std::optional<bool> available_;
    bool shown_ = false;
};

}  // namespace zarvo
