// The terminal initialisation run on fake ports: each terminal is the
// simulator's terminal, so every test sees what the terminals decoded from
// the frames they received, and the log as TERMINIT.LOG holds it.
#include <gtest/gtest.h>
#include <utime.h>

#include <QDir>
#include <QRegularExpression>
#include <atomic>
#include <map>
#include <memory>
#include <set>

#include "platform/bytes.h"
#include "platform/clock.h"
#include "platform/cp1252.h"
#include "platform/serial_fake.h"
#include "records/ministamm.h"
#include "records/zutfiles.h"
#include "settings/stations.h"
#include "support/tempdir.h"
#include "terminal/protocol.h"
#include "terminal/terminallist.h"
#include "terminit/simport.h"
#include "terminit/terminit.h"
#include "termsim/simengine.h"

using namespace zarvo;

namespace {

struct Person {
    int recNr;
    int badge;
    char initial;
    const char* name;
    bool changed = true;
    bool used = true;
    int excludedTerminal = 0;  // at station 1
    bool text = true;          // record form in the file
};

using test::SimPort;

// A list whose terminals a test may make itself.
class TestList : public TTerminalList {
  public:
    std::function<std::unique_ptr<TTerminal>(int, const TTerminalDef&)> make;

  protected:
    std::unique_ptr<TTerminal> NewTerminal(int number, const TTerminalDef& d) override {
        return make ? make(number, d) : TTerminalList::NewTerminal(number, d);
    }
};

// A terminal that refuses one of the brackets that send nothing on the wire.
class RefusingTerminal : public TTerminal {
  public:
    RefusingTerminal(int number, const TTerminalDef& d, QString what)
        : TTerminal(number, d.Flags, d.Name, d.Port, d.Address, d.Model), what_(std::move(what)) {}
    int BeginPersons() override { return what_ == "BeginPersons" ? 3 : 0; }
    int EndPersons(int) override { return what_ == "EndPersons" ? 3 : 0; }

