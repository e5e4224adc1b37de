/*
 * Turns the command line and the program's path into start-up decisions. ParseCommandLine fills a
 * CommandLine. Its root option goes to ResolveInstallRoot, which returns a root with a trailing
 * slash, and ResolveWindowLogDir builds on that root. ExpectedTitle picks a title from the
 * program's file name alone. No function keeps state: each result depends only on its arguments,
 * the environment and the user id.
 */
#include "shell/server/startup.h"

#include <unistd.h>
#include <QDir>
#include <QFileInfo>

#include "platform/cp1252.h"

namespace zarvo {

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine cl;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // Accepts both "--name=value" and "--name value". The separate form takes the next
        // argument whatever it looks like and moves i past it. With no argument left, it sets the
        // error and returns an empty value.
        auto value = [&](const QString& name) -> QString {
            if (a.startsWith(name + '=')) return a.mid(name.size() + 1);
            if (i + 1 < arguments.size()) return arguments[++i];
            cl.error = name + QStringLiteral(" braucht einen Wert");
            return {};
        };
        if (a == QLatin1String("--headless")) {
            cl.headless = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            cl.help = true;
        } else if (a == QLatin1String("--root") || a.startsWith(QLatin1String("--root="))) {
            cl.root = value(QStringLiteral("--root"));
        } else if (a == QLatin1String("--port") || a.startsWith(QLatin1String("--port="))) {
            const QString m = value(QStringLiteral("--port"));
            // An empty value, from a missing argument or from "--port=", adds no mapping. Repeated
            // --port options accumulate in order.
            if (!m.isEmpty()) cl.portMappings << m;
        } else if (a.startsWith(QLatin1String("--"))) {
            // A later error replaces an earlier one, and parsing goes on either way.
            cl.error = QStringLiteral("Unbekannte Option: ") + a;
        } else if (cl.firstArg.isEmpty()) {
            cl.firstArg = a;
        }
    }
    return cl;
}

QString CommandLineHelp() {
    return QStringLiteral(
        "Aufruf: zarvo [--root DIR] [--headless] [--port COMn=PFAD]... [S:n | -PERSVIEW]\n"
        "  S:n                Station n (die Funkuhr ist dann aus); ohne: StationNumber der "
        "Registry\n"
        "  -PERSVIEW          Personenansicht für diesen Lauf\n"
        "  --root DIR         Installationsverzeichnis (Einstellungen in DIR/DATA232/)\n"
        "  --headless         ohne Fenster, als Dienst; das Ereignisprotokoll geht nach "
        "stderr\n"
        "  --port COMn=PFAD   Gerät der Schnittstelle COMn\n"
        "  --help, -h         diese Hilfe\n");
}

QString ResolveInstallRoot(const QString& rootOption, const QString& programPath) {
    if (!rootOption.isEmpty()) {
        QString r = QDir(rootOption).absolutePath();
        return r.endsWith('/') ? r : r + '/';
    }
    const QString programDir = QFileInfo(programPath).absoluteDir().absolutePath();
    for (const char* sys : {"/usr/", "/bin", "/sbin", "/opt/"}) {
        const QString s = QLatin1String(sys);
        // Example: /usr/bin/zarvo has the directory /usr/bin, which starts with "/usr/". A program
        // directly in /usr matches through the added slash.
        if (programDir.startsWith(s) || programDir + '/' == s) {
            if (::getuid() == 0) return QStringLiteral("/var/lib/korvalis/");
            QString data = qEnvironmentVariable("XDG_DATA_HOME");
            if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
            return data + QStringLiteral("/korvalis/");
        }
    }
    const QString r = QFileInfo(programDir).path();
    return r.endsWith('/') ? r : r + '/';
}

QString ResolveWindowLogDir(const QString&, const QString& installRoot) {
    QDir().mkpath(installRoot + QStringLiteral("log"));
    return installRoot + QStringLiteral("log/");
}

QString ExpectedTitle(const QString& programPath) {
    const QString name = QFileInfo(programPath).fileName();
    // The digits are matched as written and the name case-insensitively: "Zarvo.bin" upper-cases
    // to "ZARVO.BIN" and gets the other server's title. A name without the dot keeps this
    // program's title.
    if (name.contains(QLatin1String("485.")) || AnsiUpper(name).contains(QLatin1String("ZARVO.")))
        return QStringLiteral("Korvalis 32 - Terminalserver");
    return QString::fromLatin1(kApplicationTitle);
}

}  // namespace zarvo
