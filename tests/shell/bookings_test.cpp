// The booking writer: decoding of each message kind, the previous-month
// rule, both file forms, and the append under injected file faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <thread>

#include "platform/eventlog.h"
#include "settings/konfig.h"
#include "settings/stations.h"
#include "shell/capture/bookings.h"
#include "support/fakes.h"
#include "support/faultfs.h"
#include "support/tempdir.h"
#include "terminal/protocol.h"

using namespace zarvo;

namespace zarvo {
void PrintTo(const TBookingRec& r, std::ostream* os) {
    *os << "{Kind " << int(r.Kind) << " Badge " << r.BadgeNo << " Stamp "
        << FormatDateTime("dd.mm.yyyy hh:nn:ss", r.Stamp).toStdString() << " Term " << r.TerminalNo
        << " Stat " << r.StationNo << " Key " << r.FuncKey << " Reader " << r.ReaderNo
        << " Allowed " << r.Allowed << " Lohn " << r.Lohn << " HAuf " << r.HAuf << " Stz " << r.Stz
        << " Mark " << r.Mark << "}";
}
}  // namespace zarvo

namespace {

// A terminal message: code byte, text, check digit, CR. A "|" in the text
// only separates the fields for the reader.
QByteArray Msg(unsigned char code, QByteArray text) {
    QByteArray m(1, static_cast<char>(code));
    m += text.replace('|', "");
    unsigned sum = 0;
    for (const char c : m) sum += static_cast<unsigned char>(c);
    m += static_cast<char>('0' + sum % 256 % 10);
    m += '\r';
    return m;
}

// Computed on use: the date routines rely on statics of their own unit,
// which are not yet built while this unit's statics are.
TDateTime Mar3() {
    return EncodeDate(2026, 3, 3) + EncodeTime(9, 30, 15);
}

TBookingContext Ctx(TDateTime now = Mar3(), bool textLine = true, int32_t aufOffset = 1000) {
    TBookingContext c;
    c.terminalNo = 3;
    c.stationNo = 7;
    c.aufOffset = aufOffset;
    c.now = now;
    c.textLine = textLine;
    return c;
}

TDateTime At(int y, int m, int d, int hh, int nn) {
    return EncodeDate(y, m, d) + EncodeTime(hh, nn);
}

}  // namespace

TEST(BookingKind, ByCodeAndTellingCharacter) {
    const struct {
        QByteArray message;
        int kind;
    } cases[] = {
        {Msg(0xF2, "00004711|1|280745|0"), kBookingTime},
        {Msg(0xF2, "00004711|3|280745|0"), kBookingUnknown},  // key 3 is no time booking
        {Msg(0xD2, "4711|1|0"), kBookingOnline},
        {Msg(0xD2, "4711|2|0"), kBookingInfo},
        {Msg(0xD2, "4711|3|0"), kBookingInfo},
        {Msg(0xD2, "4711|A|0"), kBookingInfo},
        {Msg(0xE4, "x"), kBookingOrder},
        {Msg(0xE5, "x"), kBookingOrder},
        {Msg(0xE6, "x"), kBookingOrder},
        {Msg(0xDA, "x"), kBookingAccess},
        {Msg(0xDB, "x"), kBookingAccess},
        {Msg(0xE3, "OKA"), kBookingTermAck},
        {Msg(0xE3, "RJ"), kBookingUnknown},
        {Msg(0xE3, ""), kBookingUnknown},
        {Msg(0xC4, "123"), kBookingUnknown},
        {QByteArray(), kBookingUnknown},
        {QByteArray("\xF2", 1), kBookingTime},  // too short to tell; decoding refuses it
    };
    for (const auto& c : cases)
        EXPECT_EQ(BookingKindOf(c.message), c.kind) << c.message.toHex().toStdString();
}

TEST(BookingDecode, EachKindFillsItsFields) {
    const struct {
        const char* name;
        QByteArray message;
        TBookingRec expected;
    } cases[] = {
        {"time booking",
         Msg(0xF2, "00004711|2|280745|9"),
         {.Kind = 1,
          .BadgeNo = 4711,
          .Stamp = At(2026, 2, 28, 7, 45),
          .TerminalNo = 3,
          .StationNo = 7,
          .FuncKey = 2}},
        {"online booking",
         Msg(0xD2, "  815|4|0"),
         {.Kind = 2,
          .BadgeNo = 815,
          .Stamp = Mar3(),
          .TerminalNo = 3,
          .StationNo = 7,
          .FuncKey = 4}},
        {"info request A",
         Msg(0xD2, "815|A|0"),
         {.Kind = 3, .BadgeNo = 815, .TerminalNo = 3, .StationNo = 7, .FuncKey = 17}},
        {"order booking short form",
         Msg(0xE4, "1005| |1000| |4711| |0012| |021600|xx"),
         {.Kind = 4,
          .BadgeNo = 4711,
          .Stamp = At(2026, 3, 2, 16, 0),
          .TerminalNo = 3,
          .StationNo = 7,
          .Lohn = 5,
          .HAuf = 1000,
          .Stz = 12}},
        {"order booking long form",
         Msg(0xE6, "0000001001| |0000000999| |  4711| |0003| |031205|xx"),
         {.Kind = 4,
          .BadgeNo = 4711,
          .Stamp = At(2026, 3, 3, 12, 5),
          .TerminalNo = 3,
          .StationNo = 7,
          .Lohn = 1,
          .HAuf = 999,
          .Stz = 3}},
        {"access allowed",
         Msg(0xDB, "4711|J|010600|B|x"),
         {.Kind = 5,
          .BadgeNo = 4711,
          .Stamp = At(2026, 3, 1, 6, 0),
          .TerminalNo = 3,
          .StationNo = 7,
          .ReaderNo = 2,
          .Allowed = -1}},
        {"access refused",
         Msg(0xDA, "4711|N|010600|A|x"),
         {.Kind = 5,
          .BadgeNo = 4711,
          .Stamp = At(2026, 3, 1, 6, 0),
          .TerminalNo = 3,
          .StationNo = 7,
          .ReaderNo = 1}},
        {"terminal acknowledgement",
         Msg(0xE3, "OKA"),
         {.Kind = 6, .TerminalNo = 3, .StationNo = 7}},
        {"unknown code", Msg(0xC0, "4711"), {.Kind = 0, .TerminalNo = 3, .StationNo = 7}},
    };
    for (const auto& c : cases) {
        bool decoded = false;
        EXPECT_EQ(DecodeBooking(c.message, Ctx(), &decoded), c.expected) << c.name;
        EXPECT_TRUE(decoded) << c.name;
    }
}