  private:
    QString what_;
};

class TermInitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetClock(&clock);
        dir.MakeDir("STAMM");
    }
    void TearDown() override {
        DropUnopened();
        SetClock(nullptr);
    }
    // The ports the list never took (a port that failed to open, or one
    // after it) are the test's to free.
    void DropUnopened() {
        for (auto& [port, sim] : sims)
            if (!handed.count(port)) delete sim->port;
        handed.clear();
    }

    // Terminals at ports 1, 2, ...; model codes of the settings.
    void Terminals(std::initializer_list<int> models, std::map<int, sim::SimOptions> options = {}) {
        int port = 0;
        for (const int m : models) {
            TTerminalDef& d = station.TerminalDefs.Add();
            d.Model = static_cast<uint8_t>(m);
            d.Port = ++port;
            d.Name = QStringLiteral("Tor %1").arg(port);
            d.Flags = kFlagTerminalActive;
            sims[port] = std::make_unique<SimPort>(clock, options[port]);
        }
        list.SetPortOpener([this](int port, QString* error) -> std::unique_ptr<ISerialPort> {
            if (missing.count(port)) {
                *error = QStringLiteral("/dev/ttyT%1 wird von Prozess 4711 benutzt").arg(port);
                return nullptr;
            }
            if (!sims.count(port)) return nullptr;
            handed.insert(port);
            return std::unique_ptr<ISerialPort>(sims[port]->port);
        });
        list.BuildFromStation(&station);
        list.OpenPorts();
    }
    static TMiniRec Rec(const Person& p) {
        TMiniRec r;
        r.SetRecNr(p.recNr);
        r.SetAuswNr(p.badge);
        r.SetInitial(QChar(p.initial));
        r.SetName(QString::fromLatin1(p.name));
        r.SetUsed(p.used);
        r.SetChanged(p.changed);
        r.SetInfoFormat(1, QChar(':'));
        r.SetInfoVal(1, 480 + p.recNr);
        r.SetInfoCaption(1, QStringLiteral("Saldo"));
        if (p.excludedTerminal) r.SetExclusion(1, 1, p.excludedTerminal);
        return r;
    }
    static QByteArray Raw(const TMiniRec& r, bool text) {
        return text ? MiniRecToText(r)
                    : QByteArray(reinterpret_cast<const char*>(r.Data()), TMiniRec::kSize);
    }
    void MiniMaster(std::initializer_list<Person> persons) {
        QByteArray file(TMiniRec::kSize, '\0');
        for (const Person& p : persons) {
            file.resize(TMiniRec::kSize * (p.recNr + 1), '\0');
            file.replace(TMiniRec::kSize * p.recNr, TMiniRec::kSize, Raw(Rec(p), p.text));
        }
        dir.Write("STAMM/MINI01.DAT", file);
    }
    QByteArray MiniRaw(int recNr) {
        return dir.Read("STAMM/MINI01.DAT").mid(TMiniRec::kSize * recNr, TMiniRec::kSize);
    }
    TMiniRec MiniRecord(int recNr) {
        const QByteArray raw = MiniRaw(recNr);
        return MiniRecFromRaw(reinterpret_cast<const unsigned char*>(raw.constData()));
    }
    // Plan record of terminal t: the person's access model and, with
    // `planBytes`, an individual plan of that many bytes.
    struct Plan {
        int recNo;
        int model = 0;
        int planBytes = 0;
        bool changed = true;
    };
    void Plans(int terminal, std::initializer_list<Plan> plans, int headerCount = 0) {
        QByteArray file(380, '\0');
        PutLE<int16_t>(reinterpret_cast<unsigned char*>(file.data()) + 16,
                       static_cast<int16_t>(headerCount));
        PutLE<double>(reinterpret_cast<unsigned char*>(file.data()) + 8, EncodeDate(2026, 12, 1));
        for (const Plan& p : plans) {
            file.resize(380 * (p.recNo + 1), '\0');
            auto* r = reinterpret_cast<unsigned char*>(file.data()) + 380 * p.recNo;
            r[0] = p.changed ? 1 : 0;
            r[2] = p.planBytes > 0 ? 1 : 0;
            PutLE<int32_t>(r + 4, p.model);
            PutLE<int16_t>(r + 16, static_cast<int16_t>(p.planBytes));
            for (int i = 0; i < p.planBytes; ++i) r[20 + i] = static_cast<unsigned char>(i + 1);
        }
        dir.Write(QStringLiteral("STAMM/ZPLN01%1.DAT").arg(terminal, 2, 10, QLatin1Char('0')),
                  file);
    }
    void Models(int terminal, int count, bool changed = true) {
        QByteArray file(66 * (count + 1), '\0');
        for (int j = 1; j <= count; ++j) {
            auto* r = reinterpret_cast<unsigned char*>(file.data()) + 66 * j;
            r[0] = changed ? 1 : 0;
            for (int i = 0; i < 32; ++i)
                PutLE<int16_t>(r + 2 + 2 * i, static_cast<int16_t>(j * 100 + i));
        }
        dir.Write(QStringLiteral("STAMM/ZMOD01%1.DAT").arg(terminal, 2, 10, QLatin1Char('0')),
                  file);
    }
    // CHANGES.DAT: the complete byte and marks (table, terminal) of station 1.
    void Changes(bool complete, std::initializer_list<std::pair<int, int>> marks = {}) {
        QByteArray data(483, '\0');
        data[0] = complete ? 1 : 0;
        for (const auto& [table, terminal] : marks) data[3 + 240 * table + (terminal - 1)] = 1;
        dir.Write("STAMM/CHANGES.DAT", data);
    }

    TTermInitResult Run(bool changesOnly, TTermInitSettings s = {}) {
        s.SettingsDir = dir.Path();
        s.StationDir = dir.Path();
        s.StationNumber = 1;
        if (!mini) {
            mini = std::make_unique<TMinistamm>(dir.File("STAMM/"), true);
            mini->SelectStation(1);
        }
        TTermInitRun run(
            list, *mini, zmod, zpln, changes, s,
            [this](const QString& line) {
                lines << line;
                if (onLine) onLine(line);
            },
            [this] { return cancel.load(); });
        if (only) run.SetOnlyTerminal(only);
        if (errorSink) run.SetErrorLog(errorSink, errorAborts);
        lines.clear();
        return run.Run(changesOnly);
    }
    // The log as TERMINIT.LOG holds it, without the start line's time.
    QStringList LogFile() {
        QStringList out = FromCp1252(dir.Read("TERMINIT.LOG")).split("\r\n");
        EXPECT_EQ(out.takeLast(), "");
        return out;
    }
    QStringList Body() { return lines.mid(1); }
    const sim::SimDownloads& Got(int port) { return sims[port]->engine.Downloads(); }
    // The frames a terminal got beyond the clock and status requests and
    // their answers, which every run asks first.
    QStringList Served(int port) {
        QStringList out;
        for (const QString& f : sims[port]->Frames())
            if (!f.startsWith("#132") && !f.startsWith("#131") && !f.startsWith("#225")) out << f;
        return out;
    }

    FakeClock clock{EncodeDate(2026, 12, 13) + EncodeTime(10, 0, 5)};
    test::TempDir dir;
    TStation station;
    TestList list;
    std::map<int, std::unique_ptr<SimPort>> sims;
    std::set<int> missing;  // ports that cannot be opened
    std::set<int> handed;   // ports the list took
    std::unique_ptr<TMinistamm> mini;
    TZutModFile zmod{dir.File("STAMM/")};
    TZutPlanFile zpln{dir.File("STAMM/")};
    TChangeStatus changes{dir.File("STAMM/")};
    std::atomic<bool> cancel{false};
    int only = 0;
    QStringList lines;
    std::function<void(const QString&)> onLine;
    std::function<void(const QString&)> errorSink;
    bool errorAborts = false;
};

const QString kHead = QStringLiteral("-----Terminal \"Tor 1\"-----");

