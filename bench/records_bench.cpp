// A mini master of 9999 persons in the text form, as large as the file's
// record range allows: badge lookup, full index rebuild and reading all
// persons in index order, beside one sequential read of the whole file.
#include <benchmark/benchmark.h>
#include <QFile>
#include <QTemporaryDir>
#include <random>

#include "records/ministamm.h"

namespace zarvo {
namespace {

constexpr int kPersons = 9999;

int BadgeOf(int recNr) {
    return static_cast<int>((recNr * 7919LL) % 1000003);
}

struct MiniFixture {
    QTemporaryDir dir;
    QString stamm;
    QString file;
    MiniFixture() {
        stamm = dir.path() + "/STAMM/";
        file = stamm + "MINI01.DAT";
        QByteArray all(TMiniRec::kSize, '\0');
        all.reserve(TMiniRec::kSize * (kPersons + 1));
        for (int i = 1; i <= kPersons; ++i) {
            TMiniRec r;
            r.SetRecNr(i);
            r.SetAuswNr(BadgeOf(i));  // scattered, so the index order differs from the file's
            r.SetInitial(QChar('A' + i % 26));
            r.SetName(QStringLiteral("Person %1").arg(i));
            r.SetUsed(i % 10 != 0);
            r.SetInfoDate(45000);
            for (int k = 1; k <= 12; ++k) {
                r.SetInfoCaption(k, QStringLiteral("Wert %1").arg(k));
                r.SetInfoFormat(k, QChar('N'));
                r.SetInfoVal(k, i * k);
            }
            all += MiniRecToText(r);
        }
        QDir().mkpath(stamm);
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(all);
    }
};

MiniFixture& Fixture() {
    static MiniFixture f;
    return f;
}

void BM_FindByBadge(benchmark::State& state) {
    TMinistamm mini(Fixture().stamm);
    mini.SelectStation(1);
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> pick(1, kPersons);
    TMiniRec rec;
    int found = 0;
    for (auto _ : state) {
        found += mini.FindByBadge(rec, BadgeOf(pick(rng)));
    }
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_FindByBadge)->Unit(benchmark::kMicrosecond);

void BM_RebuildIndex(benchmark::State& state) {
    TMinistamm mini(Fixture().stamm);
    mini.SelectStation(1);
    for (auto _ : state) {
        mini.Reload(Fixture().file, true);
    }
}
BENCHMARK(BM_RebuildIndex)->Unit(benchmark::kMillisecond);

void BM_ReadAllInIndexOrder(benchmark::State& state) {
    TMinistamm mini(Fixture().stamm);
    mini.SelectStation(1);
    TMiniRec rec;
    for (auto _ : state) {
        for (int pos = 0; pos < mini.PersonCount(); ++pos) mini.ReadByPosition(rec, pos);
        benchmark::DoNotOptimize(rec);
    }
}
BENCHMARK(BM_ReadAllInIndexOrder)->Unit(benchmark::kMillisecond);

// The floor: the whole file in one read.
void BM_SequentialReadFloor(benchmark::State& state) {
    for (auto _ : state) {
        QFile f(Fixture().file);
        f.open(QIODevice::ReadOnly);
        QByteArray all = f.readAll();
        benchmark::DoNotOptimize(all.data());
    }
}
BENCHMARK(BM_SequentialReadFloor)->Unit(benchmark::kMillisecond);

// The floor with every record decoded: what reading the persons costs
// without one open per record.
void BM_SequentialReadAndDecode(benchmark::State& state) {
    for (auto _ : state) {
        QFile f(Fixture().file);
        f.open(QIODevice::ReadOnly);
        const QByteArray all = f.readAll();
        int used = 0;
        for (int i = 1; i <= kPersons; ++i) {
            const auto* raw =
                reinterpret_cast<const unsigned char*>(all.constData()) + i * TMiniRec::kSize;
            used += MiniRecFromRaw(raw).Used();
        }
        benchmark::DoNotOptimize(used);
    }
}
BENCHMARK(BM_SequentialReadAndDecode)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarvo
