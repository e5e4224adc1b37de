// The capture engine: work handed to its thread, jobs with capture paused,
// and the way the window thread gets results back.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <future>
#include <optional>

#include "platform/error.h"
#include "platform/serial_fake.h"
#include "shell/server/server.h"
#include "support/fakes.h"
#include "support/serveroptions.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace zarvo;

namespace {

// QCoreApplication keeps a reference to argc and the argv pointers for its whole life, so they
// live at namespace scope rather than on a test's stack.
int argc = 1;
char arg0[] = "shell_tests";
char* argv[] = {arg0, nullptr};

TEST(EngineThread, RunsWorkInOrderAndAnswersOnThePostersThread) {
    // The application object is created at most once per process and never deleted, so later tests
    // and the fixture's SetUpTestSuite find it through instance() and reuse it.
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    QObject context;
    std::vector<int> order;
    std::vector<bool> onEngine;
    bool done = false;
    {
        // The engine lives in an inner scope, so its destructor has run before the vectors are
        // read after the scope ends.
        TEngineThread engine;
        for (int i = 0; i < 3; ++i)
            engine.Post([&, i] {
                order.push_back(i);
                onEngine.push_back(engine.IsEngineThread());
            });
        // A failure inside a piece of work ends neither the thread nor the
        // pieces after it.
        engine.Post([] { throw std::runtime_error("kaputt"); });
        // This form of Post runs the work on the engine thread and the answer on the thread of
        // context, which is this test's thread, so done becomes true only if the answer lands
        // there.
        engine.Post([&] { order.push_back(3); }, &context,
                    [&] { done = QThread::currentThread() == context.thread(); });
        ASSERT_TRUE(test::WaitUntil([&] { return done; }, "the answer on the poster's thread"));
        // The answer comes after its piece of work, so nothing may still be queued once done is
        // set.
        EXPECT_EQ(engine.Pending(), 0);
        engine.Stop();
        EXPECT_TRUE(engine.Stopped());
        bool late = false;
        engine.Post([&] { late = true; });  // dropped after the stop
        EXPECT_FALSE(late);
    }
    // The 3 after 2 shows that the throwing piece posted between them did not stop the later work.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    // Only the first three pieces record their thread, so three entries are expected, not four.
    EXPECT_EQ(onEngine, (std::vector<bool>{true, true, true}));
}

class JobTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        // This is reset before each test so a warning given in an earlier test has no effect on
        // this one.
        TKonfig::ResetPathWarning();
        // The installation written here sets ServerAutostartTime to 20, which is the restart delay
        // expected later when capture was running before a job.
        const test::Installation inst = test::Installation(dir, {}, user)
                                            .Terminal("KT-420,COM1,A,Eingang,Tor,Hof,7")
                                            .MiniMaster()
                                            .User("SyncAtStart", "0")
                                            .User("ServerAutostart", "1")
                                            .User("ServerAutostartTime", "20");
        inst.Write();
        ServerOptions o = test::InstallationOptions(inst);
        o.headless = true;
        // Every port the server opens goes through this, so opened counts the opens; each port is
        // a fake driven by the fixture's clock.
        o.portOpener = [this](int, QString*) -> std::unique_ptr<ISerialPort> {
            ++opened;
            return std::make_unique<FakeSerialPort>(clock.clock);
        };
        server = std::make_unique<TServer>(o);
        // StartCapturing opens the single port here, so opened is 1 before any test body runs.
        ASSERT_TRUE(test::StartCapturing(*server));
    }

    // A job that waits for the test to let it finish.
    TJob Held(std::promise<void>& release, std::atomic<bool>& started) {
        // The run lambda holds release and started by reference, so the caller must keep both
        // alive until the job ends; it returns 5 if cancelled and 0 otherwise.
        TJob job;
        job.status = QString::fromUtf8("Terminalinit läuft");
        job.run = [&release, &started, this](TJobContext& c) {
            started = true;
            seenTerminals = c.Terminals.Count();
            onEngine = QThread::currentThread() != qApp->thread();
            c.Log("Schritt 1");
            auto wait = release.get_future();
            // This blocks the engine thread until the test calls set_value, so the job stays
            // running while the test probes the server.
            wait.wait();
            return c.Cancelled() ? 5 : 0;
        };
        return job;
    }

    test::TempDir dir;
    test::ScriptedOperator op;
    test::ClockScope clock{EncodeDate(2026, 12, 8) + EncodeTime(14, 5)};
    std::shared_ptr<MemoryRegistryKey> user = std::make_shared<MemoryRegistryKey>();
    std::unique_ptr<TServer> server;
    int opened = 0;
    // The value -1 marks a job that never ran, because any run overwrites it with the terminal
    // count.
    int seenTerminals = -1;
    bool onEngine = false;
};