TEST_F(TermInitTest, CompleteRunSendsEverythingInOrderAndLogsIt) {
    Terminals({kModelKT420});
    MiniMaster({{1, 42, 'M', "M\xfcller", true, true, 0, true},
                {2, 7, 'A', "Adam", false, true, 0, false},
                {3, 9, 'X', "Frei", false, false}});
    Plans(1, {{1, 3, 30}, {2, 0, 0}}, 2);
    Models(1, 1);
    const TTermInitResult r = Run(false);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(lines.first(), "Terminalinitialisierung 13.12.2026 10:00:05");
    // Persons in badge order; the unused record is not sent.
    EXPECT_EQ(Body(), QStringList({QString::fromUtf8("komplett übertragen"), kHead,
                                   "Grundeinstellungen", "0002  0007   A.Adam   (M:0 P:0)",
                                   QString::fromUtf8("0001  0042   M.Müller   (M:3 P:1)"),
                                   QString::fromUtf8("Zutrittsmodell 1 übertragen"),
                                   QString::fromUtf8("Zutrittsplan 1 übertragen")}));
    EXPECT_EQ(LogFile(), lines);
    EXPECT_TRUE(dir.Read("TERMINIT.LOG").contains("M\xfcller   (M:3 P:1)\r\n"));

    const sim::SimDownloads& got = Got(1);
    EXPECT_EQ(got.Clears(), 1);
    EXPECT_EQ(got.Ends(), 1);
    ASSERT_EQ(got.Persons().size(), 2);
    const sim::SimPerson& m = got.Persons()[42];
    EXPECT_EQ(m.initial, QChar('M'));
    EXPECT_EQ(m.name, "Mueller");
    EXPECT_EQ(m.model, 3);
    EXPECT_EQ(m.plan, 1);
    EXPECT_EQ(m.info[0], "stamp 0 1=481 2=0 3=0");
    EXPECT_EQ(got.Persons()[7].plan, 0);
    EXPECT_EQ(got.Captions().value(1), ":Saldo");  // captions with the first person only
    EXPECT_EQ(got.PlanHeader(), "01.12.2026 count 2");
    EXPECT_EQ(got.Plans()[1].left(3), QByteArray("\x01\x02\x03"));
    EXPECT_TRUE(got.Models()[1].parts[0].startsWith("0100/0108 0101/0109"));
    EXPECT_TRUE(got.Models()[1].parts[1].startsWith("0116/0124"));

    // The single terminal had both: marks cleared, each record in its own form.
    EXPECT_EQ(r.marksCleared, 1);
    EXPECT_FALSE(MiniRecord(1).Changed());
    EXPECT_TRUE(MiniRaw(1).endsWith("\r\n"));
    EXPECT_EQ(MiniRecord(1).Name(), QString::fromUtf8("Müller"));
    EXPECT_FALSE(MiniRaw(2).endsWith("\r\n"));
}

// CHANGES.DAT decides: its complete byte makes every terminal complete; a
// terminal marked in either table gets CLEAR, every used person and END;
// the others only the changed persons, models and plans.
TEST_F(TermInitTest, ChangesOnlyFollowsChangesDat) {
    struct Case {
        const char* name;
        bool complete;
        int table;  // -1: no mark
        bool fullOnT1, fullOnT2;
    };
    for (const Case c :
         {Case{"complete byte", true, -1, true, true}, Case{"first table", false, 0, false, true},
          Case{"second table", false, 1, false, true}, Case{"no marks", false, -1, false, false}}) {
        SCOPED_TRACE(c.name);
        sims.clear();
        station.TerminalDefs.Clear();
        list.Clear();
        mini.reset();
        Terminals({kModelKT420, kModelKT440});
        MiniMaster({{1, 42, 'M', "Muster"}, {2, 7, 'A', "Adam", false}});
        for (int t : {1, 2}) {
            Plans(t, {{1, 0, 30, true}, {2, 0, 30, false}});
            Models(t, 1, false);
        }
        if (c.table >= 0)
            Changes(c.complete, {{c.table, 2}});
        else
            Changes(c.complete);
        const TTermInitResult r = Run(true);
        EXPECT_EQ(r.changesOnly, !c.complete);
        EXPECT_EQ(lines.at(1), c.complete ? QString::fromUtf8("komplett übertragen")
                                          : QString::fromUtf8("nur Änderungen übertragen"));
        for (const auto& [port, full] : {std::pair{1, c.fullOnT1}, std::pair{2, c.fullOnT2}}) {
            SCOPED_TRACE(port);
            EXPECT_EQ(Got(port).Clears(), full ? 1 : 0);
            EXPECT_EQ(Got(port).Ends(), full ? 1 : 0);
            EXPECT_EQ(Got(port).Persons().size(), full ? 2 : 1);  // Adam is unchanged
            EXPECT_EQ(Got(port).Models().size(), full ? 1 : 0);
            EXPECT_EQ(Got(port).Plans().size(), full ? 2 : 1);
            EXPECT_EQ(Got(port).PlanHeader().isEmpty(), !full);
        }
        EXPECT_EQ(LogFile(), lines);
    }
}

