#include "support/wait.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdlib>

namespace zarvo::test {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kBound{30000};

// One round of waiting: the events that are due, then a short sleep so that
// a condition another thread brings about is not polled in a busy loop.
void Step() {
    if (QCoreApplication::instance() &&
        QCoreApplication::instance()->thread() == QThread::currentThread())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
}

}  // namespace

milliseconds WaitBound() {
    const char* scale = std::getenv("ZARVO_TEST_WAIT_SCALE");
    const double factor = scale ? std::atof(scale) : 1.0;
    if (!(factor > 0)) return kBound;
    return milliseconds(static_cast<milliseconds::rep>(kBound.count() * factor));
}

::testing::AssertionResult WaitUntil(const std::function<bool()>& done, const std::string& what) {
    return WaitUntil(done, what, WaitBound());
}

::testing::AssertionResult WaitUntil(const std::function<bool()>& done, const std::string& what,
                                     milliseconds bound) {
    const Clock::time_point start = Clock::now();
    while (!done()) {
        const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        if (waited >= bound)
            return ::testing::AssertionFailure()
                   << "waited " << waited.count() << " ms in vain for: " << what;
        Step();
    }
    return ::testing::AssertionSuccess();
}

void RunFor(milliseconds span) {
    const Clock::time_point end = Clock::now() + span;
    while (Clock::now() < end) Step();
}

}  // namespace zarvo::test
