// The message of a write that failed while an import wrote its files: a full
// disk is named as such, so that the user does not look for a fault in the
// file being imported.
#pragma once

#include <string>

namespace velostrin {

// `error` is the errno value the failed write left (0 when none is known).
std::string importWriteFailure(const std::string& path, int error);

}  // namespace velostrin
