// Modem lines whose CTS the test (or benchmark) sets by hand: a wait that
// blocks until CTS changes or the watcher interrupts it, as a driver's line
// wait does, or (waitable = false) a driver that cannot wait at all. Shared
// by the watcher's tests, which check order and outcome, and its
// benchmark, which measures the times.
#pragma once

#include <condition_variable>
#include <mutex>

#include "radioclock/ctswatcher.h"

namespace zarvo::test {

class FakeLines final : public IModemLines {
  public:
    explicit FakeLines(bool waitable) : waitable_(waitable) {}
    bool Cts(bool& on) override {
        std::lock_guard<std::mutex> lock(m_);
        ++reads_;
        on = cts_;
        return true;
    }
    TWait WaitCtsChange() override {
        if (!waitable_) return TWait::Unsupported;
        std::unique_lock<std::mutex> lock(m_);
        inWait_ = true;
        cv_.wait(lock, [&] { return changes_ != seen_ || interrupted_; });
        inWait_ = false;
        if (interrupted_) return TWait::Interrupted;
        seen_ = changes_;
        return TWait::Changed;
    }
    void Interrupt() override {
        std::lock_guard<std::mutex> lock(m_);
        interrupted_ = true;
        cv_.notify_all();
    }
    bool CtsChanges(int& count) override {
        std::lock_guard<std::mutex> lock(m_);
        count = changes_;
        return true;
    }
    QString Name() const override { return "COM2"; }

    // Sets CTS; with a spike, it goes over and back at once (two changes,
    // one wake-up).
    void Set(bool on) {
        std::lock_guard<std::mutex> lock(m_);
        cts_ = on;
        ++changes_;
        cv_.notify_all();
    }
    void Spike() {
        std::lock_guard<std::mutex> lock(m_);
        changes_ += 2;
        cv_.notify_all();
    }
    // The worker is back in its wait, so it has queued all before.
    bool Waiting() {
        std::lock_guard<std::mutex> lock(m_);
        return inWait_ && changes_ == seen_;
    }
    // The worker has read the line's first state (and, when it can, waits).
    bool Ready() {
        std::lock_guard<std::mutex> lock(m_);
        return reads_ > 0 && (!waitable_ || (inWait_ && changes_ == seen_));
    }
    int Reads() {
        std::lock_guard<std::mutex> lock(m_);
        return reads_;
    }

  private:
    const bool waitable_;
    std::mutex m_;
    std::condition_variable cv_;
    bool cts_ = false;
    int changes_ = 0, seen_ = 0;
    bool inWait_ = false;
    int reads_ = 0;
    bool interrupted_ = false;
};

}  // namespace zarvo::test
