#include "shell/server/schedule.h"

#include <cmath>
#include <cstdint>

namespace zarvo {

TDateTime NextSlot(TDateTime start, TDateTime interval, TDateTime now) {
    // Whole milliseconds, so that a time exactly on the grid is never taken
    // for a point still ahead because of rounding in the day fractions.
    auto ms = [](double days) { return static_cast<int64_t>(std::llround(days * 86400000.0)); };
    const int64_t iv = ms(interval);
    if (iv == 0) return now;
    const int64_t st = ms(start);
    const int64_t s = st - (st / iv) * iv;
    const int64_t t = ms(TimeOf(now));
    const int64_t k = (t + iv - s) / iv;
    return DateOf(now) + static_cast<double>(s + k * iv) / 86400000.0;
}

}  // namespace zarvo
