// How long one polling pass takes over a station of silent terminals: each
// waits its first-byte time-out, all at once, so 16 take about as long as
// one. How soon a booking is acknowledged once its last byte is in. And how
// soon busy terminals are answered beside silent ones or one held by a slow
// clock setting.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include "platform/serial.h"
#include "records/ministamm.h"
#include "settings/stations.h"
#include "shell/capture/bookings.h"
#include "shell/capture/capture.h"
#include "terminal/protocol.h"
#include "terminal/terminallist.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace zarvo;

namespace {

struct Station {
    QTemporaryDir dir;
    std::vector<int> masters;
    std::vector<QString> paths;
    TStation station;
    TTerminalList list;
    std::unique_ptr<TBookings> bookings;
    std::unique_ptr<TMinistamm> mini;

    explicit Station(int terminals) {
        TSerialPort::SetLockDir(dir.path());
        for (int i = 0; i < terminals; ++i) {
            int master = -1, slave = -1;
            char name[128];
            if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) std::abort();
            ::close(slave);
            masters.push_back(master);
            paths.push_back(QString::fromLatin1(name));
            TTerminalDef& d = station.TerminalDefs.Add();
            d.Port = i + 1;
            d.Flags = kFlagTerminalActive;
            d.Name = QStringLiteral("T%1").arg(i + 1);
        }
        list.SetPortOpener([this](int port, QString* error) -> std::unique_ptr<ISerialPort> {
            return TSerialPort::Open(paths.at(static_cast<std::size_t>(port - 1)), error);
        });
        list.BuildFromStation(&station);
        if (list.OpenPorts() != 0) std::abort();
        station.StationPath = dir.path() + '/';
        TBookingSettings s;
        s.settingsDir = dir.path() + '/';
        bookings = std::make_unique<TBookings>(s, station);
        QDir().mkpath(dir.path() + "/STAMM");
        mini = std::make_unique<TMinistamm>(dir.path() + "/STAMM/");
        mini->SelectStation(1);
    }
    ~Station() {
        list.ClosePorts();
        for (int m : masters) ::close(m);
    }
};

void BM_PollPassSilent(benchmark::State& state) {
    static Station one(1), sixteen(16);
    Station& st = state.range(0) == 1 ? one : sixteen;
    TPassSettings settings;
    settings.Station = &st.station;
    for (auto _ : state) {
        const TPassResult r = RunPollPass(st.list, *st.bookings, *st.mini, settings, 0);
        benchmark::DoNotOptimize(r.anyMessage);
    }
}
BENCHMARK(BM_PollPassSilent)
    ->Arg(1)
    ->Arg(16)
    ->ArgName("terminals")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// From the last byte of a booking message to the first byte of its
// acknowledgement: the poll reads it, the booking reaches the file (written,
// synced to the device, closed), then "OK" goes out. The booking file lies
// on the local file system (the temporary folder).
// The median and the 90th percentile of the samples, in milliseconds: a
// busy machine's rare long flush moves the mean, not these.
void Percentiles(benchmark::State& state, std::vector<double> seconds) {
    if (seconds.empty()) return;
    std::sort(seconds.begin(), seconds.end());
    state.counters["median_ms"] = seconds[seconds.size() / 2] * 1e3;
    state.counters["p90_ms"] = seconds[seconds.size() * 9 / 10] * 1e3;
}

void BM_BookingToAcknowledgement(benchmark::State& state) {
    static Station st(16);
    std::vector<double> samples;
    TPassSettings settings;
    settings.Station = &st.station;
    const int master = st.masters[0];
    const DateParts today = DecodeDate(FromQDateTime(QDateTime::currentDateTime()));
    int minute = 0;
    for (auto _ : state) {
        // A new booking each time: the same one again would be taken for the
        // terminal's repeat and answered without a store.
        const QByteArray frame = BuildFrame(
            "\xF2"
            "000000042"
            "1" +
            QString::asprintf("%02d09%02d", today.day, minute++ % 60).toLatin1());
        TPassResult result;
        // Passes follow one another until the answer is out, as the ticks
        // do while bookings come.
        std::atomic<bool> answered{false};
        std::thread pass([&] {
            while (!answered) result = RunPollPass(st.list, *st.bookings, *st.mini, settings, 0);
        });
        // The booking comes while a pass waits for the terminals' first
        // bytes, as a terminal offers it whenever it was swiped.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto start = std::chrono::steady_clock::now();
        if (::write(master, frame.constData(), static_cast<size_t>(frame.size())) != frame.size())
            std::abort();
        // Wait for the acknowledgement, then answer it as the terminal does.
        QByteArray rx;
        double seconds = -1;
        while (seconds < 0) {
            char buf[256];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            rx.append(buf, n);
            if (rx.contains("\xE1OK")) {
                seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                answered = true;
                if (::write(master, "OK\r", 3) != 3) std::abort();
            }
        }
        answered = true;
        pass.join();
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
    }
    Percentiles(state, samples);
}
BENCHMARK(BM_BookingToAcknowledgement)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(40);

