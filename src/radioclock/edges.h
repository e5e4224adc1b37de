// How the radio clock's second marks reach the decoder: as edges of the CTS
// input, each stamped on the monotonic clock where it was seen. The port
// watcher, a recording being replayed and the tests all deliver edges
// through IEdgeSource, so the decoder never knows which one it reads.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace zarvo {

class IClock;

struct TEdge {
    int64_t tickMs = 0;  // monotonic milliseconds (IClock::TickMs) when the change was seen
    bool on = false;     // CTS after the change
    bool operator==(const TEdge&) const = default;
};

class IEdgeSource {
  public:
    virtual ~IEdgeSource() = default;
    // Starts watching. False with a German reason when the line cannot be
    // watched (the port is missing or in use).
    virtual bool Open(QString* error) = 0;
    // Stops watching; returns promptly in any state and may be called twice.
    virtual void Close() = 0;
    // Appends the edges seen since the last call, oldest first. Never waits.
    virtual void Take(std::vector<TEdge>& out) = 0;
};

// Plays a list of edges given as milliseconds after the first one on the
// process clock: an edge is delivered once the clock has reached it, the
// first one at the moment of Open. Replays and tests use it on a fake clock.
class TPlayedEdges final : public IEdgeSource {
  public:
    TPlayedEdges(std::vector<TEdge> relative, IClock& clock)
        : edges_(std::move(relative)), clock_(clock) {}
    bool Open(QString* error) override;
    void Close() override { open_ = false; }
    void Take(std::vector<TEdge>& out) override;
    // All edges delivered.
    bool Done() const { return next_ >= edges_.size(); }
    int64_t OpenedAt() const { return base_; }

  private:
    std::vector<TEdge> edges_;
    IClock& clock_;
    size_t next_ = 0;
    int64_t base_ = 0;
    bool open_ = false;
};

}  // namespace zarvo