TEST_F(TermInitTest, NetworkTerminalGetsEverythingAndItsJobPersonList) {
    // Its status reply names no model of the table: it stays a network
    // terminal.
    sim::SimOptions nimbra;
    nimbra.model = QStringLiteral("NIMBRA");
    Terminals({kModelNimbra}, {{1, nimbra}});
    MiniMaster({{1, 42, 'M', "Muster"}, {2, 7, 'A', "Adam", false}});
    Changes(false);
    dir.Write("STAMM/AUFTPERS.DAT", "4711;42;Montage\r\n4712;7;S\xfc\x64\r\n");
    Run(true);
    EXPECT_EQ(lines.at(1), QString::fromUtf8("nur Änderungen übertragen"));
    EXPECT_EQ(Got(1).Clears(), 1);
    EXPECT_EQ(Got(1).Persons().size(), 2);
    EXPECT_EQ(Got(1).Ends(), 1);
    const QStringList body = Body();
    const auto at = body.indexOf("4711;42;Montage");
    ASSERT_GT(at, 0);
    EXPECT_EQ(body.at(at + 1), QString::fromUtf8("4712;7;Süd"));
    // The job-person lines travel on no wire of this protocol.
    for (const QString& f : sims[1]->Frames()) EXPECT_FALSE(f.contains("4711")) << f.toStdString();

    // A job-person file that cannot be read ends the run.
    QFile::remove(dir.File("STAMM/AUFTPERS.DAT"));
    dir.MakeDir("STAMM/AUFTPERS.DAT");
    const TTermInitResult r = Run(false);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(lines.at(lines.size() - 2).startsWith(QString::fromUtf8("Übertragungsfehler ")));
    EXPECT_EQ(lines.last(), QString::fromUtf8("Übertragung abgebrochen"));
    EXPECT_EQ(Got(1).Ends(), 1);  // no END after the failure
}

TEST_F(TermInitTest, ExcludedPersonGoesOnlyWithAnAccessModel) {
    Terminals({kModelKT420, kModelKT420});
    MiniMaster({{1, 42, 'M', "Muster", true, true, 1}, {2, 7, 'A', "Adam", true, true, 1}});
    Plans(1, {{1, 5}, {2, 0}});
    Plans(2, {{1, 5}, {2, 0}});
    Run(false);
    // Terminal 1 excludes both: Muster has model 5 and goes with "!".
    EXPECT_EQ(Got(1).Persons().size(), 1);
    EXPECT_EQ(Got(1).Persons()[42].initial, QChar('!'));
    EXPECT_EQ(Got(1).Persons()[42].model, 5);
    EXPECT_TRUE(lines.contains("0001  0042   !.Muster   (M:5 P:0)"));
    // Terminal 2 admits both, with their own initials.
    EXPECT_EQ(Got(2).Persons().size(), 2);
    EXPECT_EQ(Got(2).Persons()[42].initial, QChar('M'));
    // Skipped by the rule counts as settled: both marks are cleared.
    EXPECT_FALSE(MiniRecord(1).Changed());
    EXPECT_FALSE(MiniRecord(2).Changed());
}

// A model number must fit its four-digit field: anything outside 1..9999
// goes out as 0, and a too large one is logged.
TEST_F(TermInitTest, ModelNumberOutsideTheFieldGoesAsNone) {
    Terminals({kModelKT420});
    MiniMaster({{1, 42, 'M', "Muster"}, {2, 43, 'N', "Neu"}});
    Plans(1, {{1, 12345}, {2, -3}});
    Run(false);
    EXPECT_EQ(Got(1).Persons()[42].name, "Muster");  // not shifted by a fifth digit
    EXPECT_EQ(Got(1).Persons()[42].model, 0);
    EXPECT_EQ(Got(1).Persons()[43].model, 0);
    EXPECT_TRUE(lines.contains(
        QString::fromUtf8("0042  Zutrittsmodell 12345 ungültig, ohne Zutrittsmodell übertragen")));
    EXPECT_TRUE(lines.contains("0001  0042   M.Muster   (M:0 P:0)"));
}

// The marks stand for "every terminal has him": cleared only once the
// person is settled on every usable terminal that stores persons, written
// on the record as the file holds it then.
TEST_F(TermInitTest, ChangedMarksClearedWhenEveryTerminalHasThePerson) {
    // The last terminal stores no persons: it does not hold the marks.
    sim::SimOptions noPersons;
    noPersons.features = kFeatPZE;
    Terminals({kModelKT420, kModelKT420, kModelKT420}, {{3, noPersons}});
    MiniMaster(
        {{1, 42, 'M', "Muster"}, {2, 7, 'A', "Adam"}, {3, 9, 'B', "Berta", true, true, 0, false}});
    // While terminal 1 takes Adam, another program changes Adam's record.
    onLine = [this](const QString& line) {
        if (line.startsWith("0002  0007") && Got(2).Persons().isEmpty()) {
            TMiniRec adam = MiniRecord(2);
            adam.SetName("Adam-Neu");
            QByteArray file = dir.Read("STAMM/MINI01.DAT");
            file.replace(2 * TMiniRec::kSize, TMiniRec::kSize, MiniRecToText(adam));
            dir.Write("STAMM/MINI01.DAT", file);
        }
    };
    const TTermInitResult r = Run(true);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(Got(1).Persons().size(), 3);
    EXPECT_EQ(Got(2).Persons().size(), 3);
    EXPECT_EQ(Got(2).Persons()[7].name, "Adam-Neu");
    EXPECT_FALSE(MiniRecord(1).Changed());
    EXPECT_FALSE(MiniRecord(3).Changed());
    EXPECT_FALSE(MiniRaw(3).endsWith("\r\n"));  // binary stays binary
    // Terminal 1 has the old Adam: his mark stays, with the new name.
    EXPECT_TRUE(MiniRecord(2).Changed());
    EXPECT_EQ(MiniRecord(2).Name(), "Adam-Neu");

    // The next changes-only run sends only Adam, to both.
    onLine = nullptr;
    Changes(false);
    Run(true);
    EXPECT_EQ(Got(1).Persons()[7].name, "Adam-Neu");
    EXPECT_EQ(Body().filter(QRegularExpression("^\\d{4}  \\d{4}")),
              QStringList(
                  {"0002  0007   A.Adam-Neu   (M:0 P:0)", "0002  0007   A.Adam-Neu   (M:0 P:0)"}));
    EXPECT_FALSE(MiniRecord(2).Changed());

    // Now nobody is changed: a changes-only run sends no person.
    Run(true);
    EXPECT_TRUE(Body().filter(QRegularExpression("^\\d{4}  \\d{4}")).isEmpty());
}

