// test-labels: threads
// The big-buffer pool: re-use without clearing, marks zeroed at every
// hand-out, the byte limit with one failure report per run, buffers that
// outlive their pool, and the worker that tops refilled sizes up while the
// pool's user takes and returns lines on its own thread.
#include "engine/buffer_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "platform/platform.h"

namespace velostrin {
namespace {

TEST(BufferPool, ReusesAReturnedBufferOfTheSameSizeWithFreshMarks) {
  BufferPool pool;
  float* a = pool.acquire(1000);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(BufferPool::floatsOf(a), 1000);
  a[999] = 5.0f;
  BufferPool::marksOf(a)[0] = 77;
  BufferPool::marksOf(a)[kBufferMarkCount - 1] = 78;
  BufferPool::release(a);
  EXPECT_EQ(pool.buffersOut(), 0);
  EXPECT_EQ(pool.idleBuffers(), 1);

  float* other = pool.acquire(2000);  // another size does not take it
  EXPECT_NE(other, a);
  float* b = pool.acquire(1000);
  EXPECT_EQ(b, a);
  for (int i = 0; i < kBufferMarkCount; ++i) EXPECT_EQ(BufferPool::marksOf(b)[i], 0);
  EXPECT_EQ(b[999], 5.0f);  // not cleared: the marks say what is written
  BufferPool::release(b);

  float* z = pool.acquire(1000, true);
  EXPECT_EQ(z, a);
  EXPECT_EQ(z[999], 0.0f);
  BufferPool::release(z);
  BufferPool::release(other);
  BufferPool::release(nullptr);
  pool.trim();
  EXPECT_EQ(pool.idleBuffers(), 0);
  EXPECT_EQ(pool.bytesHeld(), 0);
}

TEST(BufferPool, ByteLimitFailsWithOneReportPerRunAndMakesRoomFromIdleBuffers) {
  BufferPool pool;
  pool.setByteLimit(64 + 4 * 1000);
  float* a = pool.acquire(1000);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(pool.takeFailureReport());
  EXPECT_EQ(pool.acquire(1000), nullptr);
  EXPECT_EQ(pool.acquire(1000), nullptr);
  EXPECT_TRUE(pool.takeFailureReport());
  EXPECT_FALSE(pool.takeFailureReport());  // one line for the whole run
  BufferPool::release(a);
  // The idle buffer of another size is freed to make room.
  float* b = pool.acquire(500);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pool.idleBuffers(), 0);
  EXPECT_EQ(pool.acquire(1000), nullptr);
  EXPECT_TRUE(pool.takeFailureReport());  // a new run after a success
  BufferPool::release(b);
}

TEST(BufferPool, ReserveSetsTouchedBuffersAsideUpToTheByteLimit) {
  BufferPool pool;
  float* before = pool.acquire(3000);
  EXPECT_FALSE(BufferPool::prefaulted(before));  // made on demand: untouched
  BufferPool::release(before);
  EXPECT_TRUE(pool.reserve(3000, 4));  // the idle one counts, its pages touched now
  EXPECT_EQ(pool.bytesHeld(), 4 * (64 + 4 * 3000));
  EXPECT_EQ(pool.idleBuffers(), 4);
  EXPECT_TRUE(pool.reserve(3000, 2));  // already there: nothing made
  EXPECT_EQ(pool.idleBuffers(), 4);
  int prefaulted = 0;
  std::vector<float*> out;
  for (int i = 0; i < 4; ++i) {
    out.push_back(pool.acquire(3000));
    prefaulted += BufferPool::prefaulted(out.back()) ? 1 : 0;
    for (int m = 0; m < kBufferMarkCount; ++m) EXPECT_EQ(BufferPool::marksOf(out.back())[m], 0);
  }
  EXPECT_EQ(prefaulted, 4);
  for (float* b : out) BufferPool::release(b);
  pool.setByteLimit(pool.bytesHeld() + 64 + 4 * 3000);
  EXPECT_FALSE(pool.reserve(3000, 10));  // one more fits, not six
  EXPECT_EQ(pool.idleBuffers(), 5);
  for (int64_t hostile : {int64_t{0}, int64_t{-1}, INT64_MAX})
    EXPECT_FALSE(pool.reserve(hostile, 1)) << hostile;
  EXPECT_TRUE(pool.reserve(3000, 0));
  BufferPool::prefault(nullptr);
}

TEST(BufferPool, TrimExceptKeepsTheListedIdleBuffersAndSizesLeftGiveTheirListsUp) {
  BufferPool pool;
  ASSERT_TRUE(pool.reserve(3000, 4));
  ASSERT_TRUE(pool.reserve(5000, 2));
  float* out = pool.acquire(3000);
  const int64_t floats[] = {3000, 7000};
  const int64_t counts[] = {2, 5};
  pool.trimExcept(floats, counts, 2);
  EXPECT_EQ(pool.idleBuffers(), 2);  // 5000 is not listed; 7000 has none to keep
  EXPECT_EQ(pool.bytesHeld(), 3 * (64 + 4 * 3000));
  BufferPool::release(out);
  pool.trimExcept(nullptr, nullptr, 0);
  EXPECT_EQ(pool.idleBuffers(), 0);
  // Sizes one load after another: a size with nothing out or idle gives its
  // list to the next, so reserves of new sizes keep working.
  for (int64_t n = 1; n <= 30; ++n) {
    EXPECT_TRUE(pool.reserve(n * 16, 2)) << n;
    pool.trimExcept(nullptr, nullptr, 0);
  }
  EXPECT_EQ(pool.bytesHeld(), 0);
}

TEST(BufferPool, HostileSizesGiveNull) {
  BufferPool pool;
  for (int64_t floats : {int64_t{0}, int64_t{-1}, INT64_MIN, INT64_MAX, INT64_MAX / 4, int64_t{1} << 60}) {
    EXPECT_EQ(pool.acquire(floats), nullptr) << floats;
    EXPECT_EQ(pool.acquire(floats, true), nullptr) << floats;
  }
  EXPECT_EQ(pool.buffersOut(), 0);
}

TEST(BufferPool, ABufferOutWhenThePoolEndsIsFreedOnReturn) {
  float* kept = nullptr;
  {
    BufferPool pool;
    kept = pool.acquire(4096);
    ASSERT_NE(kept, nullptr);
    BufferPool::release(pool.acquire(4096 * 2));
  }
  kept[4095] = 1.0f;  // still valid (ASan would object otherwise)
  BufferPool::release(kept);
}

TEST(BufferPool, ManySizesBeyondTheKeptClassesAreFreedOnReturn) {
  BufferPool pool;
  for (int64_t n = 1; n <= 40; ++n) BufferPool::release(pool.acquire(n * 16));
  EXPECT_LE(pool.idleBuffers(), 40);
  EXPECT_EQ(pool.buffersOut(), 0);
}

// Collects what the worker hands over until `done` holds (at most 20 s).
template <typename Done>
bool collectUntil(BufferPool& pool, Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    pool.collectRefills();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(BufferPool, TheWorkerKeepsTheHeadroomOfARefilledSizeTouchedUpToItsMost) {
  // Headroom 3, at most 8 lines: taking lines makes the worker touch new
  // ones until 3 wait again, never more than 8 altogether; lines a user made
  // on demand (untouched) come back touched; other sizes are not refilled.
  constexpr int64_t kFloats = 1 << 16;
  BufferPool pool;
  ASSERT_TRUE(pool.reserve(kFloats, 3));
  const RefilledLines size{kFloats, kFloats, 3, 8};
  pool.setRefill(&size, 1);
  ASSERT_TRUE(pool.refilling());
  std::vector<float*> out;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 2 && out.size() < 8; ++i) {
      out.push_back(pool.acquire(kFloats));
      ASSERT_NE(out.back(), nullptr);
    }
    const int64_t expectedIdle = std::min<int64_t>(3, 8 - static_cast<int64_t>(out.size()));
    ASSERT_TRUE(collectUntil(pool, [&] { return pool.refillsInFlight() == 0; }));
    EXPECT_EQ(pool.idleBuffers(), expectedIdle);
    EXPECT_EQ(pool.buffersOut(), static_cast<int64_t>(out.size()));
  }
  for (float* line : out) EXPECT_TRUE(BufferPool::prefaulted(line));
  // Past the most, the pool makes an untouched line on demand; returned,
  // the worker touches it before it goes idle.
  const int64_t idle = pool.idleBuffers();
  std::vector<float*> more;
  for (int64_t i = 0; i <= idle; ++i) more.push_back(pool.acquire(kFloats));
  ASSERT_NE(more.back(), nullptr);
  EXPECT_FALSE(BufferPool::prefaulted(more.back()));
  more.back()[kFloats - 1] = 1.0f;
  for (float* line : more) BufferPool::release(line);
  ASSERT_TRUE(collectUntil(pool, [&] { return pool.refillsInFlight() == 0; }));
  EXPECT_EQ(pool.idleBuffers(), idle + 1);
  float* again = nullptr;
  for (int64_t i = 0; i <= idle; ++i) {
    float* line = pool.acquire(kFloats);
    EXPECT_TRUE(BufferPool::prefaulted(line));
    if (line == more.back()) again = line;
    out.push_back(line);
  }
  EXPECT_NE(again, nullptr);
  // Another size is made on demand and never asked of the worker.
  float* other = pool.acquire(kFloats / 2);
  EXPECT_EQ(pool.refillsInFlight(), 0);
  BufferPool::release(other);
  for (float* line : out) BufferPool::release(line);
  pool.setRefill(nullptr, 0);
  EXPECT_FALSE(pool.refilling());
  EXPECT_EQ(pool.buffersOut(), 0);
}

