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

}  // namespace velostrin
