// The control-line watcher's two real-time figures: how long after a CTS
// change its edge is queued (the worker's wake-up, which bounds how exactly
// a second mark is stamped), and how long Close takes with the worker in
// its wait. The tests check only order and outcome, which a loaded machine
// keeps; the times are measured here.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "radioclock/ctswatcher.h"
#include "support/fakelines.h"

using namespace zarvo;

namespace {

using test::FakeLines;

void AwaitWaiting(FakeLines& lines) {
    while (!lines.Waiting()) std::this_thread::yield();
}

}  // namespace

static void BM_EdgeQueuedAfterChange(benchmark::State& state) {
    FakeLines* lines = nullptr;
    TCtsWatcher w([&](QString*) {
        auto l = std::make_unique<FakeLines>(true);
        lines = l.get();
        return l;
    });
    if (!w.Open(nullptr)) {
        state.SkipWithError("watcher did not open");
        return;
    }
    std::vector<TEdge> edges;
    bool cts = false;
    for (auto _ : state) {
        AwaitWaiting(*lines);
        const auto changed = std::chrono::steady_clock::now();
        cts = !cts;
        lines->Set(cts);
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
        FakeLines* lines = nullptr;
        TCtsWatcher w([&](QString*) {
            auto l = std::make_unique<FakeLines>(true);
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
