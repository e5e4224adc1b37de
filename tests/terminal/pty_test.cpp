// The terminal model against zarvo-termsim over a real pty, and zarvoctl
// probe against it. These run on the real clock, so their limits are
// generous: they wait for a state, never for a time.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <cmath>
#include <memory>

#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/serial.h"
#include "records/minirec.h"
#include "settings/stations.h"
#include "support/installation.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "terminal/protocol.h"
#include "terminal/terminal.h"
#include "terminal/vesko.h"

using namespace zarvo;

namespace {

class Sim {
  public:
    Sim(const test::TempDir& dir, const QStringList& args) : link_(dir.File("ttyT1")) {
        proc_.start(TERMSIM_BIN, QStringList{"--link", link_, "--transcript", dir.File("t.txt"),
                                             "--state", dir.File("state.txt")} +
                                     args);
        EXPECT_TRUE(proc_.waitForStarted(static_cast<int>(test::WaitBound().count())));
        // It prints "PTY /dev/pts/n" once linked.
        EXPECT_TRUE(test::WaitUntil(
            [this] { return proc_.bytesAvailable() > 0 || proc_.waitForReadyRead(100); },
            "the simulator's pty at " + link_.toStdString()));
        EXPECT_TRUE(QFileInfo(link_).isSymLink());
    }
    ~Sim() { Stop(); }
    void Stop() {
        if (proc_.state() == QProcess::NotRunning) return;
        proc_.terminate();
        if (!proc_.waitForFinished(5000)) proc_.kill();
        proc_.waitForFinished(5000);
    }
    const QString& Link() const { return link_; }
    // A line on the simulator's standard input.
    void Feed(const QByteArray& line) {
        proc_.write(line);
        proc_.waitForBytesWritten(5000);
    }

  private:
    QString link_;
    QProcess proc_;
};

class PtyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TSerialPort::SetLockDir(dir.Path());
        SetLogSink([](const QString&, bool) {});
        SetTermSettings(TTermSettings{});
    }
    void TearDown() override {
        TSerialPort::SetLockDir("/var/lock");
        SetLogSink({});
    }
    void Start(const QStringList& args, bool vesko = false) {
        sim = std::make_unique<Sim>(dir, args);
        QString error;
        port = TSerialPort::Open(sim->Link(), &error);
        ASSERT_TRUE(port) << error.toStdString();
        if (vesko)
            term = std::make_unique<TTerminalVesko>(1, 4, "Kantine", 1, 'A', kModelVesko);
        else
            term = std::make_unique<TTerminal>(1, 4, "Eingang", 1, 'A', kModelKT420);
        term->Handle = port.get();
    }
    // Polls until time and status are known.
    ::testing::AssertionResult PollUntilKnown() {
        QByteArray msg;
        return test::WaitUntil(
            [&] {
                if (term->Poll(msg) == kTermOk) {
                    const auto code = static_cast<unsigned char>(msg[0]);
                    if (code == kCodeTimeReply || code == kCodeStatusReply) term->Acknowledge();
                }
                return term->TimeKnown && term->StatusKnown;
            },
            "the terminal's time and status known");
    }
    // Polls until the simulator has really answered the time and status
    // requests. On a loaded machine a reply may miss its 500 ms, and the
    // terminal then counts with the defaults; such a request is asked again,
    // so that the defaults never stand in for an answer.
    ::testing::AssertionResult PollUntilAnswered() {
        bool time = false, status = term->StatusKnown;
        QByteArray msg;
        return test::WaitUntil([&] { return PollAnswering(msg, time, status); },
                               "the simulator's time and status replies");
    }
    // One poll of PollUntilAnswered; true once both replies came.
    bool PollAnswering(QByteArray& msg, bool& time, bool& status) {
        if (time && status) return true;
        if (term->Poll(msg) == kTermOk) {
            const auto code = static_cast<unsigned char>(msg[0]);
            if (code == kCodeTimeReply || code == kCodeStatusReply) {
                time |= code == kCodeTimeReply;
                status |= code == kCodeStatusReply;
                term->Acknowledge();
                ++replyAcks;
            }
        }
        if (term->TimeKnown && !time) {
            term->TimeKnown = false;
            if (!status) term->StatusKnown = false;
            term->PendingUntil = 0;
        } else if (term->StatusKnown && !status) {
            term->StatusKnown = false;
            term->PendingUntil = 0;
        }
        return time && status;
    }
    // Polls until a booking (any other message) arrives, or for `limitMs`.
    QByteArray PollBooking(int64_t limitMs = test::WaitBound().count()) {
        const int64_t start = Clock().TickMs();
        QByteArray msg;
        while (Clock().TickMs() - start <= limitMs) {
            if (term->Poll(msg) != kTermOk) continue;
            const auto code = static_cast<unsigned char>(msg[0]);
            if (code != kCodeTimeReply && code != kCodeStatusReply) return msg;
        }
        return {};
    }
    QString Transcript() const { return QString::fromLatin1(dir.Read("t.txt")); }
    int CountInTranscript(const QString& line) const {
        return static_cast<int>(Transcript().split('\n').count(line));
    }

    test::TempDir dir;
    std::unique_ptr<Sim> sim;
    std::unique_ptr<TSerialPort> port;
    std::unique_ptr<TTerminal> term;
    int replyAcks = 0;  // time and status replies acknowledged
};

