// Index files and the indexed, progress-reporting record file.
#include "records/index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/bytes.h"
#include "platform/error.h"
#include "platform/eventlog.h"
#include "platform/fileops.h"

namespace zarvo {

namespace {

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

// Orders items (and their keys alongside) by key, keeping the given order
// among equal keys: a radix sort from the lowest byte up, each pass stable,
// skipping the bytes in which all keys agree.
void StableSortByKey(std::vector<uint64_t>& keys, std::vector<int32_t>& items) {
    const std::size_t n = keys.size();
    if (n < 2) return;
    std::array<std::array<std::size_t, 256>, 8> counts{};
    for (const uint64_t k : keys)
        for (int b = 0; b < 8; ++b) ++counts[static_cast<std::size_t>(b)][(k >> (8 * b)) & 0xFF];
    std::vector<uint64_t> keysOut(n);
    std::vector<int32_t> itemsOut(n);
    for (int b = 0; b < 8; ++b) {
        auto& c = counts[static_cast<std::size_t>(b)];
        if (c[(keys[0] >> (8 * b)) & 0xFF] == n) continue;
        std::size_t sum = 0;
        for (auto& v : c) {
            const std::size_t here = v;
            v = sum;
            sum += here;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t to = c[(keys[i] >> (8 * b)) & 0xFF]++;
            keysOut[to] = keys[i];
            itemsOut[to] = items[i];
        }
        keys.swap(keysOut);
        items.swap(itemsOut);
    }
}

// The file in large blocks, read from its end as the slots are taken,
// small enough to stay in the cache while they are decoded where they lie.
// Through the file layer, which never waits on a FIFO in the file's place;
// what it refuses, the record read reports by name.
class TSlotBlocks {
  public:
    TSlotBlocks(const QString& path, bool use, int from, int to, int slotLength, int rawLength)
        : from_(from), blockLow_(to + 1), slotLength_(slotLength), rawLength_(rawLength) {
        if (!use) return;
        QString why;
        fd_ = OpenRegular(path, O_RDONLY, why);
        if (fd_ >= 0) block_.resize(static_cast<std::size_t>(kBlockSlots) * slotLength_);
    }
    ~TSlotBlocks() { CloseFile(fd_); }
    TSlotBlocks(const TSlotBlocks&) = delete;
    TSlotBlocks& operator=(const TSlotBlocks&) = delete;

    // The slot's bytes, or nullptr when no block holds it whole (a slot
    // beyond the file's end, a failed read, no file): the caller then takes
    // the record-by-record read, which creates the one and reports the
    // other as it always did. Slots are asked for from the last down.
    const unsigned char* Slot(int recNo) {
        if (fd_ < 0) return nullptr;
        if (recNo < blockLow_) Load(recNo);
        const qint64 offset = qint64(recNo - blockLow_) * slotLength_;
        return offset + rawLength_ <= blockBytes_ ? block_.data() + offset : nullptr;
    }

  private:
    static constexpr int kBlockSlots = 64;
    void Load(int recNo) {
        blockLow_ = std::max(from_, recNo - kBlockSlots + 1);
        const qint64 want = qint64(recNo - blockLow_) * slotLength_ + rawLength_;
        const qint64 at = qint64(blockLow_) * slotLength_;
        blockBytes_ = 0;
        while (blockBytes_ < want) {
            const ssize_t n = FileSystem().Read(fd_, block_.data() + blockBytes_,
                                                static_cast<size_t>(want - blockBytes_),
                                                static_cast<off_t>(at + blockBytes_));
            if (n <= 0) break;
            blockBytes_ += n;
        }
    }

