/*
 * Turns an error into the lines of an error report and delivers them. Addresses are made offsets
 * into the program's .text section, found once from /proc/self/exe and the loader. They are then
 * named through a MAP file beside the program, read only when its time stamp matches the
 * program's, or else through debug information. ErrorInfoOf takes the class, message and recorded
 * throw frames of an exception, and BuildErrorReport formats them. TErrorReporter builds a report
 * on the failing thread, writes it to the error log on the application's thread, and then shows it
 * or prints it to standard error.
 */
#include "shell/errors/errorreport.h"

#include <cxxabi.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <typeinfo>

#define BOOST_STACKTRACE_LINK
#include <boost/stacktrace/frame.hpp>

#include "platform/error.h"
#include "shell/errors/crashhandler.h"
#include "shell/errors/throwstack.h"
#include "shell/logs/logfile.h"

namespace zarvo {

// --- the MAP file

QString MapFileFor(const QString& programPath) {
    const QFileInfo info(programPath);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf('.');
    // A leading dot is not an extension: "/opt/bin/zarvo.exe" gives "/opt/bin/zarvo.MAP", ".zarvo"
    // gives "/opt/bin/.zarvo.MAP".
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString dir = programPath.left(programPath.size() - name.size());
    return dir + base + QStringLiteral(".MAP");
}

uint32_t PackedDosDateTime(const QDateTime& local) {
    const QDate d = local.date();
    const QTime t = local.time();
    // Fields from low to high bits: seconds halved (5 bits), minute (6), hour (5), day (5), month
    // (4), years since 1980 (7).
    return (uint32_t(t.second() / 2)) | (uint32_t(t.minute()) << 5) | (uint32_t(t.hour()) << 11) |
           (uint32_t(d.day()) << 16) | (uint32_t(d.month()) << 21) |
           (uint32_t(d.year() - 1980) << 25);
}

bool MapFileQualifies(const QString& programPath, const QString& mapPath) {
    const QFileInfo program(programPath), map(mapPath);
    if (!program.exists() || !map.exists()) return false;
    const int64_t a = PackedDosDateTime(program.lastModified().toLocalTime());
    const int64_t b = PackedDosDateTime(map.lastModified().toLocalTime());
    // The packed values are compared as numbers, and one minute is 32 units. So 12:00:58 (minute
    // 0, 29 half-seconds) and 12:01:00 (32) differ by 3 and qualify, while times a whole hour
    // apart do not.
    return std::llabs(a - b) <= 32;
}

namespace {

struct TMalformed {
    const char* what;
};

// Hexadecimal digits 0-9, A-F, a-f; anything else is an error.
int32_t ParseHex(const QByteArray& field) {
    if (field.isEmpty()) throw TMalformed{"Ungültige Hexadezimalzahl"};
    uint32_t v = 0;
    for (const char c : field) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            throw TMalformed{"Ungültige Hexadezimalzahl"};
        v = (v << 4) | uint32_t(d);
    }
    // Eight digits fill all 32 bits: "FFFFFFFF" gives -1.
    return static_cast<int32_t>(v);
}

// A decimal number with leading blanks.
int32_t ParseLineNumber(const QByteArray& field) {
    const QByteArray t = field.trimmed();
    bool ok = false;
    const int v = t.toInt(&ok);
    if (!ok) throw TMalformed{"Ungültige Zeilennummer"};
    return v;
}

// The file's lines, without their CR LF or LF.
QList<QByteArray> SplitLines(const QByteArray& text) {
    // Empty text splits to one empty element, which the trailing-line rule below removes, so it
    // yields no lines at all.
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& l : lines)
        if (l.endsWith('\r')) l.chop(1);
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    return lines;
}

QByteArray ReadMapFile(const QString& programPath) {
    const QString map = MapFileFor(programPath);
    // A missing, unreadable or out-of-date MAP file gives empty text, and so tables with no
    // entries and no Error.
    if (!MapFileQualifies(programPath, map)) return {};
    QFile f(map);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

}  // namespace

TLineList::TLineList(const QString& programPath) {
    LoadLineNumbers(ReadMapFile(programPath));
}

