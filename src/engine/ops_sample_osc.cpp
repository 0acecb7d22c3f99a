#include "engine/ops_sample_osc.h"

namespace velostrin {

void registerSampleOscillatorKernels(OperationKernel* /*table*/) {}

}  // namespace velostrin