TEST_F(TermInitTest, PersonFailingOnALaterTerminalKeepsHisMark) {
    sim::SimOptions failSecond;
    failSecond.failPerson = 2;
    Terminals({kModelKT420, kModelKT420}, {{2, failSecond}});
    MiniMaster({{1, 42, 'M', "Muster"}, {2, 7, 'A', "Adam"}});
    const TTermInitResult r = Run(false);
    EXPECT_TRUE(r.cancelled);
    // Badge order: Adam (7) first, then Muster (42), whose frame T2 refuses.
    EXPECT_EQ(lines.at(lines.size() - 2), QString::fromUtf8("0042 Übertragungsfehler 3"));
    EXPECT_EQ(Got(2).Ends(), 0);
    // T2's transfer never closed: not even Adam, whom both took, is settled.
    EXPECT_TRUE(MiniRecord(2).Changed());
    EXPECT_TRUE(MiniRecord(1).Changed());
    EXPECT_EQ(LogFile(), lines);
}

TEST_F(TermInitTest, ServerTermInitAllMakesEveryRunCompleteAndNeverWrites) {
    Terminals({kModelKT420});
    MiniMaster({{1, 42, 'M', "Muster"}, {2, 7, 'A', "Adam", false}});
    Changes(false);
    const QByteArray before = dir.Read("STAMM/MINI01.DAT");
    TTermInitSettings s;
    s.ServerTermInitAll = true;
    Run(true, s);
    EXPECT_EQ(lines.at(1), QString::fromUtf8("komplett übertragen"));
    EXPECT_EQ(Got(1).Clears(), 1);
    EXPECT_EQ(Got(1).Persons().size(), 2);
    EXPECT_EQ(dir.Read("STAMM/MINI01.DAT"), before);
}

TEST_F(TermInitTest, FirstTerminalWithoutAnswerStopsTheRun) {
    sim::SimOptions silent;
    silent.silent = true;
    Terminals({kModelKT420, kModelKT420}, {{1, silent}});
    MiniMaster({{1, 42, 'M', "Muster"}});
    Changes(false);
    changes.Load();
    utimbuf t{1700000000, 1700000000};
    ::utime(dir.File("STAMM/CHANGES.DAT").toLocal8Bit().constData(), &t);
    ASSERT_TRUE(changes.HasChanged());
    const TTermInitResult r = Run(true);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(Body(), QStringList({QString::fromUtf8("nur Änderungen übertragen"), kHead,
                                   "Grundeinstellungen", "Keine Verbindung",
                                   QString::fromUtf8("Übertragung abgebrochen")}));
    EXPECT_EQ(LogFile(), lines);
    EXPECT_TRUE(Served(2).isEmpty());
    EXPECT_TRUE(MiniRecord(1).Changed());
    // The change was not delivered: the next check sees it again.
    EXPECT_TRUE(changes.HasChanged());
}

TEST_F(TermInitTest, EmptyMiniMasterSendsNoPersonsAndNoAccessData) {
    Terminals({kModelKT420, kModelKT420});
    Models(1, 2);
    Plans(1, {{1, 0, 30}});
    const TTermInitResult r = Run(false);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(Body().filter("Kein Ministamm gefunden").size(), 2);
    for (int port : {1, 2}) {
        EXPECT_EQ(Got(port).Clears(), 0);
        EXPECT_EQ(Got(port).Ends(), 0);
        EXPECT_TRUE(Got(port).Models().isEmpty());
        EXPECT_TRUE(Got(port).Plans().isEmpty());
    }
}

// A terminal offers a booking while a download waits for its "OK": each
// frame goes once, and the booking is kept for capture, once.
TEST_F(TermInitTest, BookingOfferedDuringTheDownloadsIsKeptForCapture) {
    sim::SimOptions opt;
    opt.cross = true;
    Terminals({kModelKT420}, {{1, opt}});
    const QByteArray booking = QByteArray("\xF2") + "0000000421131200";
    sims[1]->engine.AddBooking(booking);
    MiniMaster({{1, 1, 'A', "Eins"}, {2, 2, 'B', "Zwei"}});
    const TTermInitResult r = Run(false);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(Got(1).Persons().keys(), QList<int32_t>({1, 2}));
    EXPECT_FALSE(sims[1]->engine.TakeCrossed().isEmpty());
    const QStringList frames = sims[1]->Frames();
    EXPECT_EQ(QSet<QString>(frames.begin(), frames.end()).size(), frames.size())
        << frames.join('\n').toStdString();
    EXPECT_EQ(list.TerminalAt(0)->Queued(), QList<QByteArray>{BuildFrame(booking)});
}

