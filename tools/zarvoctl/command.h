// zarvoctl, the installers' tool: each command lives in a file of its own
// (cmd_*.cpp) and registers itself here, so commands for every subsystem can
// be added without touching the dispatcher.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>

namespace zarvo::ctl {

// The options every command shares, parsed by the dispatcher.
struct CommonOptions {
    QString root;              // --root DIR, empty when not given
    QString stationArg;        // "S:n" as given, empty when not given
    QStringList portMappings;  // --port COMn=PATH, as given
};

// Returns the process exit status. Output goes to stdout, errors to stderr.
using CommandFn = std::function<int(const CommonOptions&, const QStringList& args)>;

struct Command {
    QString usage;  // "mini [--badge N]"
    CommandFn run;
};

std::map<QString, Command>& Commands();

struct Registrar {
    Registrar(const QString& name, const QString& usage, CommandFn fn) {
        Commands()[name] = Command{usage, std::move(fn)};
    }
};

// Writes UTF-8 text to standard output / standard error, control
// characters other than line feed and tab escaped.
void Out(const QString& text);
void Err(const QString& text);
// A field of a row, from outside: every control character (tab and line
// feed too) and each of `separators` escaped, so that it stays one field.
QString Field(const QString& text, QStringView separators = {});

}  // namespace zarvo::ctl
