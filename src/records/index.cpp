// Index files and the indexed, progress-reporting record file.
#include "records/index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/bytes.h"
#include "platform/error.h"
#include "platform/eventlog.h"
#include "platform/fileops.h"
#include "platform/operator.h"

namespace zarvo {

namespace {

NullProgress& TheNullProgress() {
    static NullProgress p;
    return p;
}
IProgress* g_progress = nullptr;

// Restores a counter on every exit.
class CountGuard {
  public:
    explicit CountGuard(int& c) : c_(c) { ++c_; }
    ~CountGuard() { --c_; }
    CountGuard(const CountGuard&) = delete;
    CountGuard& operator=(const CountGuard&) = delete;

  private:
    int& c_;
};

// Writes a new file beside the target under a name of its own and renames
// it over the target, so that two processes saving at once never take each
// other's file. Not flushed to the device: an index is derived data, saved
// on every record write, and one that a power loss leaves short or wrong is
// rebuilt on load. `written` receives the new file's identity.
bool ReplaceFile(const QString& path, const QByteArray& bytes, FileIdentity& written) {
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    ::fchmod(fd, 0644);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    struct stat st {};
    const bool ok = done == bytes.size() && ::fstat(fd, &st) == 0;
    if (::close(fd) != 0 || !ok ||
        ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    written.device = st.st_dev;
    written.inode = st.st_ino;
    written.size = st.st_size;
    return true;
}

}  // namespace

IProgress& RecordProgress() {
    return g_progress ? *g_progress : TheNullProgress();
}
void SetRecordProgress(IProgress* progress) {
    g_progress = progress;
}

// ---------------------------------------------------------------- TIndex

int TIndex::RecNoAt(int pos) const {
    if (pos < 0 || pos >= Count()) return 0;
    return items_[static_cast<std::size_t>(pos)];
}

int TIndex::PosOf(int recNo) const {
    const auto it = std::find(items_.begin(), items_.end(), recNo);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

bool TIndex::Search(const unsigned char* key, int& pos) {
    return SearchSlot(key, 0, pos);
}

bool TIndex::SearchSlot(const unsigned char* key, int slot, int& pos) {
    CountGuard busy(owner_.busyCount_);
    std::vector<unsigned char> raw, target;
    int lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int recNo = RecNoAt(mid);
        const unsigned char* rec = owner_.RecordForSearch(recNo, raw, target);
        const int c = owner_.CompareSlots(rec, recNo, key, slot, indexNo_);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) found = true;
        }
    }
    pos = lo;
    return found;
}

void TIndex::Insert(const unsigned char* record, int recNo) {
    int pos = 0;
    SearchSlot(record, recNo, pos);
    pos = std::clamp(pos, 0, Count());
    items_.insert(items_.begin() + pos, recNo);
}

void TIndex::UpdateEntry(const unsigned char* record, int recNo) {
    const int at = PosOf(recNo);
    if (at >= 0) items_.erase(items_.begin() + at);
    Insert(record, recNo);
    SaveIndex();
}

void TIndex::LoadIndex(bool& rebuild) {
    if (rebuild) return;
    const int expected = std::max(0, owner_.indexSize_ - owner_.lowRecNo_ + 1);
    items_.clear();
    items_.reserve(static_cast<std::size_t>(expected));
    try {
        QFile f(FileName);
        if (!f.exists()) {
            const QString dir = QFileInfo(FileName).absolutePath();
            if (!QFileInfo(dir).isDir()) ForceDirectories(dir);
            // Built in memory even where it cannot be created: the rebuild
            // keeps it there when it cannot be saved.
            rebuild = true;
            return;
        }
        if (!f.open(QIODevice::ReadOnly)) throw TError(QStringLiteral("Zugriff verweigert"));
        const QByteArray head = f.read(4);
        if (head.size() < 4 || GetLE<int32_t>(head.constData()) != expected) {
            rebuild = true;
            return;
        }
        const QByteArray body = f.read(qint64(expected) * 4);
        if (body.size() < qint64(expected) * 4) {
            rebuild = true;
            return;
        }
        // Only the low 16 bits of an entry are a record number. An index
        // that is not a permutation of the file's record numbers (another
        // program's, or torn) is rebuilt rather than trusted.
        std::vector<bool> seen(static_cast<std::size_t>(owner_.indexSize_) + 1, false);
        for (int i = 0; i < expected; ++i) {
            const int recNo = GetLE<int32_t>(body.constData() + 4 * i) & 0xFFFF;
            if (recNo < owner_.lowRecNo_ || recNo > owner_.indexSize_ ||
                seen[static_cast<std::size_t>(recNo)]) {
                items_.clear();
                rebuild = true;
                return;
            }
            seen[static_cast<std::size_t>(recNo)] = true;
            items_.push_back(recNo);
        }
    } catch (const TError& e) {
        throw TError(e.Message() + " (" + FileName + ")");
    }
}