// The durable write alone: one record appended to the booking file on the
// local file system (open, lock, write, sync, close), as the writer does it
// for every booking.
void BM_DurableAppend(benchmark::State& state) {
    QTemporaryDir dir;
    TPosixBookingFile file;
    TPendingRollback pending;
    const QString path = dir.path() + "/BUCHUNG1.DAT";
    const QByteArray record(TBookingRec::kSize, 'x');
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!AppendBookingBytes(file, path, record, pending)) std::abort();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
        // Bookings come apart; back to back the file system would gather
        // several into one flush.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Percentiles(state, samples);
}
BENCHMARK(BM_DurableAppend)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

// First offer to answer as a terminal sees it, while busy terminals book
// and others are silent or held by a slow clock setting. Passes follow one
// another as the server runs them: each serves the terminals for one tick's
// interval (`legacy` 1: as before, each pass polled every terminal once and
// waited for all polls to end, with the 50 ms tick between passes). Each
// busy peer books every 100 to 300 ms and waits for its "OK"; the latency
// runs from the write of the booking to the arrival of the "OK".
// Arguments: busy terminals, silent terminals, one silent terminal kept in
// its clock setting (10 x 1 s without an answer), legacy passes.
void BM_OfferToAnswer(benchmark::State& state) {
    const int busy = static_cast<int>(state.range(0));
    const int silent = static_cast<int>(state.range(1));
    const bool clockSetting = state.range(2) != 0;
    const bool legacy = state.range(3) != 0;
    Station st(busy + silent);
    TPassSettings settings;
    settings.Station = &st.station;
    settings.SliceMs = legacy ? 0 : 50;
    const DateParts today = DecodeDate(FromQDateTime(QDateTime::currentDateTime()));
    std::vector<double> samples;
    std::mutex samplesLock;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::thread passes([&] {
            TTerminal* held = silent > 0 ? st.list.TerminalAt(busy) : nullptr;
            while (!stop) {
                if (clockSetting && held && !held->Operating())
                    held->QueueOperation([held] { held->SetClock(); }, 2);
                RunPollPass(st.list, *st.bookings, *st.mini, settings, 0);
                if (legacy) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        std::vector<std::thread> peers;
        for (int i = 0; i < busy; ++i) {
            peers.emplace_back([&, i] {
                std::mt19937 rng(static_cast<unsigned>(i + 1));
                std::uniform_int_distribution<int> pause(100, 300);
                const int master = st.masters[static_cast<std::size_t>(i)];
                for (int n = 0; !stop; ++n) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(pause(rng)));
                    // Distinct bookings: badge by peer, minute by count.
                    const QByteArray frame = BuildFrame(
                        "\xF2" + QByteArray::number(100000 * (i + 1) + n).rightJustified(9, '0') +
                        "1" + QString::asprintf("%02d09%02d", today.day, n % 60).toLatin1());
                    const auto start = std::chrono::steady_clock::now();
                    if (::write(master, frame.constData(), static_cast<size_t>(frame.size())) !=
                        frame.size())
                        return;
                    QByteArray rx;
                    while (!stop && !rx.contains("\xE1OK")) {
                        pollfd p{master, POLLIN, 0};
                        if (::poll(&p, 1, 100) <= 0) continue;
                        char buf[256];
                        const ssize_t got = ::read(master, buf, sizeof buf);
                        if (got > 0) rx.append(buf, got);
                    }
                    if (stop) return;
                    const double seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                            .count();
                    std::lock_guard lock(samplesLock);
                    samples.push_back(seconds);
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(10));
        stop = true;
        for (auto& p : peers) p.join();
        passes.join();
        state.SetIterationTime(10);
    }
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["answers"] = static_cast<double>(samples.size());
    state.counters["median_ms"] = samples[samples.size() / 2] * 1e3;
    state.counters["p99_ms"] = samples[samples.size() * 99 / 100] * 1e3;
}
BENCHMARK(BM_OfferToAnswer)
    ->ArgNames({"busy", "silent", "clocksetting", "legacy"})
    ->Args({12, 0, 0, 0})
    ->Args({12, 8, 0, 0})
    ->Args({12, 1, 0, 0})
    ->Args({12, 1, 1, 0})
    ->Args({12, 0, 0, 1})
    ->Args({12, 8, 0, 1})
    ->Args({12, 1, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
