#include "radioclock/edges.h"

#include "platform/clock.h"

namespace zarvo {

bool TPlayedEdges::Open(QString*) {
    base_ = clock_.TickMs() - (edges_.empty() ? 0 : edges_.front().tickMs);
    next_ = 0;
    open_ = true;
    return true;
}

void TPlayedEdges::Take(std::vector<TEdge>& out) {
    if (!open_) return;
    const int64_t now = clock_.TickMs();
    // Compared as times since the opening: an edge stamped near the end of
    // the number range must wait, not wrap round to the past.
    while (next_ < edges_.size() && edges_[next_].tickMs <= now - base_) {
        out.push_back({base_ + edges_[next_].tickMs, edges_[next_].on});
        ++next_;
    }
}

}  // namespace zarvo
