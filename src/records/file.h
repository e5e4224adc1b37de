// The fixed-length record files shared with the installation's other
// programs (mini master, access models and plans, person master), often on a
// network drive. Every operation opens the file, works and closes it again,
// so the other programs always find it closed; nothing stays open between
// calls. A subclass fixes name, lengths and record range and may translate
// between the bytes on disk (raw record) and its callers' record (target).
//
// Slot n of a slotted file lies at n * slot length; there is no header. A
// slot of spaces ending in CR LF, a slot of zeros and a slot starting with
// 78 56 34 12 count as empty: reading one creates the record afresh
// (InitRecord), which also writes it.
//
// Errors are TRecordError exceptions whose message is rewritten on the way
// out: "-Dateifehler" CR [LF], the message, CR LF "(" path "," record
// number ")". They carry the file, the record and the reason apart, and what
// the operator must be told besides; the engine shows nothing itself.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/fileops.h"

namespace zarvo {

enum TFileOption : uint8_t {
    foRaw = 1,          // the caller's target buffer is the raw record
    foOwnBuffer = 2,    // reads and writes go through a private raw buffer
    foSlotted = 4,      // all records in one file at n * slot length
    foNoFileCheck = 8,  // the cache does not test the file date on each read
    foWholeFile = 16,   // one record per file; erasing renames it to .QBK
};
using TFileOptions = uint8_t;

// A record file's failure, as a value the caller can take apart. Message()
// is the text shown and logged as ever.
class TRecordError : public TError {
  public:
    TRecordError(const QString& message, QString file, int recNo, QString reason,
                 QString notice = {})
        : TError(message),
          file_(std::move(file)),
          recNo_(recNo),
          reason_(std::move(reason)),
          notice_(std::move(notice)) {}
    const QString& File() const { return file_; }
    int RecNo() const { return recNo_; }
    const QString& Reason() const { return reason_; }
    // A message box the installation's rules call for before the error
    // goes on (the person master missing); empty when none. Whoever catches
    // the error shows it.
    const QString& Notice() const { return notice_; }

  private:
    QString file_;
    int recNo_;
    QString reason_;
    QString notice_;
};

// The notice of a record file's failure; empty for any other error.
inline QString NoticeOf(const std::exception& e) {
    const auto* r = dynamic_cast<const TRecordError*>(&e);
    return r ? r->Notice() : QString();
}

class TFile;
using TInitRecordEvent =
    std::function<void(TFile& sender, unsigned char* raw, unsigned char* target, int recNo)>;

class TFile {
  public:
    explicit TFile(TFileOptions options);
    virtual ~TFile();
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;

    // The translation slots: nothing in TFile.
    virtual void DecodeRecord(const unsigned char* raw, unsigned char* target, int recNo);
    virtual void EncodeRecord(unsigned char* raw, const unsigned char* source, int recNo);
    virtual QString BuildPath(int recNo) const;
    // For a raw file the raw pointer is not used and may be null.
    virtual void ReadRecord(unsigned char* raw, unsigned char* target, int recNo);
    virtual void WriteRecord(unsigned char* raw, const unsigned char* source, int recNo);
    virtual void EraseRecord(int recNo);

    void SetPathParams(int recNo);
    void CheckRecNo(int recNo) const;  // "Ungültige Recordnummer"
    void InitRecord(unsigned char* raw, unsigned char* target, int recNo);
    // Slotted: the last slot present (file size / slot length - 1, -1 for
    // a missing or empty file), never above the highest record number.
    int LastRecNo() const;

    TInitRecordEvent OnInitRecord;

    const QString& FileName() const { return fileName_; }
    int CurrentRecNo() const { return curRecNo_; }
    int LowRecNo() const { return lowRecNo_; }
    int HighRecNo() const { return highRecNo_; }
    int RawLength() const { return rawLength_; }
    TFileOptions Options() const { return options_; }

    // A slot that reading creates afresh: spaces ending in CR LF, zeros,
    // or the uninitialised mark 78 56 34 12.
    static bool IsEmptySlot(const unsigned char* raw, int length);

    // The line with the installation's support contact that follows the
    // person-master messages; the program sets it from its settings.
    static void SetSupportLine(const QString& line);
    static QString SupportLine();

  protected:
    // Size of a file from its directory entry: -1 when it (or its folder)
    // does not exist; other errors throw.
    static qint64 FileSizeOf(const QString& path);
    void SetDirectory(const QString& dir);  // adds the trailing "/"
    void SetBaseName(const QString& name);  // cut at 8 characters
    void SetExtension(const QString& ext);  // cut at 3 characters
    void SetLengths(int raw, int slot, int target);
    void SetRecRange(int low, int high);

    TFileOptions options_;
    QString fileName_;
    int rawLength_ = 0;
    int slotLength_ = 0;
    int targetLength_ = 0;
    QString baseName_;
    int curRecNo_ = -1;
    QString extension_;
    QString directory_;
    int lowRecNo_ = 0;
    int highRecNo_ = 0;
    int indexSize_ = 0;
    int busyCount_ = 0;
    int reloadCount_ = 0;

  private:
    unsigned char* IoBuffer(unsigned char* raw, unsigned char* target);
    void DoRead(unsigned char* raw, unsigned char* target, int recNo);
    void DoWrite(unsigned char* raw, const unsigned char* source, int recNo);
    void DoErase(int recNo);
    bool IsPersonMaster() const;

    std::vector<unsigned char> ownBuffer_;
};

// Keeps recently used records in memory and notices when another program
// changed the file. The settling second after a noticed change is measured
// on the monotonic tick counter, so setting the PC clock back cannot make
// every access reload.
class TCachedFile : public TFile {
  public:
    TCachedFile(TFileOptions options, int capacity);
    ~TCachedFile() override;

    void ReadRecord(unsigned char* raw, unsigned char* target, int recNo) override;
    void WriteRecord(unsigned char* raw, const unsigned char* source, int recNo) override;
    void EraseRecord(int recNo) override;
    // An empty file name keeps the current one.
    virtual void Reload(const QString& fileName, bool rebuild);

    bool CheckFileChanged();

    int CacheCapacity() const { return capacity_; }
    int CacheCount() const { return static_cast<int>(cache_.size()); }
    bool IsCached(int recNo) const;

  protected:
    void DropCache() { cache_.clear(); }

  private:
    struct Entry {
        int recNo = 0;
        uint64_t stamp = 0;
        QString fileName;
        std::vector<unsigned char> target;
        std::vector<unsigned char> raw;  // empty when the file keeps its own
    };
    Entry* Find(int recNo);
    void Store(int recNo, const unsigned char* raw, const unsigned char* target);

    std::vector<std::unique_ptr<Entry>> cache_;  // sorted by record number
    int capacity_;
    uint64_t useCounter_ = 0;  // exact least-recently-used order, no wrap
    TDateTime fileDate_ = 0;
    // The data file as last seen: a rewrite in place that keeps the size and
    // the modification time still changes its change time.
    FileIdentity fileStamp_;
    int64_t lastChangeTick_ = -1;  // -1: settled
};

}  // namespace zarvo