const QByteArray kBooking = QByteArray("\xF2") + "0000123411310007";

TEST_F(PtyTest, TerminalInStep) {
    Start({"--model", "KT440", "--firmware", "V3.01", "--version", "7", "--features", "479",
           "--offset", "30", "--booking", "F2 0000123411310007"});
    ASSERT_TRUE(PollUntilAnswered());
    EXPECT_EQ(term->Firmware, "V3.01");
    EXPECT_EQ(term->Version, 7);
    EXPECT_EQ(term->Model, kModelKT440);
    EXPECT_EQ(term->FeatureBits, 479);
    EXPECT_TRUE(term->TimeOk);
    EXPECT_NEAR(term->TimeOffset * 86400, 30, 2);
    EXPECT_EQ(FormatStatusLine(*term, 254),
              "T1 Eingang (KT-440 V3.01/7 PZE,Auf,Zut,POf,PSt,IOf,SoW,9St)");

    // The booking, acknowledged once, is not offered again.
    EXPECT_EQ(PollBooking(), BuildFrame(kBooking));
    term->Acknowledge();
    EXPECT_EQ(PollBooking(3000), QByteArray());

    // Clock set: the terminal runs in step from then on.
    EXPECT_EQ(term->SetClock(), 0);
    term->TimeKnown = false;
    term->PendingUntil = 0;
    ASSERT_TRUE(PollUntilAnswered());
    EXPECT_NEAR(term->TimeOffset * 86400, 0, 2);

    TMiniRec rec;
    rec.SetAuswNr(4711);
    rec.SetInitial('K');
    rec.SetName(QString::fromUtf8("Müller"));
    EXPECT_EQ(term->SendPerson(rec, 2), 0);
    sim->Stop();
    EXPECT_TRUE(dir.Read("state.txt").contains("person.000004711 '0002KMueller       '"))
        << dir.Read("state.txt").constData();
    // Acknowledged: the time reply, the status reply, the booking, the time
    // again (and any reply that came twice on a loaded machine).
    EXPECT_GE(replyAcks, 3);
    EXPECT_EQ(CountInTranscript("#225'OKA8'#13"), replyAcks + 1) << Transcript().toStdString();
}

TEST_F(PtyTest, SlowLineStillGathers) {
    Start({"--slow"});
    ASSERT_TRUE(PollUntilAnswered());
    EXPECT_EQ(term->Firmware, "V2.10");
    // A booking typed on the simulator's standard input.
    sim->Feed("F2 0000123411310007\n");
    EXPECT_EQ(PollBooking(), BuildFrame(kBooking));
}

