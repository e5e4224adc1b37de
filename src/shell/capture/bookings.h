// The booking writer: turns a terminal's booking message into the 128-byte
// booking record and appends it to the station's booking file, from which
// KVLBroker takes the bookings. KVLBroker parses that file, so the record
// layout and the text line are fixed to the byte.
//
// A booking counts as stored only once its record is on the device: written,
// synced (with the directory entry of a new file) and closed. Anything less is rolled back, because
// the terminal is then not acknowledged and offers the same booking again; a leftover record would
// be stored twice.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

#include "platform/datetime.h"

namespace zarvo {

class TKonfig;
class TStation;

enum : uint8_t {
    kBookingUnknown = 0,
    kBookingTime = 1,
    kBookingOnline = 2,
    kBookingInfo = 3,
    kBookingOrder = 4,
    kBookingAccess = 5,
    kBookingTermAck = 6,
};

// One decoded booking. Value-initialised it is all zero, and the binary form
// writes the reserved areas as zero, so nothing of an earlier booking can
// reach the file.
struct TBookingRec {
    static constexpr int kSize = 128;

    uint8_t Kind = 0;
    int32_t BadgeNo = 0;
    double Stamp = 0;
    int16_t TerminalNo = 0;
    int16_t StationNo = 0;
    int16_t FuncKey = 0;
    int16_t ReaderNo = 0;
    int16_t Allowed = 0;  // -1 allowed, 0 refused
    int32_t Lohn = 0;
    int32_t HAuf = 0;
    int32_t Stz = 0;
    int16_t Mark = 0;

    // The 128-byte binary form and back.
    QByteArray Bytes() const;
    static TBookingRec FromBytes(const char* bytes);

    friend bool operator==(const TBookingRec&, const TBookingRec&) = default;
};

// What decoding needs besides the message.
struct TBookingContext {
    int terminalNo = 0;  // position in the terminal list + 1
    int stationNo = 0;
    int32_t aufOffset = 0;
    TDateTime now = 0;
    // The text line has fixed columns: a value that does not fit its column
    // makes the booking undecodable instead of shifting KVLBroker's columns.
    bool textLine = true;
};

// The kind by the message's code byte (and, for some codes, a character near
// the end). Messages too short to show the telling character count as the
// code's main kind; decoding then rejects them.
uint8_t BookingKindOf(const QByteArray& message);

// Decodes the message into a fresh record. On failure (impossible date, a
// field that is not a number, a message too short, a value too wide for its
// column) the result is the kind-0 record with only the terminal and station
// set, and *decoded is false. Kinds 0 and 6 carry nothing beyond kind,
// terminal and station, with *decoded true.
TBookingRec DecodeBooking(const QByteArray& message, const TBookingContext& ctx,
                          bool* decoded = nullptr);

// The date-time of a booking that carries day of month, hour and minute only.
// A day later than today belongs to the month before - except a day 1 on the
// last day of a month, which the terminal's clock, running a little ahead,
// has already dated in the next month. False for a date or time that does
// not exist.
bool BookingStamp(int day, int hour, int minute, TDateTime now, TDateTime& stamp);

// The 128-byte file form: the CR LF-ended text line or the binary record.
// Empty when a value does not fit its text column; such a record must not
// be written, since one shifted column corrupts every field after it.
QByteArray FormatBookingRecord(const TBookingRec& rec, bool textLine);

// The few file operations an append needs, so that tests can fail each one.
class IBookingFile {
  public:
    virtual ~IBookingFile() = default;
    // Opens for reading and writing. With mayCreate a missing file is
    // created - never its directory: a share that is not mounted must fail,
    // not be replaced by a local directory. *created tells which happened.
    virtual bool Open(const QString& path, bool mayCreate, bool* created) = 0;
    // Takes the advisory lock that orders Zarvo's own writers of the file.
    enum class LockResult { Held, Busy, Unsupported };
    virtual LockResult Lock() = 0;
    virtual bool Size(int64_t* size) = 0;
    virtual bool Seek(int64_t pos) = 0;
    // The bytes written (possibly fewer than asked), -1 on failure.
    virtual int64_t Write(const char* data, int64_t count) = 0;
    // Reads up to `count` bytes at `at`: the count read, -1 on failure.
    virtual int64_t ReadAt(char* data, int64_t count, int64_t at) = 0;
    virtual bool Truncate(int64_t size) = 0;
    // Flushes the file (and the directory entry of a file new to the
    // writer) to the device.
    virtual bool Sync() = 0;
    // Releases the handle even when it fails.
    virtual bool Close() = 0;
};

// The booking file on the installation's file system, through the file
// layer: opened by kind (a folder or FIFO in its place is refused by name
// and never blocks), written at the position taken under the lock.
class TPosixBookingFile final : public IBookingFile {
  public:
    TPosixBookingFile() = default;
    ~TPosixBookingFile() override;
    TPosixBookingFile(const TPosixBookingFile&) = delete;
    TPosixBookingFile& operator=(const TPosixBookingFile&) = delete;

