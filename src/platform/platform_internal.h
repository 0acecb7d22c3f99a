// Declarations shared by the platform layer's own files only.
#pragma once

#include <cstddef>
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
// The documents folder; `note` (when given) receives a sentence for the log
// when it is not the usual one (a missing home), else is cleared.
std::string systemDocumentsFolder(std::string* note = nullptr);

// Where the folders of a native path begin, past its root (a drive or a
// share on Windows); npos when it names nothing below a share.
size_t firstMakeableFolder(const std::string& native);
// Makes one folder of a native path whose parent exists: true when it is
// there now (made by this call or by anyone before), else false with the
// system's reason in `why`.
bool makeOneFolder(const std::string& native, std::string* why);

}  // namespace velostrin::platform::detail
