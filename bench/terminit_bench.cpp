// A complete terminal initialisation into one simulated terminal whose line
// runs at 9600 baud both ways: it takes in what the server writes at 960
// bytes per second and answers at that pace. Timed from the start line to
// the "OK" for END, against the wire floor of the same run: every byte
// that crossed the line, at 960 bytes per second. The ratio shows what the
// server adds to the wire: waits, sleeps, time-outs on the happy path.
//
// Each person has an access model, an individual plan of one block and three
// info values; ten access models go down after the persons. The run asks
// the terminal for its clock and status first, as every run does.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "platform/bytes.h"
#include "platform/serial.h"
#include "records/ministamm.h"
#include "records/zutfiles.h"
#include "settings/stations.h"
#include "terminal/terminallist.h"
#include "terminit/terminit.h"
#include "termsim/simengine.h"

using namespace zarvo;
using Clock = std::chrono::steady_clock;

namespace {

// The terminal and the run each get a real-time priority when the system
// allows it: the figure is what the server adds to the wire, not how long
// a loaded machine keeps a woken thread waiting. False when refused.
bool RealTime() {
    sched_param p{};
    p.sched_priority = 10;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
}
void NormalTime() {
    sched_param p{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &p);
}

// One character at 9600 baud, 8N1: ten bits.
constexpr auto kByteTime = std::chrono::nanoseconds(1000000000LL / 960);

// The terminal end of a pty, paced like a 9600-baud line: a byte written by
// the server is "received" one character time after the line was free, the
// simulator sees it then, and its answer leaves one character per
// character time.
class PacedTerminal {
  public:
    explicit PacedTerminal(int master) : master_(master), engine_(sim::SimOptions{}) {
        thread_ = std::thread([this] {
            realTime = RealTime();
            Loop();
        });
    }
    ~PacedTerminal() {
        stop_ = true;
        thread_.join();
    }
    std::atomic<long long> bytesIn{0}, bytesOut{0};
    std::atomic<bool> realTime{false};
    // When the last byte of the answer to END left the terminal.
    std::atomic<Clock::rep> endOkAt{0};

  private:
    struct Timed {
        Clock::time_point at;
        char byte;
    };
    void Loop() {
        std::deque<Timed> rx, tx;
        Clock::time_point rxFree{}, txFree{};
        QByteArray frame;
        while (!stop_) {
            Clock::time_point next = Clock::now() + std::chrono::milliseconds(20);
            if (!rx.empty()) next = std::min(next, rx.front().at);
            if (!tx.empty()) next = std::min(next, tx.front().at);
            const auto wait = std::max(Clock::duration::zero(), next - Clock::now());
            timespec ts{0, static_cast<long>(
                               std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count())};
            pollfd fd{master_, POLLIN, 0};
            if (::ppoll(&fd, 1, &ts, nullptr) > 0 && (fd.revents & POLLIN)) {
                char buf[512];
                const ssize_t n = ::read(master_, buf, sizeof buf);
                const auto now = Clock::now();
                for (ssize_t i = 0; i < n; ++i) {
                    rxFree = std::max(rxFree, now) + kByteTime;
                    rx.push_back({rxFree, buf[i]});
                }
            }
            const auto now = Clock::now();
            while (!rx.empty() && rx.front().at <= now) {
                const Timed b = rx.front();
                rx.pop_front();
                ++bytesIn;
                frame += b.byte;
                const QByteArray reply = engine_.Receive(QByteArray(1, b.byte), 0, 0);
                const bool isEnd = b.byte == '\r' && frame.startsWith(
                                                         "\xA8"
                                                         "END");
                if (b.byte == '\r') frame.clear();
                for (int i = 0; i < reply.size(); ++i) {
                    txFree = std::max(txFree, b.at) + kByteTime;
                    tx.push_back({txFree, reply[i]});
                }
                if (isEnd && !tx.empty()) endAt_ = tx.back().at;
            }
            while (!tx.empty() && tx.front().at <= Clock::now()) {
                if (::write(master_, &tx.front().byte, 1) == 1) ++bytesOut;
                if (tx.front().at == endAt_) endOkAt = Clock::now().time_since_epoch().count();
                tx.pop_front();
            }
        }
    }
    int master_;
    sim::SimEngine engine_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    Clock::time_point endAt_{};
};

struct Station {
    QTemporaryDir dir;
    QString root;
    TStation station;
    TTerminalList list;
    int master = -1;

