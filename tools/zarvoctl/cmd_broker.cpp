// zarvoctl broker-listen: listens where KVLBroker's main window would and
// prints every booking notification of the servers, one line each.
#include <QCoreApplication>
#include <QDateTime>
#include <QLocalServer>
#include <QLocalSocket>

#include "command.h"
#include "shell/control/broker.h"

namespace zarvo::ctl {
namespace {

// Returns 2 for bad arguments, 1 when the socket name cannot be taken, and otherwise the event
// loop's exit code, which comes once the --count lines have been printed.
int RunBrokerListen(const CommonOptions&, const QStringList& args) {
    // At -1 the count never ends. A count of 0 or a non-number also never ends, because toInt
    // gives 0 and only a positive count is decremented.
    int remaining = -1;  // --count N: end after N notifications (for scripts)
    if (args.size() == 2 && args[0] == QLatin1String("--count")) {
        remaining = args[1].toInt();
    } else if (!args.isEmpty()) {
        Err("usage: zarvoctl broker-listen [--count N]\n");
        return 2;
    }
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(BrokerSocketName())) {
        // Listening failed. A listener that accepts within 200 ms means another broker is running;
        // otherwise the name is treated as a leftover socket, removed, and tried once more.
        QLocalSocket probe;
        probe.connectToServer(BrokerSocketName());
        if (probe.waitForConnected(200)) {
            Err("Ein Broker empfängt bereits die Meldungen.\n");
            return 1;
        }
        QLocalServer::removeServer(BrokerSocketName());
        if (!server.listen(BrokerSocketName())) {
            Err(server.errorString() + '\n');
            return 1;
        }
    }
    Out(QStringLiteral("Warte auf Meldungen (%1)...\n").arg(BrokerSocketName()));
    std::fflush(stdout);
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* s = server.nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::readyRead, s, [s, &remaining] {
                while (s->canReadLine()) {
                    const QStringList f = QString::fromLatin1(s->readLine()).trimmed().split(' ');
                    // Only lines with exactly three space-separated fields (notification, station,
                    // booking kind) are printed; any other line is dropped without notice.
                    if (f.size() != 3) continue;
                    Out(QStringLiteral("%1 Meldung %2 Station %3 Buchungsart %4\n")
                            .arg(QDateTime::currentDateTime().toString("dd.MM.yyyy hh:mm:ss"), f[0],
                                 f[1], f[2]));
                    std::fflush(stdout);
                    // For example, --count 2 quits after the second printed line; skipped lines do
                    // not count.
                    if (remaining > 0 && --remaining == 0) QCoreApplication::quit();
                }
            });
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    return QCoreApplication::exec();
}

const Registrar reg("broker-listen", "broker-listen [--count N]", RunBrokerListen);

}  // namespace
}  // namespace zarvo::ctl
