// The terminal initialisation as a job of the capture engine: the run
// works on the engine thread, the one owner of the ports and the master
// data, while capture does not poll; its lines reach the window (or
// standard error) as they come, and the window's cancel button reaches the
// run through the engine's cancel flag. Two ways in: the operator's
// command (a complete run, capture restarts automatically afterwards) and
// the capture tick (changes only, capture goes on).
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "platform/datetime.h"
#include "shell/capture/engine.h"

namespace zarvo {

class TServer;

class TTermInitJobs : public QObject {
    Q_OBJECT
  public:
    explicit TTermInitJobs(TServer& server) : server_(server) {}

    // Starts a run; false, and nothing runs, while another job runs.
    // `ranBefore`: capture ran before the command that asks for the run
    // paused it (see TJob).
    bool Start(bool changesOnly, TJob::TRestart restart, bool ranBefore = false);
    bool Running() const { return running_; }
    // A run the tick started that was broken off is tried again after this.
    TDateTime RetryAt() const { return retryAt_; }

  signals:
    void started(bool changesOnly);
    // A line of the run, on this object's thread, as the run goes.
    void lineAdded(const QString& line);
    void finished(bool cancelled);

  private:
    TServer& server_;
    bool running_ = false;
    TDateTime retryAt_ = 0;
};

}  // namespace zarvo
