// A poll reads at most 255 bytes; gathering and checking them must stay far
// below the 100 ms first-byte wait that dominates a silent poll. Building the
// longest frame (a plan block) is measured the same way.
#include <benchmark/benchmark.h>

#include "terminal/protocol.h"

using namespace zarvo;

static void BM_GatherFullRead(benchmark::State& state) {
    // Noise, then two bookings in one 255-byte read: the worst a poll meets.
    QByteArray read(200, 'x');
    read += BuildFrame(QByteArray("\xF2") + "0000123411310007");
    read += BuildFrame(QByteArray("\xF2") + "0000123421310008");
    read = read.left(255);
    for (auto _ : state) {
        QByteArray rx;
        GatherBytes(rx, read.constData(), static_cast<int>(read.size()));
        bool ok = IsCompleteMessage(rx) && MessageCheckOk(TrimMessage(rx));
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(state.iterations() * read.size());
}
BENCHMARK(BM_GatherFullRead);

static void BM_BuildPlanBlockFrame(benchmark::State& state) {
    QByteArray payload("\xF9P00070001");
    for (int i = 0; i < 30; ++i) payload += FormatBytes("%2.2X", i);
    for (auto _ : state) benchmark::DoNotOptimize(BuildFrame(payload));
}
BENCHMARK(BM_BuildPlanBlockFrame);

static void BM_TransliterateName(benchmark::State& state) {
    const QString name = QString::fromUtf8("Müller-Lüdenscheidt Ørsted");
    for (auto _ : state) benchmark::DoNotOptimize(TransliterateText(name));
}
BENCHMARK(BM_TransliterateName);
