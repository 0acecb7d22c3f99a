// Declarations shared by the platform layer's own files only.
#pragma once

#include <string>

// Sanitizer builds take zeroed page blocks from the heap, where the sanitizer
// checks their bounds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELOSTRIN_HEAP_PAGES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELOSTRIN_HEAP_PAGES 1
#endif
#endif
#ifndef VELOSTRIN_HEAP_PAGES
#define VELOSTRIN_HEAP_PAGES 0
#endif

namespace velostrin::platform::detail {

// The module's file name as the operating system reports it (no override).
std::string systemModuleFileName();
std::string systemDocumentsFolder();

}  // namespace velostrin::platform::detail
