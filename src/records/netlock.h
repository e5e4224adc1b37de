// This program's side of the installation's network control file
// VKVLUSRS.NET: one 512-byte record per station saying who works there, on
// which function and since when. A function that must not run on two
// stations at once is locked by writing such a record after checking that
// no other station holds a conflicting one. Every program opens, scans,
// writes and closes within one call. This program's processes also hold an
// advisory lock (flock) on the file from the scan to the write; the other
// programs take none, and the file stays as they know it.
#pragma once

#include <QString>
#include <QVector>
#include <cstdint>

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

    // Registers this station for function on objectNo for user. True when
    // the record was written or there is no network control (station
    // "LOKAL" or no data directory). On a conflict the operator is asked
    // to retry when ask is set or the function is 40.
    bool Lock(const TPerson& user, int function, int objectNo, bool ask);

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
