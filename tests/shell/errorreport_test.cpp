// The error report: the MAP file reader and its lookups, the report lines,
// the error log, the two ways of naming the callers (a MAP file made by
// scripts/make-map.sh, and the program's debug information), errors that
// escape an event handler or a worker thread, and the crash handler.
//
// Its own program: the application object must be the one that reports
// escaped errors, and the MAP file is made from this program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <thread>

#include "platform/error.h"
#include "shell/errors/crashhandler.h"
#include "shell/errors/errorreport.h"
#include "shell/logs/logfile.h"
#include "shell/server/application.h"
#include "support/fakes.h"
#include "support/tempdir.h"

using namespace zarvo;

namespace {

QByteArray MapText(const char* lines) {
    return QByteArray(lines);
}

// --- the MAP file

TEST(MapFile, NameAndTimeRule) {
    // MapFileFor swaps the program's extension, if it has one, for ".MAP" in the same folder. The
    // second case shows that a dot in a folder name ("k.1") is not taken for the extension.
    EXPECT_EQ(MapFileFor("/opt/k/bin/zarvo"), "/opt/k/bin/zarvo.MAP");
    EXPECT_EQ(MapFileFor("/opt/k.1/bin/zarvo.exe"), "/opt/k.1/bin/zarvo.MAP");

    test::TempDir dir;
    dir.Write("zarvo", "program");
    dir.Write("zarvo.MAP", "map");
    // A fixed build time, so that each case's offset in seconds is exact.
    const QDateTime built(QDate(2026, 12, 8), QTime(14, 5, 8));
    // Both files are opened read-write because setFileTime acts on an open file. The MAP file's
    // time is set relative to the program's, so a positive number means the MAP file is newer.
    const auto setTimes = [&](int mapSeconds) {
        QFile p(dir.File("zarvo")), m(dir.File("zarvo.MAP"));
        ASSERT_TRUE(p.open(QIODevice::ReadWrite) && m.open(QIODevice::ReadWrite));
        p.setFileTime(built, QFileDevice::FileModificationTime);
        m.setFileTime(built.addSecs(mapSeconds), QFileDevice::FileModificationTime);
    };
    // {seconds the MAP file is newer, qualifies}
    const std::pair<int, bool> cases[] = {{0, true},    {3, true},     {-40, true},  {60, true},
                                          {600, false}, {-600, false}, {3600, false}};
    for (const auto& [seconds, qualifies] : cases) {
        setTimes(seconds);
        // The cases pass at up to 60 seconds either way and fail at 600 either way. The limit
        // therefore lies somewhere between those two, in both directions.
        EXPECT_EQ(MapFileQualifies(dir.File("zarvo"), dir.File("zarvo.MAP")), qualifies) << seconds;
    }
    // A MAP file 10 minutes newer than the program is not read at all.
    setTimes(600);
    dir.Write("zarvo.MAP",
              "Line numbers for zarvo(a.cpp) segment .text\n\n"
              "    27 0001:00001A2C    28 0001:00001A40\n");
    // Writing the MAP file just now gave it the current time, so the times are set again before
    // the file is judged.
    setTimes(600);
    // Given the program's path, TLineList looks at the program's MAP file and reads it only when
    // that file qualifies. At 600 seconds it does not qualify, so no entries are read.
    EXPECT_TRUE(TLineList(dir.File("zarvo")).Entries.empty());
    setTimes(0);
    // At 0 seconds both pairs on the single entry line are read: 2 entries.
    EXPECT_EQ(TLineList(dir.File("zarvo")).Entries.size(), 2u);
    // A program file that does not exist never qualifies its MAP file.
    EXPECT_FALSE(MapFileQualifies(dir.File("other"), dir.File("zarvo.MAP")));
}

TEST(MapFile, LineNumbers) {
    TLineList list;
    // A section is a "Line numbers for prog(unit) segment" header, a blank line, then lines of
    // "line segment:offset" pairs, and it ends at the next blank line. So the "99" line is skipped
    // until the next header. CRLF and LF both work, and lowercase hex is accepted (1b00 gives
    // 0x1B00).
    list.LoadLineNumbers(
        MapText("Line numbers for zarvo(bookings.cpp) segment .text\r\n"
                "\r\n"
                "    27 0001:00001A2C    28 0001:00001A40\r\n"
                "   129 0001:00001b00    13 0001:0\r\n"  // a partial entry is no entry
                "\r\n"
                "    99 0001:00009999\r\n"  // after the section's end
                "Line numbers for zarvo(capture.cpp) segment .text\n"
                "\n"
                "     5 0001:00002000\n"));
    // Four entries: 27, 28 and 129 from bookings.cpp, and 5 from capture.cpp. The partial "13
    // 0001:0" adds nothing and sets no error.
    ASSERT_EQ(list.Entries.size(), 4u);
    EXPECT_EQ(list.Entries[0].offset, 0x1A2C);
    EXPECT_EQ(list.Entries[0].unit, "bookings.cpp");
    EXPECT_EQ(list.Entries[0].line, 27);
    EXPECT_EQ(list.Entries[1].offset, 0x1A40);
    EXPECT_EQ(list.Entries[1].line, 28);
    EXPECT_EQ(list.Entries[2].offset, 0x1B00);
    EXPECT_EQ(list.Entries[2].line, 129);
    EXPECT_EQ(list.Entries[3].unit, "capture.cpp");
    EXPECT_TRUE(list.Error.isEmpty());
}

TEST(MapFile, MalformedEntriesEndTheLoadingWithWhatWasRead) {
    const char* header = "Line numbers for zarvo(a.cpp) segment .text\n\n";
    // {body, entries kept, error}
    const struct {
        const char* body;
        size_t kept;
        const char* error;
    } cases[] = {
        {"    27 0001:00001A2C    28 0001:00001G40\n     5 0001:00002000\n", 1,
         "Ungültige Hexadezimalzahl"},
        {"    27 0001:00001A2C    x8 0001:00001A40\n", 1, "Ungültige Zeilennummer"},
        {"    27 0001:00001A2C 0001:\n", 1, ""},  // too short for a second entry
        {"0001:", 0, ""},
        {"", 0, ""},
    };
    // A malformed entry stops the whole load and keeps what came before it. In the first case the
    // "G" ends loading, so the later "5 0001:00002000" line is never read and only 1 entry is
    // kept. Text too short for a field ends the load without an error.
    for (const auto& c : cases) {
        TLineList list;
        list.LoadLineNumbers(QByteArray(header) + c.body);
        EXPECT_EQ(list.Entries.size(), c.kept) << c.body;
        EXPECT_EQ(list.Error, QString::fromUtf8(c.error)) << c.body;
    }
    // A header as the file's last line.
    TLineList list;
    // A header cut off before its closing parenthesis names no unit and yields no entries.
    list.LoadLineNumbers("Line numbers for zarvo(a.cpp");
    EXPECT_TRUE(list.Entries.empty());
}

TEST(MapFile, Publics) {
    // Entries are taken only after a "Publics by Value" line. Only segment 0001 is taken, so
    // DataItem in 0002 is dropped. The line shorter than its fields ends the load with an error,
    // so "never read" is never loaded.
    const QByteArray map =
        " Start         Length     Name                   Class\n"
        " 0001:00000000 000002000H .text                  CODE\n"
        "\n"
        "  Address         Publics by Value\n"
        "\n"
        " 0001:00001A00       zarvo::TBookings::Store(QByteArray const&, int)\n"
        " 0002:00000010       DataItem\n"
        " 0001:00001B00       Poll\n"
        " 0001:00001b10\n"  // shorter than its fields
        " 0001:00001C00       never read\n";
    TFuncList list;
    list.LoadPublics(map);
    ASSERT_EQ(list.Entries.size(), 2u);
    EXPECT_EQ(list.Entries[0].offset, 0x1A00);
    EXPECT_EQ(list.Entries[0].name, "zarvo::TBookings::Store(QByteArray const&, int)");
    EXPECT_EQ(list.Entries[1].name, "Poll");
    EXPECT_FALSE(list.Error.isEmpty());

    TFuncList bad;
    // An invalid hex digit in the first entry leaves the list empty, with the hex error as its
    // text.
    bad.LoadPublics("  Address         Publics by Value\n\n 0001:0000Z000       f\n");
    EXPECT_TRUE(bad.Entries.empty());
    EXPECT_EQ(bad.Error, QString::fromUtf8("Ungültige Hexadezimalzahl"));
}

TEST(MapFile, FindEntry) {
    // The entries are sorted by offset. An offset belongs to the entry whose range runs from its
    // own offset up to, but not including, the next entry's offset. For example, 0x2F falls in b
    // because 0x20 ≤ 0x2F < 0x30. The last entry only closes the range before it.
    std::vector<TFuncEntry> entries = {{0x10, "a"}, {0x20, "b"}, {0x30, "c"}, {0x40, "end"}};
    // {offset, expected name or nullptr}
    const std::pair<int32_t, const char*> cases[] = {
        {0x10, "a"},     {0x15, "a"},     {0x20, "b"},
        {0x2F, "b"},     {0x3F, "c"},     {0x40, nullptr},  // the last entry is never a result
        {0x41, nullptr}, {0x0F, nullptr}, {-5, nullptr},
    };
    for (const auto& [offset, name] : cases) {
        const TFuncEntry* e = FindEntryIn(entries, offset);
        EXPECT_EQ(e ? e->name : QString(), name ? QString(name) : QString()) << offset;
    }
    // With zero or one entry no range exists, so nothing is ever found.
    EXPECT_EQ(FindEntryIn(std::vector<TFuncEntry>{}, 0), nullptr);
    EXPECT_EQ(FindEntryIn(std::vector<TFuncEntry>{{0, "only"}}, 0), nullptr);
}

TEST(MapFile, LookupAddressCombinesBothLists) {
    TAddressTables t;
    t.Lines.LoadLineNumbers(
        "Line numbers for zarvo(bookings.cpp) segment .text\n\n"
        "    27 0001:00001A2C    28 0001:00001A40     0 0001:00002000\n");
    t.Funcs.LoadPublics(
        "  Publics by Value\n\n"
        " 0001:00001A00       zarvo::TBookings::Store(QByteArray const&, int)\n"
        " 0001:00002000       (Ende)\n");
    const TLookup at = t.LookupAddress(0x1A41);
    EXPECT_EQ(at.unit, "bookings.cpp");
    EXPECT_EQ(at.line, "28");
    EXPECT_EQ(at.function, "zarvo::TBookings::Store(QByteArray const&, int)");
    // 0x1A10 lies before the first line entry (0x1A2C) but after Store's start, so the function is
    // named without a unit.
    const TLookup before = t.LookupAddress(0x1A10);
    EXPECT_EQ(before.unit, "");
    EXPECT_EQ(before.function, "zarvo::TBookings::Store(QByteArray const&, int)");
    EXPECT_EQ(t.LookupAddress(0x100).function, "");

    // Line 0 marks code without line information: it names no unit.
    TAddressTables gap;
    gap.Lines.LoadLineNumbers(
        "Line numbers for zarvo(bookings.cpp) segment .text\n\n"
        "    27 0001:00001A2C     0 0001:00001A30    28 0001:00001A40     0 0001:00002000\n");
    EXPECT_EQ(gap.LookupAddress(0x1A2E).line, "27");
    EXPECT_EQ(gap.LookupAddress(0x1A31).unit, "");
    EXPECT_EQ(gap.LookupAddress(0x1A31).line, "");
}

TEST(ErrorReport, FunctionNamesLoseTheirParameters) {
    // Only the final parameter list and any qualifier after it are cut. Parentheses that belong to
    // the name, as in "operator()" or "(anonymous namespace)", stay.
    const std::pair<const char*, const char*> cases[] = {
        {"zarvo::TBookings::Store(QByteArray const&, int)", "zarvo::TBookings::Store"},
        {"zarvo::TTerminal::Poll(QByteArray&) const", "zarvo::TTerminal::Poll"},
        {"std::function<void ()>::operator()() const", "std::function<void ()>::operator()"},
        {"(anonymous namespace)::Raise()", "(anonymous namespace)::Raise"},
        {"main", "main"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(WithoutParameters(in), out) << in;
}

// --- the report

[[gnu::noinline]] void RaiseTestError() {
    // The CRLF splits the message. The report puts the first part on its first line and the second
    // part on its second line.
    throw TError(
        QString::fromUtf8("Dies ist eine Überprüfung der Fehlersuche\r\n"
                          "Sie befindet sich in Unit FAbout / Zeile 127"));
}

// Whatever raise throws, of any type, becomes a TErrorInfo through the current exception. If
// nothing is thrown, an empty TErrorInfo is returned.
TErrorInfo Caught(void (*raise)()) {
    try {
        raise();
    } catch (...) {
        return ErrorInfoOf(std::current_exception());
    }
    return {};
}

TEST(ErrorReport, TestErrorLinesAndErrorLog) {
    const TErrorInfo error = Caught(RaiseTestError);
    EXPECT_EQ(error.className, "Exception");
    ASSERT_FALSE(error.frames.empty());
    // With no MAP entries and debug information turned off, no place can be named. The report then
    // carries only the message and a raw address.
    TAddressTables none;
    none.UseDebugInfo = false;
    const QStringList report = BuildErrorReport(error, none);
    ASSERT_EQ(report.size(), 2);
    EXPECT_EQ(report[0], QString::fromUtf8("Exception;Dies ist eine Überprüfung der Fehlersuche"));
    EXPECT_TRUE(QRegularExpression(
                    "^Sie befindet sich in Unit FAbout / Zeile 127 \\(Adresse: [0-9A-F]{8}\\)$")
                    .match(report[1])
                    .hasMatch())
        << report[1].toStdString();

    test::TempDir dir;
    // The fixed clock makes %d in the log prefix come out as 08.12.2026 14:05:09.
    test::ClockScope clock{EncodeDate(2026, 12, 8) + EncodeTime(14, 5, 9)};
    TLogFile log(dir.File("QERROR1.LOG"), "%d;Werk Nord;;");
    // The reporter is one shared instance for all tests. The show callback and the log are unset
    // right after Deliver, because the lambda captures a local and the log dies with this test.
    TErrorReporter& reporter = TErrorReporter::Instance();
    reporter.SetErrorLog(&log);
    QStringList shown;
    reporter.SetShow([&](const TErrorInfo&, const QStringList& r) { shown = r; });
    reporter.Deliver(error, report);
    reporter.SetShow({});
    reporter.SetErrorLog(nullptr);
    log.Flush();
    EXPECT_EQ(shown, report);
    // In the installation's code page, like every line of that file.
    const QString logged = QString::fromLatin1(dir.Read("QERROR1.LOG"));
    // The line after the first gains one more ";" than the prefix's own ";;". This puts the
    // continuation text one field to the right of the class name.
    EXPECT_TRUE(logged.startsWith(QString::fromUtf8(
        "08.12.2026 14:05:09;Werk Nord;;Exception;Dies ist eine Überprüfung der Fehlersuche\r\n"
        "08.12.2026 14:05:09;Werk Nord;;;Sie befindet sich in Unit FAbout / Zeile 127 (Adresse: ")))
        << logged.toStdString();
}

TEST(ErrorReport, OtherErrorClassesAndUnknownPlaces) {
    // at(3) on an empty vector throws std::out_of_range. The class name is reported as that type's
    // name.
    const TErrorInfo range = Caught([] { std::vector<int>().at(3); });
    EXPECT_EQ(range.className, "std::out_of_range");
    // Raised inside the standard library, reported where this program
    // called it.
    ASSERT_FALSE(range.frames.empty());
    EXPECT_TRUE(CodeOffset(range.frames[0]).has_value());

    // A thrown int has no text, so its message is empty.
    const TErrorInfo number = Caught([] { throw 42; });
    EXPECT_EQ(number.className, "int");
    EXPECT_EQ(number.message, "");

    // Nothing known of the place: line 1 only, the address in full.
    const QStringList report = BuildErrorReport({"Exception", "kaputt", {0x10}});
    EXPECT_EQ(report, QStringList{"Exception;kaputt (Adresse: 00000010)"});
    // ErrorLogLines prefixes ";" to every line but the first.
    EXPECT_EQ(ErrorLogLines({"a", "b", "c"}), QStringList({"a", ";b", ";c"}));
}

// --- naming the callers, for real

int g_raiseLine = 0;
int g_callLine = 0;

[[gnu::noinline]] void RaiseInKnownFunction() {
    // The throw's line number is recorded at run time, so the expected report need not hard-code
    // it.
    g_raiseLine = __LINE__ + 1;
    throw TError(QStringLiteral("bekannte Stelle"));
}

[[gnu::noinline]] void CallerOfKnownFunction() {
    g_callLine = __LINE__ + 1;
    RaiseInKnownFunction();
    // An instruction after the call keeps the call from becoming a jump. That way the return
    // address still lies inside CallerOfKnownFunction and it appears as its own frame.
    asm volatile("");
}

void ExpectKnownPlaces(const QStringList& report) {
    // The expected layout is the class and message with an address, then the raising function's
    // place, then "Stack:", then one line per caller. Function names lose their parameters but
    // keep "(anonymous namespace)".
    ASSERT_GE(report.size(), 4) << report.join('\n').toStdString();
    EXPECT_TRUE(report[0].startsWith("Exception;bekannte Stelle (Adresse: "));
    EXPECT_EQ(report[1], QStringLiteral("Unit: errorreport_test.cpp / Zeile: %1 / Func: "
                                        "(anonymous namespace)::RaiseInKnownFunction")
                             .arg(g_raiseLine));
    EXPECT_EQ(report[2], "Stack:");
    EXPECT_EQ(report[3], QStringLiteral("Unit: errorreport_test.cpp / Zeile: %1 / Func: "
                                        "(anonymous namespace)::CallerOfKnownFunction")
                             .arg(g_callLine));
}

TEST(ErrorReport, CallersFromAMapFileMadeByTheScript) {
    test::TempDir dir;
    // The running executable's real path, so that the script maps this very program.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString map = dir.File("errorreport_tests.MAP");
    QProcess script;
    script.start(QStringLiteral(MAKE_MAP), {self, map});
    // The script may take up to 240 seconds. On a failed exit its standard error is shown.
    ASSERT_TRUE(script.waitForFinished(240000));
    ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    // Dated with the program, so the program takes it.
    EXPECT_TRUE(MapFileQualifies(self, map));

    QFile file(map);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    TAddressTables tables;
    // Debug information is turned off, so only the MAP lists name the places. The same
    // expectations as the debug-information test then prove the MAP file suffices alone.
    tables.UseDebugInfo = false;
    tables.Lines.LoadLineNumbers(text);
    tables.Funcs.LoadPublics(text);
    EXPECT_TRUE(tables.Lines.Error.isEmpty()) << tables.Lines.Error.toStdString();
    EXPECT_TRUE(tables.Funcs.Error.isEmpty()) << tables.Funcs.Error.toStdString();
    ASSERT_TRUE(tables.HasMap());
    ExpectKnownPlaces(BuildErrorReport(Caught(CallerOfKnownFunction), tables));

    // The start-up code has no line information: it is named, but with no
    // unit or line of the project code before it.
    const QRegularExpressionMatch start =
        QRegularExpression(QStringLiteral(" 0001:([0-9A-F]{8}) +_start\n"))
            .match(QString::fromLatin1(text));
    ASSERT_TRUE(start.hasMatch());
    const TLookup at = tables.LookupAddress(start.captured(1).toInt(nullptr, 16));
    EXPECT_EQ(at.function, "_start");
    EXPECT_EQ(at.unit, "");
    EXPECT_EQ(at.line, "");
}

TEST(ErrorReport, CallersFromTheDebugInformation) {
    // Default tables with no MAP loaded: naming the places falls to the debug information, which
    // must be usable here.
    const TAddressTables tables;  // no MAP file
    ASSERT_TRUE(tables.CanResolve());
    ExpectKnownPlaces(BuildErrorReport(Caught(CallerOfKnownFunction), tables));
}

// --- escaped errors

class Thrower : public QObject {
  public:
    // The throw happens inside event(), so the error leaves the handler and enters the event loop.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) RaiseTestError();
        return QObject::event(e);
    }
};

// Stands in for the reporter's display while a test runs. It records the last report, the thread
// it ran on and how many times it was called. The destructor clears the callback, because the
// shared reporter outlives this object and would otherwise call through a dead this.
struct ReportCatcher {
    QStringList report;
    QThread* thread = nullptr;
    int count = 0;
    ReportCatcher() {
        TErrorReporter::Instance().SetShow([this](const TErrorInfo&, const QStringList& r) {
            report = r;
            thread = QThread::currentThread();
            ++count;
        });
    }
    ~ReportCatcher() { TErrorReporter::Instance().SetShow({}); }
};

TEST(EscapedErrors, EventHandlerErrorIsReportedAndTheLoopGoesOn) {
    ReportCatcher catcher;
    Thrower thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    bool later = false;
    QTimer::singleShot(0, [&] { later = true; });
    // The second pass gives the zero-delay timer a chance to run after the throwing event. "later"
    // being true shows the loop kept going past the throw.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(catcher.count, 1);
    ASSERT_FALSE(catcher.report.isEmpty());
    EXPECT_EQ(catcher.report[0],
              QString::fromUtf8("Exception;Dies ist eine Überprüfung der Fehlersuche"));
    EXPECT_TRUE(later);
}

TEST(EscapedErrors, WorkerThreadErrorIsReportedOnTheApplicationThread) {
    ReportCatcher catcher;
    // RunReported catches the worker's error there. The report is then handed to the application
    // thread's event loop, so nothing is shown until processEvents runs.
    std::thread worker([] { RunReported([] { RaiseTestError(); }); });
    worker.join();
    EXPECT_EQ(catcher.count, 0);  // delivered through the event loop
    QCoreApplication::processEvents();
    EXPECT_EQ(catcher.count, 1);
    // The display runs on the application thread, not the finished worker.
    EXPECT_EQ(catcher.thread, QCoreApplication::instance()->thread());
    ASSERT_FALSE(catcher.report.isEmpty());
    EXPECT_TRUE(catcher.report[0].startsWith("Exception;Dies ist"));
}

// --- the crash handler

[[gnu::noinline]] void Crash(int sig) {
    ::raise(sig);
}

TEST(CrashHandler, SignalAndStackReachTheErrorLog) {
    // Forked, so that the child writes into this test's folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    test::TempDir dir;
    const QString file = dir.File("QERROR2.LOG");
    for (const int sig : {SIGSEGV, SIGABRT}) {
        // Removed for each signal, so the lines read back belong to this crash alone.
        QFile::remove(file);
        EXPECT_EXIT(
            {
                InstallCrashHandler();
                SetCrashLog(file, QString::fromUtf8("%d;Werk Süd;;"));
                Crash(sig);
            },
            ::testing::KilledBySignal(sig), "Programmabbruch durch Signal");
        const QByteArray log = dir.Read("QERROR2.LOG");
        const QList<QByteArray> lines = log.split('\n');
        ASSERT_GE(lines.size(), 3) << log.toStdString();
        // 11 and 6 are the Linux numbers for these signals.
        const QByteArray name = sig == SIGSEGV ? "11 (SIGSEGV)" : "6 (SIGABRT)";
        // The first field must be nine or more digits, not the dd.mm.yyyy form of the other logs.
        // The ü is matched as \x{FC} because the file is read as Latin-1. Lines end in \r because
        // the split is at \n.
        EXPECT_TRUE(QRegularExpression("^\\d{9,};Werk S\\x{FC}d;;Programmabbruch durch Signal " +
                                       QRegularExpression::escape(QString::fromLatin1(name)) +
                                       "\r$")
                        .match(QString::fromLatin1(lines[0]))
                        .hasMatch())
            << lines[0].toStdString();
        // The prefix's ";;" plus the continuation's ";" gives ";;;".
        EXPECT_TRUE(lines[1].endsWith(";;;Stack:\r"));
        // The crashing function's place, as a code offset of this program.
        EXPECT_TRUE(QRegularExpression(";;;Adresse: [0-9A-F]{8}\r\n")
                        .match(QString::fromLatin1(log))
                        .hasMatch())
            << log.toStdString();
    }
}

// A FIFO in the error log's place holds neither the one who names the log
// nor the dying program: the crash still ends by its signal, said on
// standard error.
TEST(CrashHandler, AnErrorLogThatIsAFifoHoldsNoOne) {
    GTEST_FLAG_SET(death_test_style, "fast");
    test::TempDir dir;
    const QString fifo = dir.File("QERROR2.LOG");
    // The FIFO takes the log's name, with access only for its owner.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EXIT(
        {
            ::alarm(20);  // a hang ends as SIGALRM, not as the crash's signal
            InstallCrashHandler();
            SetCrashLog(fifo, QStringLiteral("%d;;"));
            // A reader now: the handler's own open would reach the FIFO.
            [[maybe_unused]] const int reader =
                ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
            Crash(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "Programmabbruch durch Signal");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Created before the tests run, so that the event-loop and worker tests have an application
    // object and thread for the whole run.
    TZarvoCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
