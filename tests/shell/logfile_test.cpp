// The event log, the window log file and the station's error log.
#include <gtest/gtest.h>

#include "shell/eventlog.h"
#include "shell/logfile.h"
#include "support/fakes.h"
#include "support/tempdir.h"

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
    EXPECT_EQ(dir.Read("QERROR1.LOG"),
              "08.12.2026 14:05:09;Werk Nord;;;Fehler beim Speichern  der Buchung!!!\r\n"
              "08.12.2026 14:05:09;Werk Nord;;;zweite\r\n");
    EXPECT_FALSE(log.IsOpen);  // never kept open between lines

    TLogFile plain(dir.File("plain.log"), "P:");
    plain.Add("x");
    EXPECT_EQ(dir.Read("plain.log"), "P:x\r\n");
}

TEST_F(LogTest, UnwritableErrorLogLosesTheLineQuietly) {
    TLogFile log(dir.File("missing/dir/QERROR1.LOG"), "%d;");
    log.Add("lost");
    EXPECT_FALSE(dir.Exists("missing"));
}

TEST_F(LogTest, WindowKeepsTheLast2000LinesAndTheFileMirrorsIt) {
    TLogFile errors(dir.File("QERROR1.LOG"), "%d;S;;");
    TEventLog log(dir.File("zarvo-S1.log"));
    log.SetErrorLog(&errors);
    for (int i = 1; i <= 2001; ++i) log.Add(QString("Zeile %1").arg(i), false);
    ASSERT_EQ(log.Lines().size(), 2000);
    EXPECT_EQ(log.Lines().first(), "[08.12.26  14:05]  Zeile 2");
    EXPECT_FALSE(dir.Exists("QERROR1.LOG"));  // no flag, no error log

    log.Flush();
    TEventLog reread(dir.File("zarvo-S1.log"));
    reread.LoadWindowLog();
    EXPECT_EQ(reread.Lines(), log.Lines());

    log.Add(QString::fromUtf8("Störung\r\nam Terminal"), true);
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
