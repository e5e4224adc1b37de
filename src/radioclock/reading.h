// One reading of the radio clock from start to result: the edge source
// feeds the decoder, the watchdog ticks, a cancel request is honoured. It
// runs as a loop on the calling thread and paces itself with the clock's
// SleepMs, so on a fake clock a whole recording plays in moments and on
// the system clock it takes the minutes it takes.
#pragma once

#include <QString>
#include <atomic>
#include <functional>

#include "radioclock/decoder.h"
#include "radioclock/edges.h"

namespace zarvo {

struct TDcfOutcome {
    int result = kDcfCancelled;
    TDateTime attemptTime = 0;
    TDateTime setTime = 0;
    QString refusal;    // why the system refused the time (result 2)
    QString openError;  // why the port could not be opened (result 3)
};

class TDcfReading {
  public:
    // How often the loop looks for edges and ticks the watchdog. The edges
    // carry their own stamps, so this only delays the display.
    static constexpr int kStepMs = 10;

    TDcfReading(IEdgeSource& source, IClock& clock, IPcClock& pcClock)
        : source_(source), clock_(clock), decoder_(clock, pcClock) {}

    // Called on the reading's thread whenever what the window shows changed.
    std::function<void(const TDcfView&)> onView;
    // Called for every edge as it is fed to the decoder (recording).
    std::function<void(const TEdge&)> onEdge;

    // Opens the source, reads until a result and closes it again. Once
    // `cancelled` answers true (it is asked between steps) the reading ends
    // with result 5.
    TDcfOutcome Run(const std::function<bool()>& cancelled);
    TDcfOutcome Run(const std::atomic<bool>& cancel) {
        return Run([&cancel] { return cancel.load(); });
    }

    const TDcfDecoder& Decoder() const { return decoder_; }

  private:
    void Report();

    IEdgeSource& source_;
    IClock& clock_;
    TDcfDecoder decoder_;
    int reportedEdges_ = -1;
    int reportedState_ = -1;
    bool reportedFinished_ = false;
};

}  // namespace zarvo
