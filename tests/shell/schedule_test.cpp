#include <gtest/gtest.h>

#include "shell/server/schedule.h"

using namespace zarvo;

TEST(NextSlot, DailyGridAnchoredAtMidnight) {
    const TDateTime today = EncodeDate(2026, 3, 10);
    struct Case {
        double start, interval, now, want;  // hours
    };
    for (const Case& c : {
             Case{0.5, 3, 2, 3.5},        // between grid points
             Case{0.5, 3, 1.0 / 6, 0.5},  // before the first point of the day
             Case{0.5, 3, 23.75, 24.5},   // runs past midnight
             Case{0.5, 3, 3.5, 6.5},      // exactly on a point: the next one
             Case{26, 6, 1, 2},           // start reduced into one interval
             Case{26, 6, 20.5, 26},
             Case{0, 5.0 / 3600, 10.0 + 1.0 / 3600, 10.0 + 5.0 / 3600},  // 5-second grid
         }) {
        const TDateTime got = NextSlot(c.start * kHour, c.interval * kHour, today + c.now * kHour);
        EXPECT_NEAR((got - today) * 24, c.want, 1e-6)
            << c.start << " " << c.interval << " " << c.now;
    }
    EXPECT_EQ(NextSlot(kHour, 0, today + 0.3), today + 0.3);
}
