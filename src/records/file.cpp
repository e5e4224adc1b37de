// Record file engine and its cache.
#include "records/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/fileops.h"

namespace zarvo {

namespace {

// One support line shared by all TFile objects, replaced through SetSupportLine and appended to
// the notices about a missing person master.
QString& SupportLineStore() {
    static QString line = QStringLiteral("Bitte verständigen Sie Ihren Systembetreuer.");
    return line;
}

// Maps an errno value to the German message shown to users; values not listed keep their number
// and the system's own text.
QString OsErrorText(int e) {
    switch (e) {
        case ENOENT:
            return QStringLiteral("Datei nicht gefunden");
        case ENOTDIR:
            return QStringLiteral("Pfad nicht gefunden");
        case EACCES:
        case EPERM:
            return QStringLiteral("Zugriff verweigert");
        case ENOSPC:
            return QStringLiteral("Nicht genügend Speicherplatz auf dem Datenträger");
        case EROFS:
            return QStringLiteral("Datenträger ist schreibgeschützt");
        default:
            return QStringLiteral("E/A-Fehler %1 (%2)")
                .arg(e)
                .arg(QString::fromLocal8Bit(strerror(e)));
    }
}

[[noreturn]] void ThrowOs(int e) {
    throw TError(OsErrorText(e));
}

enum class OpenFail { None, FileNotFound, PathNotFound, Other };

// QFile::encodeName gives the path in the local 8-bit encoding the file system calls take.
QByteArray Enc(const QString& path) {
    return QFile::encodeName(path);
}

// Tells "file not found" from "path not found" as the installation's
// programs do: only the last component missing is the former.
OpenFail Classify(int e, const QString& path) {
    // ENOTDIR means a folder on the way is not a folder, so the path itself is wrong.
    if (e == ENOTDIR) return OpenFail::PathNotFound;
    if (e != ENOENT) return OpenFail::Other;
    struct stat st {};
    // Looks at the folder the file would be in: only when that is a directory is the file alone
    // missing.
    if (FileSystem().Stat(Enc(QFileInfo(path).absolutePath()), -1, &st, true) == 0)
        return S_ISDIR(st.st_mode) ? OpenFail::FileNotFound : OpenFail::PathNotFound;
    // A folder that cannot be looked at is no reason to create one, nor
    // to create the file in it.
    return errno == ENOENT || errno == ENOTDIR ? OpenFail::PathNotFound : OpenFail::Other;
}

// Closes on every exit, so no error path leaves a file open.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // The held descriptor is closed before the new one is taken, so a reopen does not leave the
    // first one open.
    void reset(int fd) {
        Close();
        fd_ = fd;
    }
    void Close() {
        CloseFile(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// Opens a record file through the layer, which never waits on a FIFO or a
// device in the file's place. -1 with errno set; `notAFile` then holds the
// message naming what stands there instead, or is empty for a system error.
int OpenPath(const QString& path, int flags, QString& notAFile) {
    QString why;
    bool missing = false;
    const int fd = OpenRegular(path, flags, why, &missing);
    if (fd >= 0) return fd;
    // errno is saved before the message is built and restored afterwards, so the caller sees the
    // value from the failed open.
    const int e = errno;
    // Only EISDIR and EINVAL stand for something other than a file at the path; any other failure
    // leaves notAFile empty.
    notAFile = (e == EISDIR || e == EINVAL) ? why : QString();
    errno = e;
    return -1;
}

[[noreturn]] void ThrowOpen(int e, const QString& notAFile) {
    if (!notAFile.isEmpty()) throw TError(notAFile);
    ThrowOs(e);
}

qint64 SizeOf(int fd) {
    struct stat st {};
    if (FileSystem().Stat({}, fd, &st, true) != 0) ThrowOs(errno);
    return st.st_size;
}

// Reads up to len bytes at offset; returns the count read.
qint64 ReadAt(int fd, unsigned char* buf, qint64 len, qint64 offset) {
    IFileSystem& fs = FileSystem();
    qint64 done = 0;
    // Repeats after short reads; a read of 0 bytes ends the loop at end of file, so fewer than len
    // bytes may come back, while an error throws.
    while (done < len) {
        const ssize_t n = fs.Read(fd, buf + done, static_cast<size_t>(len - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0) ThrowOs(errno);
        if (n == 0) break;
        done += n;
    }
    return done;
}

// Writes all bytes at offset; false on a short write or an error.
bool WriteAt(int fd, const unsigned char* buf, qint64 len, qint64 offset) {
    IFileSystem& fs = FileSystem();
    qint64 done = 0;
    while (done < len) {
        const ssize_t n = fs.Write(fd, buf + done, static_cast<size_t>(len - done),
                                   static_cast<off_t>(offset + done));
        // A write of 0 bytes counts as failure, which keeps the loop from spinning.
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// A blank slot is spaces ending in CR LF: for slotLength 5 that is three spaces, CR and LF; below
// 2 it is spaces only.
void AppendBlankSlot(std::vector<unsigned char>& out, int slotLength) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(slotLength), ' ');
    if (slotLength >= 2) {
        out[at + static_cast<std::size_t>(slotLength) - 2] = '\r';
        out[at + static_cast<std::size_t>(slotLength) - 1] = '\n';
    }
}

bool IsEmptyRecord(const unsigned char* r, int len) {
    if (len < 2) return false;
    const unsigned char a = r[len - 2], b = r[len - 1];
    // Two blank forms are accepted, spaces ending in CR LF or zero bytes ending in two zeros; the
    // last byte chooses which fill the rest must have.
    if (!((a == '\r' && b == '\n') || (a == 0 && b == 0))) return false;
    const unsigned char fill = b == '\n' ? ' ' : b;
    // The last two bytes were checked above, so only bytes 0..len-3 are compared; a record of just
    // CR LF counts as empty.
    for (int i = 0; i <= len - 3; ++i) {
        if (r[i] != fill) return false;
    }
    return true;
}

bool IsUninitialised(const unsigned char* r, int len) {
    // A record whose first four bytes, read little-endian, hold this marker counts as never
    // written.
    return len >= 4 && GetLE<uint32_t>(r) == 0x12345678u;
}

}  // namespace

// ---------------------------------------------------------------- TFile

bool TFile::IsEmptySlot(const unsigned char* raw, int length) {
    return IsUninitialised(raw, length) || IsEmptyRecord(raw, length);
}

// Raw mode always gets foOwnBuffer as well.
TFile::TFile(TFileOptions options)
    : options_(static_cast<TFileOptions>((options & foRaw) ? (options | foOwnBuffer) : options)) {}

TFile::~TFile() = default;

void TFile::SetSupportLine(const QString& line) {
    SupportLineStore() = line;
}
QString TFile::SupportLine() {
    return SupportLineStore();
}

// The base versions change nothing, so a plain TFile leaves target as it was after a read and
// writes the I/O buffer as it stands.
void TFile::DecodeRecord(const unsigned char*, unsigned char*, int) {}
void TFile::EncodeRecord(unsigned char*, const unsigned char*, int) {}

QString TFile::BuildPath(int recNo) const {
    // Slotted files and record 0 use one name; otherwise each record has its own file, so base
    // KUNDE, extension DAT and record 7 give KUNDE7.DAT.
    if ((options_ & foSlotted) || recNo == 0) return directory_ + baseName_ + "." + extension_;
    return directory_ + baseName_ + QString::number(recNo) + "." + extension_;
}

void TFile::SetPathParams(int recNo) {
    // Record numbers of 0 or less leave curRecNo_ unchanged but still rebuild fileName_.
    if (recNo > 0) curRecNo_ = recNo;
    fileName_ = BuildPath(recNo);
}

void TFile::CheckRecNo(int recNo) const {
    // Both bounds are inclusive.
    if (recNo < lowRecNo_ || recNo > highRecNo_)
        throw TError(QStringLiteral("Ungültige Recordnummer"));
}

void TFile::SetDirectory(const QString& dir) {
    directory_ = WithSlash(dir);
}
void TFile::SetBaseName(const QString& name) {
    // The base name is kept to 8 characters and the extension to 3.
    baseName_ = name.left(8);
}
void TFile::SetExtension(const QString& ext) {
    extension_ = ext.left(3);
}
void TFile::SetLengths(int raw, int slot, int target) {
    rawLength_ = raw;
    // A slot is never shorter than the raw record: raw 120 with slot 100 gives a slot of 120.
    slotLength_ = std::max(slot, raw);
    targetLength_ = target;
}
void TFile::SetRecRange(int low, int high) {
    lowRecNo_ = low;
    highRecNo_ = high;
}

qint64 TFile::FileSizeOf(const QString& path) {
    struct stat st {};
    if (FileSystem().Stat(Enc(path), -1, &st, true) != 0) {
        // -1 stands for a missing file or folder; other stat failures throw.
        if (errno == ENOENT || errno == ENOTDIR) return -1;
        ThrowOs(errno);
    }
    // A folder's or FIFO's size would count slots that are not there.
    if (!S_ISREG(st.st_mode))
        throw TError(path + QString::fromUtf8(" ist keine Datei (") + KindOfNode(st.st_mode) + ')');
    return st.st_size;
}

int TFile::LastRecNo() const {
    if (!(options_ & foSlotted)) return highRecNo_;
    const qint64 size = FileSizeOf(BuildPath(0));
    // Only whole slots count, slot 0 included: slot 128 and size 1300 give 10 slots and last
    // number 9; a file smaller than one slot gives -1.
    if (size < 0) return -1;
    // A huge or foreign file must not yield numbers beyond the range.
    return static_cast<int>(std::min<qint64>(size / slotLength_ - 1, highRecNo_));
}

bool TFile::IsPersonMaster() const {
    // Matched case-insensitively anywhere in the path; for such a file reads and writes raise an
    // error instead of creating a missing folder or file.
    return fileName_.toUpper().contains("PERSONEN.DAT");
}

unsigned char* TFile::IoBuffer(unsigned char* raw, unsigned char* target) {
    // In raw mode the target itself is the I/O buffer.
    if (options_ & foRaw) return target;
    // A caller without a raw buffer gets the private one rather than a crash.
    if ((options_ & foOwnBuffer) || !raw) {
        // The private buffer is made once, zeroed, with rawLength_ bytes.
        if (ownBuffer_.empty()) ownBuffer_.assign(static_cast<std::size_t>(rawLength_), 0);
        return ownBuffer_.data();
    }
    return raw;
}

void TFile::InitRecord(unsigned char* raw, unsigned char* target, int recNo) {
    // Both buffers are cleared whether or not the caller passed a raw one,
    // so a created record never carries what the buffer held before.
    std::memset(target, 0, static_cast<std::size_t>(targetLength_));
    if (!(options_ & foRaw)) {
        unsigned char* buf = IoBuffer(raw, target);
        if (buf) std::memset(buf, 0, static_cast<std::size_t>(rawLength_));
    }
    // The OnInitRecord hook can fill the buffers before the record is written, so a read of a
    // missing or blank record leaves it created on disk.
    if (OnInitRecord) OnInitRecord(*this, raw, target, recNo);
    WriteRecord(raw, target, recNo);
}

namespace {
[[noreturn]] void Rethrow(const TError& e, const char* head, const QString& path, int recNo) {
    // When the error being wrapped is a TRecordError, its notice is passed on; other errors get
    // none.
    const auto* inner = dynamic_cast<const TRecordError*>(&e);
    throw TRecordError(
        QString::fromUtf8(head) + e.Message() + "\r\n(" + path + "," + QString::number(recNo) + ")",
        path, recNo, e.Message(), inner ? inner->Notice() : QString());
}
}  // namespace

void TFile::ReadRecord(unsigned char* raw, unsigned char* target, int recNo) {
    try {
        DoRead(raw, target, recNo);
    } catch (const TAbort&) {
        throw;
    } catch (const TError& e) {
        Rethrow(e, "-Dateifehler\r", BuildPath(recNo), recNo);
    }
}

void TFile::DoRead(unsigned char* raw, unsigned char* target, int recNo) {
    CheckRecNo(recNo);
    SetPathParams(recNo);
    // Slotted files hold record n at n times slotLength_; others hold their one record from the
    // start.
    const qint64 offset = (options_ & foSlotted) ? qint64(recNo) * slotLength_ : 0;
    const QString path = fileName_;

    QString notAFile;
    Fd fd(OpenPath(path, O_RDONLY, notAFile));
    if (!fd.ok()) {
        const int e = errno;
        if (!notAFile.isEmpty()) throw TError(notAFile);
        // A missing folder is created, and a missing file is first restored from its .QBK backup;
        // both cases end with an opened or created file, except for the person master, which
        // throws with a notice.
        switch (Classify(e, path)) {
            case OpenFail::PathNotFound:
                if (IsPersonMaster())
                    throw TRecordError(OsErrorText(e), path, recNo, OsErrorText(e),
                                       "Verzeichnis für Personenstamm fehlt\r" + SupportLine());
                ForceDirectories(QFileInfo(path).absolutePath());
                fd.reset(OpenPath(path, O_RDWR | O_CREAT, notAFile));
                break;
            case OpenFail::FileNotFound:
                if (IsPersonMaster())
                    throw TRecordError(OsErrorText(e), path, recNo, OsErrorText(e),
                                       "Datei für Personenstamm fehlt\r" + SupportLine());
                {
                    const QString backup =
                        QFileInfo(path).path() + "/" + QFileInfo(path).completeBaseName() + ".QBK";
                    // Never replaces a file another program created meanwhile.
                    // A backup that is there but cannot be moved back is an
                    // error: an empty file created beside it would hide its
                    // records for good.
                    int err = 0;
                    // The backup is moved back only when no file stands at the path; ENOENT means
                    // there is no backup and EEXIST that a file now stands there, and both open or
                    // create the file.
                    if (RenameNoReplace(backup, path, &err))
                        fd.reset(OpenPath(path, O_RDONLY, notAFile));
                    else if (err == ENOENT || err == EEXIST)
                        fd.reset(OpenPath(path, O_RDWR | O_CREAT, notAFile));
                    else
                        ThrowOs(err);
                }
                break;
            default:
                ThrowOs(e);
        }
        if (!fd.ok()) ThrowOpen(errno, notAFile);
    }

    // A whole file needs at least one byte and a slotted record its full slot: slot 128 and record
    // 3 need 512 bytes, so a 500-byte file gets record 3 initialised.
    const qint64 required = (options_ & foWholeFile) ? offset + 1 : offset + slotLength_;
    if (SizeOf(fd.get()) < required) {
        // Closed before InitRecord, which writes the record through its own open.
        fd.Close();
        InitRecord(raw, target, recNo);
        return;
    }
    unsigned char* buf = IoBuffer(raw, target);
    // Zeroed first, so bytes past a short read are 0.
    std::memset(buf, 0, static_cast<std::size_t>(rawLength_));
    const qint64 got = ReadAt(fd.get(), buf, rawLength_, offset);
    fd.Close();
    // A slotted read that returns nothing is an error, although the size check passed.
    if (got == 0 && !(options_ & foWholeFile)) throw TError(QStringLiteral("Fehler beim Lesen"));
    if (IsUninitialised(buf, rawLength_) || IsEmptyRecord(buf, rawLength_)) {
        InitRecord(raw, target, recNo);
    } else if (!(options_ & foRaw)) {
        DecodeRecord(buf, target, recNo);
    }
}

void TFile::WriteRecord(unsigned char* raw, const unsigned char* source, int recNo) {
    try {
        DoWrite(raw, source, recNo);
    } catch (const TAbort&) {
        throw;
    } catch (const TError& e) {
        Rethrow(e, "-Dateifehler\r\n", BuildPath(recNo), recNo);
    }
}

void TFile::DoWrite(unsigned char* raw, const unsigned char* source, int recNo) {
    CheckRecNo(recNo);
    // Unless raw, the record is encoded into the I/O buffer, and that buffer is what gets written.
    const unsigned char* record = source;
    if (!(options_ & foRaw)) {
        unsigned char* buf = IoBuffer(raw, nullptr);
        EncodeRecord(buf, source, recNo);
        record = buf;
    }
    SetPathParams(recNo);
    const QString path = fileName_;
    const qint64 offset = (options_ & foSlotted) ? qint64(recNo) * slotLength_ : 0;

    Fd fd;
    QString notAFile;
    if (options_ & foWholeFile) {
        // Written beside and renamed over: a failed write leaves the last
        // record whole instead of an emptied file.
        int err = 0;
        // Whole-file mode goes through ReplaceFile only and returns or throws here; Refused
        // carries its own message in notAFile.
        switch (ReplaceFile(path, QByteArray(reinterpret_cast<const char*>(record), rawLength_),
                            true, &err, &notAFile)) {
            case ReplaceResult::Replaced:
                return;
            case ReplaceResult::Refused:
                throw TError(notAFile);
            default:
                if (err == 0) throw TError(QStringLiteral("Fehler beim Schreiben"));
                ThrowOs(err);
        }
    }

    fd.reset(OpenPath(path, O_RDWR, notAFile));
    if (!fd.ok()) {
        const int e = errno;
        if (!notAFile.isEmpty()) throw TError(notAFile);
        const OpenFail kind = Classify(e, path);
        // Only a missing folder or file is repaired here; any other error, and a missing person
        // master, throws.
        if (kind == OpenFail::Other || IsPersonMaster()) ThrowOs(e);
        if (kind == OpenFail::PathNotFound) ForceDirectories(QFileInfo(path).absolutePath());
        fd.reset(OpenPath(path, O_RDWR | O_CREAT, notAFile));
        if (!fd.ok()) ThrowOpen(errno, notAFile);
    }

    // The gap, the record and its padding go out as one write; when the
    // file grew and the write failed (full disk), the file is cut back to
    // its old length, so no half slot is ever left behind.
    const qint64 size = SizeOf(fd.get());
    // With slot 128, a 300-byte file has 256 bytes of whole slots; writing record 4 at 512 starts
    // at 256 with two blank slots and then the record's slot, 384 bytes in one write that also
    // covers the partial tail.
    const qint64 whole = size / slotLength_ * slotLength_;
    std::vector<unsigned char> out;
    qint64 at = offset;
    if (whole < offset) {
        out.reserve(static_cast<std::size_t>(offset - whole + slotLength_));
        for (qint64 p = whole; p < offset; p += slotLength_) AppendBlankSlot(out, slotLength_);
        at = whole;
    }
    const std::size_t recAt = out.size();
    // The part of the slot after the raw record is zero-filled.
    out.resize(recAt + static_cast<std::size_t>(slotLength_), 0);
    std::memcpy(out.data() + recAt, record, static_cast<std::size_t>(rawLength_));
    if (!WriteAt(fd.get(), out.data(), static_cast<qint64>(out.size()), at)) {
        // Only a write that reached past the old size is cut back: in the example 256 + 384 = 640
        // exceeds 300, so the file returns to 300 bytes.
        if (at + static_cast<qint64>(out.size()) > size) {
            if (FileSystem().Truncate(fd.get(), static_cast<off_t>(size)) !=
                0) { /* the error already reported is the one */
            }
        }
        throw TError(QStringLiteral("Fehler beim Schreiben"));
    }
}

void TFile::EraseRecord(int recNo) {
    try {
        DoErase(recNo);
    } catch (const TAbort&) {
        throw;
    } catch (const TError& e) {
        Rethrow(e, "-Dateifehler\r", BuildPath(recNo), recNo);
    }
}

void TFile::DoErase(int recNo) {
    SetPathParams(recNo);
    CheckRecNo(recNo);
    const QString path = fileName_;
    // Erasing a whole file renames it to its .QBK backup, which a later read restores when the
    // file is missing.
    if (options_ & foWholeFile) {
        struct stat st {};
        if (FileSystem().Stat(Enc(path), -1, &st, true) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return;
            ThrowOs(errno);
        }
        if (!S_ISREG(st.st_mode))
            throw TError(path + QString::fromUtf8(" ist keine Datei (") + KindOfNode(st.st_mode) +
                         ')');
        const QString backup =
            QFileInfo(path).path() + "/" + QFileInfo(path).completeBaseName() + ".QBK";
        // One rename takes the old backup's place: a failure keeps both.
        if (FileSystem().Rename(Enc(path), Enc(backup), 0) != 0)
            throw TError(QStringLiteral("Backuperzeugung fehlgeschlagen"));
        return;
    }
    QString notAFile;
    Fd fd(OpenPath(path, O_RDWR, notAFile));
    if (!fd.ok()) {
        // A missing file or folder leaves nothing to erase.
        if (errno == ENOENT || errno == ENOTDIR) return;
        ThrowOpen(errno, notAFile);
    }
    const qint64 offset = (options_ & foSlotted) ? qint64(recNo) * slotLength_ : 0;
    const qint64 whole = SizeOf(fd.get()) / slotLength_ * slotLength_;
    // A slot is blanked only at or before the end of the whole slots: with slot 128 and 300 bytes,
    // record 2 at 256 gets a blank slot, while record 3 at 384 is left alone.
    if (whole >= offset) {
        std::vector<unsigned char> blank;
        AppendBlankSlot(blank, slotLength_);
        if (!WriteAt(fd.get(), blank.data(), slotLength_, offset))
            throw TError(QStringLiteral("Fehler beim Schreiben"));
    }
}

// ---------------------------------------------------------------- TCachedFile

TCachedFile::TCachedFile(TFileOptions options, int capacity)
    : TFile(static_cast<TFileOptions>(options | foSlotted)), capacity_(std::max(0, capacity)) {
    // The cache is always slotted, and a negative capacity becomes 0, which turns caching off.
    cache_.reserve(static_cast<std::size_t>(capacity_));
}

TCachedFile::~TCachedFile() = default;

TCachedFile::Entry* TCachedFile::Find(int recNo) {
    // cache_ is kept sorted by record number, since Store inserts at the lower bound, so this is a
    // binary search.
    auto it = std::lower_bound(cache_.begin(), cache_.end(), recNo,
                               [](const std::unique_ptr<Entry>& e, int n) { return e->recNo < n; });
    if (it == cache_.end() || (*it)->recNo != recNo) return nullptr;
    // A record of another file (the name changed since) is no hit.
    return (*it)->fileName == fileName_ ? it->get() : nullptr;
}

bool TCachedFile::IsCached(int recNo) const {
    // Looks for the number only, without comparing file names.
    for (const auto& e : cache_) {
        if (e->recNo == recNo) return true;
    }
    return false;
}

void TCachedFile::Store(int recNo, const unsigned char* raw, const unsigned char* target) {
    std::unique_ptr<Entry> entry;
    auto same = std::find_if(cache_.begin(), cache_.end(),
                             [&](const std::unique_ptr<Entry>& e) { return e->recNo == recNo; });
    // An entry for the same number is reused, otherwise a new one while there is room, otherwise
    // the one with the smallest stamp: with stamps 5 and 7 in a cache of 2, the entry stamped 5
    // goes.
    if (same != cache_.end()) {
        entry = std::move(*same);
        cache_.erase(same);
    } else if (static_cast<int>(cache_.size()) < capacity_) {
        entry = std::make_unique<Entry>();
    } else {
        auto oldest =
            std::min_element(cache_.begin(), cache_.end(),
                             [](const std::unique_ptr<Entry>& a, const std::unique_ptr<Entry>& b) {
                                 return a->stamp < b->stamp;
                             });
        entry = std::move(*oldest);
        cache_.erase(oldest);
    }
    entry->recNo = recNo;
    entry->stamp = ++useCounter_;
    entry->fileName = fileName_;
    entry->target.assign(target, target + targetLength_);
    // Raw bytes are kept only when the caller passed its own buffer; otherwise a hit restores
    // target alone.
    if (!(options_ & foOwnBuffer) && raw)
        entry->raw.assign(raw, raw + rawLength_);
    else
        entry->raw.clear();
    // Reinserted at its sorted place, which Find relies on.
    auto at = std::lower_bound(cache_.begin(), cache_.end(), recNo,
                               [](const std::unique_ptr<Entry>& e, int n) { return e->recNo < n; });
    cache_.insert(at, std::move(entry));
}

void TCachedFile::ReadRecord(unsigned char* raw, unsigned char* target, int recNo) {
    // With no capacity, or while a reload is counted, reads bypass the cache.
    if (capacity_ == 0 || reloadCount_ != 0) {
        TFile::ReadRecord(raw, target, recNo);
        return;
    }
    // The change check can clear the cache, so it comes before the lookup; SetPathParams then sets
    // the file name that Find compares.
    if (!(options_ & foNoFileCheck)) CheckFileChanged();
    SetPathParams(recNo);
    if (Entry* e = Find(recNo)) {
        std::memcpy(target, e->target.data(), e->target.size());
        if (!e->raw.empty() && raw) std::memcpy(raw, e->raw.data(), e->raw.size());
        // A hit refreshes the stamp, which keeps the entry from being evicted next.
        e->stamp = ++useCounter_;
        return;
    }
    TFile::ReadRecord(raw, target, recNo);
    // Stored only if no reload was counted by the end of the read.
    if (reloadCount_ == 0) Store(recNo, raw, target);
}

void TCachedFile::WriteRecord(unsigned char* raw, const unsigned char* source, int recNo) {
    // A failed write throws before anything is cached.
    TFile::WriteRecord(raw, source, recNo);
    if (capacity_ == 0 || reloadCount_ != 0) return;
    // Cached only once it is on disk, and with the raw bytes as written.
    Store(recNo, raw, source);
    // The file's new date and identity become the known ones; if they moved, the change mark is
    // set to now, which CheckFileChanged reads.
    FileIdentity stamp;
    const bool exists = FileIdentityOf(fileName_, stamp, nullptr, true);
    const TDateTime d = exists ? ModTimeOf(stamp) : -1;
    if (d >= 0 && (d != fileDate_ || !(stamp == fileStamp_))) lastChangeTick_ = Clock().TickMs();
    fileDate_ = d;
    fileStamp_ = exists ? stamp : FileIdentity{};
}

void TCachedFile::EraseRecord(int recNo) {
    // The whole cache is dropped before the erase, even when the erase then throws.
    cache_.clear();
    TFile::EraseRecord(recNo);
}

void TCachedFile::Reload(const QString& fileName, bool) {
    // An empty name keeps the current one; the flag is not used.
    if (!fileName.isEmpty()) fileName_ = fileName;
    cache_.clear();
}

bool TCachedFile::CheckFileChanged() {
    // No check while busyCount_ is nonzero or caching is off.
    if (busyCount_ != 0 || capacity_ == 0) return false;
    // One look at the directory entry: the date, and the size and change
    // time that tell a rewrite in place which kept the date.
    FileIdentity stamp;
    const bool exists = FileIdentityOf(fileName_, stamp, nullptr, true);
    const TDateTime d = exists ? ModTimeOf(stamp) : -1;
    // A missing file is compared by date alone, which is then -1.
    const bool same = d == fileDate_ && (!exists || stamp == fileStamp_);
    const int64_t now = Clock().TickMs();
    // After a seen change the mark is set; for one second every check reloads, the first check
    // after that reloads once more and clears the mark, and from then on unchanged checks return
    // false without reloading.
    const bool recent = same && lastChangeTick_ >= 0 && now - lastChangeTick_ <= 1000;
    if (same && !recent && lastChangeTick_ < 0) return false;
    if (!same)
        lastChangeTick_ = now;
    else if (!recent)
        lastChangeTick_ = -1;
    // While the stored date is 0 the mark is not kept.
    if (fileDate_ == 0) lastChangeTick_ = -1;
    // A missing file does not replace the stored date or identity.
    if (d > 0) {
        fileDate_ = d;
        fileStamp_ = stamp;
    }
    Reload(fileName_, false);
    return true;
}

}  // namespace zarvo
