#include "support/touched_pages.h"

#include <algorithm>

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#endif

namespace velostrin::test {

namespace {

#if defined(__linux__)
constexpr uintptr_t kPagemapPage = 4096;
constexpr uint64_t kPagemapPresent = uint64_t{1} << 63;
constexpr uint64_t kPagemapSwapped = uint64_t{1} << 62;
constexpr uint64_t kPagemapFilePage = uint64_t{1} << 61;
constexpr uint64_t kPagemapExclusive = uint64_t{1} << 56;
constexpr uintptr_t kLargestRange = uintptr_t{1} << 30;

// A page is touched when it holds data of this process's own (mapped to it
// alone, or a file's page) or was swapped out after being written. The
// zero page that a read of fresh memory maps is shared and no file's: a
// write there still takes a fault.
bool touched(uint64_t entry) {
  if ((entry & kPagemapSwapped) != 0) return true;
  return (entry & kPagemapPresent) != 0 && (entry & (kPagemapExclusive | kPagemapFilePage)) != 0;
}

// Calls fn(page index from begin, touched) for every page of [begin, end).
// False when the page tables cannot be read.
template <typename Fn>
bool forEachPage(uintptr_t begin, uintptr_t end, Fn fn) {
  const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Not on the stack: a count of a thread's stack pages must not touch
  // pages of that stack itself.
  static thread_local uint64_t entries[512];
  size_t index = 0;
  bool ok = true;
  for (uintptr_t page = begin / kPagemapPage; page < (end + kPagemapPage - 1) / kPagemapPage;) {
    const size_t want = static_cast<size_t>(std::min<uintptr_t>(512, (end + kPagemapPage - 1) / kPagemapPage - page));
    const ssize_t got = pread(fd, entries, want * sizeof(uint64_t), static_cast<off_t>(page * sizeof(uint64_t)));
    if (got <= 0) {
      ok = false;
      break;
    }
    const size_t n = static_cast<size_t>(got) / sizeof(uint64_t);
    for (size_t i = 0; i < n; ++i) fn(index++, touched(entries[i]));
    page += n;
  }
  close(fd);
  return ok;
}
#endif

}  // namespace

bool pageTablesReadable() {
#if defined(__linux__)
  static const bool readable = [] {
    // The calling code's own static data is touched: a kernel that hides
    // the page bits from the process reads it as untouched.
    static volatile int probe = 1;
    probe = probe + 1;
    bool seen = false;
    const uintptr_t at = reinterpret_cast<uintptr_t>(&probe);
    return forEachPage(at, at + 1, [&](size_t, bool t) { seen = t; }) && seen;
  }();
  return readable;
#else
  return false;
#endif
}

int64_t untouchedPages(const void* block, size_t bytes) {
#if defined(__linux__)
  if (block == nullptr || bytes == 0 || !pageTablesReadable()) return 0;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(block) & ~(kPagemapPage - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(block) + bytes;
  int64_t untouchedCount = 0;
  forEachPage(begin, end, [&](size_t, bool t) { untouchedCount += t ? 0 : 1; });
  return untouchedCount;
#else
  (void)block;
  (void)bytes;
  return 0;
#endif
}

void FirstTouches::prepare() {
  ranges_.clear();
  untouched_.clear();
  prepared_ = true;
#if defined(__linux__)
  if (!pageTablesReadable()) return;
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return;
  std::vector<Range> found;
  found.reserve(4096);
  size_t pages = 0;
  char line[512];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long begin = 0, end = 0, offset = 0, inode = 0;
    char perms[8] = {};
    char device[32] = {};
    if (std::sscanf(line, "%lx-%lx %7s %lx %31s %lu", &begin, &end, perms, &offset, device, &inode) != 6) continue;
    if (perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p' || inode != 0) continue;
    if (std::strstr(line, "[vvar") || std::strstr(line, "[vsyscall") || end - begin > kLargestRange) continue;
    found.push_back(Range{begin, end, pages});
    pages += (end - begin) / kPagemapPage;
  }
  std::fclose(maps);
  // Made (and written) before the page tables are read, so that the
  // snapshot's own storage is touched already.
  untouched_.assign(pages, 1);
  ranges_ = std::move(found);
#endif
}

void FirstTouches::start() {
  if (!prepared_) prepare();
  prepared_ = false;
#if defined(__linux__)
  for (const Range& r : ranges_)
    forEachPage(r.begin, r.end, [&](size_t i, bool t) { untouched_[r.firstPage + i] = t ? 0 : 1; });
#endif
}

int64_t FirstTouches::firstTouched() const {
  int64_t count = 0;
#if defined(__linux__)
  for (const Range& r : ranges_)
    forEachPage(r.begin, r.end, [&](size_t i, bool t) { count += t && untouched_[r.firstPage + i] != 0 ? 1 : 0; });
#endif
  return count;
}

}  // namespace velostrin::test