TEST(BookingDecode, UndecodableMessagesBecomeKindZero) {
    const struct {
        const char* name;
        QByteArray message;
        bool textLine;
    } cases[] = {
        {"30 February", Msg(0xF2, "4711|1|300745|0"), true},
        {"hour 24", Msg(0xF2, "4711|1|022400|0"), true},
        {"minute 60", Msg(0xDB, "4711|J|020760|A|x"), true},
        {"day 0", Msg(0xDB, "4711|J|000700|A|x"), true},
        {"letter in badge", Msg(0xF2, "47O1|1|020745|0"), true},
        {"sign in badge", Msg(0xD2, "-4711|1|0"), true},
        {"badge beyond 32 bits", Msg(0xF2, "99999999999|1|020745|0"), true},
        {"empty badge", Msg(0xF2, "1|020745|0"), true},
        {"letter as function key", Msg(0xD2, "4711|B|0"), true},
        {"too short", Msg(0xF2, "1"), true},
        {"order numbers overlap badge", Msg(0xE5, "12345"), true},
        {"order number beyond 32 bits",
         Msg(0xE5, "9999999999| |0000000001| |4711| |0003| |021205|xx"), true},
        {"reader not a letter", Msg(0xDB, "4711|J|020700|1|x"), true},
        // Column 30 of the text line holds one digit.
        {"reader J in the text line", Msg(0xDB, "4711|J|020700|J|x"), true},
    };
    for (const auto& c : cases) {
        bool decoded = true;
        const TBookingRec rec = DecodeBooking(c.message, Ctx(Mar3(), c.textLine), &decoded);
        EXPECT_FALSE(decoded) << c.name;
        EXPECT_EQ(rec, (TBookingRec{.Kind = 0, .TerminalNo = 3, .StationNo = 7})) << c.name;
    }
    // The binary record has room for readers after I.
    const TBookingRec rec = DecodeBooking(Msg(0xDB, "4711|J|020700|J|x"), Ctx(Mar3(), false));
    EXPECT_EQ(rec.Kind, kBookingAccess);
    EXPECT_EQ(rec.ReaderNo, 10);
}

TEST(BookingDecode, OrderNumbersLoseTheOffsetOnlyAboveIt) {
    const QByteArray m = Msg(0xE4, "1005| |1000| |4711| |0001| |021600|xx");
    EXPECT_EQ(DecodeBooking(m, Ctx(Mar3(), true, 1000)).Lohn, 5);
    EXPECT_EQ(DecodeBooking(m, Ctx(Mar3(), true, 1000)).HAuf, 1000);
    EXPECT_EQ(DecodeBooking(m, Ctx(Mar3(), true, 1005)).Lohn, 1005);
    EXPECT_EQ(DecodeBooking(m, Ctx(Mar3(), true, 0)).Lohn, 1005);
}

