// zarvoctl changes: what CHANGES.DAT asks of the next terminal
// initialisation, as the server reads it.
#include "command.h"
#include "konfigload.h"
#include "platform/error.h"
#include "platform/fileops.h"
#include "records/zutfiles.h"
#include "settings/konfig.h"

namespace zarvo::ctl {

namespace {

// Prints the complete-transfer flag and every marked station/terminal pair from the status file
// under the station's STAMM directory. Exits 2 on extra arguments, and 1 on a missing file or a
// TError while loading.
int RunChanges(const CommonOptions& opt, const QStringList& args) {
    if (!args.isEmpty()) {
        Err(QStringLiteral("usage: zarvoctl [--root DIR] [S:n] changes\n"));
        return 2;
    }
    try {
        const auto konfig = LoadRecordsKonfig(opt);
        TChangeStatus status(konfig->StationDir + QStringLiteral("STAMM/"));
        // A missing file is reported by its name and ends with status 1 before Load is called.
        if (!PathExists(status.FileName())) {
            Err(status.FileName() + QStringLiteral(" nicht gefunden\n"));
            return 1;
        }
        status.Load();
        Out(QStringLiteral("Komplettübertragung: %1\n").arg(status.Complete() ? "ja" : "nein"));
        int marked = 0;
        // Stations and terminals run from 1 up to the class limits, so the lines come sorted by
        // station, then terminal; with none marked a single "keine" line is printed.
        for (int s = 1; s <= TChangeStatus::kStations; ++s) {
            for (int t = 1; t <= TChangeStatus::kTerminals; ++t) {
                if (!status.Marked(s, t)) continue;
                Out(QStringLiteral("markiert: Station %1 Terminal %2\n").arg(s).arg(t));
                ++marked;
            }
        }
        if (marked == 0) Out(QStringLiteral("markiert: keine\n"));
        return 0;
    } catch (const TError& e) {
        Err(ToLines(e.Message()) + '\n');
        return 1;
    }
}

const Registrar reg(QStringLiteral("changes"), QStringLiteral("changes"), RunChanges);

}  // namespace
}  // namespace zarvo::ctl