void TLineList::LoadLineNumbers(const QByteArray& mapText) {
    const QList<QByteArray> lines = SplitLines(mapText);
    try {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QByteArray& header = lines[i];
            // The unit is the text between the header's first '(' and first ')'; without both,
            // entries get an empty unit.
            if (!header.contains("Line numbers for")) continue;
            const qsizetype open = header.indexOf('('), close = header.indexOf(')');
            const QString unit = open >= 0 && close > open
                                     ? QString::fromLatin1(header.mid(open + 1, close - open - 1))
                                     : QString();
            ++i;  // the empty line after the header
            // A section runs to the next empty line. The outer loop's ++i then steps past that
            // line to look for the next header.
            for (++i; i < lines.size() && !lines[i].isEmpty(); ++i) {
                const QByteArray& l = lines[i];
                if (!l.contains("0001:")) continue;
                // Each line holds groups of 20 characters: columns 0-5 the line number, 12-19 the
                // hexadecimal offset. A 40-character line gives two entries, and a trailing group
                // shorter than 20 is ignored.
                for (qsizetype at = 0; at + 20 <= l.size(); at += 20) {
                    const int32_t line = ParseLineNumber(l.mid(at, 6));
                    const int32_t offset = ParseHex(l.mid(at + 12, 8));
                    Entries.push_back({offset, unit, line});
                }
            }
        }
    } catch (const TMalformed& m) {
        // A malformed field ends the whole load; the entries read before it stay.
        Error = QString::fromUtf8(m.what);
    }
}

TFuncList::TFuncList(const QString& programPath) {
    LoadPublics(ReadMapFile(programPath));
}

void TFuncList::LoadPublics(const QByteArray& mapText) {
    const QList<QByteArray> lines = SplitLines(mapText);
    qsizetype i = 0;
    while (i < lines.size() && !lines[i].contains("Publics by Value")) ++i;
    try {
        // The 2 skips the header and the empty line after it. Without a header i is already past
        // the end, so nothing is read.
        for (i += 2; i < lines.size() && !lines[i].isEmpty(); ++i) {
            const QByteArray& l = lines[i];
            if (!l.contains("0001:")) continue;
            if (l.size() < 22) throw TMalformed{"Zeile zu kurz"};
            // Columns 6-13 are the offset and the name starts at column 21, which is why a line
            // needs at least 22 characters.
            Entries.push_back({ParseHex(l.mid(6, 8)), QString::fromLatin1(l.mid(21))});
        }
    } catch (const TMalformed& m) {
        Error = QString::fromUtf8(m.what);
    }
}

// --- code addresses

namespace {

// The section headers of the program file name its code section; the
// loader's view of the program adds where it was placed in memory.
TCodeSection FindProgramCode() {
    TCodeSection code;
    std::ifstream f("/proc/self/exe", std::ios::binary);
    Elf64_Ehdr eh{};
    if (!f.read(reinterpret_cast<char*>(&eh), sizeof eh)) return code;
    if (eh.e_ident[EI_MAG0] != ELFMAG0 || eh.e_ident[EI_MAG1] != ELFMAG1 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr) ||
        eh.e_shstrndx >= eh.e_shnum)
        return code;
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    f.seekg(static_cast<std::streamoff>(eh.e_shoff));
    if (!f.read(reinterpret_cast<char*>(sh.data()),
                static_cast<std::streamsize>(sh.size() * sizeof(Elf64_Shdr))))
        return code;
    const Elf64_Shdr& names = sh[eh.e_shstrndx];
    std::string strtab(names.sh_size, '\0');
    f.seekg(static_cast<std::streamoff>(names.sh_offset));
    if (!f.read(strtab.data(), static_cast<std::streamsize>(strtab.size()))) return code;
    uintptr_t bias = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            *static_cast<uintptr_t*>(out) = info->dlpi_addr;
            // Returning 1 stops the walk after the first object. Its dlpi_addr is the load bias, 0
            // for a program not built position-independent.
            return 1;  // the first object is the program itself
        },
        &bias);
    for (const Elf64_Shdr& s : sh) {
        // Comparing six characters includes the terminating NUL, so ".text.startup" does not match
        // ".text".
        if (s.sh_name >= strtab.size() || strtab.compare(s.sh_name, 6, ".text\0", 6) != 0) continue;
        code.start = bias + s.sh_addr;
        code.end = code.start + s.sh_size;
        break;
    }
    // Any read or check that fails returns the section as default-constructed.
    return code;
}

}  // namespace

const TCodeSection& ProgramCode() {
    // Computed on first use only; the file is read at most once.
    static const TCodeSection code = FindProgramCode();
    return code;
}

std::optional<int32_t> CodeOffset(uintptr_t address) {
    const TCodeSection& code = ProgramCode();
    if (!code.Contains(address)) return std::nullopt;
    // The subtraction fits in 32 bits because Contains has confirmed the address lies within the
    // section.
    return static_cast<int32_t>(address - code.start);
}

QString WithoutParameters(const QString& function) {
    QString f = function.trimmed();
    // Qualifiers after the parameter list ("const", "&", "noexcept").
    static const QRegularExpression tail(
        QStringLiteral("\\)\\s*(const|volatile|&&?|noexcept|\\s)*$"));
    const QRegularExpressionMatch m = tail.match(f);
    if (!m.hasMatch()) return f;
    int depth = 0;
    // Scans back from the ')' that starts the match to its matching '('.
    // "ns::F(std::pair<int,int>) const" gives "ns::F" and "operator()(int)" gives "operator()".
    // Text without a closing parenthesis is returned trimmed as it is.
    for (qsizetype i = m.capturedStart(); i >= 0; --i) {
        if (f[i] == ')')
            ++depth;
        else if (f[i] == '(' && --depth == 0)
            return f.left(i).trimmed();
    }
    return f;
}

