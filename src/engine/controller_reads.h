// The render's two ways of reading a controller: as an operand of an
// operation (raw values through the channel's smoothing state), and the
// scaled read of the tuning blend, MCC2, MCC3 and the layer modulators
// (controllers divided by 127, the render's own smoothing state).
#pragma once

#include <cstdint>

namespace velostrin {

class Plugin;

// MCC m (0..1007) as an operand at `now` on `channel`: raw values; the
// controllers 1..31, 33..127, 133, 135, poly aftertouch, the numbers without
// a meaning and VARs of logarithmic or linear scale pass through the one-pole
// smoothing of the channel's state for m, which every reader advances. On a
// voice's first sample that state is first set to the value, and the value
// itself is returned.
float readOperandController(Plugin& p, int mcc, int64_t now, int channel, bool firstSample);

// The scaled controller read of MCC m: below 0 gives 1, at or above 1008 gives
// 0; controllers and poly aftertouch divided by 127; smoothed through the
// render's second smoothing state where the controller read smooths. With
// reset the state is first set to the value.
float scaledControllerRead(Plugin& p, int mcc, int64_t now, int channel, bool reset);

}  // namespace velostrin