TEST(BookingStampRule, PreviousMonthAndTheLastDayOfAMonth) {
    const struct {
        TDateTime today;
        int day;
        TDateTime expected;  // 0: no such date
    } cases[] = {
        {EncodeDate(2026, 3, 3), 28, EncodeDate(2026, 2, 28)},
        {EncodeDate(2026, 3, 3), 3, EncodeDate(2026, 3, 3)},
        {EncodeDate(2026, 3, 3), 30, 0},  // 30 February
        {EncodeDate(2026, 1, 2), 31, EncodeDate(2025, 12, 31)},
        {EncodeDate(2024, 3, 1), 29, EncodeDate(2024, 2, 29)},
        {EncodeDate(2026, 3, 1), 1, EncodeDate(2026, 3, 1)},
        // The terminal is already in the next month.
        {EncodeDate(2026, 1, 31), 1, EncodeDate(2026, 2, 1)},
        {EncodeDate(2026, 2, 28), 1, EncodeDate(2026, 3, 1)},
        {EncodeDate(2026, 12, 31), 1, EncodeDate(2027, 1, 1)},
        {EncodeDate(2028, 2, 29), 1, EncodeDate(2028, 3, 1)},
        // Not the last day: day 1 is this month's; other days keep the rule.
        {EncodeDate(2028, 2, 28), 1, EncodeDate(2028, 2, 1)},
        {EncodeDate(2026, 1, 31), 2, EncodeDate(2026, 1, 2)},
        {EncodeDate(2026, 4, 30), 31, EncodeDate(2026, 3, 31)},
        {EncodeDate(2026, 4, 30), 0, 0},
        {EncodeDate(2026, 4, 30), 32, 0},
    };
    for (const auto& c : cases) {
        TDateTime stamp = -1;
        const bool ok = BookingStamp(c.day, 7, 45, c.today + EncodeTime(23, 59), stamp);
        const std::string what =
            FormatDateTime("dd.mm.yyyy", c.today).toStdString() + " day " + std::to_string(c.day);
        if (c.expected == 0) {
            EXPECT_FALSE(ok) << what;
        } else {
            ASSERT_TRUE(ok) << what;
            EXPECT_EQ(stamp, c.expected + EncodeTime(7, 45)) << what;
        }
    }
}

TEST(BookingFormat, TextLineColumns) {
    TBookingRec r{.Kind = 5,
                  .BadgeNo = 4711,
                  .Stamp = At(2026, 2, 28, 7, 5),
                  .TerminalNo = 12,
                  .StationNo = 7,
                  .FuncKey = 17,
                  .ReaderNo = 2,
                  .Allowed = -1,
                  .Lohn = 5,
                  .HAuf = 1000,
                  .Stz = 12,
                  .Mark = 3};
    const QByteArray line = FormatBookingRecord(r, true);
    EXPECT_EQ(line,
              "5"
              "      4711"
              "280220260705"
              "12"
              " 7"
              "17"
              "2"
              "1"
              "         5"
              "      1000"
              "        12"
              "         0"
              "1"
              "   0" +
                  QByteArray(50, ' ') + "\r\n");
    EXPECT_EQ(line.size(), 128);
    // Allowed and Mark are flags in the line, whatever their value.
    EXPECT_EQ(line.mid(30, 1), "1");
    EXPECT_EQ(line.mid(71, 1), "1");

    r.Stamp = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(FormatBookingRecord(r, true).mid(11, 12), QByteArray(12, ' '));
    r.Stamp = 1e12;
    EXPECT_EQ(FormatBookingRecord(r, true).mid(11, 12), QByteArray(12, ' '));
    r.Stamp = 0;
    EXPECT_EQ(FormatBookingRecord(r, true).mid(11, 12), "301218990000");

    // Too wide for its column: refused rather than shifting the columns after it.
    for (auto widen :
         {+[](TBookingRec& x) { x.ReaderNo = 10; }, +[](TBookingRec& x) { x.TerminalNo = 100; },
          +[](TBookingRec& x) { x.BadgeNo = -1000000000; },
          +[](TBookingRec& x) { x.FuncKey = -10; }}) {
        TBookingRec w = r;
        widen(w);
        EXPECT_TRUE(FormatBookingRecord(w, true).isEmpty());
        EXPECT_EQ(FormatBookingRecord(w, false).size(), 128);
    }
}

TEST(BookingFormat, BinaryLayout) {
    const TBookingRec r{.Kind = 4,
                        .BadgeNo = 0x01020304,
                        .Stamp = 46081.5,
                        .TerminalNo = 0x0506,
                        .StationNo = 0x0708,
                        .FuncKey = 0x090A,
                        .ReaderNo = 0x0B0C,
                        .Allowed = -1,
                        .Lohn = 0x11121314,
                        .HAuf = 0x21222324,
                        .Stz = 0x31323334,
                        .Mark = 0x4142};
    const QByteArray b = FormatBookingRecord(r, false);
    ASSERT_EQ(b.size(), 128);
    const double stamp = 46081.5;
    EXPECT_EQ(b.mid(0, 5).toHex(), "0404030201");
    EXPECT_EQ(b.mid(5, 8), QByteArray(reinterpret_cast<const char*>(&stamp), 8));
    EXPECT_EQ(b.mid(13, 10).toHex(), "060508070a090c0bffff");
    EXPECT_EQ(b.mid(23, 12).toHex(), "141312112423222134333231");
    EXPECT_EQ(b.mid(35, 4), QByteArray(4, '\0'));
    EXPECT_EQ(b.mid(39, 2).toHex(), "4241");
    EXPECT_EQ(b.mid(41), QByteArray(87, '\0'));
    EXPECT_EQ(TBookingRec::FromBytes(b.constData()), r);
}

namespace {

// An in-memory share for the fault-injection tests. Every operation counts;
// `failAt` fails one of them (a failing write leaves half its bytes behind,
// a failing sync or close leaves all of them), `vanishAt` makes the share
// unreachable from that operation on - its files survive and come back with
// it, as on a network share.
struct FakeShare {
    std::map<QString, QByteArray> files;
    std::map<QString, QByteArray> onDevice;  // as of the last sync
    bool reachable = true;
    int ops = 0;
    int failAt = 0;
    int vanishAt = 0;
    int maxWrite = 0;  // > 0: writes take at most this many bytes
    IBookingFile::LockResult lock = IBookingFile::LockResult::Held;