namespace {

TLookup DebugLookup(uintptr_t address) {
    TLookup r;
    const boost::stacktrace::frame frame(
        reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(address));
    const std::string file = frame.source_file();
    // Without a source file name the frame is taken as not described by debug information, and the
    // whole lookup stays empty.
    if (file.empty()) return r;
    r.unit = QFileInfo(QString::fromStdString(file)).fileName();
    r.line = QString::number(frame.source_line());
    r.function = QString::fromStdString(frame.name());
    return r;
}

// A function of this program whose place the debug information names.
[[gnu::noinline]] uintptr_t Probe() {
    // Noinline, so there is a real return address. Minus 1 places it inside the call instruction
    // in CanResolve, code whose debug information exists whenever any does.
    return reinterpret_cast<uintptr_t>(__builtin_return_address(0)) - 1;
}

}  // namespace

bool TAddressTables::CanResolve() const {
    // A loaded MAP file always wins over debug information.
    if (HasMap()) return true;
    if (!UseDebugInfo) return false;
    // The probe runs once per process. Later calls reuse its answer and only check UseDebugInfo
    // again.
    static const bool debugInfo = !DebugLookup(Probe()).unit.isEmpty();
    return debugInfo;
}

TLookup TAddressTables::LookupAddress(int32_t offset) const {
    TLookup r;
    if (const TFuncEntry* f = Funcs.FindEntry(offset)) r.function = f->name;
    // Line 0 marks code without line information (system code, the end of
    // a sequence): it names no unit rather than the line before it.
    if (const TLineEntry* l = Lines.FindEntry(offset); l && l->line != 0) {
        r.unit = l->unit;
        r.line = QString::number(l->line);
    }
    return r;
}

TLookup TAddressTables::Lookup(uintptr_t address) const {
    const std::optional<int32_t> offset = CodeOffset(address);
    // Addresses outside the program's code (libraries, the system) are never named.
    if (!offset) return {};
    if (HasMap()) return LookupAddress(*offset);
    if (UseDebugInfo) return DebugLookup(address);
    return {};
}

TAddressTables& MapTables() {
    static TAddressTables tables;
    return tables;
}

void LoadMapTables(const QString& programPath) {
    MapTables() = TAddressTables(programPath);
    // Finds the code section now, so the reading of /proc/self/exe is done up front rather than at
    // a later lookup.
    ProgramCode();
}

// --- the report

namespace {

QString Demangled(const char* mangled) {
    int status = 0;
    // The demangled name is allocated with malloc and freed below; on failure the mangled name is
    // kept.
    char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString r = QString::fromLatin1(status == 0 && d ? d : mangled);
    std::free(d);
    return r;
}

// The program's own error is the plain "Exception" of the report; other
// classes keep their names, without the program's namespace.
QString ClassName(const std::type_info& type) {
    // Only the exact type: classes derived from TError keep their own names.
    if (type == typeid(TError)) return QStringLiteral("Exception");
    QString name = Demangled(type.name());
    if (name.startsWith(QLatin1String("zarvo::"))) name.remove(0, 7);
    return name;
}

std::vector<uintptr_t> FramesOf(const TThrowStack* s) {
    std::vector<uintptr_t> frames;
    if (!s) return frames;
    // Frame 0 is the recording itself. The place of the error is the first
    // frame in the program's own code: a throw inside a library (the
    // standard library's range checks) is reported where the program
    // called it.
    int i = 1;
    for (int k = 0; s->from && k < s->count; ++k)
        if (s->frames[k] == s->from) {
            // When the recording names the frame it was made from, the list starts there, so the
            // recording functions themselves are left out.
            i = k;
            break;
        }
    while (i < s->count && !CodeOffset(reinterpret_cast<uintptr_t>(s->frames[i]) - 1)) ++i;
    for (; i < s->count; ++i) frames.push_back(reinterpret_cast<uintptr_t>(s->frames[i]) - 1);
    return frames;
}

QString LookupLine(const TLookup& l) {
    return QStringLiteral("Unit: %1 / Zeile: %2 / Func: %3")
        .arg(l.unit, l.line, WithoutParameters(l.function));
}

}  // namespace

