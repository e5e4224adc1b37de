// A terminal's booking message as the writer decodes and stores it, with
// the booking file in memory: every code byte and text, in both file forms.
//
// Input: one byte for the file form and the terminal's position, then the
// message as it came from the terminal.
#include <algorithm>

#include "fuzz/fuzz_common.h"
#include "settings/stations.h"
#include "shell/capture/bookings.h"

using namespace zarvo;

namespace {

class MemoryBookingFile final : public IBookingFile {
  public:
    bool Open(const QString&, bool, bool* created) override {
        if (created) *created = false;
        return true;
    }
    LockResult Lock() override { return LockResult::Held; }
    bool Size(int64_t* size) override {
        *size = bytes_.size();
        return true;
    }
    bool Seek(int64_t pos) override {
        pos_ = pos;
        return pos >= 0;
    }
    int64_t Write(const char* data, int64_t count) override {
        if (bytes_.size() < pos_ + count) bytes_.resize(pos_ + count);
        bytes_.replace(pos_, count, QByteArray(data, count));
        pos_ += count;
        return count;
    }
    int64_t ReadAt(char* data, int64_t count, int64_t at) override {
        const QByteArray part = bytes_.mid(at, count);
        std::copy(part.begin(), part.end(), data);
        return part.size();
    }
    bool Truncate(int64_t size) override {
        bytes_.truncate(size);
        return true;
    }
    bool Sync() override { return true; }
    bool Close() override { return true; }

    QByteArray bytes_;
    int64_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Environment& env = fuzz::Env();
    if (size < 1) return 0;
    TStation station;
    station.Number = 7;
    station.StationType = 1;
    station.StationPath = env.Path() + "S7/";
    auto file = std::make_unique<MemoryBookingFile>();
    MemoryBookingFile* memory = file.get();
    TBookings bookings(TBookingSettings{env.Path() + "DATA232/", (data[0] & 1) != 0, 1000}, station,
                       std::move(file));
    const QByteArray message = fuzz::Bytes(data + 1, size - 1);
    if (bookings.Store(message, (data[0] >> 1) & 15)) {
        bookings.FormatRecord();
        // Whatever is stored is whole records.
        if (memory->bytes_.size() % 128 != 0) __builtin_trap();
    }
    return 0;
}
