/*
 * Keeps one server per user and caption. The listener owns a local socket named from both, and a
 * second start connects to that name and sends the restore line. Incoming lines are split: control
 * lines go on with their socket, and every other line is answered with OK.
 */
#include "shell/singleinstance.h"

#include <unistd.h>
#include <QCryptographicHash>
#include <QLocalSocket>

namespace zarvo {

QString InstanceSocketName(const QString& windowClass, const QString& caption) {
    // Hashed: socket names are file names under the runtime directory.
    const QByteArray key = (windowClass + '|' + caption).toUtf8();
    // The user id keeps users apart. The first 16 hex digits of the SHA-1 give a fixed-length
    // name: "korvalis-" plus the uid, a dash and those 16 digits.
    return QStringLiteral("korvalis-%1-%2")
        .arg(::getuid())
        .arg(QString::fromLatin1(
            QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16)));
}

bool RestoreRunningInstance(const QString& windowClass, const QString& caption) {
    QLocalSocket socket;
    socket.connectToServer(InstanceSocketName(windowClass, caption));
    if (!socket.waitForConnected(1000)) return false;
    socket.write(kRestoreMessage);
    socket.waitForBytesWritten(1000);
    // A missing acknowledgement does not change the result: a connection alone counts as an
    // answer.
    socket.waitForReadyRead(1000);  // the running server acknowledges
    socket.disconnectFromServer();
    return true;
}

TInstanceListener::TInstanceListener(const QString& windowClass, const QString& caption,
                                     QObject* parent)
    : QObject(parent) {
    const QString name = InstanceSocketName(windowClass, caption);
    // Limits access to the socket to the same user.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(name)) {
        // Only a socket file left by a server that died may be taken over;
        // a live server keeps its name.
        QLocalSocket probe;
        probe.connectToServer(name);
        // A live server keeps the name, and this listener stays without one, so Listening()
        // reports false.
        if (probe.waitForConnected(500)) {
            probe.disconnectFromServer();
        } else {
            QLocalServer::removeServer(name);
            server_.listen(name);
        }
    }
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_.nextPendingConnection()) {
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                while (s->canReadLine()) {
                    const QByteArray line = s->readLine();
                    // Control lines get no OK here. Their handler replies on the socket, which is
                    // deleted once it disconnects.
                    if (line.startsWith("ZARVOCTL/")) {
                        emit controlRequested(line, s);
                        continue;
                    }
                    if (line == kRestoreMessage) emit restoreRequested();
                    s->write("OK\n");
                }
            });
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

}  // namespace zarvo
