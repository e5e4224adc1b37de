// The window thread never waits: while 16 terminals on ptys book as fast as
// the server answers (and KVLBroker is missing, or hung), a 5 ms timer in
// the window thread measures how late it fires. The figure is the longest such stall of the event
// loop. Beside it, the longest time one event took in the window thread's handlers: what our code
// holds the loop, apart from what the machine's scheduling adds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "shell/control/broker.h"
#include "shell/server/server.h"
#include "terminal/protocol.h"

using namespace zarvo;

namespace {

constexpr int kTerminals = 16;

// Times every event the window thread's handlers take, by the clock and by
// the thread's own processor time (a handler the machine preempted takes
// long by the clock only).
qint64 ThreadCpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

class TTimedApp : public QCoreApplication {
  public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (QThread::currentThread() != thread()) return QCoreApplication::notify(receiver, event);
        QElapsedTimer t;
        t.start();
        const qint64 cpu = ThreadCpuNs();
        const bool r = QCoreApplication::notify(receiver, event);
        const qint64 ns = t.nsecsElapsed();
        longestCpuNs = std::max(longestCpuNs, ThreadCpuNs() - cpu);
        if (ns > longestNs) {
            longestNs = ns;
            longestWhat = QStringLiteral("%1 to %2")
                              .arg(static_cast<int>(event->type()))
                              .arg(QString::fromLatin1(receiver->metaObject()->className()));
        }
        return r;
    }
    qint64 longestCpuNs = 0;
    qint64 longestNs = 0;
    QString longestWhat;
};

// A terminal that offers its next booking as soon as the last one was
// acknowledged, answers the server's commands with "OK" and its time and
// status requests not at all (they time out as for a plain terminal).
void PlayTerminal(int master, int number, std::atomic<bool>& stop, std::atomic<int>& acked) {
    const DateParts today = DecodeDate(FromQDateTime(QDateTime::currentDateTime()));
    int badge = number * 100000;
    QByteArray rx;
    bool offered = false;
    while (!stop) {
        if (!offered) {
            const QByteArray frame =
                BuildFrame("\xF2" + QByteArray::number(++badge).rightJustified(9, '0') + "1" +
                           QByteArray::number(today.day).rightJustified(2, '0') + "0930");
            if (::write(master, frame.constData(), static_cast<size_t>(frame.size())) < 0) return;
            offered = true;
        }
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) {
            // The server does not hold the line open (yet): wait for it
            // rather than spin and take the machine from the window thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        rx.append(buf, n);
        qsizetype cr;
        while ((cr = rx.indexOf('\r')) >= 0) {
            const QByteArray frame = rx.left(cr + 1);
            rx.remove(0, cr + 1);
            const qsizetype code = frame.indexOf('\xE1');
            if (code >= 0 && frame.mid(code, 3) == "\xE1OK") {
                ++acked;
                offered = false;
            } else if (frame.contains('\xF4') || frame.contains('\xE5') || frame.contains('\xE6') ||
                       frame.contains('\xEB')) {
                if (::write(master, "OK\r", 3) != 3) return;
            }
        }
    }
}

