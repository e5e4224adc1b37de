/*
 * Fixed-size record readers for one terminal's access model and access plan files, and a reader
 * for the change status file. Both TFile subclasses set their base name, extension DAT, 66- or
 * 380-byte records and the range 0..9999. SelectTerminal points each of them at one terminal's
 * file. TZutMod::Load and TZutPlan::Load then copy one record into their own buffer and decode
 * little-endian fields at fixed offsets. TChangeStatus keeps the date and the first 483 bytes seen
 * at its last Load, and HasChanged compares the file's current date with that date.
 */
#include "records/zutfiles.h"

#include <fcntl.h>
#include <QFile>
#include <algorithm>
#include <cerrno>

#include "platform/bytes.h"
#include "platform/error.h"
#include "platform/fileops.h"

namespace zarvo {

namespace {
// Zero-padded to two places: 3 gives "03".
QString TwoDigits(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}
}  // namespace

TZutModFile::TZutModFile(const QString& folder) : TFile(foRaw | foSlotted) {
    SetDirectory(folder);
    SetBaseName(QStringLiteral("ZMOD"));
    SetExtension(QStringLiteral("DAT"));
    SetLengths(kRecordSize, kRecordSize, kRecordSize);
    SetRecRange(0, 9999);
    SetPathParams(0);
}

void TZutModFile::SelectTerminal(int station, int terminal, const QString& folder) {
    SetDirectory(folder);
    // Example: station 2, terminal 11 selects ZMOD0211.
    SetBaseName("ZMOD" + TwoDigits(station) + TwoDigits(terminal));
    SetPathParams(0);
}

TZutPlanFile::TZutPlanFile(const QString& folder) : TFile(foRaw | foSlotted) {
    SetDirectory(folder);
    SetBaseName(QStringLiteral("ZPLN"));
    SetExtension(QStringLiteral("DAT"));
    SetLengths(kRecordSize, kRecordSize, kRecordSize);
    SetRecRange(0, 9999);
    SetPathParams(0);
}

void TZutPlanFile::SelectTerminal(int station, int terminal, const QString& folder) {
    SetDirectory(folder);
    // Terminal 0 leaves the terminal part out: station 5 gives ZPLN05, and station 5 with terminal
    // 3 gives ZPLN0503.
    SetBaseName("ZPLN" + TwoDigits(station) + (terminal == 0 ? QString() : TwoDigits(terminal)));
    SetPathParams(0);
}

void TZutMod::Load(TZutModFile& file, int recNo) {
    recNo_ = recNo;
    file.ReadRecord(nullptr, bytes_.data(), recNo);
}

int16_t TZutMod::Value(int table, int i) const {
    if (table < 0 || table > 3 || i < 0 || i > 7) return 0;
    // Tables of 16 bytes follow two leading bytes. Example: table 2, i 5 reads offset 2 + 32 + 10
    // = 44, and table 3, i 7 ends at byte 66, the record size.
    return GetLE<int16_t>(bytes_.data() + 2 + 16 * table + 2 * i);
}

void TZutPlan::Load(TZutPlanFile& file, int recNo) {
    recNo_ = recNo;
    file.ReadRecord(nullptr, bytes_.data(), recNo);
}

int32_t TZutPlan::ModelNr() const {
    return GetLE<int32_t>(bytes_.data() + 4);
}
TDateTime TZutPlan::HeaderDate() const {
    return GetLE<double>(bytes_.data() + 8);
}
int16_t TZutPlan::Count() const {
    return GetLE<int16_t>(bytes_.data() + 16);
}
int TZutPlan::DataLength() const {
    // Count is signed 16 bits: a stored -4 gives 0, and 500 gives 360.
    return std::clamp<int>(Count(), 0, kDataSize);
}

TChangeStatus::TChangeStatus(const QString& folder)
    : fileName_(WithSlash(folder) + QStringLiteral("CHANGES.DAT")) {}

void TChangeStatus::Load() {
    int error = 0;
    const TDateTime d = FileModTime(fileName_, &error);
    if (error != 0) throw TError(QStringLiteral("E/A-Fehler %1 (%2)").arg(error).arg(fileName_));
    // Keeps the date of the load before, which PutBack restores.
    previousDate_ = fileDate_;
    fileDate_ = d;
    // Cleared first, so a file that is missing here or shorter than 483 bytes leaves the status
    // all zeros.
    data_.fill(0);
    // Never blocking on a FIFO, never more than the status it holds; a
    // folder or device in its place is said by name, not read as "nothing
    // changed".
    QString why;
    bool missing = false;
    const int fd = OpenRegular(fileName_, O_RDONLY, why, &missing);
    if (fd < 0) {
        if (missing) return;
        throw TError(why);
    }
    QByteArray bytes(kSize, '\0');
    qsizetype got = 0;
    // Loops because a read may return fewer bytes than asked for; n == 0 means end of file.
    while (got < kSize) {
        const ssize_t n = FileSystem().Read(
            fd, bytes.data() + got, static_cast<size_t>(kSize - got), static_cast<off_t>(got));
        if (n < 0) {
            const int e = errno;
            CloseFile(fd);
            throw TError(QStringLiteral("E/A-Fehler %1 (%2)").arg(e).arg(fileName_));
        }
        if (n == 0) break;
        got += n;
    }
    CloseFile(fd);
    // Only a complete 483 bytes is copied; anything shorter keeps the zeros.
    if (got == kSize) std::copy(bytes.begin(), bytes.end(), data_.begin());
}

bool TChangeStatus::HasChanged() const {
    const TDateTime d = FileModTime(fileName_);
    // A date of 0 or below is taken as no file, so that case never reports a change.
    return d > 0 && d != fileDate_;
}

uint8_t TChangeStatus::Mark(int table, int station, int terminal) const {
    if (table < 0 || table > 1 || station < 1 || station > kStations || terminal < 1 ||
        terminal > kTerminals)
        return 0;
    // Three leading bytes, then two tables of 15 x 16 marks (240 bytes each). Example: table 1,
    // station 2, terminal 4 gives 3 + 240 + 16 + 3 = 262; the highest index, 482, is the last
    // byte.
    return data_[static_cast<std::size_t>(3 + 240 * table + 16 * (station - 1) + (terminal - 1))];
}

bool TChangeStatus::Marked(int station, int terminal) const {
    return Mark(0, station, terminal) != 0 || Mark(1, station, terminal) != 0;
}

}  // namespace zarvo