TEST_F(TermInitTest, CancelEndsTheRunAfterTheStepInProgress) {
    Terminals({kModelKT420, kModelKT420});
    MiniMaster({{1, 1, 'A', "Eins"}, {2, 2, 'B', "Zwei"}, {3, 3, 'C', "Drei"}});
    Changes(false);
    onLine = [this](const QString& line) {
        if (line.startsWith("0002  0002")) cancel = true;
    };
    const TTermInitResult r = Run(false);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(Got(1).Persons().keys(), QList<int32_t>({1, 2}));
    EXPECT_EQ(Got(1).Ends(), 0);
    EXPECT_TRUE(Served(2).isEmpty());
    EXPECT_EQ(lines.last(), QString::fromUtf8("Übertragung abgebrochen"));
    EXPECT_EQ(LogFile(), lines);
    for (int rec : {1, 2, 3}) EXPECT_TRUE(MiniRecord(rec).Changed());
}

// Every send of a person counts, and so does the plan header.
TEST_F(TermInitTest, AnyFailedSendEndsTheRun) {
    struct Case {
        const char* name;
        unsigned char code;
        const char* text;
        QString last;
    };
    for (const Case& c :
         {Case{"plan assignment", 0xF8, "", QString::fromUtf8("0042 Übertragungsfehler 3")},
          Case{"info values", 0xCA, "", QString::fromUtf8("0042 Übertragungsfehler 3")},
          Case{"plan header", 0xF9, "H", QString::fromUtf8("Zutrittsplan 0 Fehler")},
          Case{"access model", 0xFC, "", QString::fromUtf8("Zutrittsmodell 1 Fehler")}}) {
        SCOPED_TRACE(c.name);
        sims.clear();
        station.TerminalDefs.Clear();
        list.Clear();
        Terminals({kModelKT420, kModelKT420});
        sims[1]->refuse = c.code;
        sims[1]->refuseText = c.text;
        MiniMaster({{1, 42, 'M', "Muster"}});
        Plans(1, {{1, 0, 30}}, 1);
        Models(1, 1);
        mini.reset();
        const TTermInitResult r = Run(false);
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(lines.at(lines.size() - 2), c.last);
        if (c.code == 0xF8 || c.code == 0xCA) {
            EXPECT_FALSE(lines.contains("0001  0042   M.Muster   (M:0 P:1)"));
        }
        EXPECT_EQ(Got(1).Ends(), 0);
        EXPECT_TRUE(Served(2).isEmpty());
        EXPECT_TRUE(MiniRecord(1).Changed());
    }
}

TEST_F(TermInitTest, CorruptMiniMasterEndsTheRunLikeACancel) {
    Terminals({kModelKT420});
    MiniMaster({{1, 42, 'M', "Muster"}});
    // Corrupted after the index was built: the run meets it when it reads.
    mini = std::make_unique<TMinistamm>(dir.File("STAMM/"), true);
    mini->SelectStation(1);
    QByteArray file = dir.Read("STAMM/MINI01.DAT");
    file[TMiniRec::kSize + 3] = 'x';  // record number not a number: neither form
    dir.Write("STAMM/MINI01.DAT", file);
    const TTermInitResult r = Run(false);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.fileError);
    const QString error = lines.at(lines.size() - 2);
    EXPECT_TRUE(error.startsWith(QString::fromUtf8("Übertragungsfehler ")));
    EXPECT_TRUE(error.contains(QString::fromUtf8("Ungültiges Ministammdatenformat")))
        << error.toStdString();
    EXPECT_EQ(lines.last(), QString::fromUtf8("Übertragung abgebrochen"));
    EXPECT_EQ(LogFile(), lines);
    EXPECT_EQ(Got(1).Ends(), 0);
}

TEST_F(TermInitTest, OnlyOneTerminalLeavesTheMarksAlone) {
    Terminals({kModelKT420, kModelKT420});
    MiniMaster({{1, 42, 'M', "Muster"}});
    only = 2;
    const TTermInitResult r = Run(false);
    EXPECT_EQ(r.terminalsServed, 1);
    EXPECT_TRUE(sims[1]->Frames().isEmpty());
    EXPECT_EQ(Got(2).Persons().size(), 1);
    EXPECT_TRUE(MiniRecord(1).Changed());
}

