#include "engine/operation_memory.h"

namespace velostrin {

void releaseOperations(Operation*& operations, int /*count*/) {
  // Operation records are not defined yet; nothing allocates them.
  operations = nullptr;
}

}  // namespace velostrin
