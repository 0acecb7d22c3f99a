#include "core/controller_changes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/sample_time.h"

namespace velostrin {
namespace {

// One timed value as the store keeps it (its newest change in the tables),
// written through the change log as the controller write does.
struct KeptValue {
  int entry;
  float previous = 0.0f;
  int64_t changeTime = 0;
  float current = 0.0f;

  void write(ControllerChanges& c, float v, int64_t t) {
    noteControllerWrite(c, entry, previous, changeTime, current, t);
    current = v;
  }
  float at(const ControllerChanges& c, int64_t n) const {
    const RawSteps raw{previous, current, changeTime, &c, entry};
    return raw.at(n);
  }
};

class ControllerChangeLog : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_unique<ControllerChanges>();
    resetControllerChanges(*log_);
  }
  ControllerChanges& log() { return *log_; }

 private:
  std::unique_ptr<ControllerChanges> log_;
};

// Writes (value, time) in order; then the value read at each sample, the
// first change after it and the latest change within a span, as a table.
struct ChangeCase {
  const char* name;
  std::vector<std::pair<float, int64_t>> writes;
  std::vector<std::pair<int64_t, float>> reads;  // sample, value there
};

TEST_F(ControllerChangeLog, ReadsTheValueOfEverySampleWhateverTheWritesBefore) {
  const ChangeCase cases[] = {
      {"one change", {{5, 100}}, {{99, 0}, {100, 5}, {4000, 5}}},
      {"several in one block",
       {{5, 100}, {9, 130}, {2, 131}, {7, 300}},
       {{0, 0}, {99, 0}, {100, 5}, {129, 5}, {130, 9}, {131, 2}, {299, 2}, {300, 7}}},
      {"several on one sample: the last wins",
       {{5, 100}, {9, 200}, {3, 200}, {8, 200}, {1, 250}},
       {{199, 5}, {200, 8}, {249, 8}, {250, 1}}},
      {"a change back to the value before",
       {{5, 100}, {0, 200}, {5, 300}},
       {{99, 0}, {100, 5}, {199, 5}, {200, 0}, {299, 0}, {300, 5}}},
      // Another voice's result for an earlier sample: it becomes the newest
      // change (the value before it is the last one written), the earlier
      // kept changes dropped.
      {"a write for an earlier sample", {{5, 100}, {9, 200}, {4, 150}}, {{149, 9}, {150, 4}, {250, 4}}},
      {"at negative positions", {{5, -900}, {6, -800}}, {{-901, 0}, {-900, 5}, {-800, 6}}},
  };
  for (const ChangeCase& k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    KeptValue v{timedEntry(3, 74)};
    for (const auto& [value, time] : k.writes) v.write(log(), value, time);
    for (const auto& [n, expected] : k.reads) EXPECT_EQ(v.at(log(), n), expected) << "sample " << n;
    // Read backwards too: a second voice reads the block again from its start.
    for (auto it = k.reads.rbegin(); it != k.reads.rend(); ++it)
      EXPECT_EQ(v.at(log(), it->first), it->second) << "sample " << it->first << ", read back";
  }
}

TEST_F(ControllerChangeLog, NamesTheChangesBetweenTwoSamples) {
  KeptValue v{timedEntry(0, 1)};
  for (const auto& [value, time] : std::vector<std::pair<float, int64_t>>{{1, 10}, {2, 20}, {3, 30}, {4, 40}})
    v.write(log(), value, time);
  const RawSteps raw{v.previous, v.current, v.changeTime, &log(), v.entry};
  EXPECT_EQ(raw.changeAfter(0), 10);
  EXPECT_EQ(raw.changeAfter(10), 20);
  EXPECT_EQ(raw.changeAfter(29), 30);
  EXPECT_EQ(raw.changeAfter(39), 40);
  EXPECT_EQ(raw.changeAfter(40), kNoChangeAfter);
  const int64_t change = v.changeTime;
  EXPECT_EQ(latestChangeWithin(log(), v.entry, 0, 100, change), 40);
  EXPECT_EQ(latestChangeWithin(log(), v.entry, 0, 39, change), 30);
  EXPECT_EQ(latestChangeWithin(log(), v.entry, 10, 19, change), kNoChangeAfter);
  EXPECT_EQ(latestChangeWithin(log(), v.entry, 9, 19, change), 10);
  EXPECT_EQ(latestChangeWithin(log(), v.entry, 0, 9, change), kNoChangeAfter);
  EXPECT_EQ(latestChangeWithin(log(), v.entry, 40, 1000, change), kNoChangeAfter);
  // A jump of the host's position moves them all.
  shiftControllerChanges(log(), -1000);
  const RawSteps moved{v.previous, v.current, v.changeTime - 1000, &log(), v.entry};
  EXPECT_EQ(moved.at(-991), 0.0f);
  EXPECT_EQ(moved.at(-990), 1.0f);
  EXPECT_EQ(moved.at(-971), 2.0f);
  EXPECT_EQ(moved.at(-970), 3.0f);
  EXPECT_EQ(moved.changeAfter(-985), -980);
}

// Past the ring's size the oldest kept changes go first: a value read
// before them reads the value before its oldest change still kept, never a
// value of another controller, and every newest value stays exact.
TEST_F(ControllerChangeLog, PastTheBoundDropsTheOldestChangesOnly) {
  constexpr int kValues = 3;
  constexpr int kWrites = kControllerChangesKept;  // per value: three times what the ring holds
  std::vector<KeptValue> values;
  for (int i = 0; i < kValues; ++i) values.push_back(KeptValue{timedEntry(i, 200 + i)});
  for (int w = 1; w <= kWrites; ++w)
    for (int i = 0; i < kValues; ++i) values[i].write(log(), static_cast<float>(w * 10 + i), w);
  EXPECT_EQ(log().count, kControllerChangesKept);
  for (int i = 0; i < kValues; ++i) {
    const KeptValue& v = values[i];
    EXPECT_EQ(v.at(log(), kWrites), static_cast<float>(kWrites * 10 + i));
    EXPECT_EQ(v.at(log(), kWrites - 1), static_cast<float>((kWrites - 1) * 10 + i));
    // The newest third of the writes is kept exactly.
    for (int64_t n = kWrites - kControllerChangesKept / kValues + 2; n <= kWrites; ++n)
      ASSERT_EQ(v.at(log(), n), static_cast<float>(n * 10 + i)) << "sample " << n;
    // Earlier samples read a value this controller had.
    const float early = v.at(log(), 1);
    EXPECT_EQ(static_cast<int>(early) % 10, i);
  }
  // The ring keeps working: a new value starts a chain of its own.
  KeptValue fresh{timedEntry(15, 7)};
  fresh.write(log(), 1.0f, kWrites + 1);
  fresh.write(log(), 2.0f, kWrites + 2);
  fresh.write(log(), 3.0f, kWrites + 3);
  EXPECT_EQ(fresh.at(log(), kWrites), 0.0f);
  EXPECT_EQ(fresh.at(log(), kWrites + 1), 1.0f);
  EXPECT_EQ(fresh.at(log(), kWrites + 2), 2.0f);
}

}  // namespace
}  // namespace velostrin