    int fd_ = -1;
    const int from_;
    int blockLow_;  // first slot of the block read last
    const int slotLength_;
    const int rawLength_;
    qint64 blockBytes_ = 0;
    std::vector<unsigned char> block_;
};

}  // namespace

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
    QString why;
    bool missing = false;
    const int fd = OpenRegular(FileName, O_RDONLY, why, &missing);
    if (fd < 0) {
        if (missing) {
            const QString dir = QFileInfo(FileName).absolutePath();
            if (!QFileInfo(dir).isDir()) ForceDirectories(dir);
        }
        // Built in memory even where it cannot be read or created (a folder
        // in its place): the rebuild keeps it there when it cannot be saved,
        // and the save says why.
        rebuild = true;
        return;
    }
    QByteArray all;
    try {
        all = ReadOpenFile(fd, FileName, FileKind::MiniIndex);
    } catch (const TError&) {
        // Too large or unreadable: no index of this file.
        CloseFile(fd);
        rebuild = true;
        return;
    }
    CloseFile(fd);
    if (all.size() < 4 || GetLE<int32_t>(all.constData()) != expected ||
        all.size() < 4 + qint64(expected) * 4) {
        rebuild = true;
        return;
    }
    // Only the low 16 bits of an entry are a record number. An index
    // that is not a permutation of the file's record numbers (another
    // program's, or torn) is rebuilt rather than trusted.
    std::vector<bool> seen(static_cast<std::size_t>(owner_.indexSize_) + 1, false);
    for (int i = 0; i < expected; ++i) {
        const int recNo = GetLE<int32_t>(all.constData() + 4 + 4 * i) & 0xFFFF;
        if (recNo < owner_.lowRecNo_ || recNo > owner_.indexSize_ ||
            seen[static_cast<std::size_t>(recNo)]) {
            items_.clear();
            rebuild = true;
            return;
        }
        seen[static_cast<std::size_t>(recNo)] = true;
        items_.push_back(recNo);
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
    // Not flushed to the device: an index is derived data, saved on every
    // record write, and one that a power loss leaves wrong is rebuilt.
    int err = 0;
    QString why;
    const ReplaceResult r = ReplaceFile(FileName, bytes, false, &err, &why);
    if (r != ReplaceResult::Replaced) {
        FileIdentity now;
        if (saved_.size >= 0 && FileIdentityOf(FileName, now, nullptr, true) && now == saved_)
            FileSystem().Unlink(QFile::encodeName(FileName), false);
        saved_ = {};
        if (why.isEmpty()) why = QString::fromLocal8Bit(strerror(err));
        throw TError("Fehler beim Schreiben (" + FileName + "): " + why);
    }
    FileIdentityOf(FileName, saved_, nullptr, true);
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
bool TIndexedFile::HasSortKey(int) const {
    return false;
}
uint64_t TIndexedFile::SortKey(const unsigned char*, int) const {
    return 0;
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
    if (rebuild) {
        RebuildIndexes();
        return;
    }
    // An index file with the right count may still be another file's, or
    // stale after the data file was rewritten: it is checked against the
    // data, at about the cost of a rebuild, and put right where it differs.
    IndexesMatchData();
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

std::vector<std::vector<int32_t>> TIndexedFile::ComputeOrders(bool progress,
                                                              std::vector<bool>* inOrder) {
    const int from = lowRecNo_;
    const int to = indexSize_;
    std::vector<std::vector<int32_t>> orders(indexes_.size());
    const int count = std::max(0, to - from + 1);
    const auto tlen = static_cast<std::size_t>(std::max(targetLength_, 1));
    // Indexes with a key per record need only the keys: each record
    // is decoded into one buffer that stays in the cache. Any other
    // index needs every record for its comparisons.
    bool keyed = true;
    for (auto& index : indexes_) keyed = keyed && HasSortKey(index->IndexNo());
    std::vector<unsigned char> targets((keyed ? 1 : static_cast<std::size_t>(count)) * tlen);
    auto target = [&](int recNo) {
        return targets.data() + (keyed ? 0 : static_cast<std::size_t>(recNo - from) * tlen);
    };
    std::vector<std::vector<uint64_t>> keys(keyed ? indexes_.size() : 0);
    for (auto& k : keys) k.resize(static_cast<std::size_t>(count));
    TSlotBlocks blocks(fileName_, count > 0 && (options_ & foSlotted) && slotLength_ >= rawLength_,
                       from, to, slotLength_, rawLength_);
    std::vector<unsigned char> raw(static_cast<std::size_t>(std::max(rawLength_, 1)));
    for (int recNo = to; recNo >= from; --recNo) {
        const unsigned char* slot = blocks.Slot(recNo);
        unsigned char* t = target(recNo);
        if (!slot || IsEmptySlot(slot, rawLength_) || !DecodeInPlace(slot, t, recNo)) {
            std::memset(t, 0, tlen);
            ReadRecord(raw.data(), t, recNo);
        }
        for (std::size_t i = 0; i < keys.size(); ++i)
            keys[i][static_cast<std::size_t>(recNo - from)] = SortKey(t, indexes_[i]->IndexNo());
        if (progress && progress_) progress_->ShowProgress(QString(), to - recNo + 1);
    }
    // The loaded order is right when each record sorts after the one before
    // it or equal to it (equal records may stand in any order: a written
    // record goes before its equals).
    if (inOrder) {
        inOrder->assign(indexes_.size(), true);
        for (std::size_t i = 0; i < indexes_.size(); ++i) {
            const std::vector<int32_t>& have = indexes_[i]->items_;
            const int no = indexes_[i]->IndexNo();
            bool ok = static_cast<int>(have.size()) == count;
            for (std::size_t j = 1; ok && j < have.size(); ++j) {
                const int a = have[j - 1], b = have[j];
                if (a < from || a > to || b < from || b > to)
                    ok = false;
                else if (keyed)
                    ok = keys[i][static_cast<std::size_t>(a - from)] <=
                         keys[i][static_cast<std::size_t>(b - from)];
                else
                    ok = CompareSlots(target(a), a, target(b), b, no) <= 0;
            }
            (*inOrder)[i] = ok;
        }
    }
    // One sort per index; stable, so records that compare equal keep
    // the order of their slots, as inserting them one by one from the
    // last slot down gave.
    for (std::size_t i = 0; i < indexes_.size(); ++i) {
        if (inOrder && (*inOrder)[i]) continue;
        std::vector<int32_t> items(static_cast<std::size_t>(count));
        for (int n = 0; n < count; ++n) items[static_cast<std::size_t>(n)] = from + n;
        if (keyed) {
            StableSortByKey(keys[i], items);
        } else {
            const int no = indexes_[i]->IndexNo();
            std::stable_sort(items.begin(), items.end(), [&](int32_t a, int32_t b) {
                return CompareSlots(target(a), a, target(b), b, no) < 0;
            });
        }
        orders[i] = std::move(items);
    }
    return orders;
}

void TIndexedFile::RebuildIndexes() {
    CountGuard busy(busyCount_);
    const int from = lowRecNo_;
    const int to = indexSize_;
    const auto work = [&] {
        struct Cleanup {
            IProgress* p;
            ~Cleanup() {
                if (p) p->ProgressDone();
            }
        } cleanup{progress_};
        try {
            for (auto& index : indexes_) index->Clear();
            auto orders = ComputeOrders(true);
            for (std::size_t i = 0; i < indexes_.size(); ++i)
                indexes_[i]->Assign(std::move(orders[i]));
            SaveAll();
        } catch (const TAbort&) {
            throw;
        } catch (const TRecordError& e) {
            // A failed rebuild is the operator's to see: whoever catches it
            // shows it.
            throw TRecordError(e.Message(), e.File(), e.RecNo(), e.Reason(),
                               e.Notice().isEmpty() ? e.Message() : e.Notice());
        } catch (const TError& e) {
            throw TRecordError(e.Message(), FileName(), -1, e.Message(), e.Message());
        }
    };
    if (progress_)
        progress_->RunLong(QStringLiteral("Erstelle Index "), from, to, work);
    else
        work();
}

void TIndexedFile::SaveAll() {
    // An index that cannot be saved (a read-only or full folder) is right
    // in memory all the same: it serves this run, and the next open,
    // finding no file, builds it again.
    for (auto& index : indexes_) {
        try {
            index->SaveIndex();
        } catch (const TError& e) {
            LogEvent(e.Message(), true);
        }
    }
}

bool TIndexedFile::IndexesMatchData() {
    CountGuard busy(busyCount_);
    std::vector<bool> inOrder;
    auto orders = ComputeOrders(false, &inOrder);
    bool match = true;
    for (std::size_t i = 0; i < indexes_.size(); ++i) {
        if (inOrder[i]) continue;
        match = false;
        LogEvent(QString::fromUtf8("Index passt nicht zu ") + fileName_ +
                     QString::fromUtf8(" und wird neu erstellt: ") + indexes_[i]->FileName,
                 true);
        indexes_[i]->Assign(std::move(orders[i]));
    }
    if (!match) SaveAll();
    return match;
}

}  // namespace zarvo
