// The network lock protocol on VKVLUSRS.NET.
#include "records/netlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QVector>
#include <cerrno>
#include <cstring>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/cp1252.h"
#include "platform/error.h"
#include "platform/fileops.h"
#include "records/person.h"

namespace zarvo {

namespace {

// Byte offsets in one 512-byte record. Station is a length-prefixed text of capacity 12 (bytes
// 0..12), user one of 32 (13..45), then function and object as little-endian int32, three level
// bytes and the since timestamp as a double at 61..68.
constexpr int kOffStation = 0;
constexpr int kOffUser = 13;
constexpr int kOffFunction = 46;
constexpr int kOffObject = 50;
constexpr int kOffLevel = 54;
constexpr int kOffLevel2 = 59;
constexpr int kOffLevel3 = 60;
constexpr int kOffSince = 61;

// Conflicts reads only level: 0 takes no lock, 1 locks one object, 2 locks the function whatever
// the object. Level2 and level3 are only stored in the record.
struct FunctionInfo {
    int code;
    const char16_t* name;
    uint8_t level, level2, level3;
};

// Looked up by code with a linear scan, so order does not matter. A code not listed gets levels 2,
// 2, 2 in BuildRecord and "Unbekannt" from FunctionName.
constexpr FunctionInfo kFunctions[] = {
    {0, u"nicht verbunden", 0, 0, 0},
    {1, u"Abgemeldet", 0, 0, 0},
    {2, u"Angemeldet", 0, 0, 0},
    {10, u"Personen editieren Gruppe", 2, 2, 0},
    {11, u"Personen editieren Einzeln", 1, 1, 0},
    {20, u"Zeiten editieren Gruppe", 2, 2, 0},
    {21, u"Zeiten editieren Einzeln", 1, 1, 0},
    {22, u"Konten editieren Gruppe", 2, 2, 0},
    {23, u"Konten editieren Einzeln", 1, 1, 0},
    {24, u"Monatsabrechnung", 1, 1, 0},
    {25, u"Monatsdatenexport", 2, 2, 2},
    {30, u"Schichtplanung", 2, 2, 0},
    {40, u"PZE-Buchung speichern", 1, 1, 0},
    {41, u"Personenstamm übertragen", 1, 0, 0},
    {50, u"Auftragbuchungen editieren", 2, 2, 2},
    // The other programs write this name with the DOS code page's ü.
    {60, u"Tabelleninspektor pr\u0081ft", 2, 2, 2},
    {61, u"Fehler festgestellt", 2, 2, 2},
    {70, u"Mandanten/Gruppen bearbeiten", 2, 2, 2},
    {71, u"Feiertage bearbeiten", 2, 2, 2},
    {72, u"Wochenmodelle bearbeiten", 2, 2, 2},
    {73, u"Planvorlagen bearbeiten", 2, 2, 2},
    {74, u"Abrechnungsvorschriften", 2, 2, 2},
    {75, u"Konfiguration bearbeiten", 2, 2, 2},
};

const FunctionInfo* FindFunction(int code) {
    for (const FunctionInfo& f : kFunctions) {
        if (f.code == code) return &f;
    }
    return nullptr;
}

// The raw bytes of a length-prefixed text, length clamped to the capacity.
QByteArray ShortBytes(const unsigned char* p, int capacity) {
    // A length byte from another writer may exceed the capacity: 200 with capacity 12 yields 12
    // bytes. The bytes are compared undecoded, so station names must match byte for byte in their
    // stored code page.
    const int len = p[0] > capacity ? capacity : p[0];
    return QByteArray(reinterpret_cast<const char*>(p + 1), len);
}

// Longer input is cut to the capacity. Bytes after the text are left untouched, which in
// BuildRecord's fresh buffer means zeros.
void PutShortBytes(unsigned char* p, int capacity, const QByteArray& bytes) {
    const int len = std::min<int>(capacity, static_cast<int>(bytes.size()));
    p[0] = static_cast<unsigned char>(len);
    std::memcpy(p + 1, bytes.constData(), static_cast<std::size_t>(len));
}

// Loops because a read may return fewer bytes than asked. A read returning 0 means the file ended
// inside the record, and is reported as EIO since errno says nothing then.
bool ReadFull(int fd, unsigned char* buf, qint64 offset, int& error) {
    qint64 done = 0;
    while (done < TNetLock::kRecordSize) {
        const ssize_t r = FileSystem().Read(
            fd, buf + done, static_cast<size_t>(TNetLock::kRecordSize - done), offset + done);
        if (r <= 0) {
            error = r < 0 ? errno : EIO;
            return false;
        }
        done += r;
    }
    return true;
}

}  // namespace

// A slash is inserted only when dataDir lacks one. An empty dataDir gives the bare relative name
// VKVLUSRS.NET.
TNetLock::TNetLock(const QString& stationName, const QString& dataDir)
    : fileName_(dataDir + (dataDir.isEmpty() || dataDir.endsWith('/') ? "" : "/") +
                QStringLiteral("VKVLUSRS.NET")),
      dataDir_(dataDir),
      stationName_(ToCp1252(stationName.left(12))) {}

QString TNetLock::FunctionName(int code) {
    const FunctionInfo* f = FindFunction(code);
    return f ? QString::fromUtf16(f->name) : QStringLiteral("Unbekannt");
}

TNetUserRec TNetLock::Decode(const unsigned char* rec) {
    TNetUserRec r;
    r.stationName = GetShortString(rec + kOffStation, 12);
    r.user = GetShortString(rec + kOffUser, 32);
    r.function = GetLE<int32_t>(rec + kOffFunction);
    r.objectNo = GetLE<int32_t>(rec + kOffObject);
    r.level = rec[kOffLevel];
    r.level2 = rec[kOffLevel2];
    r.level3 = rec[kOffLevel3];
    r.since = GetLE<double>(rec + kOffSince);
    return r;
}

QVector<TNetUserRec> TNetLock::ReadAll(const QString& fileName) {
    QString why;
    const int fd = OpenRegular(fileName, O_RDONLY, why);
    if (fd < 0)
        throw TError(why.isEmpty() ? QStringLiteral("%1 kann nicht gelesen werden").arg(fileName)
                                   : why);
    // A shared lock: no half-written sign-on of our own is read.
    FileSystem().Lock(fd, LOCK_SH);
    // Declared outside the try, so the bytes survive the close that follows it.
    QByteArray all;
    try {
        all = ReadOpenFile(fd, fileName, FileKind::NetLock);
    } catch (...) {
        CloseFile(fd);
        throw;
    }
    CloseFile(fd);
    QVector<TNetUserRec> out;
    // A torn tail is skipped: a 1300-byte file yields 2 records and ignores the last 276 bytes.
    for (qsizetype at = 0; at + kRecordSize <= all.size(); at += kRecordSize)
        out.push_back(Decode(reinterpret_cast<const unsigned char*>(all.constData() + at)));
    return out;
}

// Example: n at level 1 on object 7 against e at level 1 on object 8 gives false. Against e at
// level 2, or at level 1 on object 7, it gives true. Identical station bytes give false before any
// level is looked at.
bool TNetLock::Conflicts(const unsigned char* n, const unsigned char* e) {
    if (ShortBytes(n + kOffStation, 12) == ShortBytes(e + kOffStation, 12)) return false;
    const uint8_t ln = n[kOffLevel], le = e[kOffLevel];
    if (ln == 0 || le == 0) return false;
    if (ln == 1 && le == 1 && GetLE<int32_t>(n + kOffObject) != GetLE<int32_t>(e + kOffObject))
        return false;
    return true;
}

// One pass finds both the first record with our station bytes and the first conflict. Our own
// record can never be the conflict. Example: with 3 records, ours at 1 and a blocking one at 2,
// the plan is index 1, conflict 2. With no own record, index stays at the count.
TNetLock::TSignOnPlan TNetLock::PlanSignOn(const QByteArray& records, const QByteArray& n) {
    const auto* own = reinterpret_cast<const unsigned char*>(n.constData());
    const QByteArray station = ShortBytes(own + kOffStation, 12);
    const int count = static_cast<int>(records.size() / kRecordSize);
    TSignOnPlan plan;
    plan.index = count;
    for (int i = 0; i < count; ++i) {
        const auto* rec = reinterpret_cast<const unsigned char*>(records.constData()) +
                          static_cast<qsizetype>(i) * kRecordSize;
        if (plan.index == count && ShortBytes(rec + kOffStation, 12) == station) plan.index = i;
        if (plan.conflict < 0 && Conflicts(own, rec)) plan.conflict = i;
    }
    return plan;
}

QByteArray TNetLock::BuildRecord(const QByteArray& stationName, const QString& user, int function,
                                 int objectNo, TDateTime since) {
    QByteArray rec(kRecordSize, '\0');
    auto* n = reinterpret_cast<unsigned char*>(rec.data());
    PutShortBytes(n + kOffStation, 12, stationName);
    PutShortString(n + kOffUser, 32, user.left(32));
    PutLE<int32_t>(n + kOffFunction, function);
    PutLE<int32_t>(n + kOffObject, objectNo);
    const FunctionInfo* f = FindFunction(function);
    // An unknown function locks at level 2 and so conflicts with any locking record of another
    // station.
    n[kOffLevel] = f ? f->level : 2;
    n[kOffLevel2] = f ? f->level2 : 2;
    n[kOffLevel3] = f ? f->level3 : 2;
    PutLE<double>(n + kOffSince, since);
    return rec;
}

// An empty first name gives the name alone, with no initial and no dot.
QString TNetLock::UserText(const TPerson& user) {
    const QString first = user.FirstName();
    return (first.isEmpty() ? QString() : first.left(1) + ".") + user.Name();
}

QString TNetLock::ConflictQuestion(int function, const TNetUserRec& holder) {
    return "Funktion " + FunctionName(function) + " ist gesperrt von Netzstation\r" +
           holder.stationName + " (" + holder.user + ")\r" + "seit " +
           FormatDateTime(QStringLiteral("dd.mm.yyyy hh:nn:ss"), holder.since) + "\r" +
           "Status: " + FunctionName(holder.function) + "\r" + "Wiederholen ?\r";
}

TNetLock::TAttempt TNetLock::TryLock(const TPerson& user, int function, int objectNo) {
    TAttempt result;
    IFileSystem& fs = FileSystem();
    int fd = -1;
    // Up to 5 opens with 500 ms between them, so at most 4 sleeps (2 s) before it gives up. The
    // last errno is kept and the outcome stays Failed.
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        QString why;
        fd = OpenRegular(fileName_, O_RDWR | O_CREAT, why);
        if (fd >= 0) break;
        result.error = errno;
        if (attempt < kOpenAttempts) Clock().SleepMs(kRetryMs);
    }
    if (fd < 0) return result;

