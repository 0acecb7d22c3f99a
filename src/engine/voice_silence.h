// When a voice has fallen silent: its output must stay within the silence
// threshold for a span of samples, whatever the host's block size. A single
// sample within the threshold is only a zero crossing of a sounding wave.
#pragma once

#include <cstdint>

namespace velostrin {

// Samples of silence in a row that end a voice. A block of this size or
// longer decides alone, as any silent block always did; shorter blocks add
// their silent lengths up to it.
constexpr int32_t kSilenceSpan = 64;

// The run of silent samples after a turn of n samples: grown by n when the
// turn was silent (held at the span, so that it never overflows), else 0.
inline int32_t silentRunAfterTurn(int32_t run, int32_t n, bool silent) {
  if (!silent) return 0;
  const int64_t grown = static_cast<int64_t>(run) + (n > 0 ? n : 0);
  return grown < kSilenceSpan ? static_cast<int32_t>(grown) : kSilenceSpan;
}

// The quiet samples in a row up to the end of a turn of n samples that could
// end the voice (`mayEnd`; else 0): those after the turn's last loud sample
// (-1: none) and after the voice's trigger (`trigger`, in samples from the
// turn's start; the sample after it is the first that counts). A turn quiet
// throughout from its start adds to the run before it. Held at the span.
inline int32_t quietRunAfterTurn(int32_t run, int32_t n, int64_t trigger, int32_t lastLoud, bool mayEnd) {
  if (!mayEnd) return 0;
  const int32_t first = trigger < 0 ? 0 : static_cast<int32_t>(trigger < n ? trigger + 1 : n);
  int64_t quiet;
  if (lastLoud < 0 && first <= 0)
    quiet = static_cast<int64_t>(run) + (n > 0 ? n : 0);
  else
    quiet = static_cast<int64_t>(n) - (lastLoud + 1 > first ? lastLoud + 1 : first);
  if (quiet < 0) quiet = 0;
  return quiet < kSilenceSpan ? static_cast<int32_t>(quiet) : kSilenceSpan;
}

}  // namespace velostrin