    bool Step() {
        ++ops;
        if (vanishAt > 0 && ops >= vanishAt) reachable = false;
        return reachable && ops != failAt;
    }
    void Heal() {
        reachable = true;
        failAt = vanishAt = 0;
    }
};

class FakeBookingFile final : public IBookingFile {
  public:
    explicit FakeBookingFile(FakeShare& share) : s_(share) {}
    bool Open(const QString& path, bool mayCreate, bool* created) override {
        EXPECT_FALSE(open_) << "opened twice";
        if (created) *created = false;
        if (!s_.Step()) return false;
        if (!s_.files.count(path)) {
            if (!mayCreate) return false;
            s_.files[path];
            if (created) *created = true;
        }
        path_ = path;
        pos_ = 0;
        open_ = true;
        return true;
    }
    LockResult Lock() override { return s_.lock; }
    bool Size(int64_t* size) override {
        if (!Use()) return false;
        *size = File().size();
        return true;
    }
    bool Seek(int64_t pos) override {
        if (!Use()) return false;
        pos_ = pos;
        return true;
    }
    int64_t Write(const char* data, int64_t count) override {
        const bool torn = open_ && s_.reachable && s_.ops + 1 == s_.failAt;
        if (!Use()) {
            if (torn) Put(data, count / 2);
            return -1;
        }
        const int64_t n = s_.maxWrite > 0 ? std::min<int64_t>(count, s_.maxWrite) : count;
        Put(data, n);
        return n;
    }
    int64_t ReadAt(char* data, int64_t count, int64_t at) override {
        if (!Use()) return -1;
        const QByteArray part = File().mid(at, count);
        std::copy(part.begin(), part.end(), data);
        return part.size();
    }
    bool Truncate(int64_t size) override {
        if (!Use()) return false;
        File().resize(size);
        return true;
    }
    bool Sync() override {
        if (!Use()) return false;
        s_.onDevice[path_] = File();
        return true;
    }
    bool Close() override {
        EXPECT_TRUE(open_) << "closed twice";
        open_ = false;
        return s_.Step();
    }
    bool IsOpen() const { return open_; }

  private:
    bool Use() {
        EXPECT_TRUE(open_) << "used while closed";
        return s_.Step() && open_;
    }
    QByteArray& File() { return s_.files[path_]; }
    void Put(const char* data, int64_t n) {
        QByteArray& f = File();
        if (f.size() < pos_ + n) f.resize(pos_ + n);
        f.replace(pos_, n, QByteArray(data, n));
        pos_ += n;
    }

    FakeShare& s_;
    QString path_;
    int64_t pos_ = 0;
    bool open_ = false;
};

class BookingsTest : public ::testing::Test {
  protected:
    BookingsTest() {
        station.Number = 7;
        station.StationType = 1;
        station.StationPath = dir.Path() + "S7/";
        dir.MakeDir("S7");
        SetLogSink([this](const QString& text, bool toErrorLog) {
            if (toErrorLog) errorLog << text;
        });
    }
    ~BookingsTest() override { SetLogSink({}); }

    TBookingSettings Settings(bool ascii = true) { return {dir.Path() + "DATA232/", ascii, 1000}; }
    TBookings WithFake(FakeShare& share, bool ascii = true) {
        auto file = std::make_unique<FakeBookingFile>(share);
        fake = file.get();
        return TBookings(Settings(ascii), station, std::move(file));
    }

    test::TempDir dir;
    test::ClockScope clock{Mar3()};
    TStation station;
    QStringList errorLog;
    FakeBookingFile* fake = nullptr;
    const QByteArray timeBooking = Msg(0xF2, "4711|1|020745|0");
    const QByteArray otherBooking = Msg(0xF2, "4712|2|020746|0");
};

}  // namespace

TEST_F(BookingsTest, FileNameByStationType) {
    TKonfig konfig{TKonfigEnv{}};
    konfig.SettingsDir = dir.Path() + "DATA232/";
    EXPECT_EQ(TBookings(konfig, station).FileName(), dir.Path() + "S7/BUCHUNG7.DAT");
    station.StationType = 2;
    station.Number = 12;
    EXPECT_EQ(TBookings(konfig, station).FileName(), dir.Path() + "DATA232/BUCHUNG12.DAT");
    EXPECT_FALSE(dir.Exists("S7/BUCHUNG7.DAT"));  // nothing opened before a booking
}

TEST_F(BookingsTest, StoresTheStoredKindsInBothForms) {
    for (const bool ascii : {true, false}) {
        TBookings b(Settings(ascii), station);
        QFile::remove(b.FileName());
        const struct {
            QByteArray message;
            bool written;
        } cases[] = {
            {timeBooking, true},
            {Msg(0xD2, "4711|1|0"), true},
            {Msg(0xD2, "4711|A|0"), false},
            {Msg(0xE4, "1005| |1000| |4711| |0012| |021600|xx"), true},
            {Msg(0xDB, "4711|J|010600|B|x"), true},
            {Msg(0xE3, "OKA"), false},
        };
        QByteArray expected;
        for (const auto& c : cases) {
            ASSERT_TRUE(b.Store(c.message, 2));
            EXPECT_EQ(b.TerminalNo(), 3);
            EXPECT_EQ(b.Message(), c.message);
            EXPECT_EQ(b.MessageKind(), b.Rec().Kind);
            if (c.written) expected += FormatBookingRecord(b.Rec(), ascii);
        }
        EXPECT_EQ(dir.Read("S7/BUCHUNG7.DAT"), expected) << "ascii " << ascii;
        EXPECT_EQ(expected.size(), 4 * 128);
    }
    EXPECT_TRUE(errorLog.isEmpty());
}

