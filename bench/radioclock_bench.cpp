// The control-line watcher's two real-time figures: how long after a CTS
// change its edge is queued (the worker's wake-up, which bounds how exactly
// a second mark is stamped), and how long Close takes with the worker in
// its wait. The tests check only order and outcome, which a loaded machine
// keeps; the times are measured here.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "radioclock/ctswatcher.h"

using namespace zarvo;

namespace {

// CTS set by the benchmark; the wait blocks until it changes or is
// interrupted, as a driver's line wait does.
class Lines final : public IModemLines {
  public:
    bool Cts(bool& on) override {
        std::lock_guard<std::mutex> lock(m_);
        on = cts_;
        return true;
    }
    TWait WaitCtsChange() override {
        std::unique_lock<std::mutex> lock(m_);
        waiting_ = true;
        cv_.wait(lock, [&] { return changes_ != seen_ || interrupted_; });
        waiting_ = false;
        if (interrupted_) return TWait::Interrupted;
        seen_ = changes_;
        return TWait::Changed;
    }
    void Interrupt() override {
        std::lock_guard<std::mutex> lock(m_);
        interrupted_ = true;
        cv_.notify_all();
    }
    QString Name() const override { return "COM2"; }
    void Toggle() {
        std::lock_guard<std::mutex> lock(m_);
        cts_ = !cts_;
        ++changes_;
        cv_.notify_all();
    }
    // In its wait with every change seen.
    bool Waiting() {
        std::lock_guard<std::mutex> lock(m_);
        return waiting_ && changes_ == seen_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool cts_ = false, waiting_ = false, interrupted_ = false;
    int changes_ = 0, seen_ = 0;
};

void AwaitWaiting(Lines& lines) {
    while (!lines.Waiting()) std::this_thread::yield();
}

}  // namespace

static void BM_EdgeQueuedAfterChange(benchmark::State& state) {
    Lines* lines = nullptr;
    TCtsWatcher w([&](QString*) {
        auto l = std::make_unique<Lines>();
        lines = l.get();
        return l;
    });
    if (!w.Open(nullptr)) {
        state.SkipWithError("watcher did not open");
        return;
    }
    std::vector<TEdge> edges;
    for (auto _ : state) {
        AwaitWaiting(*lines);
        const auto changed = std::chrono::steady_clock::now();
        lines->Toggle();
        edges.clear();
        while (edges.empty()) w.Take(edges);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - changed).count());
    }
    w.Close();
}
BENCHMARK(BM_EdgeQueuedAfterChange)->UseManualTime()->Unit(benchmark::kMicrosecond);

static void BM_CloseWhileWaiting(benchmark::State& state) {
    for (auto _ : state) {
        Lines* lines = nullptr;
        TCtsWatcher w([&](QString*) {
            auto l = std::make_unique<Lines>();
            lines = l.get();
            return l;
        });
        if (!w.Open(nullptr)) {
            state.SkipWithError("watcher did not open");
            return;
        }
        AwaitWaiting(*lines);
        const auto start = std::chrono::steady_clock::now();
        w.Close();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_CloseWhileWaiting)->UseManualTime()->Unit(benchmark::kMicrosecond);
