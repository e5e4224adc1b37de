// zarvoctl config: the settings as the server loads them, in INI form.
#include "konfigload.h"
#include "platform/error.h"
#include "platform/fileops.h"
#include "platform/registry.h"
#include "settings/inifile.h"

namespace zarvo::ctl {
namespace {

// One INI section as text: a bracketed header, one key=value line per key in the order Keys gives,
// then a blank line.
QString Section(const TIniFile& ini, const QString& name) {
    QString out = '[' + name + "]\n";
    for (const QString& key : ini.Keys(name))
        out += key + '=' + ini.ReadString(name, key, {}) + '\n';
    return out + '\n';
}

// Output order: saved INI sections, registry values, derived paths, then a note on any waiting
// KORVALIS.NEU. Exits 2 on arguments and 1 when LoadKonfig gives nothing.
int RunConfig(const CommonOptions& opt, const QStringList& args) {
    if (!args.isEmpty()) {
        Err("usage: zarvoctl [--root DIR] [S:n] config\n");
        return 2;
    }
    const auto k = LoadKonfig(opt);
    if (!k) return 1;

    TIniFile saved;
    saved.LoadFromBytes(k->SavedIniBytes());
    QString out;
    // Only these fixed sections plus one Terminals_<number> per configured station are printed,
    // and only those present in the saved bytes; other sections of the file are left out.
    QStringList sections = {"Installation", "Freitexte", "KontoDefs", "Fehlzeiten", "Stations"};
    for (int i = 0; i < k->Stations.Count(); ++i)
        sections << QStringLiteral("Terminals_%1").arg(k->Stations[i].Number);
    for (const QString& s : sections)
        if (saved.SectionExists(s)) out += Section(saved, s);

    // Registry values in their stored form: what a save would write, plus
    // the keys this program only reads.
    MemoryRegistryKey install, user;
    k->WriteRegistryTo(install, user);
    install.WriteString("Installation", "NetUser", k->NetUser);
    install.WriteString("Installation", "DataPath", k->DataPath);
    install.WriteInt("Installation", "NetStationNumber", k->NetStationNumber);
    install.WriteBool("Installation", "BrokerAutostart", k->BrokerAutostart);
    install.WriteInt("Installation", "BrokerAutostartTime", k->BrokerAutostartTime);
    install.WriteBool("Installation", "BrokerMinTaskbar", k->BrokerMinTaskbar);
    user.WriteBool("", "Install_Local_Machine", k->InstallLocalMachine);
    out += "[Registry]\n";
    // Machine-wide values come first, then the user's, each in the order Values() iterates.
    for (const MemoryRegistryKey* reg : {&install, &user})
        for (auto it = reg->Values().begin(); it != reg->Values().end(); ++it) {
            QString name = it.key();
            // Slashes in value names are printed as backslashes, the separator of registry paths.
            name.replace('/', '\\');
            out += name + '=' + it.value() + '\n';
        }
    out += "\n[Derived]\n";
    out += "InstallRoot=" + k->InstallRoot + '\n';
    out += "SettingsDir=" + k->SettingsDir + '\n';
    out += "StationDir=" + k->StationDir + '\n';
    out += QStringLiteral("StationNumber=%1\n").arg(k->StationNumber);
    out += "StationName=" + k->StationName + '\n';

    // A waiting KORVALIS.NEU replaces all of the above at the server's next
    // load: said, and shown, or why the server would leave it.
    const QString neu = k->SettingsDir + QStringLiteral("KORVALIS.NEU");
    // An empty SettingsDir is skipped so the check does not look for a bare KORVALIS.NEU relative
    // to the working directory.
    if (!k->SettingsDir.isEmpty() && PathExists(neu)) {
        const QString why = k->NeuRefusal(neu);
        // A non-empty reason from NeuRefusal means the server keeps the current settings; the
        // reason goes to stderr and, as a ";" comment line, into the output.
        if (!why.isEmpty()) {
            const QString line =
                QString::fromUtf8("KORVALIS.NEU wartet, wird aber nicht übernommen: ") + why;
            Err(line + '\n');
            out += "\n; " + line + '\n';
        } else {
            const QString line = QString::fromUtf8(
                "KORVALIS.NEU wartet: der Server übernimmt sie beim nächsten Laden statt der "
                "Einstellungen oben");
            Err(line + '\n');
            out += "\n; " + line + '\n' + "; --- " + neu + " ---\n";
            // A TError while reading or parsing the waiting file becomes a comment line in the
            // output and does not change the exit status.
            try {
                TIniFile waiting;
                waiting.LoadFromBytes(ReadWholeFile(neu, FileKind::Settings));
                for (const QString& s : waiting.Sections()) out += Section(waiting, s);
            } catch (const TError& e) {
                out += "; " + e.Message() + '\n';
            }
        }
    }
    // The whole text is written at once at the end, so the notes on stderr appear before it.
    Out(out);
    return 0;
}

const Registrar reg("config", "config", RunConfig);

}  // namespace
}  // namespace zarvo::ctl
