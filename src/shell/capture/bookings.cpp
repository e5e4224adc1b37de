#include "shell/capture/bookings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <limits>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/fileops.h"
#include "settings/konfig.h"
#include "settings/stations.h"
#include "terminal/protocol.h"

namespace zarvo {

namespace {

constexpr int kRecSize = TBookingRec::kSize;

// Reads the fixed positions of one message (1-based, counted the way the
// terminals' message layouts are). A field that is missing or not a number
// clears `ok` instead of throwing, so one check at the end decides.
class MessageReader {
  public:
    explicit MessageReader(const QByteArray& m) : m_(m), len_(static_cast<int>(m.size())) {}
    int Len() const { return len_; }
    char At(int pos) const { return pos >= 1 && pos <= len_ ? m_[pos - 1] : '\0'; }

    // Leading blanks are padding; after them only digits. Anything else is
    // refused rather than read as far as it goes: a badge number cut at a
    // stray character would book a different person.
    int64_t Num(int from, int to, int64_t max = std::numeric_limits<int32_t>::max()) {
        if (from < 1 || to > len_ || from > to) return Fail();
        int i = from;
        while (i <= to && At(i) == ' ') ++i;
        if (i > to || to - i >= 18) return Fail();
        int64_t v = 0;
        for (; i <= to; ++i) {
            const char c = At(i);
            if (c < '0' || c > '9') return Fail();
            v = v * 10 + (c - '0');
        }
        return v <= max ? v : Fail();
    }
    int Digit(int pos) {
        const char c = At(pos);
        return c >= '0' && c <= '9' ? c - '0' : static_cast<int>(Fail());
    }
    void Require(bool condition) { ok = ok && condition; }

    bool ok = true;

  private:
    int64_t Fail() {
        ok = false;
        return 0;
    }
    const QByteArray& m_;
    int len_;
};

bool IsStoredKind(int kind) {
    return kind == kBookingTime || kind == kBookingOnline || kind == kBookingOrder ||
           kind == kBookingAccess;
}

// Order numbers above the offset are stored relative to it.
int64_t LessOffset(int64_t number, int32_t offset) {
    return offset < number ? number - offset : number;
}

QByteArray StampText(TDateTime stamp) {
    // The date-time range the installation's programs can represent.
    const bool inRange = std::isfinite(stamp) && stamp >= -693593.0 && stamp < 2958466.0;
    const QByteArray text =
        inRange ? FormatDateTime(QStringLiteral("ddmmyyyyhhnn"), stamp).toLatin1() : QByteArray();
    return text.size() == 12 ? text : QByteArray(12, ' ');
}

}  // namespace

QByteArray TBookingRec::Bytes() const {
    QByteArray b(kSize, '\0');
    char* p = b.data();
    PutLE<uint8_t>(p + 0, Kind);
    PutLE<int32_t>(p + 1, BadgeNo);
    PutLE<double>(p + 5, Stamp);
    PutLE<int16_t>(p + 13, TerminalNo);
    PutLE<int16_t>(p + 15, StationNo);
    PutLE<int16_t>(p + 17, FuncKey);
    PutLE<int16_t>(p + 19, ReaderNo);
    PutLE<int16_t>(p + 21, Allowed);
    PutLE<int32_t>(p + 23, Lohn);
    PutLE<int32_t>(p + 27, HAuf);
    PutLE<int32_t>(p + 31, Stz);
    PutLE<int16_t>(p + 39, Mark);
    return b;
}

TBookingRec TBookingRec::FromBytes(const char* p) {
    TBookingRec r;
    r.Kind = GetLE<uint8_t>(p + 0);
    r.BadgeNo = GetLE<int32_t>(p + 1);
    r.Stamp = GetLE<double>(p + 5);
    r.TerminalNo = GetLE<int16_t>(p + 13);
    r.StationNo = GetLE<int16_t>(p + 15);
    r.FuncKey = GetLE<int16_t>(p + 17);
    r.ReaderNo = GetLE<int16_t>(p + 19);
    r.Allowed = GetLE<int16_t>(p + 21);
    r.Lohn = GetLE<int32_t>(p + 23);
    r.HAuf = GetLE<int32_t>(p + 27);
    r.Stz = GetLE<int32_t>(p + 31);
    r.Mark = GetLE<int16_t>(p + 39);
    return r;
}

uint8_t BookingKindOf(const QByteArray& message) {
    const MessageReader m(message);
    if (m.Len() == 0) return kBookingUnknown;
    const int L = m.Len();
    switch (static_cast<unsigned char>(message[0])) {
        case 0xF2:
            return m.At(L - 9) == '3' ? kBookingUnknown : kBookingTime;
        case 0xD2: {
            const char c = m.At(L - 3);
            return c == '2' || c == '3' || c == 'A' ? kBookingInfo : kBookingOnline;
        }
        case 0xE4:
        case 0xE5:
        case 0xE6:
            return kBookingOrder;
        case 0xDA:
        case 0xDB:
            return kBookingAccess;
        case 0xE3:
            return m.At(2) == 'O' && m.At(3) == 'K' ? kBookingTermAck : kBookingUnknown;
        default:
            return kBookingUnknown;
    }
}

bool BookingStamp(int day, int hour, int minute, TDateTime now, TDateTime& stamp) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;
    const DateParts today = DecodeDate(now);
    int year = today.year;
    int month = today.month;
    if (day == 1 && today.day == DaysInMonth(year, month)) {
        if (++month > 12) {
            month = 1;
            ++year;
        }
    } else if (day > today.day) {
        if (--month < 1) {
            month = 12;
            --year;
        }
    }
    TDateTime date = 0;
    if (!TryEncodeDate(year, month, day, date)) return false;
    stamp = date + EncodeTime(hour, minute);
    return true;
}

