// The page-table reader the page-fault tests rely on: a write touches a
// page, and a first write between start() and firstTouched() is counted
// once. A read of fresh memory maps the shared zero page on most kernels (a
// write there still faults, so the page stays untouched); some kernels hand
// out a page of the process's own at once, which is then touched.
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
  FirstTouches touches;
  touches.start();
  for (size_t i = 0; i < 5; ++i) block[i * 4096 + 100] = 1;
  block[4096 + 7] = 2;  // the same page again
  EXPECT_EQ(touches.firstTouched(), 5);
  EXPECT_EQ(untouchedPages(block, kPages * 4096), static_cast<int64_t>(kPages - 5));
  // Part of a page counts as its whole page.
  EXPECT_EQ(untouchedPages(block + 4096 * 5 + 10, 20), 1);
  EXPECT_EQ(untouchedPages(block + 10, 20), 0);
  // Reads of the pages left: all of them still untouched (the zero page) or
  // all touched (pages of their own), never some of each.
  volatile char sum = 0;
  for (size_t i = 5; i < kPages; ++i) sum = static_cast<char>(sum + block[i * 4096]);
  const int64_t afterReads = untouchedPages(block, kPages * 4096);
  EXPECT_TRUE(afterReads == static_cast<int64_t>(kPages - 5) || afterReads == 0) << afterReads;
  munmap(mapped, kPages * 4096);
#endif
}

}  // namespace
}  // namespace velostrin::test
