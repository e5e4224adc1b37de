// The error report: every error that no handler caught is turned into a
// few lines naming the error's class, its message, the code offset where it
// was raised and, where known, the source unit, line and function of that
// place and of its callers. The lines go to the station's error log first
// (an unattended station keeps them), then to the report window or, without
// a window, to standard error; the program goes on.
//
// Code addresses become offsets from the start of the program's code
// section, the way a MAP file written beside the program counts them
// ("0001:" and eight hexadecimal digits). The MAP file "PROGRAM.MAP" (see
// scripts/make-map.sh) is used only when it was written together with the
// program; without one, the program's own debug information names the
// callers.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace zarvo {

class TLogFile;

// --- the MAP file

// The program file's path with its extension replaced by ".MAP".
QString MapFileFor(const QString& programPath);
// A local time packed as the DOS file-time value: seconds / 2 in bits 0-4,
// minutes 5-10, hours 11-15, day 16-20, month 21-24, year - 1980 25-31.
uint32_t PackedDosDateTime(const QDateTime& local);
// Both files exist and their packed modification times differ by at most
// 32, i.e. the MAP file was written together with the program.
bool MapFileQualifies(const QString& programPath, const QString& mapPath);

struct TLineEntry {
    int32_t offset = 0;
    QString unit;
    int32_t line = 0;
};
struct TFuncEntry {
    int32_t offset = 0;
    QString name;
};

// The entry that holds `offset` in a list of rising offsets: the one at the
// offset, else the one before it. Nothing before the first entry, and the
// last entry is never a result (it only closes the one before it).
template <class Entry>
const Entry* FindEntryIn(const std::vector<Entry>& entries, int32_t offset) {
    const auto count = static_cast<int64_t>(entries.size());
    int64_t lo = 0, hi = count - 1;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        if (entries[mid].offset < offset)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    if (lo < count && entries[lo].offset != offset) --lo;
    if (lo < 0 || lo >= count - 1) return nullptr;
    return &entries[lo];
}

// Line numbers: the sections "Line numbers for NAME(UNIT) ..." of a MAP
// file, each line holding whole 20-character entries "%6d 0001:%08X".
class TLineList {
  public:
    TLineList() = default;
    // Loads the program's MAP file when it qualifies.
    explicit TLineList(const QString& programPath);
    // Appends the entries of a MAP file's text. The first malformed entry
    // ends the loading; what was read before it stays, and Error says why.
    void LoadLineNumbers(const QByteArray& mapText);
    const TLineEntry* FindEntry(int32_t offset) const { return FindEntryIn(Entries, offset); }

    std::vector<TLineEntry> Entries;
    QString Error;
};

// Public functions: the section after "Publics by Value", one
// " 0001:%08X       NAME" per line.
class TFuncList {
  public:
    TFuncList() = default;
    explicit TFuncList(const QString& programPath);
    void LoadPublics(const QByteArray& mapText);
    const TFuncEntry* FindEntry(int32_t offset) const { return FindEntryIn(Entries, offset); }

    std::vector<TFuncEntry> Entries;
    QString Error;
};

// What is known of one code place; all empty when nothing is.
struct TLookup {
    QString function;
    QString unit;
    QString line;
};

// --- code addresses

// The program's code section (.text) as loaded; empty when unknown.
struct TCodeSection {
    uintptr_t start = 0;
    uintptr_t end = 0;
    bool Contains(uintptr_t a) const { return a >= start && a < end; }
};
const TCodeSection& ProgramCode();
// The address's offset from the start of the program's code; none for an
// address outside it.
std::optional<int32_t> CodeOffset(uintptr_t address);

// "zarvo::TBookings::Store(QByteArray const&, int) const" -> "zarvo::TBookings::Store".
QString WithoutParameters(const QString& function);

// --- the report

// The translation tables and the way to name a code place: the MAP file's
// tables when they hold entries, else the program's debug information.
class TAddressTables {
  public:
    TAddressTables() = default;
    explicit TAddressTables(const QString& programPath) : Lines(programPath), Funcs(programPath) {}

    bool HasMap() const { return !Lines.Entries.empty() || !Funcs.Entries.empty(); }
    // Can a code place be named at all (a MAP file or debug information)?
    bool CanResolve() const;
    // The MAP file's view of a code offset.
    TLookup LookupAddress(int32_t offset) const;
    // A code address of this process: the MAP tables when loaded, else the
    // debug information; nothing for an address outside the program.
    TLookup Lookup(uintptr_t address) const;

    TLineList Lines;
    TFuncList Funcs;
    // Debug information is read only when this is set (tests turn it off
    // to see the MAP path alone).
    bool UseDebugInfo = true;
};

// The tables read at start-up; empty until LoadMapTables.
TAddressTables& MapTables();
void LoadMapTables(const QString& programPath);

// An error as the report sees it.
struct TErrorInfo {
    QString className;  // "Exception" for the program's own errors
    QString message;
    // Code addresses, innermost first: where the error was raised, then
    // the callers (return addresses less one, inside the call).
    std::vector<uintptr_t> frames;
};

// Class, message and the stack recorded when the error was thrown on this
// thread (the stack of the handler's caller when none was recorded).
TErrorInfo ErrorInfoOf(std::exception_ptr error);
// The stack of the caller, innermost first.
std::vector<uintptr_t> CurrentStack();

// The report lines. The message's own line breaks start new lines.
QStringList BuildErrorReport(const TErrorInfo& error, const TAddressTables& tables);
QStringList BuildErrorReport(const TErrorInfo& error);

// The report's lines as the error log takes them: the first as it is, each
// following one with ";" in front.
QStringList ErrorLogLines(const QStringList& report);

// Where escaped errors end. One for the program; any thread may report,
// the lines are written and shown on the thread of the application object.
class TErrorReporter {
  public:
    static TErrorReporter& Instance();

    // The station's error log; null while there is none. Also what the
    // crash handler writes to.
    void SetErrorLog(TLogFile* errorLog);
    // Shows a report (the window); empty: standard error instead.
    using ShowFn = std::function<void(const TErrorInfo& error, const QStringList& report)>;
    void SetShow(ShowFn show);

    // The handler of an error that escaped: builds the report on this
    // thread, then logs and shows it on the application's thread. Never
    // throws.
    void Report(std::exception_ptr error) noexcept;
    // Logs and shows a report already built.
    void Deliver(const TErrorInfo& error, const QStringList& report) noexcept;

  private:
    std::mutex mutex_;
    TLogFile* errorLog_ = nullptr;
    ShowFn show_;
};

// Runs fn and reports whatever escapes it; for the bodies of threads.
template <class Fn>
void RunReported(Fn&& fn) noexcept {
    try {
        fn();
    } catch (...) {
        TErrorReporter::Instance().Report(std::current_exception());
    }
}

}  // namespace zarvo
