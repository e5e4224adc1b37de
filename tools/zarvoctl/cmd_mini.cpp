// zarvoctl mini: the own station's mini master as the installer checks it,
// one line per record in the text form, whatever form the file holds.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <memory>

#include "command.h"
#include "platform/cp1252.h"
#include "platform/error.h"
#include "platform/fields.h"
#include "platform/registry.h"
#include "records/ministamm.h"
#include "settings/konfig.h"

namespace zarvo::ctl {

// The settings as the server would load them for --root and S:n; shared by
// the record-file commands. Throws TError.
std::unique_ptr<TKonfig> LoadRecordsKonfig(const CommonOptions& opt) {
    TKonfigEnv env;
    const QString programPath = QCoreApplication::applicationFilePath();
    QString root = opt.root;
    if (root.isEmpty()) root = QFileInfo(QFileInfo(programPath).absolutePath()).path();
    root = QDir(root).absolutePath();
    env.installRoot = root.endsWith('/') ? root : root + '/';
    env.programPath = programPath;
    env.firstArg = opt.stationArg;
    env.programVersion = BuildProgramVersion();
    const RegistryPaths paths = DefaultRegistryPaths();
    env.userHive = OpenIniRegistry(paths.user);
    env.machineHive = OpenIniRegistry(paths.machine);
    auto konfig = std::make_unique<TKonfig>(env);
    konfig->Load();
    if (konfig->Loading || konfig->StationNumber == 0)
        throw TError(QStringLiteral("Keine Station eingerichtet!"));
    return konfig;
}

// Record-file messages break lines with CR (LF); a terminal wants LF.
QString ToLines(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace('\r', '\n');
    return text;
}

namespace {

QString Line(const TMiniRec& rec) {
    const QByteArray text = MiniRecToText(rec);
    return FromCp1252(text.constData(), TMiniRec::kSize - 2) + '\n';
}

int RunMini(const CommonOptions& opt, const QStringList& args) {
    bool byBadge = false;
    int badge = 0;
    if (!args.isEmpty()) {
        if (args.size() != 2 || args[0] != QLatin1String("--badge") || !ParseInt(args[1], badge)) {
            Err(QStringLiteral("usage: zarvoctl [--root DIR] [S:n] mini [--badge N]\n"));
            return 2;
        }
        byBadge = true;
    }
    try {
        const auto konfig = LoadRecordsKonfig(opt);
        TMinistamm mini(konfig->StationDir + QStringLiteral("STAMM/"), konfig->ASCIIFormat);
        mini.SelectStation(konfig->StationNumber);
        if (byBadge) {
            TMiniRec rec;
            if (!mini.FindByBadge(rec, badge)) {
                Err(QStringLiteral("nicht gefunden\n"));
                return 1;
            }
            Out(Line(rec));
            return 0;
        }
        for (int pos = 0; pos < mini.PersonCount(); ++pos) {
            TMiniRec rec;
            mini.ReadByPosition(rec, pos);
            Out(Line(rec));
        }
        return 0;
    } catch (const TError& e) {
        Err(ToLines(e.Message()) + '\n');
        return 1;
    }
}

const Registrar reg(QStringLiteral("mini"), QStringLiteral("mini [--badge N]"), RunMini);

}  // namespace
}  // namespace zarvo::ctl