    // The scan and the write are one step among this program's own
    // processes (two stations must never both find a function free, two
    // first sign-ons never take the same record). The other programs take
    // no lock, so the file's format and protocol stay as they are.
    int error = 0;
    struct stat st {};
    QByteArray records;
    // The size comes from the open descriptor after the exclusive lock, so the scan sees the file
    // as it was when the lock was taken.
    if (fs.Lock(fd, LOCK_EX) != 0 || fs.Stat({}, fd, &st, true) != 0) {
        error = errno;
    } else {
        // Integer division drops a torn tail: 1100 bytes give 2 records to scan.
        const int count = static_cast<int>(st.st_size / kRecordSize);
        records.resize(static_cast<qsizetype>(count) * kRecordSize);
        for (int i = 0; i < count && error == 0; ++i)
            ReadFull(fd,
                     reinterpret_cast<unsigned char*>(records.data()) +
                         static_cast<qsizetype>(i) * kRecordSize,
                     qint64(i) * kRecordSize, error);
    }
    if (error == 0) {
        // The record is built only after a successful scan, so since holds the time of this
        // attempt.
        const QByteArray n =
            BuildRecord(stationName_, UserText(user), function, objectNo, Clock().Now());
        const TSignOnPlan plan = PlanSignOn(records, n);
        const int count = static_cast<int>(records.size() / kRecordSize);
        // A conflict wins over rewriting our own record, so a station cannot move onto a function
        // another station holds.
        if (plan.conflict >= 0) {
            result.outcome = TAttempt::Outcome::Conflict;
            result.holder = Decode(reinterpret_cast<const unsigned char*>(records.constData()) +
                                   static_cast<qsizetype>(plan.conflict) * kRecordSize);
        } else if (plan.index < count) {
            // Our own record: only this station writes it.
            const ssize_t w =
                fs.Write(fd, n.constData(), kRecordSize, qint64(plan.index) * kRecordSize);
            // A short write sets no errno, so ENOSPC stands in for it.
            if (w == kRecordSize)
                result.outcome = TAttempt::Outcome::Written;
            else
                error = w < 0 ? errno : ENOSPC;
        } else {
            // The first sign-on: at the true end, whatever another program
            // appended since the scan. A torn tail is completed with zeros
            // (an empty record), so that ours starts on a record boundary.
            const int torn = static_cast<int>(st.st_size % kRecordSize);
            // Example: with 1100 bytes at scan time, torn is 76, so 436 zeros are written before
            // our record.
            QByteArray bytes(torn ? kRecordSize - torn : 0, '\0');
            bytes.append(n);
            if (AppendBytes(fd, bytes, &error)) result.outcome = TAttempt::Outcome::Written;
        }
    }
    // Any error found after opening replaces the open retries' errno. The outcome stays Failed
    // unless a write succeeded.
    if (error != 0) result.error = error;
    CloseFile(fd);
    return result;
}

