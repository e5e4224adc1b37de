// Index files and the indexed, progress-reporting record file.
#include "records/index.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/bytes.h"
#include "platform/error.h"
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

// Writes a new file beside the target and renames it over the target. Not
// flushed to the device: an index is derived data, saved on every record
// write, and one that a power loss leaves short or wrong is rebuilt on load.
bool ReplaceFile(const QString& path, const QByteArray& bytes) {
    const QString temp = path + QStringLiteral(".tmp");
    QFile f(temp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const bool written = f.write(bytes) == bytes.size();
    f.close();
    if (!written || f.error() != QFileDevice::NoError ||
        ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temp);
        return false;
    }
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
    CountGuard busy(owner_.busyCount_);
    std::vector<unsigned char> raw, target;
    int lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const unsigned char* rec = owner_.RecordForSearch(RecNoAt(mid), raw, target);
        const int c = owner_.CompareRecords(rec, key, indexNo_);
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
    Search(record, pos);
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
            QFile create(FileName);
            if (!create.open(QIODevice::WriteOnly))
                throw TError(QStringLiteral("Datei kann nicht erstellt werden"));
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
    // Replaced as a whole, so a crash never leaves a torn index; when that
    // fails, the stale file is removed so that the next load rebuilds it.
    if (!ReplaceFile(FileName, bytes)) {
        QFile::remove(FileName);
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

const unsigned char* TIndexedFile::RecordForSearch(int recNo, std::vector<unsigned char>& raw,
                                                   std::vector<unsigned char>& target) {
    if (rebuildRecords_ && recNo >= 0 && recNo < static_cast<int>(rebuildRecords_->size()) &&
        !(*rebuildRecords_)[static_cast<std::size_t>(recNo)].empty()) {
        return (*rebuildRecords_)[static_cast<std::size_t>(recNo)].data();
    }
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
        std::vector<std::vector<unsigned char>> records(static_cast<std::size_t>(std::max(to, 0)) +
                                                        1);
        std::vector<unsigned char> raw(static_cast<std::size_t>(std::max(rawLength_, 1)));
        struct Cleanup {
            TIndexedFile& f;
            ~Cleanup() {
                f.rebuildRecords_ = nullptr;
                f.ProgressDone();
            }
        } cleanup{*this};
        try {
            for (auto& index : indexes_) {
                index->Clear();
                index->Reserve(to - from + 1);
            }
            rebuildRecords_ = &records;
            for (int recNo = to; recNo >= from; --recNo) {
                std::vector<unsigned char> target(
                    static_cast<std::size_t>(std::max(targetLength_, 1)));
                ReadRecord(raw.data(), target.data(), recNo);
                records[static_cast<std::size_t>(recNo)] = std::move(target);
                for (auto& index : indexes_)
                    index->Insert(records[static_cast<std::size_t>(recNo)].data(), recNo);
                ShowProgress(QString(), to - recNo + 1);
            }
            for (auto& index : indexes_) index->SaveIndex();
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
