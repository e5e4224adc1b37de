// zarvoctl's record-file commands, run as the installer runs them, on an
// installation in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "platform/bytes.h"
#include "platform/datetime.h"
#include "records/minirec.h"
#include "support/installation.h"
#include "support/tempdir.h"

namespace zarvo {
namespace {

using test::TempDir;

// Exit status and the UTF-8 decoded standard output and error of one zarvoctl run.
struct Result {
    int status = -1;
    QString out, err;
};

// Each test gets a fresh temporary installation with station 3 named Pforte and an empty config
// directory, so no run sees files left by another test.
class CtlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::Installation(dir).Station(3, "Pforte").Write();
        dir.MakeDir("config");
    }
    // Both XDG config variables point at the test's own config directory, so no user or system
    // settings reach zarvoctl; every command runs against this installation as station 3. A run
    // that outlasts 30 s fails the expectation but still returns what was read.
    Result Run(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir.File("config"));
        env.insert("XDG_CONFIG_DIRS", dir.File("config"));
        p.setProcessEnvironment(env);
        p.start(ZARVOCTL_BIN, QStringList{"--root", dir.Path(), "S:3"} + args);
        EXPECT_TRUE(p.waitForFinished(30000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    TempDir dir;
};

// Two persons typed column by column as the other program writes them.
QByteArray HandWrittenText() {
    // One 632-byte text record, column by column: 4 + 10 + 1 + 30 = 45 for number, badge, initial
    // and name, 12 for the date (57), two flag bytes (59), twelve infos of 30 + 1 + 10 = 41 each
    // (551), "AB" (553), 62 + 15 blanks (630), then CR LF (632).
    QByteArray a = "   1";
    a += "      4711";
    a += "K";
    a += QByteArray("M\xFCller").leftJustified(30, ' ');  // Windows-1252
    a += "150320260830";
    a += "1";
    a += "1";
    a += QByteArray("Gleitzeit").leftJustified(30, ' ') + "H" + "       -90";
    // Infos 2 to 12 are blank: empty caption, a blank format and the value 0.
    for (int i = 2; i <= 12; ++i) a += QByteArray(30, ' ') + " " + "         0";
    a += "AB";
    a += QByteArray(62, ' ');
    a += QByteArray(15, ' ');
    a += "\r\n";

    // The second person has the first flag 0 and the second 1, and all twelve infos blank; 59 +
    // 492 + 64 + 15 + 2 again gives 632 bytes.
    QByteArray b = "   2" + QByteArray("        12") + "S" +
                   QByteArray("Stern").leftJustified(30, ' ') + "010120250000" + "0" + "1";
    for (int i = 1; i <= 12; ++i) b += QByteArray(30, ' ') + " " + "         0";
    b += QByteArray(64, ' ') + QByteArray(15, ' ') + "\r\n";
    return a + b;
}

// The same two persons built through TMiniRec, so that the mini output of both forms can be
// compared byte for byte.
QByteArray SameInBinary() {
    TMiniRec a;
    a.SetRecNr(1);
    a.SetAuswNr(4711);
    a.SetInitial(QChar('K'));
    a.SetName(QStringLiteral("Müller"));
    a.SetInfoDate(EncodeDate(2026, 3, 15) + EncodeTime(8, 30));
    a.SetChanged(true);
    a.SetUsed(true);
    a.SetInfoCaption(1, QStringLiteral("Gleitzeit"));
    a.SetInfoFormat(1, QChar('H'));
    a.SetInfoVal(1, -90);
    // Blank infos get a blank format, just as the text form writes a space in that column.
    for (int i = 2; i <= 12; ++i) a.SetInfoFormat(i, QChar(' '));
    // MiniShowsTheSameRecordsFromEitherForm compares both forms, so this must come out as the text
    // form's "AB" at column 551.
    a.SetExclusion(1, 1, 2);
    TMiniRec b;
    b.SetRecNr(2);
    b.SetAuswNr(12);
    b.SetInitial(QChar('S'));
    b.SetName(QStringLiteral("Stern"));
    b.SetInfoDate(EncodeDate(2025, 1, 1));
    b.SetUsed(true);
    for (int i = 1; i <= 12; ++i) b.SetInfoFormat(i, QChar(' '));
    // Each record's raw kSize-byte image, one after the other.
    return QByteArray(reinterpret_cast<const char*>(a.Data()), TMiniRec::kSize) +
           QByteArray(reinterpret_cast<const char*>(b.Data()), TMiniRec::kSize);
}

TEST_F(CtlTest, FilesThatAreNoFilesAreNamedAndHugeOnesReadOnlyAsFarAsUsable) {
    dir.MakeDir("DATA232/STAMM");
    const QString changes = dir.File("DATA232/STAMM/CHANGES.DAT");
    // A FIFO without a writer would block a reader, so the command must name the file's kind
    // instead of opening it; it ends with status 1.
    ASSERT_EQ(::mkfifo(QFile::encodeName(changes).constData(), 0600), 0);
    Result r = Run({"changes"});  // would hang on the FIFO before
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(changes + " ist keine Datei (eine FIFO)")) << r.err.toStdString();
    QFile::remove(changes);
    // Same path, now a directory, which must be named as one too.
    dir.MakeDir("DATA232/STAMM/CHANGES.DAT");
    r = Run({"changes"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(changes + " ist keine Datei (ein Verzeichnis)"))
        << r.err.toStdString() << r.out.toStdString();

    // 100 GB of which the mini master can use the first 10000 slots.
    {
        QFile f(dir.File("DATA232/STAMM/MINI03.DAT"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 632 zero bytes fill the first slot, so the two persons sit in slots 1 and 2; the file is
        // then grown to 100 GiB. The badge lookup must still find 4711.
        f.write(QByteArray(632, '\0') + SameInBinary());
        ASSERT_TRUE(f.resize(qint64(100) * 1024 * 1024 * 1024));
    }
    r = Run({"mini", "--badge", "4711"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("   1      4711K")) << r.out.toStdString();
}

// config reports that a waiting KORVALIS.NEU would be taken over. It prints the current value
// (AuswOffset=0) and then, after a "--- path" header, the NEU file with AuswOffset=7.
TEST_F(CtlTest, ConfigSaysThatAWaitingNeuWouldBeTakenOverAndShowsIt) {
    dir.Write("DATA232/KORVALIS.NEU",
              "[Installation]\r\nAuswOffset=7\r\n"
              "[Stations]\r\nStation_3=T,,00:01,Neu,,0,T\r\n");
    Result r = Run({"config"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("KORVALIS.NEU wartet: der Server übernimmt sie"))
        << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("AuswOffset=0\n")) << r.out.toStdString();
    const qsizetype at = r.out.indexOf("--- " + dir.File("DATA232/KORVALIS.NEU"));
    ASSERT_GE(at, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.mid(at).contains("AuswOffset=7\n"));
    EXPECT_TRUE(dir.Exists("DATA232/KORVALIS.NEU"));  // inspected, never taken over
    // A NEU with an unparsable value is reported as not to be taken over, with its file, section,
    // key and reason.
    dir.Write("DATA232/KORVALIS.NEU", "[Installation]\r\nAuswOffset=x\r\n");
    r = Run({"config"});
    EXPECT_TRUE(r.err.contains("wird aber nicht übernommen: " + dir.File("DATA232/KORVALIS.NEU") +
                               ": [Installation] AuswOffset=x ist keine ganze Zahl"))
        << r.err.toStdString();
}

TEST_F(CtlTest, MiniShowsTheSameRecordsFromEitherForm) {
    // Two records of 632 bytes each, after the zero-filled first slot, as in the binary form.
    ASSERT_EQ(HandWrittenText().size(), 2 * 632);
    dir.Write("DATA232/STAMM/MINI03.DAT", QByteArray(632, '\0') + HandWrittenText());
    const Result text = Run({"mini"});
    ASSERT_EQ(text.status, 0) << text.err.toStdString();

    dir.Write("DATA232/STAMM/MINI03.DAT", QByteArray(632, '\0') + SameInBinary());
    // QFile::remove on a missing file only returns false, so this holds whether an index exists or
    // not.
    QFile::remove(dir.File("DATA232/STAMM/MINI03.X0"));
    const Result binary = Run({"mini"});
    ASSERT_EQ(binary.status, 0) << binary.err.toStdString();

    EXPECT_EQ(text.out, binary.out);
    const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // Badge order: 12 before 4711; each line the 630 characters without CR LF.
    EXPECT_TRUE(lines[0].startsWith("   2        12SStern"));
    // 632 bytes less CR LF; the Windows-1252 ü is one byte and one character, so the width stays
    // 630.
    EXPECT_EQ(lines[1].size(), 630);
    EXPECT_EQ(lines[1].left(45), QStringLiteral("   1      4711KMüller") + QString(24, ' '));
    // Columns 45 to 58: date 150320260830 followed by the two flags 1 and 1.
    EXPECT_EQ(lines[1].mid(45, 14), "15032026083011");
    EXPECT_EQ(lines[1].mid(551, 4), "AB  ");

    // With --badge only the matching line is printed; an unknown badge gives status 1, nothing on
    // standard output and "nicht gefunden".
    const Result one = Run({"mini", "--badge", "4711"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, lines[1] + '\n');
    const Result none = Run({"mini", "--badge", "4712"});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.out.isEmpty());
    EXPECT_EQ(none.err, "nicht gefunden\n");
}

TEST_F(CtlTest, ChangesAndUsers) {
    QByteArray changes(483, '\0');
    // Offset 3 + 16 * (3 - 1) + (4 - 1) = 38; the expected output lists station 1 before station 3
    // although it lies later in the file.
    changes[3 + 16 * 2 + 3] = 1;    // station 3, terminal 4
    changes[243 + 16 * 0 + 0] = 2;  // station 1, terminal 1
    dir.Write("DATA232/STAMM/CHANGES.DAT", changes);
    const Result c = Run({"changes"});
    EXPECT_EQ(c.status, 0) << c.err.toStdString();
    EXPECT_EQ(c.out, QStringLiteral("Komplettübertragung: nein\nmarkiert: Station 1 Terminal 1\n"
                                    "markiert: Station 3 Terminal 4\n"));

    // A 512-byte user record: short strings at 0 (12 long) and 13 (32 long), little-endian int32
    // at 46 and 50, single bytes at 54 and 59, a date as a double at 61.
    QByteArray rec(512, '\0');
    PutShortString(rec.data(), 12, QStringLiteral("Pforte"));
    PutShortString(rec.data() + 13, 32, QStringLiteral("E.Groß"));
    PutLE<int32_t>(rec.data() + 46, 11);
    PutLE<int32_t>(rec.data() + 50, 7);
    rec[54] = 1;
    rec[59] = 1;
    PutLE<double>(rec.data() + 61, EncodeDate(2026, 1, 2) + EncodeTime(3, 4, 5));
    dir.Write("DATA232/VKVLUSRS.NET", rec);
    const Result u = Run({"users"});
    EXPECT_EQ(u.status, 0) << u.err.toStdString();
    // The 11 at offset 46 is shown with its name, "11 Personen editieren Einzeln".
    EXPECT_EQ(u.out,
              QStringLiteral(
                  "0;Pforte;E.Groß;11 Personen editieren Einzeln;7;1;1;0;02.01.2026 03:04:05\n"));
}

// Every file below the installation (and the registry folders) with its
// bytes and times.
QMap<QString, QString> Snapshot(const TempDir& dir) {
    // Keyed by absolute path: modification and metadata-change times in ms, and for files the hex
    // of their bytes, so any write, touch, chmod, new or removed entry changes the map.
    QMap<QString, QString> out;
    QDirIterator it(dir.Path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString value = QString::number(info.lastModified().toMSecsSinceEpoch()) + ' ' +
                        QString::number(info.metadataChangeTime().toMSecsSinceEpoch());
        if (info.isFile())
            value += ' ' + QString::fromLatin1(dir.Read(path.mid(dir.Path().size())).toHex());
        out.insert(path, value);
    }
    return out;
}

// Inspection commands are run on state that a server start would rewrite; the snapshot is compared
// after each command, and the trace names the first one that changed something.
TEST_F(CtlTest, InspectionCommandsNeverChangeAFile) {
    // An installation where a server's start would change much: managed
    // years and version to correct, a KORVALIS.NEU waiting, the Installation
    // key due to move to the machine, a mini master without index and with
    // one unreadable record, a registry file in an older form.
    dir.Write("DATA232/KORVALIS.INI",
              "[Installation]\r\nAuswOffset=0\r\nVerwJahreMin=2000\r\nVerwJahreMax=2001\r\n"
              "[Stations]\r\nStation_3=T,,00:01,Pforte,,0,T\r\n"
              "[Terminals_3]\r\nTerminal0=KT-420,COM1,A,Tor,,,4\r\n");
    dir.Write("DATA232/KORVALIS.NEU",
              "[Installation]\r\nAuswOffset=0\r\n[Stations]\r\nStation_3=T,,00:01,Neu,,0,T\r\n");
    // COM1 maps to a path that does not exist, so probe opens no real port.
    dir.Write("config/Korvalis/Korvalis.ini",
              "[General]\nInstall_Local_Machine=1\n\n[Installation]\nStationNumber=3\n"
              "WSPasswort=\"abc\"\n\n[Forms]\nFormLogin\\Left=5\n[Ports]\nCOM1=" +
                  dir.File("no-such-tty").toUtf8() + "\n");
    dir.MakeDir("etc");
    QByteArray mini = QByteArray(632, '\0') + HandWrittenText();
    QByteArray bad = HandWrittenText().left(632);
    // Bytes 47 and 48 are the record's month digits, so 03 becomes 13; appended as the third
    // record, it is "Satz 3".
    bad[47] = '1';  // month 13
    bad[48] = '3';
    dir.Write("DATA232/STAMM/MINI03.DAT", mini + bad);
    dir.Write("DATA232/STAMM/CHANGES.DAT", QByteArray(483, '\0'));
    dir.Write("DATA232/VKVLUSRS.NET", QByteArray(512, '\0'));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.File("config"));
    env.insert("XDG_CONFIG_DIRS", dir.File("etc"));
    const auto before = Snapshot(dir);
    for (const QStringList& args :
         {QStringList{"config"}, QStringList{"mini"}, QStringList{"mini", "--badge", "12"},
          QStringList{"changes"}, QStringList{"users"}, QStringList{"probe"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(ZARVOCTL_BIN, QStringList{"--root", dir.Path(), "S:3"} + args);
        ASSERT_TRUE(p.waitForFinished(30000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        if (args.first() == "mini") {
            // Both mini runs, even the one filtered to badge 12, end with status 1 for the
            // unreadable record.
            EXPECT_EQ(p.exitCode(), 1);
            EXPECT_TRUE(err.contains("Satz 3: ")) << err.toStdString();
            EXPECT_TRUE(err.contains("Monat ist nicht zwischen 1 und 12")) << err.toStdString();
        }
        EXPECT_EQ(Snapshot(dir), before);
    }
}

}  // namespace
}  // namespace zarvo
