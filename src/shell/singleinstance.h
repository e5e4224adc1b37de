// One server per station. A running server listens on a local socket named
// after its window caption; a second start for the same station finds it,
// asks it to restore its window (the tray icon's double click) and ends.
// Servers for different stations have different captions and run side by
// side.
#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <functional>

namespace zarvo {

// The socket name for a window class and caption, per user.
QString InstanceSocketName(const QString& windowClass, const QString& caption);

// Sends the restore message to a running server; true when one answered.
bool RestoreRunningInstance(const QString& windowClass, const QString& caption);

class TInstanceListener : public QObject {
    Q_OBJECT
  public:
    TInstanceListener(const QString& windowClass, const QString& caption,
                      QObject* parent = nullptr);
    bool Listening() const { return server_.isListening(); }

  signals:
    // Message 1025 with lParam 515 arrived: restore the window.
    void restoreRequested();
    // A line of zarvoctl (see shell/control.h); the reply goes to `socket`
    // while it is still connected.
    void controlRequested(const QByteArray& line, QLocalSocket* socket);

  private:
    QLocalServer server_;
};

// The message a second start sends: the tray callback (1025) with wParam 0
// and lParam 515, a left double click.
inline constexpr const char* kRestoreMessage = "1025 0 515\n";

}  // namespace zarvo
