// A receiver's signal made to order: the CTS edges of whole DCF77 minutes,
// with the faults a real receiver shows (jitter, a missing mark, spikes).
#pragma once

#include <functional>
#include <random>
#include <vector>

#include "radioclock/edges.h"
#include "radioclock/telegram.h"

namespace zarvo::test {

class DcfSignal {
  public:
    // Marks: 100 ms for a 0, 200 ms for a 1.
    static constexpr int64_t kZeroMs = 100;
    static constexpr int64_t kOneMs = 200;

    // Seconds `from`..58 of the minute whose telegram `bits` is (the minute
    // before the time it names), then the silent second 59.
    DcfSignal& Minute(const TDcfBits& bits, int from = 0) {
        for (int s = from; s < 59; ++s) Mark(bits[s] ? kOneMs : kZeroMs);
        t_ += 1000;
        return *this;
    }
    // The minute before the one `t` names.
    DcfSignal& Before(const TDcfTelegram& t, int from = 0) {
        return Minute(EncodeTelegram(t), from);
    }
    // The mark that begins second 0, after which the last minute is decoded.
    DcfSignal& Second0() {
        Mark(kZeroMs);
        return *this;
    }
    // One second with a mark of the given length.
    DcfSignal& Mark(int64_t ms) {
        if (!skip_ || !skip_(second_)) {
            const int64_t shift =
                markJitter_ ? std::uniform_int_distribution<int>(-markJitter_, markJitter_)(rng_)
                            : 0;
            Add(t_ + shift, true);
            Add(t_ + shift + ms, false);
            if (spike_ && spike_(second_)) {
                Add(t_ + 500, true);
                Add(t_ + 503, false);
            }
        }
        ++second_;
        t_ += 1000;
        return *this;
    }
    DcfSignal& Silence(int64_t ms) {
        t_ += ms;
        return *this;
    }
    // Every mark moved by a random amount in [-mark, +mark] and each of its
    // edges by a further one in [-edge, +edge] (seeded, repeatable).
    DcfSignal& Jitter(int mark, int edge, unsigned seed = 1) {
        markJitter_ = mark;
        jitter_ = edge;
        rng_.seed(seed);
        return *this;
    }
    // Marks to leave out and spikes to add, by the running second count.
    DcfSignal& SkipMarks(std::function<bool(int)> f) {
        skip_ = std::move(f);
        return *this;
    }
    DcfSignal& Spikes(std::function<bool(int)> f) {
        spike_ = std::move(f);
        return *this;
    }

    // Times relative to the first edge, as a recording holds them.
    std::vector<TEdge> Edges() const {
        std::vector<TEdge> out = edges_;
        const int64_t first = out.empty() ? 0 : out.front().tickMs;
        for (TEdge& e : out) e.tickMs -= first;
        return out;
    }
    int64_t Now() const { return t_; }

  private:
    void Add(int64_t at, bool on) {
        if (jitter_) at += std::uniform_int_distribution<int>(-jitter_, jitter_)(rng_);
        if (!edges_.empty() && at < edges_.back().tickMs) at = edges_.back().tickMs;
        edges_.push_back({at, on});
    }

    std::vector<TEdge> edges_;
    int64_t t_ = 0;
    int second_ = 0;
    int jitter_ = 0;
    int markJitter_ = 0;
    std::mt19937 rng_;
    std::function<bool(int)> skip_, spike_;
};

}  // namespace zarvo::test
