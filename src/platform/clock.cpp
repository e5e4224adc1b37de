/*
 * Implements the system clock on the standard steady and wall clocks, and holds the process-wide
 * clock pointer that Clock() returns; SetClock swaps it.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace zarvo {

int64_t SystemClock::TickMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TDateTime SystemClock::Now() {
    return FromQDateTime(QDateTime::currentDateTime());
}

QDateTime SystemClock::NowUtc() {
    return QDateTime::currentDateTimeUtc();
}

void SystemClock::SleepMs(int64_t ms) {
    // A zero or negative wait returns at once.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace {
SystemClock g_systemClock;
IClock* g_clock = &g_systemClock;
}  // namespace

IClock& Clock() {
    return *g_clock;
}
void SetClock(IClock* clock) {
    g_clock = clock ? clock : &g_systemClock;
}

}  // namespace zarvo
