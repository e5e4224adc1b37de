// zarvoctl [--root DIR] [--port COMn=PATH]... [S:n] COMMAND [ARGS]
#include <QCoreApplication>
#include <cstdio>

#include "command.h"
#include "platform/escape.h"

namespace zarvo::ctl {

std::map<QString, Command>& Commands() {
    static std::map<QString, Command> commands;
    return commands;
}

// Whatever a command prints may carry text from outside: no control
// character reaches the terminal, only the lines and tabs of the layout.
void Out(const QString& text) {
    const QByteArray b = EscapeText(text, {}, true).toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stdout);
}

void Err(const QString& text) {
    const QByteArray b = EscapeText(text, {}, true).toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
}

QString Field(const QString& text, QStringView separators) {
    return EscapeText(text, separators);
}

}  // namespace zarvo::ctl

using namespace zarvo::ctl;

// The command list: asked for (no command, --help), on standard output
// with status 0; after a wrong command, on standard error with status 2.
static int Usage(bool asked) {
    QString text =
        "usage: zarvoctl [--root DIR] [--port COMn=PATH]... [S:n] COMMAND [ARGS]\n"
        "       zarvoctl [--help | -h]\ncommands:\n";
    for (const auto& [name, cmd] : Commands()) text += "  " + cmd.usage + "\n";
    if (asked) {
        Out(text);
        return 0;
    }
    Err(text);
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
    if (args.isEmpty() || args.first() == "--help" || args.first() == "-h") return Usage(true);
    const auto it = Commands().find(args.first());
    if (it == Commands().end()) {
        Err("zarvoctl: unbekannter Befehl: " + args.first() + '\n');
        return Usage(false);
    }
    return it->second.run(opt, args.mid(1));
}
