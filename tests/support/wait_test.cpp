// The bounded wait every test uses: it sees what another thread or the
// event loop brings about, and a wait that runs out fails with what it
// waited for instead of hanging the suite.
#include "support/wait.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace zarvo::test {
namespace {

using std::chrono::milliseconds;

TEST(Wait, SeesWhatAThreadOrTheEventLoopBringsAbout) {
    std::atomic<bool> set{false};
    std::thread setter([&] { set = true; });
    EXPECT_TRUE(WaitUntil([&] { return set.load(); }, "the thread's flag"));
    setter.join();

    int argc = 1;
    char name[] = "support_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    bool fired = false;
    QTimer::singleShot(10, [&] { fired = true; });
    EXPECT_TRUE(WaitUntil([&] { return fired; }, "the timer"));
}

TEST(Wait, RunningOutNamesWhatItWaitedFor) {
    const ::testing::AssertionResult r =
        WaitUntil([] { return false; }, "the booking stored", milliseconds(30));
    EXPECT_FALSE(r);
    const std::string message = r.message();
    EXPECT_NE(message.find("for: the booking stored"), std::string::npos) << message;
}

TEST(Wait, BoundScalesWithTheEnvironment) {
    struct Case {
        const char* scale;  // nullptr: not set
        milliseconds bound;
    };
    const Case cases[] = {{nullptr, milliseconds(30000)},
                          {"3", milliseconds(90000)},
                          {"0.5", milliseconds(15000)},
                          {"0", milliseconds(30000)},
                          {"viel", milliseconds(30000)}};
    const char* given = std::getenv("ZARVO_TEST_WAIT_SCALE");
    const std::string kept = given ? given : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale ? c.scale : "unset");
        if (c.scale)
            ::setenv("ZARVO_TEST_WAIT_SCALE", c.scale, 1);
        else
            ::unsetenv("ZARVO_TEST_WAIT_SCALE");
        EXPECT_EQ(WaitBound(), c.bound);
    }
    if (given)
        ::setenv("ZARVO_TEST_WAIT_SCALE", kept.c_str(), 1);
    else
        ::unsetenv("ZARVO_TEST_WAIT_SCALE");
}

}  // namespace
}  // namespace zarvo::test
