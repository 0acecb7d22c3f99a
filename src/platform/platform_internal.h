// Declarations shared by the platform layer's own files only.
#pragma once

#include <string>

namespace velostrin::platform::detail {

// The module's file name as the operating system reports it (no override).
std::string systemModuleFileName();
std::string systemDocumentsFolder();

}  // namespace velostrin::platform::detail
