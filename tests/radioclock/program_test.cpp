// zarvoctl dcf77 as a technician runs it: the project's recordings replayed
// with their expected output, usage errors, and a live reading refused
// while the station's server runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "shell/control/stationlock.h"
#include "support/installation.h"
#include "support/tempdir.h"

namespace {

int argc = 1;
char arg0[] = "radioclock_program_tests";
char* argv[] = {arg0, nullptr};

class Dcf77CtlTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    void SetUp() override {
        env.insert("XDG_CONFIG_HOME", dir.File("config"));
        env.insert("XDG_CONFIG_DIRS", dir.File("etc"));
        dir.MakeDir("sockets");
        env.insert("TMPDIR", dir.File("sockets"));
    }
    // Runs zarvoctl; the exit code, standard output and standard error.
    struct Result {
        int code = -1;
        QString out, err;
    };
    Result Ctl(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(ZARVOCTL_BIN, args);
        EXPECT_TRUE(p.waitForFinished(30000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    zarvo::test::TempDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

TEST_F(Dcf77CtlTest, ReplaysTheRecordings) {
    // Each recording with the output it must give (the .out file beside it)
    // and the result code.
    const std::pair<const char*, int> cases[] = {
        {"clean", 0}, {"disturbed", 0}, {"faroff", 0}, {"lost", 3}};
    for (const auto& [name, code] : cases) {
        SCOPED_TRACE(name);
        const QString base = QStringLiteral(ZARVO_DCF_DATA "/") + name;
        QFile expected(base + ".out");
        ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
        const Result r = Ctl({"dcf77", "--replay", base + ".rec"});
        EXPECT_EQ(r.code, code) << r.err.toStdString();
        EXPECT_EQ(r.out, QString::fromUtf8(expected.readAll()));
    }
}

// Recordings that are odd but not wrong: each is replayed to its end.
TEST_F(Dcf77CtlTest, ReplaysOddRecordingsToTheirEnd) {
    QFile cleanFile(QStringLiteral(ZARVO_DCF_DATA "/clean.rec"));
    ASSERT_TRUE(cleanFile.open(QIODevice::ReadOnly));
    const QByteArray clean = cleanFile.readAll();
    QFile cleanOut(QStringLiteral(ZARVO_DCF_DATA "/clean.out"));
    ASSERT_TRUE(cleanOut.open(QIODevice::ReadOnly));
    const QString expected = QString::fromUtf8(cleanOut.readAll());

    // An edge stamped at the end of the number range: no edge comes in
    // time, and the watchdog ends the reading.
    dir.Write("far.rec", "pc 2026-12-12T04:05:43\n0 1\n100 0\n9223372036854775807 1\n");
    // Made at 02:30 UTC on the night the clocks go forward, replayed on a
    // machine in Berlin, where 02:30 local time does not exist that night.
    QByteArray spring = clean;
    spring.replace("pc 2026-12-12T04:05:43.000", "pc 2026-03-29T02:30:00.000");
    dir.Write("spring.rec", spring);
    // Lines that repeat the state are no edges.
    QByteArray repeated = clean;
    repeated.replace("\n20100 0\n", "\n20100 0\n20400 0\n");
    repeated.replace("\n21000 1\n", "\n21000 1\n21050 1\n");
    dir.Write("repeated.rec", repeated);

    env.insert("TZ", "Europe/Berlin");
    Result r = Ctl({"dcf77", "--replay", dir.File("far.rec")});
    EXPECT_EQ(r.code, 3) << r.err.toStdString();
    EXPECT_TRUE(r.out.endsWith("Ergebnis 3: Funkuhr: Timeout (Signal fehlt)\n"))
        << r.out.toStdString();

    r = Ctl({"dcf77", "--replay", dir.File("spring.rec")});
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Sa  12.12.2026  5:07\n")) << r.out.toStdString();

    r = Ctl({"dcf77", "--replay", dir.File("repeated.rec")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, expected);
}

TEST_F(Dcf77CtlTest, UsageAndBadRecordings) {
    dir.Write("bad.rec", "pc 2026-12-12T04:05:43\n0 1\n100 0\n50 1\n");
    dir.Write("nohead.rec", "0 1\n");
    dir.Write("zone.rec", "pc 2026-12-12T04:05:43Z\n0 1\n");
    dir.Write("nodate.rec", "pc 2026-02-30T04:05:43\n0 1\n");
    const struct {
        QStringList args;
        int code;
        const char* err;
    } rows[] = {
        {{"dcf77", "--bogus"}, 64, "usage:"},
        {{"dcf77", "--replay"}, 64, "usage:"},
        {{"dcf77", "--replay", "a.rec", "--record", "b.rec"}, 64, "usage:"},
        {{"dcf77", "--replay", dir.File("none.rec")}, 66, "none.rec"},
        {{"dcf77", "--replay", dir.File("bad.rec")}, 65, "Zeile 4"},
        {{"dcf77", "--replay", dir.File("nohead.rec")}, 65, "Zeile 1"},
        {{"dcf77", "--replay", dir.File("zone.rec")}, 65, "Zeile 1"},
        {{"dcf77", "--replay", dir.File("nodate.rec")}, 65, "Zeile 1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        const Result r = Ctl(row.args);
        EXPECT_EQ(r.code, row.code);
        EXPECT_TRUE(r.err.contains(row.err)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
}

TEST_F(Dcf77CtlTest, LiveReadingRefusedWhileTheServerRuns) {
    zarvo::test::Installation(dir, "root/").YearsUpTo(2030).Write();
    // The station's server, as far as zarvoctl can tell: the holder of
    // the station's lock.
    zarvo::TStationLock server;
    ASSERT_EQ(server.Acquire(zarvo::StationLockPath(dir.File("root/"), 1),
                             zarvo::OwnHolder(dir.File("root/"), 1, "zarvo", {})),
              zarvo::TStationLock::Result::Taken);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(ZARVOCTL_BIN, {"--root", dir.File("root"), "dcf77"});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 69);
    EXPECT_TRUE(
        QString::fromUtf8(p.readAllStandardError())
            .contains(QString::fromUtf8("Der Terminalserver für Station 1 läuft (Prozess %1")
                          .arg(::getpid())));

    // A station given as S:n reads no radio clock: the check is refused
    // with the way to run it instead.
    const Result s = Ctl({"--root", dir.File("root"), "S:1", "dcf77"});
    EXPECT_EQ(s.code, 78);
    EXPECT_TRUE(s.err.contains("S:1 schaltet die Funkuhr aus")) << s.err.toStdString();
    EXPECT_TRUE(s.err.contains("zarvoctl --root " + dir.File("root") + " dcf77\n"))
        << s.err.toStdString();
}

}  // namespace