    // A path that keeps changing between "missing" and "there" (a dangling
    // link: the file cannot be opened, yet cannot be created) fails after a
    // few tries instead of looping.
    bool Open(const QString& path, bool mayCreate, bool* created) override;
    // Waits up to kLockWaitMs for another writer's append to end: longer
    // than one append, short enough that the capture never stalls on a
    // program that holds the file for a while.
    LockResult Lock() override;
    static constexpr int kLockWaitMs = 5;
    bool Size(int64_t* size) override;
    bool Seek(int64_t pos) override;
    int64_t Write(const char* data, int64_t count) override;
    int64_t ReadAt(char* data, int64_t count, int64_t at) override;
    bool Truncate(int64_t size) override;
    // fdatasync of the file; its directory only for a file new to this
    // writer (see DirectorySyncs).
    bool Sync() override;
    bool Close() override;
    // How often Sync flushed the directory: once for each file this writer
    // created or found in place of the one it wrote before.
    int DirectorySyncs() const { return directorySyncs_; }

  private:
    struct TFileId {
        bool known = false;
        uint64_t dev = 0;
        uint64_t ino = 0;
        int64_t born = 0;
        bool operator==(const TFileId&) const = default;
    };
    int fd_ = -1;
    bool created_ = false;
    int64_t pos_ = 0;
    QString path_;
    QString refusal_;  // the last reason an open was refused, said once
    TFileId synced_;   // the file whose directory entry is on the device
    int directorySyncs_ = 0;
};

// A failed append whose rollback could not be finished (the share vanished
// in between): the next append first cuts the file back to `length` - but
// only while what follows there is what that append wrote (`record`, from
// `at`), never another writer's record appended since.
struct TPendingRollback {
    bool active = false;
    QString path;
    int64_t length = 0;
    int64_t at = 0;
    QByteArray record;
};

// Appends one 128-byte record at the last whole-record boundary, durably.
// The file is locked (flock) from finding its end until it is closed, so
// that two writers never put their records at the same place; the lock
// lives only that long, so the programs that take or rename the file
// between bookings are not hindered. Where the file system cannot lock, the
// record is written all the same and *noLockLogged (once set) keeps the
// message about it to one. On failure the file is left as it was; when even
// that cannot be done, `pending` remembers it for the next append. When
// another program holds the lock, nothing is written and *lockBusy is set.
bool AppendBookingBytes(IBookingFile& file, const QString& path, const QByteArray& record,
                        TPendingRollback& pending, bool* noLockLogged = nullptr,
                        bool* lockBusy = nullptr);

// The settings the writer needs.
struct TBookingSettings {
    QString settingsDir;
    bool asciiFormat = true;
    int32_t aufOffset = 0;
};

class TBookings {
  public:
    // Nothing is opened here. Without `file` the real file system is used.
    TBookings(const TKonfig& konfig, const TStation& station,
              std::unique_ptr<IBookingFile> file = nullptr);
    TBookings(const TBookingSettings& settings, const TStation& station,
              std::unique_ptr<IBookingFile> file = nullptr);
    TBookings(const TBookings&) = delete;
    TBookings& operator=(const TBookings&) = delete;

    // Decodes the message (code byte, text, check digit, CR) of the terminal
    // at `position` in the terminal list and appends the stored kinds.
    // False only when a stored kind could not be appended: then the terminal
    // must not be acknowledged. An undecodable message is settled (true, kind
    // 0) and goes to the error log for entering by hand.
    bool Store(const QByteArray& message, int position);
    // The last Store failed only because another program holds the booking
    // file's lock (KVLBroker taking the bookings, say): no fault of the file.
    // Logged once per hold.
    bool LockBusy() const { return lockBusy_; }
    // Appends the current record; true once it is durably in the file.
    bool AppendRecord();
    // The file form of the current record.
    QByteArray FormatRecord() const;

    const TBookingRec& Rec() const { return rec_; }
    QString FileName() const { return fileName_; }
    QString Directory() const { return directory_; }
    const QByteArray& Message() const { return message_; }
    int MessageLength() const { return static_cast<int>(message_.size()); }
    int MessageKind() const { return kind_; }
    int TerminalNo() const { return terminalNo_; }
    int StationNo() const { return stationNo_; }

  private:
    TBookingSettings settings_;
    int stationNo_;
    QString directory_;
    QString fileName_;
    std::unique_ptr<IBookingFile> file_;
    TPendingRollback pending_;
    bool noLockLogged_ = false;
    bool lockBusy_ = false;
    bool busyLogged_ = false;
    TBookingRec rec_;
    QByteArray buffer_;
    QByteArray message_;
    int kind_ = kBookingUnknown;
    int terminalNo_ = 0;
};

}  // namespace zarvo
