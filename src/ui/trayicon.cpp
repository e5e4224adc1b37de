#include "ui/trayicon.h"

#include <QCursor>
#include <QWidget>

namespace zarvo {

TTrayIcon::TTrayIcon(QWidget* window, QMenu* popup)
    : QObject(window), window_(window), popup_(popup), icon_(new QSystemTrayIcon(this)) {
    // The menu is opened by hand rather than set as the icon's context menu:
    // the desktop would open a context menu on its own, also while a dialog
    // of the server is open.
    connect(icon_, &QSystemTrayIcon::activated, this, &TTrayIcon::Activated);
}

bool TTrayIcon::Available() const {
    return available_.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void TTrayIcon::SetIcon(const QIcon& icon) {
    icon_->setIcon(icon);
}

void TTrayIcon::SetHint(const QString& hint) {
    icon_->setToolTip(hint);
}

bool TTrayIcon::HideWindow() {
    if (!Available() || !window_) return false;
    shown_ = true;
    if (QSystemTrayIcon::isSystemTrayAvailable()) icon_->show();
    window_->hide();
    return true;
}

void TTrayIcon::RestoreWindow() {
    if (window_) {
        window_->showNormal();
        window_->raise();
        window_->activateWindow();
    }
    shown_ = false;
    icon_->hide();
}

void TTrayIcon::Activated(QSystemTrayIcon::ActivationReason reason) {
    if (Blocked && Blocked()) return;
    if (reason == QSystemTrayIcon::DoubleClick) {
        RestoreWindow();
        emit restored();
    } else if (reason == QSystemTrayIcon::Context && popup_) {
        popup_->popup(QCursor::pos());
    }
}

}  // namespace zarvo
