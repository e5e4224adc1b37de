// The event log, the window log file and the station's error log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "platform/eventlog.h"
#include "shell/logs/eventlog.h"
#include "shell/logs/logfile.h"
#include "support/fakes.h"
#include "support/faultfs.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace zarvo;

class LogTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    test::ClockScope clock{EncodeDate(2026, 12, 8) + EncodeTime(14, 5, 9)};
};

TEST_F(LogTest, ErrorLogLineFormat) {
    TLogFile log(dir.File("QERROR1.LOG"), "%d;Werk Nord;;");
    log.Add(";Fehler beim Speichern\r\nder Buchung!!!");
    log.Add(";zweite");
    log.Flush();
    EXPECT_EQ(dir.Read("QERROR1.LOG"),
              "08.12.2026 14:05:09;Werk Nord;;;Fehler beim Speichern  der Buchung!!!\r\n"
              "08.12.2026 14:05:09;Werk Nord;;;zweite\r\n");
    // Never kept open between lines: another program may take the file
    // away, and the next line starts a new one.
    ASSERT_TRUE(QFile::rename(dir.File("QERROR1.LOG"), dir.File("QERROR1.OLD")));
    log.Add(";dritte");
    log.Flush();
    EXPECT_EQ(dir.Read("QERROR1.LOG"), "08.12.2026 14:05:09;Werk Nord;;;dritte\r\n");

    TLogFile plain(dir.File("plain.log"), "P:");
    plain.Add("x");
    plain.Flush();
    EXPECT_EQ(dir.Read("plain.log"), "P:x\r\n");
}

TEST_F(LogTest, UnwritableErrorLogLosesTheLineQuietly) {
    TLogFile log(dir.File("missing/dir/QERROR1.LOG"), "%d;");
    log.Add("lost");
    log.Flush();
    EXPECT_FALSE(dir.Exists("missing"));
}

// The error log on a share that hangs (its first open does not return):
// the one who logs goes on at once, and the lines arrive in the order they
// were logged, from both objects of a settings take-over, once the share
// answers again.
TEST_F(LogTest, AHungErrorLogHoldsNobodyAndKeepsTheOrder) {
    const QString file = dir.File("QERROR1.LOG");
    test::FaultFileSystem fs;
    fs.HoldNth(IFileSystem::Op::Open, 1);
    TLogFile old(file, "A:");
    TLogFile fresh(file, "B:");
    TEventLog events;
    events.SetErrorLog(&old);
    events.Add("eins", true);
    ASSERT_TRUE(test::WaitUntil([&] { return fs.Holding(); }, "the writer held by the share"));
    old.Add("zwei");
    events.SetErrorLog(&fresh);
    events.Add("drei", true);
    fresh.Add("vier");
    EXPECT_EQ(events.Lines().size(), 2);

    fs.Release();  // the share is back
    fresh.Flush();
    EXPECT_EQ(dir.Read("QERROR1.LOG"), "A:;eins\r\nA:zwei\r\nB:;drei\r\nB:vier\r\n");
}

// A FIFO or a folder in a log's place is refused by name, said once, and
// never waited on: its lines are lost, and the lines after them, to any
// file, are written.
TEST_F(LogTest, ALogThatIsNoFileHoldsNoLaterLineAndIsNamedOnce) {
    const QString fifo = dir.File("QERROR1.LOG");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    dir.MakeDir("QERROR2.LOG");
    std::mutex mutex;
    QStringList said;
    SetLogSink([&](const QString& text, bool) {
        std::lock_guard lock(mutex);
        said << text;
    });
    struct TSinkBack {
        ~TSinkBack() { SetLogSink({}); }
    } sinkBack;
    TLogFile toFifo(fifo, "");
    TLogFile toFolder(dir.File("QERROR2.LOG"), "");
    TLogFile plain(dir.File("QERROR3.LOG"), "");
    for (const char* text : {"eins", "zwei"}) {
        toFifo.Add(text);
        toFolder.Add(text);
        plain.Add(text);
    }
    auto flushed = std::async(std::launch::async, [&] { plain.Flush(); });
    const ::testing::AssertionResult done = test::WaitUntil(
        [&] { return flushed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        "the lines after one for a FIFO");
    if (!done) {
        // Let the stuck writer go, so that the test can end.
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        flushed.wait();
        ::close(reader);
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(dir.Read("QERROR3.LOG"), "eins\r\nzwei\r\n");
    std::lock_guard lock(mutex);
    EXPECT_EQ(said.size(), 2) << said.join('|').toStdString();
    EXPECT_EQ(said.filter(fifo + QStringLiteral(" ist keine Datei (eine FIFO)")).size(), 1)
        << said.join('|').toStdString();
    EXPECT_EQ(
        said.filter(dir.File("QERROR2.LOG") + QStringLiteral(" ist keine Datei (ein Verzeichnis)"))
            .size(),
        1)
        << said.join('|').toStdString();
}

TEST_F(LogTest, WindowKeepsTheLast2000LinesAndTheFileMirrorsIt) {
    TLogFile errors(dir.File("QERROR1.LOG"), "%d;S;;");
    TEventLog log(dir.File("zarvo-S1.log"));
    log.SetErrorLog(&errors);
    for (int i = 1; i <= 2001; ++i) log.Add(QString("Zeile %1").arg(i), false);
    ASSERT_EQ(log.Lines().size(), 2000);
    EXPECT_EQ(log.Lines().first(), "[08.12.26  14:05]  Zeile 2");

    log.Flush();
    EXPECT_FALSE(dir.Exists("QERROR1.LOG"));  // no flag, no error log
    TEventLog reread(dir.File("zarvo-S1.log"));
    reread.LoadWindowLog();
    EXPECT_EQ(reread.Lines(), log.Lines());

    log.Add(QString::fromUtf8("Störung\r\nam Terminal"), true);
    log.Flush();
    EXPECT_EQ(dir.Read("QERROR1.LOG"), "08.12.2026 14:05:09;S;;;St\xf6rung  am Terminal\r\n");
    EXPECT_EQ(log.Lines().last(), QString::fromUtf8("[08.12.26  14:05]  Störung\r\nam Terminal"));
}

TEST_F(LogTest, MissingWindowLogStartsEmpty) {
    TEventLog log(dir.File("none.log"));
    log.LoadWindowLog();
    EXPECT_TRUE(log.Lines().isEmpty());
}

TEST_F(LogTest, SaveLinesReplacesTheFile) {
    dir.Write("t.log", "old contents that are longer\r\n");
    EXPECT_TRUE(SaveLinesToFile({"a", QString::fromUtf8("ä")}, dir.File("t.log")));
    EXPECT_EQ(dir.Read("t.log"), "a\r\n\xe4\r\n");
    EXPECT_FALSE(SaveLinesToFile({"a"}, dir.File("no/such/dir/t.log")));
}