TEST_F(BookingsTest, EveryRecordStartsFromZero) {
    TBookings b(Settings(false), station);
    ASSERT_TRUE(b.Store(Msg(0xDB, "4711|J|010600|B|x"), 0));
    ASSERT_TRUE(b.Store(Msg(0xD2, "815|1|0"), 0));
    const QByteArray file = dir.Read("S7/BUCHUNG7.DAT");
    ASSERT_EQ(file.size(), 256);
    const TBookingRec second = TBookingRec::FromBytes(file.constData() + 128);
    EXPECT_EQ(second, (TBookingRec{.Kind = 2,
                                   .BadgeNo = 815,
                                   .Stamp = Mar3(),
                                   .TerminalNo = 1,
                                   .StationNo = 7,
                                   .FuncKey = 1}));
    EXPECT_EQ(file.mid(128 + 35), QByteArray(93, '\0'));
}

TEST_F(BookingsTest, UndecodableBookingIsSettledAndGoesToTheErrorLog) {
    TBookings b(Settings(), station);
    const QByteArray bad = Msg(0xF2,
                               "4711|1|300745|0");  // 30 February
    EXPECT_TRUE(b.Store(bad, 1));
    EXPECT_EQ(b.Rec().Kind, kBookingUnknown);
    EXPECT_EQ(b.MessageKind(), kBookingUnknown);
    EXPECT_FALSE(dir.Exists("S7/BUCHUNG7.DAT"));
    ASSERT_EQ(errorLog.size(), 1);
    EXPECT_TRUE(errorLog[0].startsWith("Unbekannte Buchung von Terminal 2 nicht gespeichert: "));
    EXPECT_TRUE(errorLog[0].contains("#242'47111300745")) << errorLog[0].toStdString();
    EXPECT_TRUE(errorLog[0].endsWith("'#13"));

    EXPECT_TRUE(b.Store(Msg(0xE3, "OKA"), 1));  // an acknowledgement is not news
    EXPECT_EQ(errorLog.size(), 1);
}

TEST_F(BookingsTest, IncompleteTailIsOverwritten) {
    TBookings b(Settings(), station);
    const QByteArray whole(128, 'R');
    dir.Write("S7/BUCHUNG7.DAT", whole + QByteArray(50, 'x'));
    ASSERT_TRUE(b.Store(timeBooking, 0));
    EXPECT_EQ(dir.Read("S7/BUCHUNG7.DAT"), whole + b.FormatRecord());
}

TEST_F(BookingsTest, VanishedDirectoryFailsAndIsNotRecreated) {
    TBookings b(Settings(), station);
    ASSERT_TRUE(QDir().rename(dir.File("S7"), dir.File("S7.away")));
    EXPECT_FALSE(b.Store(timeBooking, 0));
    EXPECT_FALSE(dir.Exists("S7"));
    ASSERT_TRUE(QDir().rename(dir.File("S7.away"), dir.File("S7")));
    EXPECT_TRUE(b.Store(timeBooking, 0));
    EXPECT_EQ(dir.Read("S7/BUCHUNG7.DAT"), b.FormatRecord());
}

// Every operation of an append fails in turn, once as a single fault and
// once as the share vanishing there. Each attempt either stores the booking
// or leaves the file as it was; the terminal then offers the booking again
// once the share is healthy, and in the end it is in the file exactly once.
TEST_F(BookingsTest, AppendUnderFaultsStoresEachBookingExactlyOnce) {
    const QString name = dir.Path() + "S7/BUCHUNG7.DAT";
    for (const bool fileExists : {false, true}) {
        for (const bool vanish : {false, true}) {
            for (int k = 1; k <= 14; ++k) {
                const std::string what = std::string(vanish ? "vanish" : "fail") + " at op " +
                                         std::to_string(k) + (fileExists ? ", file exists" : "");
                FakeShare share;
                TBookings b = WithFake(share);
                QByteArray before;
                if (fileExists) {
                    ASSERT_TRUE(b.Store(otherBooking, 0));
                    before = share.files[name];
                }
                share.ops = 0;
                (vanish ? share.vanishAt : share.failAt) = k;
                const bool stored = b.Store(timeBooking, 0);
                const QByteArray record = b.FormatRecord();
                EXPECT_FALSE(fake->IsOpen()) << what;
                share.Heal();
                if (stored) {
                    EXPECT_EQ(share.files[name], before + record) << what;
                    EXPECT_EQ(share.onDevice[name], before + record) << what;
                    continue;
                }
                if (!vanish) {
                    // A single fault is always rolled back on the spot; a
                    // file the append created may stay, empty.
                    EXPECT_EQ(share.files[name], before) << what;
                }
                ASSERT_TRUE(b.Store(timeBooking, 0)) << what;
                EXPECT_EQ(share.files[name], before + record) << what;
                EXPECT_EQ(share.onDevice[name], before + record) << what;
            }
        }
    }
}

