// The page-table reader the page-fault tests rely on: a write touches a
// page, a read of fresh memory does not (it maps the shared zero page, and a
// write there still faults), and a first write between start() and
// firstTouched() is counted once.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/touched_pages.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace velostrin::test {
namespace {

TEST(TouchedPages, FirstWritesAreSeenAndCountedOnce) {
  if (!pageTablesReadable()) GTEST_SKIP() << "the system's page tables cannot be read here";
#if defined(__linux__)
  constexpr size_t kPages = 32;
  void* mapped = mmap(nullptr, kPages * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  // Page by page: a huge page would be touched whole at the first write.
  madvise(mapped, kPages * 4096, MADV_NOHUGEPAGE);
  char* block = static_cast<char*>(mapped);
  EXPECT_EQ(untouchedPages(block, kPages * 4096), static_cast<int64_t>(kPages));
  // Reads map the zero page: still untouched.
  volatile char sum = 0;
  for (size_t i = 0; i < kPages; ++i) sum = static_cast<char>(sum + block[i * 4096]);
  EXPECT_EQ(untouchedPages(block, kPages * 4096), static_cast<int64_t>(kPages));
  FirstTouches touches;
  touches.start();
  for (size_t i = 0; i < 5; ++i) block[i * 4096 + 100] = 1;
  block[4096 + 7] = 2;  // the same page again
  EXPECT_EQ(touches.firstTouched(), 5);
  EXPECT_EQ(untouchedPages(block, kPages * 4096), static_cast<int64_t>(kPages - 5));
  // Part of a page counts as its whole page.
  EXPECT_EQ(untouchedPages(block + 4096 * 5 + 10, 20), 1);
  EXPECT_EQ(untouchedPages(block + 10, 20), 0);
  munmap(mapped, kPages * 4096);
#endif
}

}  // namespace
}  // namespace velostrin::test