TBookingRec DecodeBooking(const QByteArray& message, const TBookingContext& ctx, bool* decoded) {
    TBookingRec failed;
    failed.Kind = kBookingUnknown;
    failed.TerminalNo = static_cast<int16_t>(ctx.terminalNo);
    failed.StationNo = static_cast<int16_t>(ctx.stationNo);
    if (decoded) *decoded = false;

    TBookingRec rec = failed;
    rec.Kind = BookingKindOf(message);
    MessageReader m(message);
    const int L = m.Len();
    constexpr int16_t kInt16Max = std::numeric_limits<int16_t>::max();
    m.Require(ctx.terminalNo >= 0 && ctx.terminalNo <= kInt16Max && ctx.stationNo >= 0 &&
              ctx.stationNo <= kInt16Max);

    auto dateRule = [&](int dayFrom, int hourFrom, int minuteFrom) {
        const int day = static_cast<int>(m.Num(dayFrom, dayFrom + 1));
        const int hour = static_cast<int>(m.Num(hourFrom, hourFrom + 1));
        const int minute = static_cast<int>(m.Num(minuteFrom, minuteFrom + 1));
        if (m.ok) m.Require(BookingStamp(day, hour, minute, ctx.now, rec.Stamp));
    };

    switch (rec.Kind) {
        case kBookingTime:
            rec.BadgeNo = static_cast<int32_t>(m.Num(2, L - 10));
            rec.FuncKey = static_cast<int16_t>(m.Digit(L - 9));
            dateRule(L - 8, L - 6, L - 4);
            break;
        case kBookingOnline:
            rec.BadgeNo = static_cast<int32_t>(m.Num(2, L - 4));
            rec.FuncKey = static_cast<int16_t>(m.Digit(L - 3));
            rec.Stamp = ctx.now;
            break;
        case kBookingInfo:
            rec.BadgeNo = static_cast<int32_t>(m.Num(2, L - 4));
            rec.FuncKey = static_cast<int16_t>(m.At(L - 3) - '0');
            break;
        case kBookingOrder: {
            const bool shortForm = static_cast<unsigned char>(message[0]) == 0xE4;
            const int64_t first = shortForm ? m.Num(2, 5) : m.Num(2, 11);
            const int64_t second = shortForm ? m.Num(7, 10) : m.Num(13, 22);
            rec.BadgeNo = static_cast<int32_t>(m.Num(shortForm ? 12 : 24, L - 16));
            rec.Stz = static_cast<int32_t>(m.Num(L - 14, L - 11));
            dateRule(L - 9, L - 7, L - 5);
            const int64_t lohn = LessOffset(first, ctx.aufOffset);
            const int64_t hauf = LessOffset(second, ctx.aufOffset);
            constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
            m.Require(lohn >= 0 && lohn <= kMax && hauf >= 0 && hauf <= kMax);
            rec.Lohn = static_cast<int32_t>(lohn);
            rec.HAuf = static_cast<int32_t>(hauf);
            break;
        }
        case kBookingAccess: {
            rec.BadgeNo = static_cast<int32_t>(m.Num(2, L - 11));
            rec.Allowed = m.At(L - 10) == 'J' ? -1 : 0;
            dateRule(L - 9, L - 7, L - 5);
            const char reader = m.At(L - 3);
            m.Require(reader >= 'A' && reader <= 'Z');
            rec.ReaderNo = static_cast<int16_t>(reader - 'A' + 1);
            break;
        }
        default:  // kinds 0 and 6 carry nothing to decode
            break;
    }
    if (ctx.textLine && IsStoredKind(rec.Kind))
        m.Require(!FormatBookingRecord(rec, true).isEmpty());
    if (!m.ok) return failed;
    if (decoded) *decoded = true;
    return rec;
}

