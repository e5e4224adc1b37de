// zarvoctl [--root DIR] [--port COMn=PATH]... [S:n] COMMAND [ARGS]
#include <QCoreApplication>
#include <cstdio>

#include "command.h"

namespace zarvo::ctl {

std::map<QString, Command>& Commands() {
    static std::map<QString, Command> commands;
    return commands;
}

void Out(const QString& text) {
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stdout);
}

void Err(const QString& text) {
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
}

}  // namespace zarvo::ctl

using namespace zarvo::ctl;

static int Usage() {
    Err("usage: zarvoctl [--root DIR] [--port COMn=PATH]... [S:n] COMMAND [ARGS]\ncommands:\n");
    for (const auto& [name, cmd] : Commands()) Err("  " + cmd.usage + "\n");
    return 2;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    CommonOptions opt;
    while (!args.isEmpty()) {
        const QString a = args.first();
        if ((a == "--root" || a == "--port") && args.size() >= 2) {
            (a == "--root" ? opt.root : opt.portMappings.emplace_back()) = args.at(1);
            args.remove(0, 2);
        } else if (a.startsWith("--root=")) {
            opt.root = a.mid(7);
            args.removeFirst();
        } else if (a.startsWith("--port=")) {
            opt.portMappings << a.mid(7);
            args.removeFirst();
        } else if (a.toUpper().startsWith("S:")) {
            opt.stationArg = a;
            args.removeFirst();
        } else {
            break;
        }
    }
    if (args.isEmpty()) return Usage();
    const auto it = Commands().find(args.first());
    if (it == Commands().end()) return Usage();
    return it->second.run(opt, args.mid(1));
}
