// Big tapes played through the host entries while the host changes its
// tempo: every note starts at its own sample in the block it falls in,
// whatever work on the rows is pending, and no block touches more rows or
// writes more fresh pages than its budget.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sequencer/sequencer_fixture.h"
#include "sequencer/tape_rows.h"
#include "support/page_faults.h"
#include "support/touched_pages.h"

namespace velostrin::test {
namespace {

constexpr int kBigBlock = 512;
constexpr int64_t kNoteSpacing = 2400;  // 50 ms at 48 kHz
constexpr int64_t kNoteLength = 600;
// What one block may touch: its work, and the last piece of work that
// passed it.
constexpr int64_t kBlockWorkBound = kTapeWorkPerBlock + 4096 + 2 * kTapeWorkPerStep;
// Fresh pages one block may write on the audio thread: voices and the
// host's buffers, not rows. Read from the page tables (support/touched_pages.h):
// the thread's fault count, to which a busy machine adds faults of its own,
// is only recorded.
constexpr int64_t kBlockFreshPageBound = 48;

struct TempoScenario {
  const char* name;
  int rows;
  // The host's tempo at each block (the first one the tape plays in is 0).
  double (*tempoAt)(int block);
  int blocks;
};

double rampUp(int block) { return block < 4 ? 120.0 : (block < 44 ? 120.0 + 2.0 * (block - 3) : 200.0); }
double oneChange(int block) { return block < 6 ? 120.0 : 150.0; }
double everyBlock(int block) { return block % 2 == 0 ? 120.0 : 121.0; }

const TempoScenario kTempoScenarios[] = {
    {"RampOn180000Rows", 180000, rampUp, 60},
    {"RampOn120000Rows", 120000, rampUp, 60},
    {"OneChangeOn400000Rows", 400000, oneChange, 40},
    {"ChangeEveryBlockOnAFullTape", kTapeFileLimit - 1, everyBlock, 48},
};

class BigTapeTest : public SequencerFixture, public ::testing::WithParamInterface<TempoScenario> {};

// Notes one after the other from the next block on, then the rest of the
// tape; the tape plays LIVE at 120 BPM, the host's tempo changes at block
// starts. Each note's onset is where the rows' times, rescaled around each
// change's block start, put it (within the truncations of the rescales), in
// the block it falls in; no note is lost.
TEST_P(BigTapeTest, NotesStartAtTheirSampleWhileTheTempoChanges) {
  const TempoScenario& s = GetParam();
  loadSequencer();
  render(kBigBlock);
  hostSetsStatus(kSequencerLive);
  render(kBigBlock);
  ASSERT_EQ(tape().status.load(), kSequencerLive);
  const int64_t start = plugin().samplepos + kBigBlock;
  {
    Tape& t = tape();
    for (int i = 0; i < s.rows; ++i) {
      const int64_t on = start + kNoteSpacing / 2 + kNoteSpacing * i;
      t.rows[i] = TapeRow{on, on + kNoteLength, 60.0f + static_cast<float>(i % 12), 0, 100.0f, 0.0f};
    }
    t.rowCount = s.rows;
    t.origin = start;
    t.cursor = 0;
  }
  // Each unplayed note's time lies between the rescales truncated one after
  // the other (lowest) and the rescales composed without truncation (highest):
  // the rows' times are scaled around each change's block start, and each
  // rescale truncates at most once per change.
  constexpr int kWatched = 64;
  std::vector<int64_t> lowest(kWatched);
  std::vector<double> highest(kWatched);
  for (int i = 0; i < kWatched; ++i) {
    lowest[i] = tape().rows[i].onTime;
    highest[i] = static_cast<double>(lowest[i]);
  }
  int played = 0;
  float bar = static_cast<float>(kBar);
  int64_t worstWork = 0, worstFaults = 0, worstFresh = 0;
  for (int b = 0; b < s.blocks; ++b) {
    const double tempo = s.tempoAt(b);
    setHostTime(tempo, 4, 4, false, 0.0);
    const int64_t blockStart = plugin().samplepos;
    const int64_t blockEnd = blockStart + kBigBlock;
    const float newBar = static_cast<float>(48000.0 * 4.0 * 60.0 / tempo);
    if (newBar != bar) {
      const double ratio = static_cast<double>(newBar) / static_cast<double>(bar);
      const double around = static_cast<double>(blockStart);
      for (int i = played; i < kWatched; ++i) {
        lowest[i] = static_cast<int64_t>(around + static_cast<double>(lowest[i] - blockStart) * ratio);
        highest[i] = around + (highest[i] - around) * ratio;
      }
      bar = newBar;
    }
    FirstTouches touches;
    touches.start();
    const int64_t faultsBefore = threadPageFaults();
    const std::vector<int64_t> starts = renderAndCollectStarts(kBigBlock);
    const int64_t faults = threadPageFaults() - faultsBefore;
    const int64_t fresh = touches.firstTouched();
    if (b > 0) {
      worstFaults = faults > worstFaults ? faults : worstFaults;
      worstFresh = fresh > worstFresh ? fresh : worstFresh;
    }
    worstWork = tape().workThisBlock > worstWork ? tape().workThisBlock : worstWork;
    for (int64_t on : starts) {
      ASSERT_LT(played, kWatched);
      EXPECT_GE(on, lowest[played]) << s.name << " note " << played << " block " << b;
      EXPECT_LE(on, static_cast<int64_t>(std::floor(highest[played]))) << s.name << " note " << played;
      EXPECT_GE(on, blockStart);
      EXPECT_LT(on, blockEnd);
      ++played;
    }
    // A note whose time lies before the block's end has played.
    ASSERT_TRUE(played >= kWatched || std::floor(highest[played]) >= static_cast<double>(blockEnd))
        << s.name << ": note " << played << " lost in block " << b;
  }
  ASSERT_GT(played, 8) << s.name;
  EXPECT_LE(worstWork, kBlockWorkBound) << s.name;
  RecordProperty("worst_block_page_faults", static_cast<int>(worstFaults));
  if (kPageFaultsCounted) {
    EXPECT_LE(worstFresh, kBlockFreshPageBound) << s.name;
  }
  // Once the changes stop, every row ends where the job put it, in order.
  for (int b = 0; b < 40 && tape().job.kind != kTapeJobNone; ++b) render(kBigBlock);
  EXPECT_EQ(tape().job.kind, kTapeJobNone) << s.name;
  for (int i = 1; i < tape().rowCount; i += 97) ASSERT_LE(tape().rows[i - 1].onTime, tape().rows[i].onTime) << i;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BigTapeTest, ::testing::ValuesIn(kTempoScenarios),
                         [](const ::testing::TestParamInfo<TempoScenario>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace velostrin::test