QByteArray FormatBookingRecord(const TBookingRec& rec, bool textLine) {
    if (!textLine) return rec.Bytes();
    QByteArray line;
    line.reserve(kRecSize);
    bool fits = true;
    auto num = [&](int64_t value, int width) {
        const QByteArray digits = QByteArray::number(static_cast<qlonglong>(value));
        fits = fits && digits.size() <= width;
        line += digits.rightJustified(width, ' ', true);
    };
    num(rec.Kind, 1);
    num(rec.BadgeNo, 10);
    line += StampText(rec.Stamp);
    num(rec.TerminalNo, 2);
    num(rec.StationNo, 2);
    num(rec.FuncKey, 2);
    num(rec.ReaderNo, 1);
    num(rec.Allowed != 0 ? 1 : 0, 1);
    num(rec.Lohn, 10);
    num(rec.HAuf, 10);
    num(rec.Stz, 10);
    num(0, 10);
    num(rec.Mark != 0 ? 1 : 0, 1);
    num(0, 4);
    line += QByteArray(50, ' ');
    line += "\r\n";
    return fits ? line : QByteArray();
}

// --- the real file, through the file layer

TPosixBookingFile::~TPosixBookingFile() {
    if (fd_ >= 0) CloseFile(fd_);
}

bool TPosixBookingFile::Open(const QString& path, bool mayCreate, bool* created) {
    if (fd_ >= 0) Close();
    path_ = path;
    created_ = false;
    pos_ = 0;
    QString why;
    bool refused = false;  // no file of ours at the name: a folder, a FIFO, ...
    // Another program may remove the file between the two opens; a dangling
    // link (a share not mounted) says "missing" to the first and "there" to
    // the second for ever, and must not be followed to create its target.
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool missing = false;
        fd_ = OpenRegular(path, O_RDWR, why, &missing);
        refused = fd_ < 0 && (errno == EISDIR || errno == EINVAL);
        if (fd_ >= 0 || !missing || !mayCreate) break;
        // Exclusive, so that "created" is only ever claimed for a file this
        // open made (its directory entry then needs syncing).
        fd_ = OpenRegular(path, O_RDWR | O_CREAT | O_EXCL, why, nullptr, 0666);
        created_ = fd_ >= 0;
        if (fd_ >= 0 || errno != EEXIST) break;
    }
    // A folder or a FIFO in the file's place is said once, by name; the
    // terminal keeps offering its booking until someone clears it away.
    if (refused && why != refusal_) LogEvent(why, true);
    refusal_ = refused ? why : QString();
    if (created) *created = created_;
    return fd_ >= 0;
}

IBookingFile::LockResult TPosixBookingFile::Lock() {
    if (fd_ < 0) return LockResult::Busy;
    switch (LockExclusiveWithin(fd_, kLockWaitMs)) {
        case zarvo::LockResult::Held:
            return LockResult::Held;
        case zarvo::LockResult::Busy:
            return LockResult::Busy;
        case zarvo::LockResult::Unsupported:
            break;
    }
    return LockResult::Unsupported;
}

bool TPosixBookingFile::Size(int64_t* size) {
    struct stat st {};
    if (fd_ < 0 || FileSystem().Stat({}, fd_, &st, true) != 0) return false;
    *size = st.st_size;
    return true;
}

bool TPosixBookingFile::Seek(int64_t pos) {
    if (fd_ < 0 || pos < 0) return false;
    pos_ = pos;
    return true;
}

int64_t TPosixBookingFile::Write(const char* data, int64_t count) {
    if (fd_ < 0) return -1;
    // At the position found under the lock: the last whole-record boundary,
    // which may lie before the end when a torn record is to be overwritten.
    const ssize_t n = FileSystem().Write(fd_, data, static_cast<size_t>(count), pos_);
    if (n > 0) pos_ += n;
    return n;
}