TEST_F(BookingsTest, ShortWritesStillMakeWholeRecords) {
    FakeShare share;
    share.maxWrite = 50;
    TBookings b = WithFake(share, false);
    ASSERT_TRUE(b.Store(timeBooking, 0));
    ASSERT_TRUE(b.Store(otherBooking, 0));
    const QByteArray file = share.files[dir.Path() + "S7/BUCHUNG7.DAT"];
    ASSERT_EQ(file.size(), 256);
    EXPECT_EQ(TBookingRec::FromBytes(file.constData() + 128), b.Rec());
}

TEST_F(BookingsTest, RollbackLeftOverKeepsAwayFromAFileSomeoneElseChanged) {
    const QString name = dir.Path() + "S7/BUCHUNG7.DAT";
    FakeShare share;
    TBookings b = WithFake(share);
    ASSERT_TRUE(b.Store(otherBooking, 0));
    share.ops = 0;
    share.vanishAt = 5;  // after the write, at the sync: the rollback cannot reach the file
    EXPECT_FALSE(b.Store(timeBooking, 0));
    EXPECT_EQ(share.files[name].size(), 256);
    // Meanwhile the file was replaced by one that is not ours to cut.
    share.Heal();
    share.files[name] = QByteArray(384, 'N');
    ASSERT_TRUE(b.Store(timeBooking, 0));
    EXPECT_EQ(share.files[name], QByteArray(384, 'N') + b.FormatRecord());
}

// Two writers of Zarvo on one booking file take turns: a record is put at
// the end only under the lock. A lock held too long fails the append (the
// terminal offers the booking again); a file system without locks still
// gets every record, and says so once.
TEST_F(BookingsTest, AppendHoldsTheFileLock) {
    TBookings b(Settings(), station);
    ASSERT_TRUE(b.Store(otherBooking, 0));
    const QByteArray before = dir.Read("S7/BUCHUNG7.DAT");
    const int other = ::open(QFile::encodeName(dir.File("S7/BUCHUNG7.DAT")).constData(), O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    // Held by another program: not stored, at once, said once per hold.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(b.Store(timeBooking, 0));
        EXPECT_TRUE(b.LockBusy());
    }
    EXPECT_EQ(dir.Read("S7/BUCHUNG7.DAT"), before);
    ASSERT_EQ(errorLog.size(), 1);
    EXPECT_TRUE(errorLog[0].contains("von einem anderen Programm gesperrt"))
        << errorLog[0].toStdString();
    ::close(other);
    ASSERT_TRUE(b.Store(timeBooking, 0));
    EXPECT_FALSE(b.LockBusy());
    EXPECT_EQ(dir.Read("S7/BUCHUNG7.DAT"), before + b.FormatRecord());
    errorLog.clear();

    const QString name = dir.Path() + "S7/BUCHUNG7.DAT";
    FakeShare share;
    TBookings unlocked = WithFake(share);
    share.lock = IBookingFile::LockResult::Unsupported;
    ASSERT_TRUE(unlocked.Store(timeBooking, 0));
    ASSERT_TRUE(unlocked.Store(otherBooking, 0));
    EXPECT_EQ(share.files[name].size(), 256);
    ASSERT_EQ(errorLog.size(), 1);
    EXPECT_TRUE(errorLog[0].contains("kann nicht gesperrt werden")) << errorLog[0].toStdString();
    share.files.clear();
    share.lock = IBookingFile::LockResult::Busy;
    EXPECT_FALSE(unlocked.Store(timeBooking, 0));
    // The file it created stays, empty: another writer may be in it.
    EXPECT_EQ(share.files[name], QByteArray());
}

