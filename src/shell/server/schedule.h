// The daily grid on which the terminal check, the radio-clock reading, the
// station's capture windows and the marker check run.
#pragma once

#include "platform/datetime.h"

namespace zarvo {

// The next point after `now` of the grid start + k * interval, anchored at
// today's midnight (the start is first reduced into one interval). The
// result may lie after midnight. An interval of 0 yields `now`.
TDateTime NextSlot(TDateTime start, TDateTime interval, TDateTime now);

}  // namespace zarvo
