// The big-buffer pool: re-use without clearing, marks zeroed at every
// hand-out, the byte limit with one failure report per run, and buffers that
// outlive their pool.
#include "engine/buffer_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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

}  // namespace
}  // namespace velostrin
