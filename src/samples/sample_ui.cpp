#include "samples/sample_ui.h"

namespace velostrin {

// The reader and the buffer builder come with the samples subsystem; until
// then a saved row rebuilds nothing and the slot keeps what the load gave it.
void rebuildSampleUiSample(Plugin& /*p*/, const char* /*path*/, const char* /*previousName*/, int32_t /*row*/,
                           int64_t /*start*/, int64_t /*end*/, int64_t /*loopStart*/, int64_t /*loopEnd*/,
                           int64_t /*releaseStart*/, float /*centreNote*/, int32_t /*direction*/,
                           int32_t /*loopCount*/, int32_t /*loopCrossfade*/, int32_t /*releaseCrossfade*/,
                           int32_t /*turnCrossfade*/, int32_t /*normalization*/) {}

}  // namespace velostrin
