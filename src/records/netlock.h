// This program's side of the installation's network control file
// VKVLUSRS.NET: one 512-byte record per station saying who works there, on
// which function and since when. A function that must not run on two
// stations at once is locked by writing such a record after checking that
// no other station holds a conflicting one. Every program opens, scans,
// writes and closes within one call. This program's processes also hold an
// advisory lock (flock) on the file from the scan to the write; the other
// programs take none, and the file stays as they know it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>

#include "platform/datetime.h"

namespace zarvo {

class TPerson;

// One record of VKVLUSRS.NET, decoded.
struct TNetUserRec {
    QString stationName;
    QString user;
    int32_t function = 0;
    int32_t objectNo = 0;
    uint8_t level = 0, level2 = 0, level3 = 0;
    TDateTime since = 0;
};

class TNetLock {
  public:
    static constexpr int kRecordSize = 512;
    static constexpr int kOpenAttempts = 5;
    static constexpr int kRetryMs = 500;

    // stationName: the own station's name (cut at 12 characters);
    // dataDir: the settings directory holding VKVLUSRS.NET.
    TNetLock(const QString& stationName, const QString& dataDir);

    // Put to whoever asked for the lock on a conflict (the shell asks the
    // operator): true tries again.
    using TRetryQuestion = std::function<bool(const QString& question)>;

    // Registers this station for function on objectNo for user. True when
    // the record was written or there is no network control (station
    // "LOKAL" or no data directory). On a conflict `retry` is asked whether
    // to try again when ask is set or the function is 40; without one the
    // answer is No.
    bool Lock(const TPerson& user, int function, int objectNo, bool ask,
              const TRetryQuestion& retry = {});

    // One sign-on, without asking anybody: the file opened (with its
    // retries), scanned and, when nothing is in the way, written.
    struct TAttempt {
        enum class Outcome { Written, Conflict, Failed };
        Outcome outcome = Outcome::Failed;
        TNetUserRec holder;  // Conflict: the record in the way
        int error = 0;       // Failed: the system's error code
    };
    TAttempt TryLock(const TPerson& user, int function, int objectNo);

    // The protocol's rules, over records as they lie in the file.
    // Whether the existing record e stands in the way of the new record n:
    // never the station's own, never a status without lock, never two
    // locks of one object each on different objects.
    static bool Conflicts(const unsigned char* n, const unsigned char* e);
    struct TSignOnPlan {
        int index = 0;      // the station's own record, or the count: append
        int conflict = -1;  // the first record in the way, or -1
    };
    // `records`: the file's whole records; `n`: the record to write.
    static TSignOnPlan PlanSignOn(const QByteArray& records, const QByteArray& n);
    static QByteArray BuildRecord(const QByteArray& stationName, const QString& user, int function,
                                  int objectNo, TDateTime since);
    // The user as the file shows him: "E." + name for first name "Experten".
    static QString UserText(const TPerson& user);
    // The question put on a conflict.
    static QString ConflictQuestion(int function, const TNetUserRec& holder);

    static QString FunctionName(int code);
    const QString& LastError() const { return lastError_; }
    int LastResult() const { return ioResult_; }
    const QString& FileName() const { return fileName_; }

    // The records of a control file, for tools; throws TError when the file
    // cannot be read.
    static QVector<TNetUserRec> ReadAll(const QString& fileName);
    static TNetUserRec Decode(const unsigned char* rec);

  private:
    QString fileName_;
    QString dataDir_;
    QByteArray stationName_;  // Windows-1252, at most 12 bytes
    int ioResult_ = 0;        // -1 marks a conflict
    QString lastError_;
};

}  // namespace zarvo