void TIndex::SaveIndex() {
    QByteArray bytes(4 + 4 * Count(), '\0');
    PutLE<int32_t>(bytes.data(), Count());
    for (int i = 0; i < Count(); ++i) PutLE<int32_t>(bytes.data() + 4 + 4 * i, items_[i]);
    // Replaced as a whole, so a crash never leaves a torn index. When that
    // fails, the file this object wrote before is stale and is removed, so
    // that the next load rebuilds it; a file another process saved meanwhile
    // is its own and stays.
    if (!ReplaceFile(FileName, bytes, saved_)) {
        FileIdentity now;
        if (saved_.size >= 0 && FileIdentityOf(FileName, now) && now == saved_)
            QFile::remove(FileName);
        saved_ = {};
        throw TError("Fehler beim Schreiben (" + FileName + ")");
    }
}

// ---------------------------------------------------------------- TIndexedFile

TIndexedFile::TIndexedFile(const QString& directory, int cacheCapacity, int indexCount,
                           const QString& extension, const QString& baseName)
    : TCachedFile(foSlotted | foNoFileCheck, cacheCapacity) {
    SetBaseName(baseName);
    SetExtension(extension);
    SetDirectory(directory);
    SetPathParams(1);
    const int n = std::clamp(indexCount, 1, kMaxIndexes);
    for (int i = 0; i < n; ++i) {
        indexes_.push_back(std::make_unique<TIndex>(*this, i));
        indexes_.back()->FileName = IndexFileName(i);
    }
}

TIndexedFile::~TIndexedFile() = default;

QString TIndexedFile::IndexFileName(int indexNo) const {
    const QFileInfo info(fileName_);
    return info.path() + "/" + info.completeBaseName() + ".X" + QString::number(indexNo);
}

void TIndexedFile::RunLong(const QString&, int, int, const std::function<void()>& proc) {
    proc();
}
void TIndexedFile::ShowProgress(const QString&, int) {}
void TIndexedFile::ProgressDone() {}
int TIndexedFile::CompareRecords(const unsigned char*, const unsigned char*, int) {
    return 0;
}
int TIndexedFile::CompareSlots(const unsigned char* a, int slotA, const unsigned char* b, int slotB,
                               int indexNo) {
    if (slotA != 0 && slotA == slotB) return 0;
    return CompareRecords(a, b, indexNo);
}
bool TIndexedFile::DecodeInPlace(const unsigned char*, unsigned char*, int) {
    return false;
}

const unsigned char* TIndexedFile::RecordForSearch(int recNo, std::vector<unsigned char>& raw,
                                                   std::vector<unsigned char>& target) {
    raw.assign(static_cast<std::size_t>(std::max(rawLength_, 1)), 0);
    target.assign(static_cast<std::size_t>(std::max(targetLength_, 1)), 0);
    TCachedFile::ReadRecord(raw.data(), target.data(), recNo);
    return target.data();
}

void TIndexedFile::ReadRecord(unsigned char* raw, unsigned char* target, int recNo) {
    if (reloadCount_ != 0) {
        TFile::ReadRecord(raw, target, recNo);
        return;
    }
    CheckFileChanged();
    CountGuard busy(busyCount_);
    TCachedFile::ReadRecord(raw, target, recNo);
}

void TIndexedFile::WriteRecord(unsigned char* raw, const unsigned char* source, int recNo) {
    if (reloadCount_ != 0) {
        TFile::WriteRecord(raw, source, recNo);
        return;
    }
    // The record goes to disk before the indexes move, so a failed write
    // never leaves an index that orders a record the file does not hold.
    TCachedFile::WriteRecord(raw, source, recNo);
    for (auto& index : indexes_) index->UpdateEntry(source, recNo);
}

