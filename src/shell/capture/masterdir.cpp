#include "shell/capture/masterdir.h"

#include <QFileInfo>
#include <QHash>
#include <cstring>

#include "platform/eventlog.h"
#include "platform/fileops.h"

namespace zarvo {

namespace {
void Report(const QString& what, int err) {
    LogEvent(QString::fromUtf8("Stammdaten nicht übernommen: ") + what + QStringLiteral(" (") +
                 QString::fromLocal8Bit(std::strerror(err)) + ')',
             true);
}
}  // namespace

MasterSwitch SwitchMasterDir(const QString& dir) {
    const QString stamm = dir + QStringLiteral("STAMM");
    const QString neu = stamm + QStringLiteral(".NEU");
    const QString sne = stamm + QStringLiteral(".SNE");
    const QString sta = stamm + QStringLiteral(".STA");

    // Only a directory is a delivery. A file of that name (a stray copy, a
    // broken transfer) would become STAMM and cost the mini master; it stays
    // where it is and is reported once for as long as it is unchanged.
    FileIdentity id;
    bool regular = false;
    if (FileIdentityOf(neu, id, &regular) && !QFileInfo(neu).isDir()) {
        static QHash<QString, std::pair<FileIdentity, TDateTime>> reported;
        const std::pair<FileIdentity, TDateTime> seen{id, FileModTime(neu)};
        if (reported.value(neu) != seen) {
            reported.insert(neu, seen);
            LogEvent(QString::fromUtf8("Stammdaten nicht übernommen: ") + neu +
                         QString::fromUtf8(" ist kein Verzeichnis"),
                     true);
        }
        return MasterSwitch::NothingNew;
    }

    DeleteTree(sne);
    // Moving the delivery aside first is what tells a second server (or a
    // slow broker) that it is being taken over.
    if (!RenameNoReplace(neu, sne)) return MasterSwitch::NothingNew;

    if (PathExists(sta) && !DeleteTree(sta)) {
        // The old copy stays; retry the whole switch on the next check.
        RenameNoReplace(sne, neu);
        Report(sta + QStringLiteral(" kann nicht entfernt werden"), errno);
        return MasterSwitch::Failed;
    }
    int err = 0;
    const bool hadStamm = PathExists(stamm);
    if (hadStamm && !RenameNoReplace(stamm, sta, &err)) {
        RenameNoReplace(sne, neu);
        Report(stamm + QStringLiteral(" kann nicht umbenannt werden"), err);
        return MasterSwitch::Failed;
    }
    if (!RenameNoReplace(sne, stamm, &err)) {
        if (hadStamm) RenameNoReplace(sta, stamm);
        RenameNoReplace(sne, neu);
        Report(sne + QStringLiteral(" kann nicht umbenannt werden"), err);
        return MasterSwitch::Failed;
    }
    DeleteTree(sta);
    return MasterSwitch::Switched;
}

}  // namespace zarvo
