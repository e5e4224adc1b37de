// zarvoctl users: who the installation's network control file says works
// where, on which function and since when.
#include "command.h"
#include "konfigload.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "records/netlock.h"
#include "settings/konfig.h"

namespace zarvo::ctl {

namespace {

int RunUsers(const CommonOptions& opt, const QStringList& args) {
    if (!args.isEmpty()) {
        Err(QStringLiteral("usage: zarvoctl [--root DIR] [S:n] users\n"));
        return 2;
    }
    try {
        const auto konfig = LoadRecordsKonfig(opt);
        const TNetLock lock(konfig->StationName, konfig->SettingsDir);
        const auto records = TNetLock::ReadAll(lock.FileName());
        for (int i = 0; i < records.size(); ++i) {
            const TNetUserRec& r = records[i];
            // Joined, not formatted: names may hold "%" and must print as they are.
            const QStringList fields{
                QString::number(i),
                Field(r.stationName, u";"),
                Field(r.user, u";"),
                QString::number(r.function) + ' ' + TNetLock::FunctionName(r.function),
                QString::number(r.objectNo),
                QString::number(r.level),
                QString::number(r.level2),
                QString::number(r.level3),
                FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), r.since)};
            Out(fields.join(';') + '\n');
        }
        return 0;
    } catch (const TError& e) {
        Err(ToLines(e.Message()) + '\n');
        return 1;
    }
}

const Registrar reg(QStringLiteral("users"), QStringLiteral("users"), RunUsers);

}  // namespace
}  // namespace zarvo::ctl
