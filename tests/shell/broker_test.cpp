// The booking notifications for KVLBroker: sent from a thread of their own,
// in order, never holding the one who hands them over.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "shell/control/broker.h"
#include "support/tempdir.h"

using namespace zarvo;

namespace {

int argc = 1;
char arg0[] = "shell_tests";
char* argv[] = {arg0, nullptr};

// A broker that takes one notification and then nothing until released.
struct TStuckBroker {
    std::mutex mutex;
    std::condition_variable changed;
    bool inHand = false;
    bool released = false;
    std::vector<int> heard;  // station * 10 + kind

    bool Send(int station, int kind) {
        std::unique_lock lock(mutex);
        inHand = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
        heard.push_back(station * 10 + kind);
        changed.notify_all();
        return true;
    }
    bool WaitFor(const std::function<bool()>& what) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), what);
    }
    void Release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST(BrokerNotifierTest, HandsOverWithoutWaitingAndKeepsTheOrderUpToItsBound) {
    TStuckBroker broker;
    TBrokerNotifier notifier([&broker](int s, int k) { return broker.Send(s, k); });
    notifier.Post(1, 1);
    ASSERT_TRUE(broker.WaitFor([&] { return broker.inHand; }));
    // The broker holds the first one: the queue fills up to its bound, and
    // what comes beyond it is dropped, not waited for.
    for (int i = 0; i < TBrokerNotifier::kMaxPending + 3; ++i) notifier.Post(2, 1 + i % 5);
    EXPECT_EQ(notifier.Dropped(), 3);
    broker.Release();
    ASSERT_TRUE(broker.WaitFor([&] {
        return broker.heard.size() == static_cast<std::size_t>(TBrokerNotifier::kMaxPending) + 1;
    }));
    std::vector<int> expected{11};
    for (int i = 0; i < TBrokerNotifier::kMaxPending; ++i) expected.push_back(20 + 1 + i % 5);
    EXPECT_EQ(broker.heard, expected);
    notifier.Stop();
    notifier.Post(3, 1);  // after the end: dropped
    EXPECT_EQ(notifier.Dropped(), 4);
}

// A broker process that hangs: its socket listens, but nobody accepts or
// reads. Each notification then waits out its bounded connect; the end of
// the program does not wait for all of them.
TEST(BrokerNotifierTest, AListenerThatNeverAcceptsCannotHoldTheEnd) {
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    test::TempDir dir;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(dir.Path()));
    {
        QLocalServer hung;
        hung.setListenBacklogSize(0);
        ASSERT_TRUE(hung.listen(BrokerSocketName())) << hung.errorString().toStdString();
        TBrokerNotifier notifier;
        for (int i = 0; i < 50; ++i) notifier.Post(1, 1);
        notifier.Stop();
        // 50 bounded connects take seconds; the end gives them half of one.
        EXPECT_GT(notifier.Dropped(), 0);
    }
    if (oldTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
}

}  // namespace