TEST_F(JobTest, RunsWithCapturePausedAndCaptureGoesOnAfterwards) {
    std::promise<void> release;
    std::atomic<bool> started{false};
    std::optional<int> result;
    TJob job = Held(release, started);
    job.done = [&](int r) { result = r; };
    ASSERT_TRUE(server->RunJob(std::move(job)));
    EXPECT_EQ(server->StatusText(0), QString::fromUtf8("Terminalinit läuft"));
    ASSERT_TRUE(test::WaitUntil([&] { return started.load(); }, "the job to start"));

    // A second job is refused; ticks meanwhile poll nothing.
    std::promise<void> other;
    std::atomic<bool> otherStarted{false};
    // This job is refused because the held job still runs, so it never starts and its promise
    // never needs a value.
    EXPECT_FALSE(server->RunJob(Held(other, otherStarted)));
    server->OnTimer();
    EXPECT_FALSE(server->Status().busy);
    // Streamed while the job still runs.
    EXPECT_TRUE(
        test::WaitUntil([&] { return server->EventLog().Lines().last().endsWith("Schritt 1"); },
                        "the job's log line"));
    // done is only called after run returns, and run is still blocked here.
    EXPECT_FALSE(result.has_value());

    release.set_value();
    ASSERT_TRUE(test::WaitUntil([&] { return result.has_value(); }, "the job's end"));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(onEngine);
    EXPECT_EQ(seenTerminals, 1);
    EXPECT_FALSE(server->JobRunning());
    // A run the tick starts keeps capture as it was.
    EXPECT_TRUE(server->Status().running);
    EXPECT_EQ(server->StatusText(0), QString::fromUtf8("Erfassung läuft"));
    // This job did not ask for closed ports, so no second open happened and the count stays at the
    // one from SetUp.
    EXPECT_EQ(opened, 1);
    server->OnTimer();
    EXPECT_TRUE(server->Status().busy);
    server->Settle();
}

TEST_F(JobTest, OperatorsRunWithPortsClosedRestartsCaptureByTheAutostart) {
    // Table: whether capture ran before, and the restart it gets.
    struct Case {
        bool ranBefore;
        int restartSeconds;
    };
    for (const Case c : {Case{true, 20}, Case{false, 600}}) {
        // The command toggles capture, so it is sent only when the current state differs from the
        // case.
        if (server->Status().running != c.ranBefore) server->StartStopCommand(TSender::None);
        ASSERT_EQ(server->Status().running, c.ranBefore);
        const int openedBefore = opened;
        bool portsClosedDuring = true;
        std::optional<int> result;
        TJob job;
        job.status = QStringLiteral("Funkuhr wird gelesen");
        job.closePorts = true;
        job.restart = TJob::TRestart::Autostart;
        job.run = [&](TJobContext& ctx) {
            portsClosedDuring = !ctx.Terminals.PortOpen(1);
            // The returned 3 reaches done unchanged.
            return 3;
        };
        job.done = [&](int r) { result = r; };
        ASSERT_TRUE(server->RunJob(std::move(job)));
        EXPECT_FALSE(server->Status().running);
        ASSERT_TRUE(test::WaitUntil([&] { return result.has_value(); }, "the job's end"));
        EXPECT_EQ(result, 3);
        EXPECT_TRUE(portsClosedDuring);
        EXPECT_EQ(opened, openedBefore + 1);  // opened again after the run
        EXPECT_FALSE(server->Status().running);
        // autostartAt and Now are in days, so multiplying by 86400 gives seconds: 20 when capture
        // ran before, 600 when it did not.
        EXPECT_NEAR((server->Status().autostartAt - clock.clock.Now()) * 86400, c.restartSeconds,
                    0.01);
    }
}

TEST_F(JobTest, AFailingJobIsLoggedAndTheServerGoesOn) {
    std::optional<int> result;
    TJob job;
    // Here done receives -1 instead of a result, and the error text ends up in the event log.
    job.run = [](TJobContext&) -> int { throw TError("Mini-Dateifehler"); };
    job.done = [&](int r) { result = r; };
    ASSERT_TRUE(server->RunJob(std::move(job)));
    ASSERT_TRUE(test::WaitUntil([&] { return result.has_value(); }, "the job's end"));
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(server->EventLog().Lines().last().endsWith("Mini-Dateifehler"));
    EXPECT_TRUE(server->Status().running);
}

TEST_F(JobTest, CancelAndShutdownEndTheJob) {
    // The cancel button: the job sees the flag and ends.
    {
        std::optional<int> result;
        TJob job;
        job.run = [](TJobContext& c) {
            // The job polls the cancel flag on the engine thread until CancelJob sets it.
            EXPECT_TRUE(test::WaitUntil([&c] { return c.Cancelled(); }, "the cancel"));
            return 5;
        };
        job.done = [&](int r) { result = r; };
        ASSERT_TRUE(server->RunJob(std::move(job)));
        server->CancelJob();
        ASSERT_TRUE(test::WaitUntil([&] { return result.has_value(); }, "the job's end"));
        EXPECT_EQ(result, 5);
        // The cancel ended with its job: the polling passes after it run whole.
        bool cancelled = true;
        // Work queued after the job sees the flag cleared.
        server->Engine([&](TJobContext& c) { cancelled = c.Cancelled(); });
        server->Settle();
        EXPECT_FALSE(cancelled);
    }
    // Shutdown: the job is asked to end and finished before the ports
    // close; its completion is not called on a server that is gone.
    bool done = false;
    std::atomic<bool> sawCancel{false};
    TJob job;
    job.run = [&](TJobContext& c) {
        EXPECT_TRUE(test::WaitUntil([&c] { return c.Cancelled(); }, "the shutdown's cancel"));
        sawCancel = c.Terminals.PortOpen(1);
        return 5;
    };
    job.done = [&](int) { done = true; };
    ASSERT_TRUE(server->RunJob(std::move(job)));
    // Shutdown waits for the job, so sawCancel is already set when it returns, which shows the
    // port was still open when the cancel was seen.
    server->Shutdown();
    EXPECT_TRUE(sawCancel);
    // Queued events are delivered here, so a completion posted to the window thread would set done
    // now.
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    EXPECT_FALSE(server->RunJob(TJob{}));
}

}  // namespace
