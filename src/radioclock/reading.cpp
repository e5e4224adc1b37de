/*
 * Runs one reading to its end on the calling thread: it opens the source, then in steps of kStepMs
 * feeds each taken edge to the decoder, ticks it with the current time and sleeps, until the
 * decoder is finished or the cancel check answers true, and finally closes the source and copies
 * the decoder's results into the outcome.
 */
#include "radioclock/reading.h"

#include "platform/clock.h"

namespace zarvo {

TDcfOutcome TDcfReading::Run(const std::function<bool()>& cancelled) {
    TDcfOutcome out;
    decoder_.Start(clock_.TickMs());
    if (!source_.Open(&out.openError)) {
        if (out.openError.isEmpty()) out.openError = QStringLiteral("nicht zu öffnen");
        decoder_.PortFailed();
    }
    Report();
    std::vector<TEdge> edges;
    while (!decoder_.Finished()) {
        if (cancelled && cancelled()) {
            decoder_.Cancel();
            break;
        }
        edges.clear();
        source_.Take(edges);
        for (const TEdge& e : edges) {
            if (onEdge) onEdge(e);
            decoder_.Edge(e);
            Report();
            // Edges left in this batch once the decoder has finished are not fed to it.
            if (decoder_.Finished()) break;
        }
        decoder_.Tick(clock_.TickMs());
        Report();
        if (!decoder_.Finished()) clock_.SleepMs(kStepMs);
    }
    source_.Close();
    Report();
    out.result = decoder_.Result();
    out.attemptTime = decoder_.AttemptTime();
    out.setTime = decoder_.SetTime();
    out.refusal = decoder_.RefusalReason();
    return out;
}

void TDcfReading::Report() {
    const TDcfView& v = decoder_.View();
    if (v.edges == reportedEdges_ && v.state == reportedState_ &&
        decoder_.Finished() == reportedFinished_)
        return;
    reportedEdges_ = v.edges;
    reportedState_ = v.state;
    reportedFinished_ = decoder_.Finished();
    if (onView) onView(v);
}

}  // namespace zarvo
