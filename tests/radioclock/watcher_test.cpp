// The control-line watcher on fake modem lines (and on a pty, which has
// none): every CTS edge queued with the time it was seen, the sampling
// fallback, and a Close that returns at once in any state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/eventlog.h"
#include "platform/serial.h"
#include "radioclock/ctswatcher.h"
#include "support/fakelines.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace zarvo {
namespace {

using test::FakeLines;

int64_t Ms() {
    return SystemClock().TickMs();
}

// Takes edges until `count` have come (or the wait's bound has passed).
std::vector<TEdge> TakeEdges(TCtsWatcher& w, size_t count) {
    std::vector<TEdge> edges;
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            w.Take(edges);
            return edges.size() >= count;
        },
        std::to_string(count) + " edges"));
    return edges;
}

// Close returns in any state without waiting for the line: it runs on a
// thread of its own, so that one that waits fails the test instead of
// hanging it (the watcher cannot be left behind, so that ends the program).
void Close(TCtsWatcher& w) {
    std::atomic<bool> done{false};
    std::thread closer([&] {
        w.Close();
        done = true;
    });
    const ::testing::AssertionResult closed =
        test::WaitUntil([&] { return done.load(); }, "Close to return");
    if (!closed) {
        std::fprintf(stderr, "%s\n", closed.message());
        std::abort();
    }
    closer.join();
}

struct LogCapture {
    LogCapture() {
        SetLogSink([this](const QString& text, bool) {
            std::lock_guard<std::mutex> lock(m);
            lines << text;
        });
    }
    ~LogCapture() { SetLogSink({}); }
    QStringList Lines() {
        std::lock_guard<std::mutex> lock(m);
        return lines;
    }
    std::mutex m;
    QStringList lines;
};

class WatcherTest : public ::testing::TestWithParam<bool> {};

TEST_P(WatcherTest, EveryEdgeQueuedWithTheTimeItWasSeen) {
    const bool waitable = GetParam();
    LogCapture log;
    FakeLines* lines = nullptr;
    TCtsWatcher w([&](QString*) {
        auto l = std::make_unique<FakeLines>(waitable);
        lines = l.get();
        return l;
    });
    ASSERT_TRUE(w.Open(nullptr));
    std::vector<TEdge> all;
    for (bool on : {true, false, true, false}) {
        ASSERT_TRUE(test::WaitUntil([&] { return lines->Ready(); }, "the worker at the line"));
        const int reads = lines->Reads();
        const int64_t before = Ms();
        lines->Set(on);
        // Stamped when seen, not when taken: the edge is taken only well
        // after the worker has queued it (back in its wait, or three samples
        // on), and its stamp lies between the change and the taking.
        ASSERT_TRUE(test::WaitUntil(
            [&] { return waitable ? lines->Waiting() : lines->Reads() >= reads + 3; },
            "the worker past the change"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int64_t taking = Ms();
        const std::vector<TEdge> e = TakeEdges(w, 1);
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].on, on);
        EXPECT_GE(e[0].tickMs, before);
        EXPECT_LT(e[0].tickMs, taking);
        all.insert(all.end(), e.begin(), e.end());
    }
    EXPECT_EQ(w.Sampling(), !waitable);
    // The fallback says so once.
    EXPECT_EQ(log.Lines().filter("jede Millisekunde").size(), waitable ? 0 : 1);
    Close(w);
    EXPECT_FALSE(w.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(WaitOrSample, WatcherTest, ::testing::Bool());

TEST(Watcher, EdgesQueueWhileNobodyTakesThem) {
    FakeLines* lines = nullptr;
    TCtsWatcher w([&](QString*) {
        auto l = std::make_unique<FakeLines>(true);
        lines = l.get();
        return l;
    });
    ASSERT_TRUE(w.Open(nullptr));
    // Never handed over by waiting for the consumer: the worker goes on.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(test::WaitUntil([&] { return lines->Waiting(); }, "the worker in its wait"));
        lines->Set(i % 2 == 0);
    }
    const std::vector<TEdge> e = TakeEdges(w, 50);
    ASSERT_EQ(e.size(), 50u);
    for (size_t i = 1; i < e.size(); ++i) {
        EXPECT_NE(e[i].on, e[i - 1].on);
        EXPECT_GE(e[i].tickMs, e[i - 1].tickMs);
    }
    Close(w);
}

TEST(Watcher, SpikeShorterThanTheWakeUpGivesBothEdges) {
    FakeLines* lines = nullptr;
    TCtsWatcher w([&](QString*) {
        auto l = std::make_unique<FakeLines>(true);
        lines = l.get();
        return l;
    });
    ASSERT_TRUE(w.Open(nullptr));
    ASSERT_TRUE(test::WaitUntil([&] { return lines->Waiting(); }, "the worker in its wait"));
    lines->Spike();
    const std::vector<TEdge> e = TakeEdges(w, 2);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_TRUE(e[0].on);
    EXPECT_FALSE(e[1].on);
}

TEST(Watcher, CloseIsPromptInEveryState) {
    // Never opened, opened and idle, closed twice.
    TCtsWatcher never([](QString*) { return std::make_unique<FakeLines>(true); });
    Close(never);
    for (bool waitable : {true, false}) {
        TCtsWatcher w([&](QString*) { return std::make_unique<FakeLines>(waitable); });
        ASSERT_TRUE(w.Open(nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Close(w);
        Close(w);
        // And open again afterwards.
        ASSERT_TRUE(w.Open(nullptr));
        Close(w);
    }
}

TEST(Watcher, OpenFailureComesBackWithItsReason) {
    TCtsWatcher w([](QString* error) -> std::unique_ptr<IModemLines> {
        *error = "COM2 wird bereits benutzt";
        return nullptr;
    });
    QString error;
    EXPECT_FALSE(w.Open(&error));
    EXPECT_EQ(error, "COM2 wird bereits benutzt");
    EXPECT_FALSE(w.IsOpen());
}

TEST(Watcher, RealPortOnAPtyIsExclusiveAndClosesPromptly) {
    // A pty has no modem lines: the watcher finds it cannot watch them, and
    // still opens exclusively and closes at once.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString slave = QString::fromLatin1(::ptsname(master));
    test::TempDir locks;
    TSerialPort::SetLockDir(locks.Path());
    LogCapture log;
    {
        TCtsWatcher w(
            [&](QString* error) { return OpenModemLines(slave, TLineSettings{}, error); });
        ASSERT_TRUE(w.Open(nullptr));
        QString error;
        EXPECT_FALSE(OpenModemLines(slave, TLineSettings{}, &error));
        EXPECT_FALSE(error.isEmpty());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Close(w);
        std::vector<TEdge> e;
        w.Take(e);
        EXPECT_TRUE(e.empty());
        // Lines that cannot be read are said to be so once, not again by
        // the sampling that follows.
        EXPECT_EQ(log.Lines().filter("Steuerleitungen nicht lesbar").size(), 1)
            << log.Lines().join('\n').toStdString();
        // Free again once closed.
        EXPECT_TRUE(OpenModemLines(slave, TLineSettings{}, &error)) << error.toStdString();
    }
    TSerialPort::SetLockDir("/var/lock");
    ::close(master);
}

}  // namespace
}  // namespace zarvo
