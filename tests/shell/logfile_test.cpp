// The event log, the window log file and the station's error log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "shell/logs/eventlog.h"
#include "shell/logs/logfile.h"
#include "support/fakes.h"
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

// The error log on a share that hangs (a FIFO nobody reads blocks its
// writer's open): the one who logs goes on at once, and the lines arrive
// in the order they were logged, from both objects of a settings
// take-over, once the file can be written again.
TEST_F(LogTest, AHungErrorLogHoldsNobodyAndKeepsTheOrder) {
    const QString fifo = dir.File("QERROR1.LOG");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Outlives the log files, so that nothing is left to write into a FIFO
    // without a reader.
    struct TReader {
        int fd = -1;
        ~TReader() {
            if (fd >= 0) ::close(fd);
        }
    } reader;
    TLogFile old(fifo, "A:");
    TLogFile fresh(fifo, "B:");
    TEventLog events;
    events.SetErrorLog(&old);
    events.Add("eins", true);
    old.Add("zwei");
    events.SetErrorLog(&fresh);
    events.Add("drei", true);
    fresh.Add("vier");
    EXPECT_EQ(events.Lines().size(), 2);

    // The share is back.
    const QByteArray expected = "A:;eins\r\nA:zwei\r\nB:;drei\r\nB:vier\r\n";
    reader.fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader.fd, 0);
    QByteArray got;
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            char buf[256];
            for (ssize_t n; (n = ::read(reader.fd, buf, sizeof buf)) > 0;) got.append(buf, n);
            return got.size() >= expected.size();
        },
        "the held lines through the share"));
    EXPECT_EQ(got, expected);
    fresh.Flush();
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