bool TNetLock::Lock(const TPerson& user, int function, int objectNo, bool ask,
                    const TRetryQuestion& retry) {
    // Without network control no file is touched, and ioResult_ keeps its previous value.
    if (QString::fromLatin1(stationName_) == QLatin1String("LOKAL") || !QFileInfo(dataDir_).isDir())
        return true;
    // Each Yes from retry runs a complete new attempt: reopen, rescan and rebuild the record with
    // a fresh time.
    for (;;) {
        const TAttempt a = TryLock(user, function, objectNo);
        ioResult_ = a.error;
        switch (a.outcome) {
            case TAttempt::Outcome::Written:
                return true;
            case TAttempt::Outcome::Conflict:
                // System error codes are positive, so -1 lets LastResult tell a conflict from an
                // I/O failure.
                ioResult_ = -1;
                // Function 40 asks even when ask is false. Without a retry callback the answer
                // counts as No.
                if ((ask || function == 40) && retry && retry(ConflictQuestion(function, a.holder)))
                    continue;
                return false;
            case TAttempt::Outcome::Failed:
                // Without ask a failure returns false and leaves the code in LastResult only.
                if (ask) {
                    lastError_ = QStringLiteral(
                                     "Beim bearbeiten der Netzsteuerdatei\rist ein Fehler "
                                     "aufgetreten (%1)")
                                     .arg(ioResult_);
                }
                return false;
        }
    }
}

}  // namespace zarvo
