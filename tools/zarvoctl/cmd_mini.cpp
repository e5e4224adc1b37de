// zarvoctl mini: the own station's mini master as the installer checks it,
// one line per record in the text form, whatever form the file holds. It
// only reads: the index order is built in memory (used records first, then
// by badge, equal badges in slot order, as the server's index keeps them),
// no index file is created, an empty slot is shown as the server would
// create it, and a record the server would refuse is reported, with its
// slot, instead of the file being deleted.
#include <fcntl.h>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "command.h"
#include "konfigload.h"
#include "platform/cp1252.h"
#include "platform/error.h"
#include "platform/fields.h"
#include "platform/fileops.h"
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
        // At most the slots the mini master can use: a huge or sparse file
        // costs no more than a full one, and a FIFO never blocks.
        QByteArray all;
        QString why;
        bool missing = false;
        const int fd = OpenRegular(name, O_RDONLY, why, &missing);
        if (fd < 0 && !missing) {
            Err(why + '\n');
            return 1;
        }
        if (fd >= 0) {
            const qint64 want = qint64(TMinistamm::kMaxRecNo + 1) * TMiniRec::kSize;
            all.resize(static_cast<qsizetype>(want));
            qint64 got = 0;
            while (got < want) {
                const ssize_t n = FileSystem().Read(
                    fd, all.data() + got, static_cast<size_t>(want - got), static_cast<off_t>(got));
                if (n < 0) {
                    const int e = errno;
                    CloseFile(fd);
                    Err(name + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(e)) + '\n');
                    return 1;
                }
                if (n == 0) break;
                got += n;
            }
            CloseFile(fd);
            all.resize(static_cast<qsizetype>(got));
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
