// Waiting in tests for something another thread or the event loop brings
// about. Every wait has a bound, generous enough for a loaded two-core
// machine and the sanitizer builds (30 s, times ZARVO_TEST_WAIT_SCALE when
// that is set), and a wait that runs out says what it waited for: a fault
// fails its test instead of hanging the suite.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace zarvo::test {

// The bound of a wait whose caller names none.
std::chrono::milliseconds WaitBound();

// Lets the event loop run (where there is an application; otherwise it
// sleeps a little) until `done` holds or `bound` has passed. The failure
// names `what` and the time waited; the caller asserts or expects it.
[[nodiscard]] ::testing::AssertionResult WaitUntil(const std::function<bool()>& done,
                                                   const std::string& what);
[[nodiscard]] ::testing::AssertionResult WaitUntil(const std::function<bool()>& done,
                                                   const std::string& what,
                                                   std::chrono::milliseconds bound);

// Lets the event loop run for `span` whatever happens, to see that nothing
// more does.
void RunFor(std::chrono::milliseconds span);

}  // namespace zarvo::test
