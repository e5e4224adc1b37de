// A registry hive and a settings file of N keys in one group: opening the
// hive and reading every value, and loading the settings file and deleting
// every second key. Both should grow with N, not with N squared.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/inidoc.h"
#include "platform/registry.h"

using namespace zarvo;

namespace {

QByteArray Keys(int n) {
    QByteArray text = "[Installation]\r\n";
    for (int i = 0; i < n; ++i)
        text += "Key" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\r\n";
    return text;
}

}  // namespace

static void BM_OpenHiveAndReadEveryValue(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.filePath("Korvalis.ini");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(Keys(n)) < 0) {
        state.SkipWithError("cannot write the hive");
        return;
    }
    f.close();
    for (auto _ : state) {
        auto reg = OpenIniRegistry(path, true);
        benchmark::DoNotOptimize(reg->ReadTree("Installation").size());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_OpenHiveAndReadEveryValue)
    ->RangeMultiplier(4)
    ->Range(1000, 64000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

static void BM_LoadSettingsAndDeleteEverySecondKey(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const QByteArray text = Keys(n);
    for (auto _ : state) {
        TIniDoc doc;
        doc.Load(text);
        for (int i = 0; i < n; i += 2) doc.DeleteKey("Installation", "Key" + QString::number(i));
        benchmark::DoNotOptimize(doc.Bytes().size());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_LoadSettingsAndDeleteEverySecondKey)
    ->RangeMultiplier(4)
    ->Range(1000, 64000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
