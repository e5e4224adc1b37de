// Telling KVLBroker that a booking arrived. The broker's main window stands
// behind a local socket named after its window class and caption; each
// notification is one line "1026 <station> <kind>". When no broker listens,
// nothing happens: the booking is in the file all the same.
#pragma once

#include <QString>
#include <QThread>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace zarvo {

inline constexpr const char* kBrokerWindowClass = "TFBrokerMainWindow";
inline constexpr const char* kBrokerCaption = "Broker";
inline constexpr int kBrokerMessage = 1026;

QString BrokerSocketName();
// Sends "1026 station kind" over one connection; false when no broker
// listens or it takes no connection within about 100 ms. Waits at most
// about 2 × 100 ms for a broker that is slow to accept or to read, asleep.
bool NotifyBrokerWindow(int station, int kind);

// Sends the notifications from a thread of its own, one after another in
// the order they were handed over, so that a broker that is slow to accept
// or never reads holds neither the window nor the capture. The queue is
// bounded: while kMaxPending wait, a new one is dropped (the broker finds
// the booking in the file all the same), and counted.
class TBrokerNotifier {
  public:
    using TSend = std::function<bool(int station, int kind)>;
    static constexpr int kMaxPending = 1000;
    // How long Stop() goes on sending what is still waiting.
    static constexpr int kStopGraceMs = 500;

    explicit TBrokerNotifier(TSend send = NotifyBrokerWindow);
    ~TBrokerNotifier();
    TBrokerNotifier(const TBrokerNotifier&) = delete;
    TBrokerNotifier& operator=(const TBrokerNotifier&) = delete;

    // Never waits. Dropped after Stop().
    void Post(int station, int kind);
    // Sends what is waiting for at most kStopGraceMs more (plus the one
    // notification in hand), drops the rest and ends the thread.
    void Stop();
    // Notifications dropped so far (a full queue, the end of the program).
    int64_t Dropped() const;

  private:
    struct TItem {
        int station;
        int kind;
    };
    void Run();

    TSend send_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TItem> queue_;
    bool stopping_ = false;
    int64_t dropped_ = 0;
    std::unique_ptr<QThread> thread_;
};

}  // namespace zarvo
