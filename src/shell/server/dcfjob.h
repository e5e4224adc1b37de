// The radio-clock reading as a job of the capture engine: the reading runs
// on the engine thread with capture paused and the terminal ports closed
// (the receiver sits on a COM port of its own, and the engine owns all
// ports), while the window shows what it sees and its cancel button reaches
// the reading through the engine's cancel flag. Two ways in: the operator's
// command (with its login; capture restarts automatically afterwards) and
// the capture tick at `NextDcf` (capture goes on).
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "platform/clock.h"
#include "platform/pcclock.h"
#include "radioclock/decoder.h"
#include "radioclock/edges.h"

namespace zarvo {

class TServer;

// What a reading reads and whose clock it sets. The clocks are used on the
// engine thread only, for the length of the reading.
struct TDcfSetup {
    std::unique_ptr<IEdgeSource> source;
    IClock* clock = nullptr;      // nullptr: the process clock
    IPcClock* pcClock = nullptr;  // nullptr: the process's PC clock
};

// Makes the setup for a reading on COM`port` (device `path`). The program
// watches the port's CTS line; tests play a recording on a clock of its own.
using TDcfSetupFactory = std::function<TDcfSetup(int port, const QString& path)>;
void SetDcfSetupFactory(TDcfSetupFactory factory);  // empty: the port's watcher

class TDcfJobs : public QObject {
    Q_OBJECT
  public:
    explicit TDcfJobs(TServer& server) : server_(server) {}

    // Reads the radio clock. The operator's command asks for the login
    // first. Nothing happens while another job runs.
    void Start(bool byOperator);
    bool Running() const { return running_; }

  signals:
    void started();
    // What the reading shows, on this object's thread, as it goes.
    void viewChanged(const zarvo::TDcfView& view);
    // The result code (0-5), after its line was logged.
    void finished(int result);

  private:
    TServer& server_;
    bool running_ = false;
};

}  // namespace zarvo
