// Runs a function on a new thread whose stack is freshly mapped, as a host's
// audio thread may be when it first calls the plug-in: every stack page the
// call reaches is a page fault of that thread (support/page_faults.h), which a
// thread whose stack was used before (the test's own, or one re-used by the
// thread library) would not show.
#pragma once

#include <cstdint>
#include <functional>

namespace velostrin::test {

// Runs fn on such a thread and waits for it. Where no fresh stack can be
// given (other systems), a plain std::thread runs it.
void runOnFreshStack(const std::function<void()>& fn);

// On such a thread, the pages of its stack not written yet
// (support/touched_pages.h); the difference of two calls is how far the code
// between them reached into it. -1 on other threads or where unknown.
int64_t untouchedFreshStackPages();

}  // namespace velostrin::test
