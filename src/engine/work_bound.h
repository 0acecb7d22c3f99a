// Work bounds: arguments within their limits could ask for more work per
// sample than the audio thread has (a smoother's largest window costs
// minutes per block). The operations cut that work to a bound; the first cut
// of an instrument is logged.
#pragma once

#include <cstdint>

namespace velostrin {

struct OperationContext;

// Which once-per-load report a bound gives (bits of workBoundReported).
enum WorkBoundReport : uint8_t { kWorkCutReport = 1, kGrainBudgetReport = 2 };

// Logs, once per load and kind, that `what` of the context's voice or POST
// section was cut to a bound.
void reportWorkBound(OperationContext& c, const char* what, WorkBoundReport report = kWorkCutReport);

}  // namespace velostrin