void TIndexedFile::Reload(const QString& fileName, bool rebuild) {
    CountGuard reloading(reloadCount_);
    TCachedFile::Reload(fileName, rebuild);
    indexSize_ = highRecNo_;
    for (int i = 0; i < IndexCount(); ++i)
        indexes_[static_cast<std::size_t>(i)]->FileName = IndexFileName(i);
    if (!rebuild) {
        for (auto& index : indexes_) index->LoadIndex(rebuild);
    }
    if (rebuild) RebuildIndexes();
}

bool TIndexedFile::FindRecord(const unsigned char* key, int indexNo, int& pos) {
    CheckFileChanged();
    CountGuard busy(busyCount_);
    return Index(indexNo).Search(key, pos);
}

void TIndexedFile::ReadAt(unsigned char* raw, unsigned char* target, int pos, int indexNo) {
    CheckFileChanged();
    CountGuard busy(busyCount_);
    TIndex& index = Index(indexNo);
    if (pos < 0 || pos >= index.Count()) return;
    TCachedFile::ReadRecord(raw, target, index.RecNoAt(pos));
}

void TIndexedFile::RebuildIndexes() {
    CountGuard busy(busyCount_);
    const int from = lowRecNo_;
    const int to = indexSize_;
    RunLong(QStringLiteral("Erstelle Index "), from, to, [&] {
        struct Cleanup {
            TIndexedFile& f;
            ~Cleanup() { f.ProgressDone(); }
        } cleanup{*this};
        try {
            for (auto& index : indexes_) index->Clear();
            const int count = std::max(0, to - from + 1);
            const auto tlen = static_cast<std::size_t>(std::max(targetLength_, 1));
            std::vector<unsigned char> targets(static_cast<std::size_t>(count) * tlen);
            auto target = [&](int recNo) {
                return targets.data() + static_cast<std::size_t>(recNo - from) * tlen;
            };
            // The file in one read; each record decoded where it lies. Empty
            // and unreadable slots take the record-by-record read, which
            // creates the one and reports the other as it always did.
            QByteArray all;
            if (count > 0 && (options_ & foSlotted) && slotLength_ >= rawLength_) {
                QFile f(fileName_);
                if (f.open(QIODevice::ReadOnly)) all = f.readAll();
            }
            std::vector<unsigned char> raw(static_cast<std::size_t>(std::max(rawLength_, 1)));
            for (int recNo = to; recNo >= from; --recNo) {
                const qint64 offset = qint64(recNo) * slotLength_;
                const auto* block =
                    reinterpret_cast<const unsigned char*>(all.constData()) + offset;
                const bool inBlock = offset + rawLength_ <= all.size();
                if (!inBlock || IsEmptySlot(block, rawLength_) ||
                    !DecodeInPlace(block, target(recNo), recNo))
                    ReadRecord(raw.data(), target(recNo), recNo);
                ShowProgress(QString(), to - recNo + 1);
            }
            // One sort per index; stable, so records that compare equal keep
            // the order of their slots, as inserting them one by one from the
            // last slot down gave.
            for (auto& index : indexes_) {
                std::vector<int32_t> items(static_cast<std::size_t>(count));
                for (int i = 0; i < count; ++i) items[static_cast<std::size_t>(i)] = from + i;
                const int no = index->IndexNo();
                std::stable_sort(items.begin(), items.end(), [&](int32_t a, int32_t b) {
                    return CompareSlots(target(a), a, target(b), b, no) < 0;
                });
                index->Assign(std::move(items));
            }
            // An index that cannot be saved (a read-only or full folder) is
            // right in memory all the same: it serves this run, and the next
            // open, finding no file, builds it again.
            for (auto& index : indexes_) {
                try {
                    index->SaveIndex();
                } catch (const TError& e) {
                    LogEvent(e.Message(), true);
                }
            }
        } catch (const TAbort&) {
            throw;
        } catch (const TError& e) {
            Operator().ShowError(e.Message());
            throw;
        }
    });
}

// ---------------------------------------------------------------- TProgressIndexedFile

void TProgressIndexedFile::RunLong(const QString& caption, int from, int to,
                                   const std::function<void()>& proc) {
    RecordProgress().RunLong(caption, from, to, proc);
}
void TProgressIndexedFile::ShowProgress(const QString& text, int pos) {
    RecordProgress().ShowProgress(text, pos);
}
void TProgressIndexedFile::ProgressDone() {
    RecordProgress().ProgressDone();
}

}  // namespace zarvo
