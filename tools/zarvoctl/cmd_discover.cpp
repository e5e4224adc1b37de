// zarvoctl discover and termip: the network-terminal search of the settings
// dialog for a technician at a shell. discover sends the search datagrams
// to one address (the installation's NimbraSearchAddress unless --target
// says otherwise), waits, and prints the modules found; termip asks one
// terminal for its version or makes it beep.
#include <QCoreApplication>
#include <QHostAddress>
#include <QTimer>

#include "command.h"
#include "konfigload.h"
#include "platform/registry.h"
#include "terminal/nimbrasearch.h"
#include "terminal/termip.h"

namespace zarvo::ctl {
namespace {

constexpr int kDefaultWaitMs = 2000;

// The installation's store of the registry, chosen as the settings choose
// it, read only: an inspection must not move keys between hives.
QString SearchAddressOf(const CommonOptions& opt) {
    const TKonfigEnv env = MakeKonfigEnv(opt);
    const IRegistryKey* store = env.userHive.get();
    if (store && store->ReadBool(QString(), QStringLiteral("Install_Local_Machine"), false) &&
        env.machineHive)
        store = env.machineHive.get();
    return store ? NimbraSearchAddress(*store) : kDefaultSearchAddress;
}

// A module's text as one field of the tab-separated row.
QString OrDash(const QString& s) {
    return s.isEmpty() ? QStringLiteral("-") : Field(s);
}

int RunDiscover(const CommonOptions& opt, const QStringList& args) {
    QString target;
    int waitMs = kDefaultWaitMs;
    for (int i = 0; i < args.size(); ++i) {
        bool ok = true;
        if (args[i] == "--target" && i + 1 < args.size())
            target = args[++i];
        else if (args[i] == "--wait" && i + 1 < args.size())
            waitMs = args[++i].toInt(&ok);
        else
            ok = false;
        if (!ok || waitMs < 0) {
            Err("usage: zarvoctl [--root DIR] [S:n] discover [--target ADDR] [--wait MS]\n");
            return 2;
        }
    }
    if (target.isEmpty()) target = SearchAddressOf(opt);
    if (QHostAddress(target).protocol() != QAbstractSocket::IPv4Protocol) {
        Err(QStringLiteral("Keine IPv4-Adresse: %1\n").arg(target));
        return 2;
    }

    TNimbraSearch search;
    search.Search(target);
    QTimer::singleShot(waitMs, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    // Modules that answered late in the wait are still asked for their
    // version; each query is bounded.
    search.WaitForQueries();

    for (const TNimbraItem& item : search.List().Items())
        Out(QStringList{OrDash(item.address), OrDash(item.mac), OrDash(item.firmware),
                        OrDash(item.version),
                        item.answered ? QStringLiteral("ja") : QStringLiteral("nein")}
                .join('\t') +
            '\n');
    return search.List().Items().empty() ? 1 : 0;
}

int RunTermIp(const CommonOptions&, const QStringList& args) {
    if (args.size() != 2 || (args[0] != "version" && args[0] != "beep") ||
        QHostAddress(args[1]).isNull()) {
        Err("usage: zarvoctl termip version|beep ADDR\n");
        return 2;
    }
    TTermIP ip;
    ip.Host = args[1];
    int r;
    if (args[0] == "version") {
        QString text;
        r = ip.QueryVersion(text);
        if (r == kIpOk) Out(Field(text) + '\n');
    } else {
        r = ip.Beep();
    }
    if (r != kIpOk) {
        static const char* const kWhat[] = {"", "Antwort leer oder Prüfsumme falsch",
                                            "keine Antwort", "keine Verbindung"};
        Err(QStringLiteral("%1: %2\n").arg(args[1], QString::fromUtf8(kWhat[-r])));
    }
    return -r;
}

const Registrar discover("discover", "discover [--target ADDR] [--wait MS]", RunDiscover);
const Registrar termip("termip", "termip version|beep ADDR", RunTermIp);

}  // namespace
}  // namespace zarvo::ctl
