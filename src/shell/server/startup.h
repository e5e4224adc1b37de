// What the command line and the program's location decide before anything
// else starts: the installation root, the station argument, the window log
// directory, headless or not.
#pragma once

#include <QString>
#include <QStringList>

namespace zarvo {

struct CommandLine {
    QString root;              // --root DIR
    bool headless = false;     // --headless
    QStringList portMappings;  // --port COMn=PATH
    QString firstArg;          // the first argument that is not an option ("S:2", "-PERSVIEW")
    QString error;             // set when the command line is unusable
    bool help = false;         // --help, -h
};

// The program's --help text (also printed, on standard error, after an
// unusable command line).
QString CommandLineHelp();

CommandLine ParseCommandLine(const QStringList& arguments);  // without the program name

// The installation root, with trailing "/". Given by --root; otherwise the
// parent of the program's directory (a program in /srv/korvalis/bin gives
// /srv/korvalis/). A program installed in a system directory (/usr, /bin,
// /sbin, /opt) has no installation beside it: it then uses
// /var/lib/korvalis/ when run as root and $XDG_DATA_HOME/korvalis/
// (~/.local/share/korvalis/) otherwise.
QString ResolveInstallRoot(const QString& rootOption, const QString& programPath);

// The window log belongs to the installation, not to the program file: one
// program file may serve several installations (each with --root), and
// none may show or overwrite another's events. It lives in the root's
// "log/" directory.
QString ResolveWindowLogDir(const QString& programPath, const QString& installRoot);

// The application title a program file of that name was built for; the
// RS232 server refuses to run under the other server's file names.
QString ExpectedTitle(const QString& programPath);
inline constexpr const char* kApplicationTitle = "Korvalis 32 - RS232 Terminalserver";

}  // namespace zarvo
