// Mini master file: record forms, badge order and the rebuild after a
// corrupt record.
#include "records/ministamm.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bytes.h"
#include "platform/error.h"
#include "platform/fileops.h"
#include "records/person.h"

namespace zarvo {

namespace {
QString BaseNameFor(int station) {
    return QStringLiteral("MINI%1").arg(station == 0 ? 1 : station, 2, 10, QLatin1Char('0'));
}
}  // namespace

TMinistamm::TMinistamm(const QString& folder, bool asciiFormat, IProgress* progress)
    : TIndexedFile(folder, 1, 1, QStringLiteral("DAT"), BaseNameFor(0)), asciiFormat_(asciiFormat) {
    SetLengths(TMiniRec::kSize, TMiniRec::kSize, TMiniRec::kSize);
    SetRecRange(1, kMaxRecNo);
    OnInitRecord = [this](TFile&, unsigned char* raw, unsigned char* target, int recNo) {
        InitMiniRecord(raw, target, recNo);
    };
    SetProgress(progress);
    SelectStation(0);
}

void TMinistamm::InitMiniRecord(unsigned char* raw, unsigned char* target, int recNo) {
    TMiniRec rec;
    rec.SetRecNr(recNo);
    rec.SetAuswNr(0);
    rec.SetUsed(false);
    std::memcpy(target, rec.Data(), TMiniRec::kSize);
    if (raw) std::memcpy(raw, rec.Data(), TMiniRec::kSize);
}

void TMinistamm::SelectStation(int station) {
    station_ = station;
    SetBaseName(BaseNameFor(station));
    SetPathParams(1);
    if (station <= 0) return;
    Reload(fileName_, false);
}

void TMinistamm::Reload(const QString& fileName, bool rebuild) {
    // A rebuild after a corrupt file was deleted keeps the count: its blank
    // persons fill the same slots.
    if (station_ > 0 && !rebuild) {
        const qint64 size = FileSizeOf(fileName.isEmpty() ? fileName_ : fileName);
        // A huge or foreign file never yields record numbers beyond the range.
        highRecNo_ = static_cast<int>(std::clamp<qint64>(size / TMiniRec::kSize - 1, 0, kMaxRecNo));
    }
    TIndexedFile::Reload(fileName, rebuild);
}

void TMinistamm::DecodeRecord(const unsigned char* raw, unsigned char* target, int) {
    try {
        const TMiniRec rec = MiniRecFromRaw(raw);
        std::memcpy(target, rec.Data(), TMiniRec::kSize);
    } catch (const TError& e) {
        // A file that cannot be deleted would be read again by the rebuild
        // and fail again, without end: it stays, and the reader gets the
        // reason without the claim that it was deleted.
        if (FileSystem().Unlink(QFile::encodeName(fileName_), false) != 0 && errno != ENOENT) throw;
        Reload(QString(), true);
        throw TError(e.Message() + "\r\nAlter Ministamm gelöscht");
    }
}

void TMinistamm::EncodeRecord(unsigned char* raw, const unsigned char* source, int) {
    TMiniRec rec;
    std::memcpy(rec.Data(), source, TMiniRec::kSize);
    if (!asciiFormat_) {
        std::memcpy(raw, source, TMiniRec::kSize);
        return;
    }
    // Refused here, before the file is opened: a record whose values do not
    // fit the text columns would read back as corrupt and cost the file.
    CheckMiniRecWritable(rec);
    const QByteArray text = MiniRecToText(rec);
    std::memcpy(raw, text.constData(), TMiniRec::kSize);
}

int TMinistamm::CompareRecords(const unsigned char* a, const unsigned char* b, int) {
    const int32_t recA = GetLE<int32_t>(a), recB = GetLE<int32_t>(b);
    if (recA == recB) return 0;
    const bool usedA = a[485] != 0, usedB = b[485] != 0;
    if (usedA && !usedB) return -1;
    if (usedB && !usedA) return 1;
    const int32_t badgeA = GetLE<int32_t>(a + 4), badgeB = GetLE<int32_t>(b + 4);
    return badgeA > badgeB ? 1 : (badgeA < badgeB ? -1 : 0);
}

int TMinistamm::CompareSlots(const unsigned char* a, int slotA, const unsigned char* b, int slotB,
                             int) {
    if (slotA != 0 && slotA == slotB) return 0;
    const bool usedA = a[485] != 0, usedB = b[485] != 0;
    if (usedA != usedB) return usedA ? -1 : 1;
    const int32_t badgeA = GetLE<int32_t>(a + 4), badgeB = GetLE<int32_t>(b + 4);
    return badgeA > badgeB ? 1 : (badgeA < badgeB ? -1 : 0);
}

bool TMinistamm::DecodeInPlace(const unsigned char* raw, unsigned char* target, int) {
    return TryMiniRecFromRaw(raw, target);
}

bool TMinistamm::HasSortKey(int) const {
    return true;
}

// CompareSlots in one number: used before unused, then the badge as a
// signed number.
uint64_t TMinistamm::SortKey(const unsigned char* target, int) const {
    const uint64_t unused = target[485] != 0 ? 0 : 1;
    const uint32_t badge = static_cast<uint32_t>(GetLE<int32_t>(target + 4)) ^ 0x80000000u;
    return unused << 32 | badge;
}

bool TMinistamm::FindByBadge(TMiniRec& rec, int32_t badge) {
    rec.SetRecNr(0);
    rec.SetAuswNr(badge);
    rec.SetUsed(true);
    int pos = 0;
    if (FindRecord(rec.Data(), 0, pos)) {
        ReadAt(raw_, rec.Data(), pos, 0);
        if (rec.AuswNr() == badge && rec.Used()) return true;
    }
    rec.SetUsed(false);
    return false;
}

void TMinistamm::ReadByPosition(TMiniRec& rec, int pos) {
    ReadAt(raw_, rec.Data(), pos, 0);
}

void TMinistamm::WriteRec(const TMiniRec& rec) {
    TMiniRec copy = rec;
    WriteRecord(raw_, copy.Data(), copy.RecNr());
}

bool TMinistamm::ClearChangedMark(const TMiniRec& sent) {
    // Straight from the file: the cache may hold the record as it was.
    TMiniRec now;
    TFile::ReadRecord(raw_, now.Data(), sent.RecNr());
    if (!(now == sent) || !now.Changed()) return false;
    now.SetChanged(false);
    const bool configured = asciiFormat_;
    asciiFormat_ = IsMiniTextForm(raw_);
    try {
        WriteRec(now);
    } catch (...) {
        asciiFormat_ = configured;
        throw;
    }
    asciiFormat_ = configured;
    return true;
}

bool TMinistamm::AllowedOnTerminal(const TMiniRec& rec, int terminal) const {
    return zarvo::AllowedOnTerminal(rec, station_, terminal);
}

void TMinistamm::BuildFromPersons(const QString& stationDir,
                                  const std::function<void(const QString&)>& log) {
    if (log) log(QStringLiteral("Erzeuge Ministamm aus PERSONEN.DAT..."));
    TSimplePerson persons(stationDir);
    for (int i = 1; i <= 200; ++i) {
        persons.ReadPerson(static_cast<uint16_t>(i));
        TMiniRec rec;
        rec.SetRecNr(i);
        rec.SetAuswNr(i);
        if (persons.Present()) {
            const QString initial = persons.Initial();
            rec.SetInitial(initial.isEmpty() ? QChar(' ') : initial.at(0));
            rec.SetName(persons.Name());
            rec.SetUsed(true);
        } else {
            rec.SetInitial(QChar(' '));
            rec.SetUsed(false);
        }
        rec.SetChanged(false);
        WriteRec(rec);
    }
    if (log) log(QStringLiteral("...fertig"));
}

}  // namespace zarvo
