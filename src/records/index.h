// Sort orders over a cached record file. Each index is the list of all
// record numbers from the lowest to the index size in the order a subclass's
// CompareRecords gives, kept in a file beside the data file (extension ".X"
// plus the index number: N as int32, then N record numbers as int32), so
// that start-up need not sort the file. Searches read log2(N) records.
//
// While a reload runs, reads and writes go straight to the file; while an
// index operation runs (busy), no file-date check happens. Both counters
// are restored on every exit, failures included.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/fileops.h"
#include "records/file.h"

namespace zarvo {

class TIndexedFile;

class TIndex {
  public:
    TIndex(TIndexedFile& owner, int indexNo) : owner_(owner), indexNo_(indexNo) {}
    virtual ~TIndex() = default;

    int Count() const { return static_cast<int>(items_.size()); }
    int RecNoAt(int pos) const;  // 0 for a position outside the list
    int PosOf(int recNo) const;  // -1 when absent
    // Lower bound: the first position whose record does not sort before key.
    virtual bool Search(const unsigned char* key, int& pos);
    // The same for a record of the file (slot), which is never taken for
    // another record with equal fields.
    bool SearchSlot(const unsigned char* key, int slot, int& pos);
    // Inserts before every entry that compares equal.
    virtual void Insert(const unsigned char* record, int recNo);
    void UpdateEntry(const unsigned char* record, int recNo);
    void LoadIndex(bool& rebuild);
    void SaveIndex();
    void Clear() { items_.clear(); }
    // The order of a rebuild, as the file's record numbers.
    void Assign(std::vector<int32_t> items) { items_ = std::move(items); }
    void Reserve(int n) { items_.reserve(static_cast<std::size_t>(std::max(0, n))); }

    QString FileName;
    int IndexNo() const { return indexNo_; }

  private:
    friend class TIndexedFile;
    TIndexedFile& owner_;
    int indexNo_;
    std::vector<int32_t> items_;
    FileIdentity saved_;  // the index file as this object last wrote it
};

// What a long operation shows while it runs: the callbacks an indexed file
// is given by its owner. The window implementation lives in the UI library;
// a file given none (headless, tests, tools) only runs the work.
class IProgress {
  public:
    virtual ~IProgress() = default;
    virtual void RunLong(const QString& caption, int from, int to,
                         const std::function<void()>& proc) = 0;
    virtual void ShowProgress(const QString& text, int pos) = 0;
    virtual void ProgressDone() = 0;
};

class TIndexedFile : public TCachedFile {
  public:
    static constexpr int kMaxIndexes = 10;

    TIndexedFile(const QString& directory, int cacheCapacity, int indexCount,
                 const QString& extension, const QString& baseName);
    ~TIndexedFile() override;

    void ReadRecord(unsigned char* raw, unsigned char* target, int recNo) override;
    void WriteRecord(unsigned char* raw, const unsigned char* source, int recNo) override;
    void Reload(const QString& fileName, bool rebuild) override;

    // What this file's index rebuilds show; nullptr (the default): nothing.
    // It must outlive the file's work.
    void SetProgress(IProgress* progress) { progress_ = progress; }
    virtual int CompareRecords(const unsigned char* a, const unsigned char* b, int indexNo);
    // The order the indexes keep. Records are identified by their slot (0
    // for a search key, which is no record): two records are only ever
    // "the same" when they are one, whatever their fields hold, so the
    // order is strict. By default CompareRecords beyond that.
    virtual int CompareSlots(const unsigned char* a, int slotA, const unsigned char* b, int slotB,
                             int indexNo);
    // The rebuild's decoding of one raw record from a block read of the
    // whole file; false sends the slot through the record-by-record read
    // (which creates empty records and reports unreadable ones).
    // On success the whole target is written.
    virtual bool DecodeInPlace(const unsigned char* raw, unsigned char* target, int recNo);
    // An index whose order is one integer per record: for records of two
    // different slots, CompareSlots(a, slotA, b, slotB, indexNo) < 0
    // exactly when SortKey(a) < SortKey(b), or the keys are equal and
    // slotA < slotB. The rebuild then keeps one key per record instead of
    // every record, and sorts the keys. By default no index has one.
    virtual bool HasSortKey(int indexNo) const;
    virtual uint64_t SortKey(const unsigned char* target, int indexNo) const;

    bool FindRecord(const unsigned char* key, int indexNo, int& pos);
    // A position outside the index reads nothing and leaves target as it was.
    void ReadAt(unsigned char* raw, unsigned char* target, int pos, int indexNo);
    void RebuildIndexes();

    int IndexCount() const { return static_cast<int>(indexes_.size()); }
    TIndex& Index(int indexNo) { return *indexes_.at(static_cast<std::size_t>(indexNo)); }
    int IndexSize() const { return indexSize_; }

  protected:
    int TargetLength() const { return targetLength_; }

  private:
    friend class TIndex;
    // The record an index search compares with: normally a cached read;
    // during a rebuild the records already read are taken from memory.
    const unsigned char* RecordForSearch(int recNo, std::vector<unsigned char>& raw,
                                         std::vector<unsigned char>& target);
    QString IndexFileName(int indexNo) const;
    // Every index's order as the data file gives it. With `inOrder`, tells
    // for each index whether its present order agrees with the data, and
    // computes only the orders of those that do not.
    std::vector<std::vector<int32_t>> ComputeOrders(bool progress,
                                                    std::vector<bool>* inOrder = nullptr);
    // Checks the loaded indexes against that order; one that differs is
    // replaced and saved. False when any differed.
    bool IndexesMatchData();
    void SaveAll();

    std::vector<std::unique_ptr<TIndex>> indexes_;
    IProgress* progress_ = nullptr;
};

}  // namespace zarvo
