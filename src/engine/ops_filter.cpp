#include "engine/ops_filter.h"

namespace velostrin {

void registerFilterKernels(OperationKernel* /*table*/) {}

}  // namespace velostrin