int64_t TPosixBookingFile::ReadAt(char* data, int64_t count, int64_t at) {
    if (fd_ < 0) return -1;
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = FileSystem().Read(fd_, data + done, static_cast<size_t>(count - done),
                                            static_cast<off_t>(at + done));
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

bool TPosixBookingFile::Truncate(int64_t size) {
    return fd_ >= 0 && FileSystem().Truncate(fd_, size) == 0;
}

bool TPosixBookingFile::Sync() {
    IFileSystem& fs = FileSystem();
    // The record and the file's length reach the device; the file's times
    // (all a full fsync adds) are nothing a reader of the bookings needs.
    if (fd_ < 0 || fs.Sync(fd_, true) != 0) return false;
    // The directory entry has to be on the device too, but only once per
    // file: when this append created it, or when the file is not the one
    // this writer last made durable (another program took the old one and
    // created or renamed a new one in). The birth time tells a new file from
    // an old one whose inode number was given out again; it is only read
    // here, so it needs nothing of the layer.
    TFileId id;
    struct stat st {};
    if (fs.Stat({}, fd_, &st, true) == 0) {
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.known = true;
        struct statx sx {};
        if (::statx(fd_, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
            id.born = sx.stx_btime.tv_sec * 1000000000LL + sx.stx_btime.tv_nsec;
    }
    if (!created_ && id.known && id == synced_) return true;
    if (!SyncDirectoryOf(path_)) return false;
    synced_ = id;
    ++directorySyncs_;
    return true;
}

bool TPosixBookingFile::Close() {
    if (fd_ < 0) return true;
    const int rc = FileSystem().Close(fd_);
    fd_ = -1;
    return rc == 0;
}

// --- the append

namespace {

// Whether the `size` bytes of the file past `length` are what a failed
// append of `record` at `at` left there (all of it or its beginning), and
// nothing another writer put there since.
bool TailIsOurs(IBookingFile& file, int64_t length, int64_t size, int64_t at,
                const QByteArray& record) {
    if (size <= length || at > length || size > at + kRecSize) return false;
    QByteArray tail(static_cast<qsizetype>(size - length), '\0');
    return file.ReadAt(tail.data(), tail.size(), length) == tail.size() &&
           record.mid(static_cast<qsizetype>(length - at), tail.size()) == tail;
}

// Puts the file back to `length` bytes. A file this append created stays,
// empty: once it has a name, another writer may have opened it and be
// waiting for the lock, and would write into a removed file. The handle
// may be gone already after a failed close.
void RollBack(IBookingFile& file, const QString& path, int64_t length, int64_t at,
              const QByteArray& record, bool isOpen, TPendingRollback& pending) {
    bool open = isOpen;
    if (!open && file.Open(path, false, nullptr)) {
        // Our lock went with the handle: another writer may have appended
        // since, and its record must not be cut with ours.
        open = true;
        int64_t size = 0;
        if (file.Lock() == IBookingFile::LockResult::Busy || !file.Size(&size) ||
            !TailIsOurs(file, length, size, at, record)) {
            file.Close();
            return;
        }
    }
    const bool ok = open && file.Truncate(length) && file.Sync();
    if (open) file.Close();
    if (!ok) pending = {true, path, length, at, record};
}

}  // namespace

bool AppendBookingBytes(IBookingFile& file, const QString& path, const QByteArray& record,
                        TPendingRollback& pending, bool* noLockLogged, bool* lockBusy) {
    if (lockBusy) *lockBusy = false;
    if (record.size() != kRecSize) return false;
    // Never removed again, even when this open created it (see RollBack).
    if (!file.Open(path, true, nullptr)) return false;
    switch (file.Lock()) {
        case IBookingFile::LockResult::Held:
            break;
        case IBookingFile::LockResult::Unsupported:
            if (noLockLogged && !*noLockLogged) {
                *noLockLogged = true;
                LogEvent(QString::fromUtf8("Buchungsdatei %1 kann nicht gesperrt werden; "
                                           "Buchungen werden ohne Sperre geschrieben")
                             .arg(QDir::toNativeSeparators(path)),
                         true);
            }
            break;
        case IBookingFile::LockResult::Busy:
            // Held by another writer for too long: not answered, so the
            // terminal offers the booking again.
            file.Close();
            if (lockBusy) *lockBusy = true;
            return false;
    }
    int64_t size = 0;
    if (!file.Size(&size)) {
        file.Close();
        return false;
    }
    if (pending.active && pending.path == path) {
        // Only what our failed append left is cut; a record another writer
        // appended since stays, as does a file that shrank or was replaced.
        const TPendingRollback left = pending;
        if (TailIsOurs(file, left.length, size, left.at, left.record)) {
            if (!file.Truncate(left.length) || !file.Sync()) {
                file.Close();
                return false;
            }
            size = left.length;
        } else if (record == left.record && size >= left.at + kRecSize &&
                   TailIsOurs(file, left.at, left.at + kRecSize, left.at, left.record)) {
            // That append did land whole, and another writer appended after
            // it: the booking offered again is in the file once already.
            pending.active = false;
            const bool ok = file.Sync();
            if (file.Close() && ok) return true;
            pending = left;
            return false;
        }
        pending.active = false;
    }

    const int64_t pos = size - size % kRecSize;
    bool ok = file.Seek(pos);
    for (int64_t done = 0; ok && done < kRecSize;) {
        const int64_t n = file.Write(record.constData() + done, kRecSize - done);
        ok = n > 0;
        if (ok) done += n;
    }
    ok = ok && file.Sync();
    if (ok && file.Close()) return true;
    RollBack(file, path, size, pos, record, !ok, pending);
    return false;
}

// --- the writer

namespace {

TBookingSettings SettingsOf(const TKonfig& konfig) {
    TBookingSettings s;
    s.settingsDir = konfig.SettingsDir;
    s.asciiFormat = konfig.ASCIIFormat;
    s.aufOffset = konfig.AufOffset;
    return s;
}

}  // namespace

TBookings::TBookings(const TKonfig& konfig, const TStation& station,
                     std::unique_ptr<IBookingFile> file)
    : TBookings(SettingsOf(konfig), station, std::move(file)) {}

TBookings::TBookings(const TBookingSettings& settings, const TStation& station,
                     std::unique_ptr<IBookingFile> file)
    : settings_(settings), stationNo_(station.Number), file_(std::move(file)) {
    // Copied, not referenced: new settings free the station before the
    // main window rebuilds this writer.
    directory_ = WithSlash(station.StationType == 2 ? settings_.settingsDir : station.StationPath);
    fileName_ = directory_ + QStringLiteral("BUCHUNG%1.DAT").arg(stationNo_);
    if (!file_) file_ = std::make_unique<TPosixBookingFile>();
}

bool TBookings::Store(const QByteArray& message, int position) {
    lockBusy_ = false;
    message_ = message;
    terminalNo_ = position + 1;
    TBookingContext ctx;
    ctx.terminalNo = terminalNo_;
    ctx.stationNo = stationNo_;
    ctx.aufOffset = settings_.aufOffset;
    ctx.now = Clock().Now();
    ctx.textLine = settings_.asciiFormat;
    rec_ = DecodeBooking(message, ctx);
    kind_ = rec_.Kind;
    if (kind_ == kBookingUnknown) {
        // Acknowledged all the same, or the terminal would offer it for ever;
        // the raw message lets the bookkeeping enter it by hand.
        LogEvent(QStringLiteral("Unbekannte Buchung von Terminal %1 nicht gespeichert: %2")
                     .arg(terminalNo_)
                     .arg(ToPrintable(message)),
                 true);
        return true;
    }
    return IsStoredKind(kind_) ? AppendRecord() : true;
}

bool TBookings::AppendRecord() {
    rec_.Mark = 0;
    buffer_ = FormatRecord();
    const bool ok =
        AppendBookingBytes(*file_, fileName_, buffer_, pending_, &noLockLogged_, &lockBusy_);
    if (lockBusy_ && !busyLogged_) {
        busyLogged_ = true;
        LogEvent(QString::fromUtf8("Buchungsdatei %1 ist von einem anderen Programm gesperrt; "
                                   "Buchungen werden gespeichert, sobald sie frei ist")
                     .arg(QDir::toNativeSeparators(fileName_)),
                 true);
    } else if (!lockBusy_ && busyLogged_) {
        busyLogged_ = false;
        LogEvent(QString::fromUtf8("Buchungsdatei %1 wieder frei")
                     .arg(QDir::toNativeSeparators(fileName_)));
    }
    return ok;
}

QByteArray TBookings::FormatRecord() const {
    return FormatBookingRecord(rec_, settings_.asciiFormat);
}

}  // namespace zarvo
