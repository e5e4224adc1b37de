#include "shell/broker.h"

#include <QLocalSocket>

#include "shell/singleinstance.h"

namespace zarvo {

QString BrokerSocketName() {
    return InstanceSocketName(QString::fromLatin1(kBrokerWindowClass),
                              QString::fromLatin1(kBrokerCaption));
}

bool NotifyBrokerWindow(int station, int kind) {
    QLocalSocket socket;
    socket.connectToServer(BrokerSocketName());
    // A local connect either succeeds at once or fails at once; the short
    // wait only covers a busy listener.
    if (!socket.waitForConnected(100)) return false;
    socket.write(
        QStringLiteral("%1 %2 %3\n").arg(kBrokerMessage).arg(station).arg(kind).toLatin1());
    socket.waitForBytesWritten(100);
    socket.disconnectFromServer();
    return true;
}

}  // namespace zarvo