TEST_F(PtyTest, SilentTerminalIsStdAfter500ms) {
    Start({"--silent"});
    const int64_t start = Clock().TickMs();
    ASSERT_TRUE(PollUntilKnown());
    EXPECT_GE(Clock().TickMs() - start, 500);
    EXPECT_EQ(term->Firmware, "STD");
    EXPECT_EQ(term->Version, 0);
    EXPECT_TRUE(term->TimeOk);
    EXPECT_EQ(term->TimeOffset, 0);
    EXPECT_EQ(FormatStatusLine(*term, 254), "T1 Eingang (KT-420 STD/0 PZE,Auf,Zut,POf,PSt,IOf)");
}

TEST_F(PtyTest, WrongCheckDigitThenCorrectRepeat) {
    Start({"--bad-check", "1", "--booking", "F2 0000123411310007"});
    ASSERT_TRUE(PollUntilAnswered());
    EXPECT_EQ(PollBooking(), BuildFrame(kBooking));
    EXPECT_EQ(term->ErrorCount, 1);
    sim->Stop();
    EXPECT_EQ(CountInTranscript("#225'RJA0'#13"), 1);
}

TEST_F(PtyTest, MissingAcknowledgementsAreRepeated) {
    Start({"--no-ack", "2"});
    term->TimeKnown = term->StatusKnown = true;  // no requests in between
    EXPECT_EQ(term->SendCommand(QByteArray("\xE6"
                                           "0")),
              0);
    sim->Stop();
    EXPECT_EQ(CountInTranscript(ToPrintable(BuildFrame(QByteArray("\xE6"
                                                                  "0")))),
              3);
}

TEST_F(PtyTest, VeskoNeverAcknowledges) {
    Start({"--model", "Vesko"}, true);
    QByteArray msg;
    EXPECT_EQ(term->Poll(msg), kTermNothing);
    EXPECT_TRUE(term->TimeKnown && term->StatusKnown);
    // Sent once and taken as done: a wait for the acknowledgement would end
    // in kTermNotAcknowledged after its repeats.
    EXPECT_EQ(term->SendCommand(QByteArray("\xE6"
                                           "0")),
              0);
    sim->Stop();
    EXPECT_EQ(Transcript().split('\n', Qt::SkipEmptyParts).size(), 1);
}

TEST_F(PtyTest, SimulatorGoneReadsAsSilence) {
    Start({});
    term->TimeKnown = term->StatusKnown = true;
    sim->Stop();
    QByteArray msg;
    EXPECT_EQ(term->Poll(msg), kTermNothing);
    EXPECT_TRUE(port->Vanished());
}

// --- zarvoctl probe

struct Result {
    int status = -1;
    QString out, err;
};

Result Probe(const test::TempDir& dir, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.File("config"));
    env.insert("XDG_CONFIG_DIRS", dir.File("config"));
    p.setProcessEnvironment(env);
    p.start(ZARVOCTL_BIN, QStringList{"--root", dir.Path()} + args);
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(ProbeTest, PrintsModelFirmwareAndFeatures) {
    test::TempDir dir;
    dir.MakeDir("config");
    test::Installation(dir)
        .Station(3, "Pforte")
        .Terminal("KT-420,COM1,A,Eingang,,,4")
        .Terminal("KT-420,COM2,B,Lager,,,0")
        .Write();
    Sim sim(dir,
            {"--model", "KT440", "--firmware", "V3.01", "--version", "7", "--features", "479"});
    // The probe gives each request its 500 ms; on a loaded machine the
    // simulator may miss them, so a probe that got no answer is repeated.
    Result r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = Probe(dir, {"--port", "COM1=" + sim.Link(), "S:3", "probe"});
        if (!r.out.contains("STD/0")) break;
    }
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    EXPECT_EQ(lines[0], "T1 Eingang (KT-440 V3.01/7 PZE,Auf,Zut,POf,PSt,IOf,SoW,9St)");
    EXPECT_TRUE(lines[1].startsWith("T1 Eingang Terminalzeit: ") && lines[1].endsWith("(synchron)"))
        << lines[1].toStdString();

    // The inactive terminal asked for by number: its port is missing.
    const Result missing =
        Probe(dir, {"--port", "COM2=" + dir.File("absent"), "S:3", "probe", "T2"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains("COM2")) << missing.err.toStdString();
    EXPECT_EQ(Probe(dir, {"S:3", "probe", "T9"}).status, 2);
}

}  // namespace