TErrorInfo ErrorInfoOf(std::exception_ptr error) {
    TErrorInfo info;
    const void* object = nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const TError& e) {
        info.className = ClassName(typeid(e));
        info.message = e.Message();
        // dynamic_cast to void* yields the most-derived object, the address under which its throw
        // stack is looked up.
        object = dynamic_cast<const void*>(&e);
    } catch (const std::exception& e) {
        info.className = ClassName(typeid(e));
        info.message = QString::fromUtf8(e.what());
        object = dynamic_cast<const void*>(&e);
    } catch (...) {
        // For a thrown non-class value the type still names it; an int reports as "int".
        const std::type_info* t = abi::__cxa_current_exception_type();
        info.className = t ? ClassName(*t) : QStringLiteral("Exception");
    }
    info.frames = FramesOf(ThrowStackOf(object));
    return info;
}

[[gnu::noinline]] std::vector<uintptr_t> CurrentStack() {
    TThrowStack s;
    // The return address into CurrentStack's caller; FramesOf starts there, so the list begins
    // with the caller. Noinline keeps that frame distinct.
    s.from = __builtin_return_address(0);
    s.count = ::backtrace(s.frames, TThrowStack::kMaxFrames);
    return FramesOf(&s);
}

QStringList BuildErrorReport(const TErrorInfo& error, const TAddressTables& tables) {
    const uintptr_t where = error.frames.empty() ? 0 : error.frames.front();
    const std::optional<int32_t> offset = CodeOffset(where);
    const QString address =
        offset ? QStringLiteral("%1").arg(uint32_t(*offset), 8, 16, QLatin1Char('0')).toUpper()
               : QStringLiteral("%1").arg(quint64(where), 8, 16, QLatin1Char('0')).toUpper();
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList report =
        (error.className + ';' + error.message + QStringLiteral(" (Adresse: %1)").arg(address))
            .split(breaks);
    if (error.frames.empty()) return report;
    const TLookup at = tables.Lookup(where);
    if (at.function.isEmpty() && at.unit.isEmpty()) return report;
    report << LookupLine(at);
    for (size_t i = 1; i < error.frames.size(); ++i) {
        const TLookup caller = tables.Lookup(error.frames[i]);
        // The stack stops at the first caller the tables cannot place in a unit, such as the
        // library code that started the program.
        if (caller.unit.isEmpty()) break;
        // The "Stack:" heading appears only when at least one caller is listed.
        if (i == 1) report << QStringLiteral("Stack:");
        report << LookupLine(caller);
    }
    return report;
}

QStringList BuildErrorReport(const TErrorInfo& error) {
    return BuildErrorReport(error, MapTables());
}

QStringList ErrorLogLines(const QStringList& report) {
    QStringList lines;
    for (qsizetype i = 0; i < report.size(); ++i)
        lines << (i == 0 ? report[i] : QLatin1Char(';') + report[i]);
    return lines;
}

// --- where reports go

TErrorReporter& TErrorReporter::Instance() {
    static TErrorReporter reporter;
    return reporter;
}

void TErrorReporter::SetErrorLog(TLogFile* errorLog) {
    {
        std::lock_guard lock(mutex_);
        errorLog_ = errorLog;
    }
    // SetCrashLog must be called from one thread only, so the same holds for SetErrorLog. It is
    // called outside the lock.
    if (errorLog)
        SetCrashLog(errorLog->FileName, errorLog->Prefix);
    else
        SetCrashLog(QString(), QString());
}

void TErrorReporter::SetShow(ShowFn show) {
    std::lock_guard lock(mutex_);
    show_ = std::move(show);
}

void TErrorReporter::Report(std::exception_ptr error) noexcept {
    try {
        // Built on the thread that failed, where the throw stack of the exception is still to be
        // found; only delivery moves.
        TErrorInfo info = ErrorInfoOf(error);
        QStringList report = BuildErrorReport(info);
        QCoreApplication* app = QCoreApplication::instance();
        if (app && QThread::currentThread() != app->thread())
            QMetaObject::invokeMethod(
                app, [this, info, report] { Deliver(info, report); }, Qt::QueuedConnection);
        else
            Deliver(info, report);
    } catch (...) {
    }
}

void TErrorReporter::Deliver(const TErrorInfo& error, const QStringList& report) noexcept {
    try {
        TLogFile* log;
        ShowFn show;
        {
            // Only the pointers are taken under the lock; writing and showing happen after it is
            // released, so a show that runs long does not hold it.
            std::lock_guard lock(mutex_);
            log = errorLog_;
            show = show_;
        }
        // Handed to the log before anything is shown: a window nobody
        // closes must not keep the lines from the log.
        if (log)
            for (const QString& line : ErrorLogLines(report)) log->Add(line);
        if (show) {
            show(error, report);
        } else {
            for (const QString& line : report)
                std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
            std::fflush(stderr);
        }
    } catch (...) {
    }
}

}  // namespace zarvo