    explicit Station(int persons) : root(dir.path() + '/') {
        TSerialPort::SetLockDir(dir.path());
        int slave = -1;
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) std::abort();
        ::close(slave);
        const QString path = QString::fromLatin1(name);
        TTerminalDef& d = station.TerminalDefs.Add();
        d.Model = kModelKT420;
        d.Port = 1;
        d.Flags = kFlagTerminalActive;
        d.Name = QStringLiteral("Eingang");
        list.SetPortOpener([path](int, QString* error) -> std::unique_ptr<ISerialPort> {
            return TSerialPort::Open(path, error);
        });
        list.BuildFromStation(&station);
        if (list.OpenPorts() != 0) std::abort();

        QDir().mkpath(root + "STAMM");
        QByteArray mini(TMiniRec::kSize, '\0');
        QByteArray plans(380 * (persons + 1), '\0');
        for (int i = 1; i <= persons; ++i) {
            TMiniRec r;
            r.SetRecNr(i);
            r.SetAuswNr(1000 + i);
            r.SetInitial('P');
            r.SetName(QStringLiteral("Person %1").arg(i));
            r.SetUsed(true);
            r.SetChanged(true);
            r.SetInfoDate(EncodeDate(2026, 12, 12) + EncodeTime(18, 30));
            for (int k = 1; k <= 3; ++k) {
                r.SetInfoCaption(k, QStringLiteral("Konto %1").arg(k));
                r.SetInfoFormat(k, QChar(':'));
                r.SetInfoVal(k, i * 7 + k);
            }
            mini += MiniRecToText(r);
            auto* p = reinterpret_cast<unsigned char*>(plans.data()) + 380 * i;
            p[0] = 1;
            p[2] = 1;
            PutLE<int32_t>(p + 4, 1 + i % 10);
            PutLE<int16_t>(p + 16, 30);
            for (int b = 0; b < 30; ++b) p[20 + b] = static_cast<unsigned char>(i + b);
        }
        QByteArray models(66 * 11, '\0');
        for (int j = 1; j <= 10; ++j) models[66 * j] = 1;
        Write("STAMM/MINI01.DAT", mini);
        Write("STAMM/ZPLN0101.DAT", plans);
        Write("STAMM/ZMOD0101.DAT", models);
    }
    ~Station() {
        list.ClosePorts();
        ::close(master);
    }
    void Write(const QString& name, const QByteArray& bytes) {
        QFile f(root + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) std::abort();
    }
};

void BM_CompleteRunAgainstWireFloor(benchmark::State& state) {
    const int persons = static_cast<int>(state.range(0));
    double ratio = 0, floorSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Station st(persons);
        PacedTerminal terminal(st.master);
        const QString stamm = st.root + "STAMM/";
        TMinistamm mini(stamm, true);
        mini.SelectStation(1);
        TZutModFile models(stamm);
        TZutPlanFile plans(stamm);
        TChangeStatus changes(stamm);
        TTermInitSettings s;
        s.SettingsDir = st.root;
        s.StationDir = st.root;
        s.StationNumber = 1;
        Clock::time_point start{};
        TTermInitRun run(st.list, mini, models, plans, changes, s, [&](const QString& line) {
            if (start == Clock::time_point{} && line.startsWith("Terminalinitialisierung"))
                start = Clock::now();
        });
        const long long inBefore = terminal.bytesIn, outBefore = terminal.bytesOut;
        const bool realTime = RealTime();
        state.ResumeTiming();
        const TTermInitResult r = run.Run(false);
        state.PauseTiming();
        NormalTime();
        state.counters["realtime"] = realTime && terminal.realTime ? 1 : 0;
        if (r.cancelled) state.SkipWithError("the run was cancelled");
        const Clock::time_point end{Clock::duration(terminal.endOkAt.load())};
        const double seconds = std::chrono::duration<double>(end - start).count();
        const long long bytes = terminal.bytesIn - inBefore + terminal.bytesOut - outBefore;
        floorSeconds = static_cast<double>(bytes) / 960.0;
        ratio = seconds / floorSeconds;
        state.SetIterationTime(seconds);
        state.counters["bytes"] = static_cast<double>(bytes);
        state.ResumeTiming();
    }
    state.counters["floor_s"] = floorSeconds;
    state.counters["ratio"] = ratio;
}
BENCHMARK(BM_CompleteRunAgainstWireFloor)
    ->Arg(100)
    ->Arg(1000)
    ->ArgName("persons")
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