void BM_WindowThreadStall(benchmark::State& state) {
    QTemporaryDir dir;
    TSerialPort::SetLockDir(dir.path());
    QDir().mkpath(dir.path() + "/DATA232/STAMM");
    QByteArray ini =
        "[Installation]\r\nAuswOffset=0\r\nVerwJahreMax=2099\r\n"
        "[Stations]\r\nStation_1=T,,00:01,Werk,,0,T\r\n[Terminals_1]\r\n";
    std::vector<int> masters;
    QStringList mappings;
    for (int i = 0; i < kTerminals; ++i) {
        int master = -1, slave = -1;
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) std::abort();
        ::close(slave);
        masters.push_back(master);
        mappings << QStringLiteral("COM%1=%2").arg(i + 1).arg(QString::fromLatin1(name));
        // COM7 to COM12 would name modem terminals (ports 1 to 6 over a
        // modem, never opened); ports above 6 are written as 100 + port.
        const int port = i + 1;
        ini += QStringLiteral("Terminal%1=KT-420,COM%2,A,T%3,,,7\r\n")
                   .arg(i)
                   .arg(port <= 6 ? port : 100 + port)
                   .arg(port)
                   .toLatin1();
    }
    QFile f(dir.path() + "/DATA232/KORVALIS.INI");
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    f.write(ini);
    f.close();

    // A hung KVLBroker: its socket listens, nobody accepts or reads. Its
    // own socket folder, so that no other server on the machine finds it.
    const bool hungBroker = state.range(0) != 0;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    std::unique_ptr<QLocalServer> broker;
    if (hungBroker) {
        QDir().mkpath(dir.path() + "/sockets");
        qputenv("TMPDIR", QFile::encodeName(dir.path() + "/sockets"));
        broker = std::make_unique<QLocalServer>();
        broker->setListenBacklogSize(0);
        if (!broker->listen(BrokerSocketName())) std::abort();
    }

    for (auto _ : state) {
        auto user = std::make_shared<MemoryRegistryKey>();
        user->WriteString("Installation", "SyncAtStart", "0");
        user->WriteString("Installation", "ServerAutostart", "1");
        ServerOptions o;
        o.installRoot = dir.path() + '/';
        o.programPath = dir.path() + "/bin/zarvo";
        o.windowLogDir = dir.path() + '/';
        o.headless = true;
        o.portMappings = mappings;
        o.userHive = user;
        o.machineHive = std::make_shared<MemoryRegistryKey>();
        TServer server(o);
        if (!server.CreateGlobals()) std::abort();
        server.InitMainWindow();
        server.Settle();
        server.StartStopCommand(TSender::None);
        if (!server.Status().running) std::abort();

        std::atomic<bool> stop{false};
        std::atomic<int> acked{0};
        std::vector<std::thread> players;
        for (int i = 0; i < kTerminals; ++i)
            players.emplace_back(PlayTerminal, masters[static_cast<std::size_t>(i)], i + 1,
                                 std::ref(stop), std::ref(acked));

        auto* app = static_cast<TTimedApp*>(QCoreApplication::instance());
        app->longestNs = 0;
        app->longestCpuNs = 0;
        // The probe: how late a 5 ms timer of the window thread fires.
        constexpr int kProbeMs = 5;
        qint64 worst = 0;
        QElapsedTimer since;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(kProbeMs);
        QObject::connect(&probe, &QTimer::timeout,
                         [&] { worst = std::max(worst, since.restart() - kProbeMs); });
        since.start();
        probe.start();
        // The window thread's own event loop, which sleeps until an event
        // comes (a loop of processEvents would spin, and a spinning thread
        // is what a busy machine preempts first).
        QEventLoop loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        probe.stop();
        const qint64 longestNs = app->longestNs;
        const qint64 longestCpuNs = app->longestCpuNs;
        const QString longestWhat = app->longestWhat;
        stop = true;
        for (auto& p : players) p.join();
        server.Shutdown();
        state.SetIterationTime(static_cast<double>(worst) / 1000.0);
        state.counters["acknowledged"] = acked.load();
        state.counters["max_stall_ms"] = static_cast<double>(worst);
        state.counters["longest_handler_ms"] = static_cast<double>(longestNs) / 1e6;
        state.counters["longest_handler_cpu_ms"] = static_cast<double>(longestCpuNs) / 1e6;
        state.SetLabel("longest handler: event " + longestWhat.toStdString());
    }
    broker.reset();
    if (hungBroker) {
        if (oldTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp);
    }
    for (int m : masters) ::close(m);
}
BENCHMARK(BM_WindowThreadStall)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("hung_broker")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    TTimedApp app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
