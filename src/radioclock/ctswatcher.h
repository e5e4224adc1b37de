// The control-line watcher: the radio clock's receiver reports its second
// marks on the CTS input of a COM port and draws its power from RTS and
// DTR. A worker thread waits for modem-line changes and queues every CTS
// edge with the time it was seen, so a busy consumer can never stretch a
// mark; the consumer takes the queue whenever it likes. Close ends the
// worker promptly whatever it is doing: nothing is ever handed over by
// waiting for the consumer.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "radioclock/edges.h"

namespace zarvo {

// The modem lines of an open port, as the worker needs them.
class IModemLines {
  public:
    enum class TWait { Changed, Interrupted, Unsupported, Failed };
    virtual ~IModemLines() = default;
    // The CTS input now; false when the lines cannot be read.
    virtual bool Cts(bool& on) = 0;
    // Blocks until CTS changes, or until Interrupt is called. Unsupported:
    // the driver cannot wait for line changes (the caller samples instead).
    virtual TWait WaitCtsChange() = 0;
    // Ends a wait running on another thread, or the next one to start.
    // Safe to call from any thread, any number of times.
    virtual void Interrupt() = 0;
    // CTS changes the driver has counted since the port opened, which shows
    // a spike shorter than the wait's wake-up; false when it does not count.
    virtual bool CtsChanges(int& count) {
        (void)count;
        return false;
    }
    // What the log should call the line ("/dev/ttyS1").
    virtual QString Name() const = 0;
};

enum class TParity { None, Odd, Even, Mark, Space };

struct TLineSettings {
    int baud = 9600;
    int dataBits = 8;
    TParity parity = TParity::None;
    int stopBits = 1;
};

// Opens the device exclusively (as the terminal ports are opened), applies
// the line settings and switches RTS and DTR on for as long as it is open.
std::unique_ptr<IModemLines> OpenModemLines(const QString& path, const TLineSettings& settings,
                                            QString* error);

class TCtsWatcher final : public IEdgeSource {
  public:
    using TOpener = std::function<std::unique_ptr<IModemLines>(QString* error)>;
    // Time between two looks at the lines when the driver cannot wait.
    static constexpr int kSampleMs = 1;

    // The stamps come from `clock`, which must be safe to read from the
    // worker thread (the system clock is).
    explicit TCtsWatcher(TOpener opener, IClock& clock = Clock());
    ~TCtsWatcher() override;
    TCtsWatcher(const TCtsWatcher&) = delete;
    TCtsWatcher& operator=(const TCtsWatcher&) = delete;

    bool Open(QString* error) override;
    void Close() override;
    void Take(std::vector<TEdge>& out) override;

    bool IsOpen() const { return lines_ != nullptr; }
    // The driver could not wait for line changes, so the lines are sampled.
    bool Sampling() const { return sampling_; }

  private:
    void Run();
    void Push(bool on, int64_t tick);
    // Sleeps one sampling interval; false when told to stop meanwhile.
    bool SampleWait();

    TOpener opener_;
    IClock& clock_;
    std::unique_ptr<IModemLines> lines_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> sampling_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<TEdge> queue_;
};

}  // namespace zarvo
