// zarvoctl mini: the own station's mini master as the installer checks it,
// one line per record in the text form, whatever form the file holds. It
// only reads: the index order is built in memory (used records first, then
// by badge, equal badges in slot order, as the server's index keeps them),
// no index file is created, an empty slot is shown as the server would
// create it, and a record the server would refuse is reported, with its
// slot, instead of the file being deleted.
#include <QFile>
#include <algorithm>
#include <vector>

#include "command.h"
#include "konfigload.h"
#include "platform/cp1252.h"
#include "platform/error.h"
#include "platform/fields.h"
#include "records/file.h"
#include "records/ministamm.h"
#include "settings/konfig.h"

namespace zarvo::ctl {
namespace {

QString Line(const TMiniRec& rec) {
    const QByteArray text = MiniRecToText(rec);
    return FromCp1252(text.constData(), TMiniRec::kSize - 2) + '\n';
}

QString MiniFileName(const TKonfig& k) {
    const int station = k.StationNumber == 0 ? 1 : k.StationNumber;
    return k.StationDir + QStringLiteral("STAMM/MINI%1.DAT").arg(station, 2, 10, QLatin1Char('0'));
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
        const QString name = MiniFileName(*konfig);
        QByteArray all;
        QFile f(name);
        if (f.exists()) {
            if (!f.open(QIODevice::ReadOnly)) {
                Err(name + QStringLiteral(": ") + f.errorString() + '\n');
                return 1;
            }
            all = f.readAll();
        }
        const int count = static_cast<int>(
            std::clamp<qint64>(all.size() / TMiniRec::kSize - 1, 0, TMinistamm::kMaxRecNo));
        std::vector<TMiniRec> records(static_cast<std::size_t>(count) + 1);
        for (int slot = 1; slot <= count; ++slot) {
            const auto* raw =
                reinterpret_cast<const unsigned char*>(all.constData()) + slot * TMiniRec::kSize;
            TMiniRec& rec = records[static_cast<std::size_t>(slot)];
            if (TFile::IsEmptySlot(raw, TMiniRec::kSize)) {
                rec.SetRecNr(slot);
                continue;
            }
            try {
                rec = MiniRecFromRaw(raw);
            } catch (const TError& e) {
                Err(QStringLiteral("%1, Satz %2: ").arg(name).arg(slot) + ToLines(e.Message()) +
                    '\n');
                return 1;
            }
        }
        std::vector<int> order;
        for (int slot = 1; slot <= count; ++slot) order.push_back(slot);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const TMiniRec& x = records[static_cast<std::size_t>(a)];
            const TMiniRec& y = records[static_cast<std::size_t>(b)];
            if (x.Used() != y.Used()) return x.Used();
            return x.AuswNr() < y.AuswNr();
        });
        if (byBadge) {
            for (int slot : order) {
                const TMiniRec& rec = records[static_cast<std::size_t>(slot)];
                if (rec.Used() && rec.AuswNr() == badge) {
                    Out(Line(rec));
                    return 0;
                }
            }
            Err(QStringLiteral("nicht gefunden\n"));
            return 1;
        }
        for (int slot : order) Out(Line(records[static_cast<std::size_t>(slot)]));
        return 0;
    } catch (const TError& e) {
        Err(ToLines(e.Message()) + '\n');
        return 1;
    }
}

const Registrar reg(QStringLiteral("mini"), QStringLiteral("mini [--badge N]"), RunMini);

}  // namespace
}  // namespace zarvo::ctl