// The directory entry reaches the device once per file, not with every
// booking: for the file the writer creates, and for a file another program
// put in place of the one it wrote before.
TEST_F(BookingsTest, DirectoryIsSyncedOncePerFile) {
    TPosixBookingFile file;
    TPendingRollback pending;
    const QString name = dir.File("S7/BUCHUNG7.DAT");
    const QByteArray record(TBookingRec::kSize, 'x');
    struct Row {
        const char* what;
        std::function<void()> before;
        int syncs;  // directory syncs after the append
    };
    const Row rows[] = {
        {"created by the append", [] {}, 1},
        {"appended to", [] {}, 1},
        {"appended to again", [] {}, 1},
        {"taken away, created anew by another program",
         [&] {
             ASSERT_TRUE(QFile::rename(name, dir.File("S7/BUCHUNG7.OLD")));
             dir.Write("S7/BUCHUNG7.DAT", "");
         },
         2},
        {"removed, created anew (its inode number may come back)",
         [&] {
             ASSERT_TRUE(QFile::remove(name));
             dir.Write("S7/BUCHUNG7.DAT", "");
         },
         3},
        {"renamed in",
         [&] {
             dir.Write("S7/BUCHUNG7.NEW", record);
             ASSERT_TRUE(QFile::remove(name));
             ASSERT_TRUE(QFile::rename(dir.File("S7/BUCHUNG7.NEW"), name));
         },
         4},
        {"appended to after the rename", [] {}, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.before();
        const qint64 size = QFileInfo(name).size();
        ASSERT_TRUE(AppendBookingBytes(file, name, record, pending));
        EXPECT_EQ(QFileInfo(name).size(), size + TBookingRec::kSize);
        EXPECT_EQ(file.DirectorySyncs(), row.syncs);
    }
}

// A booking file that is a link to nowhere (a share not mounted) fails at
// once, like a missing directory, and nothing is created behind the link.
TEST_F(BookingsTest, DanglingLinkFailsAndCreatesNothing) {
    dir.MakeDir("share");
    ASSERT_TRUE(QFile::link(dir.File("share/gone/BUCHUNG7.DAT"), dir.File("S7/BUCHUNG7.DAT")));
    TBookings b(Settings(), station);
    EXPECT_FALSE(b.Store(timeBooking, 0));
    ASSERT_TRUE(QFile::link(dir.File("share/BUCHUNG7.DAT"), dir.File("S7/BUCHUNG7.LNK")));
    EXPECT_FALSE(dir.Exists("share/gone"));
    ASSERT_TRUE(QFile::remove(dir.File("S7/BUCHUNG7.DAT")));
    ASSERT_TRUE(QFile::rename(dir.File("S7/BUCHUNG7.LNK"), dir.File("S7/BUCHUNG7.DAT")));
    EXPECT_FALSE(b.Store(timeBooking, 0));  // mounted, but the file was taken
    EXPECT_FALSE(dir.Exists("share/BUCHUNG7.DAT"));
    dir.Write("share/BUCHUNG7.DAT", "");
    ASSERT_TRUE(b.Store(timeBooking, 0));
    EXPECT_EQ(dir.Read("share/BUCHUNG7.DAT"), b.FormatRecord());
}

// A folder or a FIFO where the booking file belongs is refused at once and
// by name - once, however often the terminal offers its booking - and never
// blocks; once it is cleared away the booking is stored.
TEST_F(BookingsTest, ANodeThatIsNoFileIsRefusedByName) {
    const QString name = dir.File("S7/BUCHUNG7.DAT");
    const struct {
        const char* kind;
        std::function<void()> make, clear;
    } nodes[] = {
        {"eine FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(name).constData(), 0644), 0); },
         [&] { ASSERT_TRUE(QFile::remove(name)); }},
        {"ein Verzeichnis", [&] { dir.MakeDir("S7/BUCHUNG7.DAT"); },
         [&] { ASSERT_TRUE(QDir().rmdir(name)); }},
    };
    for (const auto& node : nodes) {
        SCOPED_TRACE(node.kind);
        errorLog.clear();
        node.make();
        TBookings b(Settings(), station);
        EXPECT_FALSE(b.Store(timeBooking, 0));
        EXPECT_FALSE(b.Store(timeBooking, 0));
        EXPECT_EQ(errorLog, QStringList{name + " ist keine Datei (" + node.kind + ")"});
        node.clear();
        ASSERT_TRUE(b.Store(timeBooking, 0));
        EXPECT_EQ(dir.Read("S7/BUCHUNG7.DAT"), b.FormatRecord());
        ASSERT_TRUE(QFile::remove(name));
    }
}

// Another writer opens the file this append has just created - and holds
// its lock while it appends, or waits for the lock while this append fails
// and is taken back. Either way the file with the other's record stays where
// it is: a removed file would take that record with it.
TEST_F(BookingsTest, AFileThisAppendCreatedIsNeverRemovedAgain) {
    using Op = IFileSystem::Op;
    const QString name = dir.File("S7/BUCHUNG7.DAT");
    const QByteArray theirs = QByteArray(126, 'P') + "\r\n";
    const struct {
        const char* what;
        Op before;  // the other writer opens the file before our first call of this kind
        bool holdsLock;
        Op fail;  // then ours fails here (or at nothing)
    } cases[] = {
        {"the lock is busy", Op::Lock, true, Op::Close},
        {"the sync fails, the other waits for the lock", Op::Sync, false, Op::Sync},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(name);
        test::FaultFileSystem fs;
        TBookings b(Settings(), station);
        int other = -1;
        auto otherAppends = [&] {
            ASSERT_EQ(::flock(other, LOCK_EX), 0);
            ASSERT_EQ(::pwrite(other, theirs.constData(), 128, 0), 128);
        };
        fs.BeforeNth(c.before, 1, [&] {
            other = ::open(QFile::encodeName(name).constData(), O_RDWR);
            ASSERT_GE(other, 0);
            if (c.holdsLock) otherAppends();
        });
        if (c.fail != Op::Close) fs.FailNth(c.fail, 1, EIO);
        EXPECT_FALSE(b.Store(timeBooking, 0));
        if (!c.holdsLock) otherAppends();
        ::close(other);
        EXPECT_EQ(dir.Read("S7/BUCHUNG7.DAT"), theirs);
        ASSERT_TRUE(b.Store(timeBooking, 0));
        EXPECT_EQ(dir.Read("S7/BUCHUNG7.DAT"), theirs + b.FormatRecord());
    }
}

namespace {

// How often a record stands in the file, at record boundaries.
int Occurrences(const QByteArray& file, const QByteArray& record) {
    int n = 0;
    for (qsizetype at = 0; at + record.size() <= file.size(); at += record.size())
        n += file.mid(at, record.size()) == record ? 1 : 0;
    return n;
}

}  // namespace

// Bookings arrive while each call of the file layer fails in turn - once,
// or from there on as a share that went away until the run ends - and a
// second writer of the file (a server set to the same station by mistake,
// taking the same lock) appends its own bookings between our calls. A
// booking answered is in the file exactly once; one not answered is not in
// it (unless the share went away before it could be taken back) and is
// offered again until it is answered. In the end every booking of ours is
// there once, never twice, and nothing of the other writer or of the
// records before is lost.
TEST_F(BookingsTest, FaultLoopOverTheBookingFile) {
    using Op = IFileSystem::Op;
    const QString name = dir.File("S7/BUCHUNG7.DAT");
    const QByteArray earlier = QByteArray(126, 'E') + "\r\n";
    const QByteArray ours[] = {timeBooking, otherBooking, Msg(0xDB, "4713|J|010600|B|x")};
    test::FaultFileSystem fs;
    int failed = 0, states = 0;
    for (const bool gone : {false, true}) {
        for (const Op kind : {Op::Open, Op::Read, Op::Write, Op::Sync, Op::Rename, Op::Exchange,
                              Op::Lock, Op::Stat, Op::Unlink}) {
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(gone ? "gone from " : "failed: ") + test::OpName(kind) +
                             " #" + std::to_string(n));
                fs.Reset();
                QFile::remove(name);
                dir.Write("S7/BUCHUNG7.DAT", earlier);
                TBookings b(Settings(), station);
                TBookings peer(Settings(), station);
                std::vector<QByteArray> peers;
                auto peerAppends = [&] {
                    const QByteArray badge = QByteArray::number(9001 + int(peers.size()));
                    if (peer.Store(Msg(0xF2, badge + "|1|020745|0"), 1))
                        peers.push_back(peer.FormatRecord());
                };
                for (const int at : {1, 4, 8, 13, 19, 26})
                    fs.BeforeNth(test::FaultFileSystem::kAnyOp, at, peerAppends);
                if (gone)
                    fs.FailFrom(kind, n, EIO);
                else
                    fs.FailNth(kind, n, EIO);

                std::vector<QByteArray> answered;
                std::vector<QByteArray> waiting;
                for (const QByteArray& m : ours) {
                    bool ok = false;
                    for (int offer = 0; offer < 3 && !ok; ++offer) {
                        ok = b.Store(m, 0);
                        const int there =
                            Occurrences(dir.Read("S7/BUCHUNG7.DAT"), b.FormatRecord());
                        if (ok) {
                            EXPECT_EQ(there, 1) << "answered";
                        } else if (!gone) {
                            EXPECT_EQ(there, 0) << "not answered";
                        }
                    }
                    (ok ? answered : waiting).push_back(ok ? b.FormatRecord() : m);
                }
                const bool fired = fs.FaultFired();
                fs.Reset();  // the share is back, the other writer done
                if (!gone) {
                    EXPECT_TRUE(waiting.empty());
                }
                for (const QByteArray& m : waiting) {
                    ASSERT_TRUE(b.Store(m, 0));
                    answered.push_back(b.FormatRecord());
                }

                const QByteArray file = dir.Read("S7/BUCHUNG7.DAT");
                EXPECT_TRUE(file.startsWith(earlier));
                for (const QByteArray& r : answered) EXPECT_EQ(Occurrences(file, r), 1);
                for (const QByteArray& r : peers) EXPECT_EQ(Occurrences(file, r), 1);
                EXPECT_EQ(file.size(), 128 * qsizetype(1 + answered.size() + peers.size()));
                if (!fired) break;
                ++failed;
                ++states;
            }
        }
    }
    std::printf("booking file fault loop: %d calls failed, %d states checked\n", failed, states);
    EXPECT_GT(failed, 0);
}