#ifdef __linux__
// Pages of floats [from, to) of a buffer that are resident, and all of them.
struct Residency {
  int64_t resident = 0;
  int64_t pages = 0;
};
Residency residencyOf(const float* buffer, int64_t from, int64_t to) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(buffer + from) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(buffer + to);
  std::vector<unsigned char> in((end - start + page - 1) / page);
  Residency r;
  if (mincore(reinterpret_cast<void*>(start), end - start, in.data()) != 0) return r;
  for (unsigned char c : in) r.resident += c & 1;
  r.pages = static_cast<int64_t>(in.size());
  return r;
}
#endif

TEST(BufferPool, LinesMadeAheadWaitWithTheirHeadsTouchedAndTheWorkerMapsTheRestOnceTaken) {
  // Lines of 12 rings of 16384 floats, heads of 2048 floats: made ahead,
  // only the pages of the heads are resident; taken, the worker maps every
  // page of every ring while the user writes the heads; given back, they
  // come back whole.
  constexpr int64_t kRing = 16384;
  constexpr int64_t kFloats = 12 * kRing;
  constexpr int64_t kHead = 2048;
  constexpr int64_t kLines = 4;
  BufferPool pool;
  const RefilledLines size{kFloats, kFloats, kLines, kLines, kHead, kRing};
  pool.setRefill(&size, 1);
  ASSERT_TRUE(pool.reserve(size, kLines));
  EXPECT_EQ(pool.idleBuffers(), kLines);
  std::vector<float*> out;
  for (int64_t i = 0; i < kLines; ++i) out.push_back(pool.acquire(kFloats));
  for (float* line : out) {
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(BufferPool::headsOnly(line));
    EXPECT_TRUE(BufferPool::prefaulted(line));
  }
#ifdef __linux__
  // What was resident before the worker could map anything: the heads and
  // at most the page each ring's head ends in.
  for (float* line : out)
    for (int64_t r = 0; r < 12; ++r) {
      const Residency head = residencyOf(line, r * kRing, r * kRing + kHead);
      EXPECT_EQ(head.resident, head.pages) << "ring " << r;
    }
  std::vector<float> probe(4096 * 4);
  if (platform::populatePages(probe.data(), probe.size() * sizeof(float))) {
    // The user writes each ring's head meanwhile; the worker never writes.
    for (float* line : out)
      for (int64_t r = 0; r < 12; ++r)
        for (int64_t i = 0; i < kHead; ++i) line[r * kRing + i] = static_cast<float>(i);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool whole = false;
    while (!whole && std::chrono::steady_clock::now() < end) {
      whole = true;
      for (float* line : out) {
        const Residency all = residencyOf(line, 0, kFloats);
        whole = whole && all.resident == all.pages;
      }
      if (!whole) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(whole);
    for (float* line : out)
      for (int64_t r = 0; r < 12; ++r) EXPECT_EQ(line[r * kRing + kHead - 1], static_cast<float>(kHead - 1));
  }
#endif
  for (float* line : out) BufferPool::release(line);
  ASSERT_TRUE(collectUntil(pool, [&] { return pool.refillsInFlight() == 0; }));
  EXPECT_EQ(pool.idleBuffers(), kLines);
  out.clear();
  for (int64_t i = 0; i < kLines; ++i) out.push_back(pool.acquire(kFloats));
  for (float* line : out) {
    EXPECT_FALSE(BufferPool::headsOnly(line));
    EXPECT_TRUE(BufferPool::prefaulted(line));
  }
  for (float* line : out) BufferPool::release(line);
  pool.setRefill(nullptr, 0);
  EXPECT_EQ(pool.buffersOut(), 0);
}

TEST(BufferPool, LinesOnTheirWayAreKeptOrFreedWhenTheRefillStopsOrThePoolEnds) {
  // The worker still making and touching lines when its sizes change, when
  // the byte limit leaves no room for them, and when the pool ends with
  // lines out: every line is accounted for (ASan finds a leak or a use after
  // free), and a line out stays valid.
  constexpr int64_t kFloats = 1 << 15;
  const RefilledLines size{kFloats, kFloats / 4, 16, 64};
  float* kept = nullptr;
  {
    BufferPool pool;
    pool.setRefill(&size, 1);
    std::vector<float*> out;
    for (int i = 0; i < 16; ++i) out.push_back(pool.acquire(kFloats));
    for (float* line : out) BufferPool::release(line);
    const RefilledLines other{kFloats * 2, kFloats * 2, 4, 8};
    pool.setRefill(&other, 1);  // stops the first worker at once
    EXPECT_EQ(pool.bytesHeld() % (kFloats * 4 + 64), 0);
    const int64_t limit = pool.bytesHeld() + 2 * (kFloats * 8 + 64);
    pool.setByteLimit(limit);
    for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = pool.acquire(kFloats * 2);
    kept = out[0];
    ASSERT_NE(kept, nullptr);
    for (int i = 1; i < 8; ++i) BufferPool::release(out[static_cast<size_t>(i)]);
    EXPECT_TRUE(collectUntil(pool, [&] { return pool.refillsInFlight() == 0; }));
    EXPECT_LE(pool.bytesHeld(), limit);
    out.clear();
    for (int i = 0; i < 3; ++i) out.push_back(pool.acquire(kFloats * 2));
    for (float* line : out) BufferPool::release(line);
  }
  kept[0] = 1.0f;
  BufferPool::release(kept);
}

TEST(BufferPool, TakingAndReturningOnOneThreadWhileTheWorkerRefills) {
  // The pool's user on a thread of its own, as the audio thread is: bursts
  // of lines taken and returned while the worker makes, touches and hands
  // over lines, then a change of sizes from another thread while the user
  // stands still (as a resume does with the render held off).
  constexpr int64_t kFloats = 1 << 14;
  BufferPool pool;
  const RefilledLines sizes[] = {{kFloats, kFloats, 6, 32}, {kFloats * 4, kFloats, 3, 16}};
  pool.setRefill(sizes, 2);
  for (int phase = 0; phase < 3; ++phase) {
    std::thread user([&] {
      std::vector<float*> out;
      for (int n = 0; n < 400; ++n) {
        const int64_t floats = n % 3 == 0 ? kFloats * 4 : kFloats;
        if (out.size() < 24) out.push_back(pool.acquire(floats));
        if (n % 5 == 4) {
          for (float* line : out) BufferPool::release(line);
          out.clear();
        }
        if (!out.empty()) out.back()[0] = static_cast<float>(n);
        if (n % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      for (float* line : out) BufferPool::release(line);
    });
    user.join();
    pool.setRefill(sizes + (phase % 2), 2 - (phase % 2));
  }
  EXPECT_EQ(pool.buffersOut(), 0);
}

// How lines the worker may still be mapping go back to the system.
enum class GiveBack { Trim, TrimExceptOne, RefillSizesChange, NoIdleListOfTheirOwn };

TEST(BufferPool, LinesTheWorkerStillMapsOutliveEveryWayOfFreeingThem) {
  // Lines made on demand are mapped and read by the worker while they are
  // out. Given back by the hundred, they fill the worker's hand-over rings
  // and the rest go straight to the idle list while the worker still holds
  // them; they are then freed at once (or, without an idle list of their
  // own, freed as they come back). The worker must let go of a line before
  // it goes back to the system: ASan reports the worker's read of a freed
  // line otherwise. Lines still out when the pool ends are freed on return.
  constexpr int64_t kFloats = 8192;
  constexpr int kLines = 640;  // more than the rings between the threads hold
  constexpr int kRounds = 3;
  const RefilledLines size{kFloats, kFloats, 0, 1 << 20};
  const RefilledLines other{kFloats * 2, kFloats * 2, 0, 1 << 20};
  struct Case {
    const char* name;
    GiveBack how;
  };
  const Case cases[] = {
      {"trim", GiveBack::Trim},
      {"trimExcept keeping one", GiveBack::TrimExceptOne},
      {"refill sizes changed", GiveBack::RefillSizesChange},
      {"no idle list of their own", GiveBack::NoIdleListOfTheirOwn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float*> survivors;
    {
      BufferPool pool;
      pool.setRefill(&size, 1);
      ASSERT_TRUE(pool.refilling());
      // Every idle list taken by a size with a buffer out: the refilled
      // size's lines are then freed as they come back.
      std::vector<float*> classes;
      if (c.how == GiveBack::NoIdleListOfTheirOwn)
        for (int64_t i = 1; i <= 24; ++i) classes.push_back(pool.acquire(64 * i));
      const int lines = c.how == GiveBack::NoIdleListOfTheirOwn ? 16 : kLines;
      std::vector<float*> out;
      for (int round = 0; round < kRounds; ++round) {
        // The lines handed back before, now whole, are dropped: every line
        // taken is then made on demand and mapped by the worker.
        pool.collectRefills();
        pool.trim();
        for (int i = 0; i < lines; ++i) {
          out.push_back(pool.acquire(kFloats));
          ASSERT_NE(out.back(), nullptr);
          out.back()[0] = 1.0f;
        }
        // The first taken go back last, onto the idle list.
        for (auto line = out.rbegin(); line != out.rend(); ++line) BufferPool::release(*line);
        out.clear();
        switch (c.how) {
          case GiveBack::Trim:
            pool.trim();
            EXPECT_EQ(pool.idleBuffers(), 0);
            break;
          case GiveBack::TrimExceptOne: {
            const int64_t floats[] = {kFloats};
            const int64_t counts[] = {1};
            pool.trimExcept(floats, counts, 1);
            EXPECT_LE(pool.idleBuffers(), 1);
            break;
          }
          case GiveBack::RefillSizesChange:
            pool.setRefill(&other, 1);
            pool.setRefill(&size, 1);
            break;
          case GiveBack::NoIdleListOfTheirOwn:
            break;
        }
      }
      // A few lines still mapped when the pool ends.
      for (int i = 0; i < 4; ++i) survivors.push_back(pool.acquire(kFloats));
      for (float* buffer : classes) BufferPool::release(buffer);
    }
    for (float* line : survivors) {
      ASSERT_NE(line, nullptr);
      line[kFloats - 1] = 2.0f;
      BufferPool::release(line);
    }
  }
}

}  // namespace
}  // namespace velostrin