// Every run asks first: the frames follow what each terminal says of
// itself, not what was known before the run.
TEST_F(TermInitTest, RunAsksEveryTerminalForItsFeaturesFirst) {
    sim::SimOptions nineDigits, noPersons;
    nineDigits.features = 223 | kFeat9St;
    noPersons.features = kFeatPZE | kFeatZut;
    Terminals({kModelKT420, kModelKT420}, {{1, nineDigits}, {2, noPersons}});
    MiniMaster({{1, 42, 'M', "Muster"}});
    for (int i : {0, 1}) EXPECT_EQ(list.TerminalAt(i)->FeatureBits, kDefaultFeatures);
    const TTermInitResult r = Run(false);
    EXPECT_FALSE(r.cancelled);
    const QStringList t1 = Served(1);
    EXPECT_EQ(t1.filter("#168'000000042").size(), 1) << t1.join('\n').toStdString();
    EXPECT_EQ(t1.filter("#248'000000042").size(), 1);
    EXPECT_EQ(Got(2).Clears(), 0);
    EXPECT_TRUE(Got(2).Persons().isEmpty());
    EXPECT_EQ(Got(2).Ends(), 0);
    EXPECT_TRUE(Served(2).filter("#168").isEmpty());
    // T2 holds no persons: T1 alone settles the marks.
    EXPECT_FALSE(MiniRecord(1).Changed());
}

// A terminal the run cannot reach keeps the marks and fails the run; the
// others are still served. With none reached, no mode is claimed.
TEST_F(TermInitTest, TerminalThatCannotBeReachedIsNotSettled) {
    const QString noLink = QStringLiteral("COM2: /dev/ttyT2 wird von Prozess 4711 benutzt");
    struct Case {
        const char* name;
        std::set<int> missing;
        QStringList body;
        int served;
    };
    const QString tor2 = QStringLiteral("-----Terminal \"Tor 2\"-----");
    for (const Case& c :
         {Case{"second port held",
               {2},
               {QString::fromUtf8("komplett übertragen"), kHead, "Grundeinstellungen",
                "0001  0042   M.Muster   (M:0 P:0)", tor2, "Keine Verbindung", noLink,
                QString::fromUtf8("Übertragung abgebrochen")},
               1},
          Case{"no port open",
               {1},
               {kHead, "Keine Verbindung",
                QString::fromUtf8("COM1: /dev/ttyT1 wird von Prozess 4711 benutzt"), tor2,
                "Keine Verbindung", QString::fromUtf8("COM2 ist nicht geöffnet"),
                QString::fromUtf8("Übertragung abgebrochen")},
               0}}) {
        SCOPED_TRACE(c.name);
        DropUnopened();
        sims.clear();
        station.TerminalDefs.Clear();
        list.Clear();
        mini.reset();
        missing = c.missing;
        Terminals({kModelKT420, kModelKT420});
        MiniMaster({{1, 42, 'M', "Muster"}});
        Changes(false);
        changes.Load();
        utimbuf t{1700000000, 1700000000};
        ::utime(dir.File("STAMM/CHANGES.DAT").toLocal8Bit().constData(), &t);
        const TTermInitResult r = Run(false);
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(r.terminalsServed, c.served);
        EXPECT_EQ(r.unreachable, c.served == 1 ? 1 : 2);
        EXPECT_EQ(Body(), c.body);
        EXPECT_EQ(LogFile(), lines);
        EXPECT_TRUE(MiniRecord(1).Changed());
        EXPECT_TRUE(changes.HasChanged());  // tried again at the next check
    }
}

// Every answer counts, also those of the brackets around the persons and
// of END: a refusal fails the terminal as a refused person does.
TEST_F(TermInitTest, RefusedBracketOrEndKeepsTheMarks) {
    struct Case {
        const char* name;
        QString what;  // refused by the terminal object
        unsigned char code;
        const char* text;  // or refused on the wire
        QString line;
    };
    for (const Case& c :
         {Case{"BeginPersons", "BeginPersons", 0, "",
               QString::fromUtf8("Übertragungsfehler: Beginn Personen")},
          Case{"EndPersons", "EndPersons", 0, "",
               QString::fromUtf8("Übertragungsfehler: Ende Personen")},
          Case{"CLEAR", "", 0xA8, "C", QString::fromUtf8("Übertragungsfehler: CLEAR")},
          Case{"END", "", 0xA8, "E", QString::fromUtf8("Übertragungsfehler: END")}}) {
        SCOPED_TRACE(c.name);
        sims.clear();
        station.TerminalDefs.Clear();
        list.Clear();
        mini.reset();
        list.make = [&c](int number, const TTerminalDef& d) -> std::unique_ptr<TTerminal> {
            return std::make_unique<RefusingTerminal>(number, d, c.what);
        };
        Terminals({kModelKT420});
        sims[1]->refuse = c.code;
        sims[1]->refuseText = c.text;
        MiniMaster({{1, 42, 'M', "Muster"}});
        const TTermInitResult r = Run(false);
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(lines.at(lines.size() - 2), c.line);
        EXPECT_EQ(lines.last(), QString::fromUtf8("Übertragung abgebrochen"));
        EXPECT_TRUE(MiniRecord(1).Changed());
        EXPECT_EQ(r.marksCleared, 0);
    }
    list.make = nullptr;
}

