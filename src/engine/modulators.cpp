#include "engine/modulators.h"

#include "engine/operation_context.h"

namespace velostrin {

// Without modulators a voice sounds at the frequency and gain its pitch step
// published.
void runLayerModulators(OperationContext& /*c*/) {}

}  // namespace velostrin
