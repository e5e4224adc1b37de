// One server per station. A running server holds its station's lock (see
// stationlock.h) and listens on its control socket; a second start for the
// same station finds the lock held, asks the holder through that socket to
// restore its window (the tray icon's double click) and ends. Servers for
// different stations, or of different installations, run side by side.
//
// The listener must stay up whatever its callers do: it takes at most a
// few connections at once (the others get a refusal), closes one that
// sends no complete line in time or a longer line than any request, and
// when the process runs out of descriptors it says so once and tries again
// instead of giving up its socket.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "shell/control/stationlock.h"

class QSocketNotifier;

namespace zarvo {

// The socket name of a window by class and caption, per user: how a window
// of the installation's other programs is found (KVLBroker's).
QString InstanceSocketName(const QString& windowClass, const QString& caption);

// The message a second start sends: the tray callback (1025) with wParam 0
// and lParam 515, a left double click.
inline constexpr const char* kRestoreMessage = "1025 0 515\n";

// The first line of the reply to a connection the listener has no room for.
inline constexpr const char* kBusyReply = "ZARVO/1 BUSY zu viele Verbindungen\n.\n";

struct TListenerLimits {
    int maxConnections = 16;
    int maxLine = 4096;  // bytes of one request line, its newline included
    int lineTimeoutMs = 2000;
    int acceptRetryMs = 250;  // after the process ran out of descriptors
};

class TInstanceListener;

// One caller on the control socket, with the credentials the kernel
// reported when it connected.
class TControlConnection : public QObject {
    Q_OBJECT
  public:
    ~TControlConnection() override;
    const TPeer& Peer() const { return peer_; }
    // The answer to the request that is waiting; the connection then reads
    // the next line.
    void Reply(const QByteArray& data);

  private:
    friend class TInstanceListener;
    TControlConnection(int fd, const TPeer& peer, TInstanceListener& listener);
    void OnReadable();
    void ProcessLines();
    void Wait();
    void Flush();
    void Close();
    void Answer(const QByteArray& data, bool thenClose);

    int fd_;
    TPeer peer_;
    TInstanceListener& listener_;
    QSocketNotifier* readNotifier_;
    QSocketNotifier* writeNotifier_;
    QTimer lineTimer_;
    QByteArray in_, out_;
    bool pending_ = false;
    bool closeAfterWrite_ = false;
    bool closed_ = false;
};

class TInstanceListener : public QObject {
    Q_OBJECT
  public:
    // Listens on `socketPath`, which lies in a private folder of this user
    // (ControlSocketPath) and belongs to the holder of the station's lock:
    // a file left there by a dead server is replaced.
    explicit TInstanceListener(const QString& socketPath, QObject* parent = nullptr,
                               TListenerLimits limits = {});
    ~TInstanceListener() override;
    bool Listening() const { return fd_ >= 0; }
    const QString& Error() const { return error_; }
    const QString& Path() const { return path_; }
    int Connections() const { return connections_; }

  signals:
    // Message 1025 with lParam 515 arrived: restore the window.
    void restoreRequested();
    // A line of zarvoctl (see shell/control.h) that the caller may ask;
    // the reply goes to `connection` while it still exists.
    void controlRequested(const QByteArray& line, zarvo::TControlConnection* connection);
    // What the operator should learn about the listener itself.
    void problem(const QString& text);

  private:
    friend class TControlConnection;
    void OnAcceptable();
    void OnRetry();
    void HandleLine(TControlConnection& c, const QByteArray& line);

    QString path_;
    QString error_;
    TListenerLimits limits_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer retry_;
    int connections_ = 0;
    bool acceptFailing_ = false;
    uid_t uid_;
    gid_t gid_;
};

// How a client fared with the holder of a station's lock.
enum class THolderContact {
    Ok,         // it answered
    NoServer,   // nobody listens on the named socket
    NoSocket,   // the holder takes no requests
    Denied,     // the socket may not be reached by this user
    Untrusted,  // the other end is not the holder the file names
    Busy,       // it had no room for one more connection, for the whole wait
    NoAnswer,   // connected, but no (complete) answer in time
};

// Connects to the socket the holder names and checks who answers. On Ok
// the connected descriptor is in `fd`.
THolderContact ConnectToHolder(const TLockHolder& holder, bool handOver, int& fd);

// Sends `request` to the holder and reads until `complete` says the reply
// is whole; a server without room is asked again until `timeoutMs` pass.
THolderContact ExchangeWithHolder(const TLockHolder& holder, bool handOver,
                                  const QByteArray& request,
                                  const std::function<bool(const QByteArray&)>& complete,
                                  int timeoutMs, QByteArray& reply);

// Sends the restore message to the holder of a station's lock; Ok when it
// was taken.
THolderContact RestoreRunningInstance(const TLockHolder& holder, int timeoutMs = 10000);

// The station as a server holds it: the lock and the listener behind it.
struct TStationClaim {
    TStationLock lock;
    std::unique_ptr<TInstanceListener> listener;
};

// Claims the station for this server. -1: the station is ours and the
// listener up. Otherwise the status to end with: 0 when a running server
// of the station took the hand-over, else a failure whose reason went to
// `report`.
int ClaimStation(TStationClaim& claim, const QString& installRoot, int station,
                 const std::function<void(const QString&)>& report);

}  // namespace zarvo