// The person master missing: the run ends, and the message box the
// installation's rules call for comes back to whoever opened the run.
TEST_F(TermInitTest, MissingPersonMasterEndsTheRunWithItsNotice) {
    Terminals({kModelKT420});
    MiniMaster({{1, 42, 'M', "Muster"}});
    Changes(false);
    TTermInitSettings s;
    s.NFilialPersons = true;
    const TTermInitResult r = Run(false, s);
    EXPECT_TRUE(r.fileError);
    EXPECT_TRUE(r.notice.startsWith(QString::fromUtf8("Datei für Personenstamm fehlt\r")))
        << r.notice.toStdString();
    EXPECT_EQ(lines.last(), QString::fromUtf8("Übertragung abgebrochen"));
    EXPECT_FALSE(dir.Exists("PERSONEN.DAT"));
}

// An unattended station keeps a trace: a record-file error and why an
// automatic run was broken off go to the error log, and a retry keeps the
// failed run's log as TERMINIT.BAK.
TEST_F(TermInitTest, FailuresReachTheErrorLogAndTheFailedLogIsKept) {
    Terminals({kModelKT420});
    MiniMaster({{1, 42, 'M', "Muster"}});
    mini = std::make_unique<TMinistamm>(dir.File("STAMM/"), true);
    mini->SelectStation(1);
    QByteArray file = dir.Read("STAMM/MINI01.DAT");
    file[TMiniRec::kSize + 3] = 'x';
    dir.Write("STAMM/MINI01.DAT", file);
    QStringList errors;
    errorSink = [&errors](const QString& text) { errors << text; };
    errorAborts = true;
    EXPECT_TRUE(Run(true).fileError);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].startsWith(QString::fromUtf8("T1 Tor 1: Übertragungsfehler ")))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QString::fromUtf8("Ungültiges Ministammdatenformat")));
    EXPECT_TRUE(errors[1].startsWith(QString::fromUtf8(
        "Terminalinitialisierung: Übertragung abgebrochen (T1 Tor 1: Übertragungsfehler ")))
        << errors[1].toStdString();
    const QByteArray failedLog = dir.Read("TERMINIT.LOG");

    // The retry replaces TERMINIT.LOG and keeps the failed one.
    MiniMaster({{1, 42, 'M', "Muster"}});
    mini.reset();
    errors.clear();
    TTermInitSettings retry;
    retry.KeepFailedLog = true;
    EXPECT_FALSE(Run(true, retry).cancelled);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(dir.Read("TERMINIT.BAK"), failedLog);
    EXPECT_NE(dir.Read("TERMINIT.LOG"), failedLog);
    // After a good run there is nothing to keep: the BAK stays as it was.
    Run(true, retry);
    EXPECT_EQ(dir.Read("TERMINIT.BAK"), failedLog);

    // A run the operator started and cancelled is his to see, not the
    // error log's.
    errorAborts = false;
    cancel = true;
    EXPECT_TRUE(Run(false).cancelled);
    EXPECT_TRUE(errors.isEmpty());
}

// A terminal that answers late: every person logged as sent was taken by
// the terminal, whatever the lateness; one never answered fails the run.
TEST_F(TermInitTest, LateTerminalNeverGetsAFrameClaimed) {
    for (const int late : {900, 1100, 1400, 1600}) {
        for (const int fail : {0, 3}) {
            SCOPED_TRACE(testing::Message() << late << " ms, failing person " << fail);
            sims.clear();
            station.TerminalDefs.Clear();
            list.Clear();
            mini.reset();
            sim::SimOptions opt;
            opt.lateMs = late;
            opt.failPerson = fail;
            opt.features = kFeatPSt;
            Terminals({kModelKT420}, {{1, opt}});
            MiniMaster({{1, 1, 'A', "Eins"},
                        {2, 2, 'B', "Zwei"},
                        {3, 3, 'C', "Drei"},
                        {4, 4, 'D', "Vier"}});
            const TTermInitResult r = Run(false);
            EXPECT_EQ(r.cancelled, fail != 0);
            const QStringList sent = lines.filter(QRegularExpression("^\\d{4}  \\d{4}   "));
            EXPECT_EQ(sent.size(), fail ? 2 : 4) << lines.join('\n').toStdString();
            for (const QString& line : sent)
                EXPECT_TRUE(Got(1).Persons().contains(line.mid(6, 4).toInt()))
                    << line.toStdString();
            if (fail) {
                EXPECT_EQ(lines.at(lines.size() - 2),
                          QString::fromUtf8("0003 Übertragungsfehler 3"));
            }
            for (int rec : {1, 2, 3, 4}) EXPECT_EQ(MiniRecord(rec).Changed(), fail != 0);
        }
    }
}

}  // namespace

namespace {

TEST(TermInitDue, ChangesOnlyRunNeedsStepChangeAndNoPendingRetry) {
    const TDateTime now = EncodeDate(2026, 12, 13) + EncodeTime(10, 0);
    struct Case {
        bool inStep, changed;
        TDateTime retryAt;
        bool due;
    } cases[] = {
        {true, true, 0, true},
        {false, true, 0, false},             // a terminal out of step or not answered yet
        {true, false, 0, false},             // nothing new
        {true, true, now + kSecond, false},  // broken off lately: later
        {true, true, now, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChangesOnlyRunDue(c.inStep, c.changed, now, c.retryAt), c.due)
            << c.inStep << c.changed << (c.retryAt - now) * 86400;
    }
}

}  // namespace
