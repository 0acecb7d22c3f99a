#include "engine/ops_envelope.h"

namespace velostrin {

void registerEnvelopeKernels(OperationKernel* /*table*/) {}

}  // namespace velostrin