// Two servers set to the same station by mistake, each with its own writer:
// every record of both ends up in the file, none over another.
TEST(BookingWriters, TwoWritersOverwriteNothing) {
    test::TempDir dir;
    TStation station;
    station.Number = 7;
    station.StationType = 1;
    station.StationPath = dir.Path();
    constexpr int kEach = 150;
    auto writer = [&](int first) {
        TBookings b(TBookingSettings{dir.Path(), true, 0}, station);
        for (int i = 0; i < kEach; ++i) {
            const QByteArray badge = QByteArray::number(first + i).rightJustified(9, '0');
            const QByteArray msg = BuildFrame("\xD2" + badge + "1");
            // A lock held past the wait (a slow sync on a busy disk) fails
            // the append; the terminal then offers the booking again.
            int tries = 0;
            while (!b.Store(msg, 0)) {
                ASSERT_TRUE(b.LockBusy());
                ASSERT_LT(++tries, 10000);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    };
    std::thread a(writer, 100000), c(writer, 200000);
    a.join();
    c.join();
    const QByteArray file = dir.Read("BUCHUNG7.DAT");
    ASSERT_EQ(file.size(), 2 * kEach * 128);
    std::set<int> badges;
    for (int at = 0; at < file.size(); at += 128)
        badges.insert(file.mid(at + 1, 10).trimmed().toInt());
    EXPECT_EQ(badges.size(), 2u * kEach);
}
