// A note that takes over a sounding voice (a mono or legato line, a steal by
// the polyphony limit, a key struck again under CHOKE) does so at its own
// sample, whatever blocks the host cuts its timeline into: the same MIDI
// delivered through the host entry at block sizes from 1 to 4096 gives the
// same samples, the old note sounds up to the new one, and a stolen voice
// fades out instead of stopping dead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "midi/midi_fixture.h"

namespace velostrin::test {
namespace {

constexpr int kHandoverBlockSizes[] = {1, 7, 64, 512, 1000, 2048, 4096};

struct HeldNote {
  int64_t on;
  int64_t off;
  int key;
  int velocity = 100;
};

struct HandoverCase {
  const char* name;
  std::string text;                // the instrument
  std::vector<HeldNote> notes;     // sorted by their note on
  std::vector<int64_t> handovers;  // the samples at which a note takes a sounding voice
  bool steal;                      // a voice is stolen there: it must fade, not click
  int frames;
};

std::string subtractiveHandoverText(const std::string& poly) {
  std::ifstream in(std::string(VELOSTRIN_SOURCE_DIR) + "/examples/subtractive.txt");
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  const size_t at = text.find("POLY 16");
  if (at != std::string::npos) text.replace(at, 7, poly);
  // The saws' start phases are drawn: one seed makes every render draw alike.
  return "SEED 1\r\n" + text;
}

// A sine at the voice's frequency: smooth, so that any cut shows as a step.
std::string sineHandoverText(const std::string& common) {
  return common +
         "\r\nGAINENV 1, 0, 0.005, 0, 0.3, 0.7, 0.3\r\nLAYER\r\nOUT = 0.25 * GAIN * SIN(TIME * 6.2832 * "
         "FREQ)\r\n";
}

// A legato line: each note starts 50 ms before the one before it ends, the
// starts more than 100 ms apart (a legato source) and inside every block
// size's blocks but the 1-frame one.
const std::vector<HeldNote> kHandoverLine = {
    {1003, 8411, 60}, {6011, 13427, 64}, {11027, 18433, 67}, {16033, 21000, 62}};
const std::vector<int64_t> kHandoverLineSamples = {6011, 11027, 16033};

// Two held notes and a third that the limit of two makes steal one of them;
// the first is played softly, so that the quietest of them is that one
// whatever sample the host's last block ended at.
const std::vector<HeldNote> kHandoverSteal = {{1003, 16000, 60, 40}, {3011, 16000, 64}, {9027, 16000, 67}};

std::vector<HandoverCase> handoverCases() {
  std::vector<HandoverCase> cases;
  for (int retrig = 0; retrig <= 3; ++retrig)
    for (const char* glide : {"0", "0.05"}) {
      const std::string poly = "POLY 1, 0, " + std::to_string(retrig) + ", " + glide;
      cases.push_back(
          {"mono line", subtractiveHandoverText(poly), kHandoverLine, kHandoverLineSamples, false, 26000});
    }
  for (int steal = 0; steal <= 4; ++steal) {
    const std::string poly = "POLY 2, " + std::to_string(steal) + ", 0, 0";
    cases.push_back({"steal", sineHandoverText(poly), kHandoverSteal, {9027}, true, 20000});
    cases.push_back(
        {"steal under CHOKE", sineHandoverText(poly + "\r\nCHOKE 0.1"), kHandoverSteal, {9027}, true, 20000});
  }
  cases.push_back({"re-struck key under CHOKE",
                   sineHandoverText("CHOKE 0.1"),
                   {{1003, 6000, 60}, {5021, 16000, 60}},
                   {5021},
                   false,
                   20000});
  cases.push_back({"re-struck key under CHOKE",
                   subtractiveHandoverText("POLY 16\r\nCHOKE 0.1"),
                   {{1003, 6000, 60}, {5021, 16000, 60}},
                   {5021},
                   false,
                   20000});
  return cases;
}

std::string handoverCaseName(const HandoverCase& c) {
  const size_t poly = c.text.find("POLY");
  const std::string line =
      poly == std::string::npos ? "" : c.text.substr(poly, c.text.find('\n', poly) - poly);
  const size_t choke = c.text.find("CHOKE");
  return std::string(c.name) + " (" + line + (choke == std::string::npos ? "" : ", CHOKE") + ")";
}

float handoverLargestStep(const std::vector<float>& x, int64_t from, int64_t to) {
  float step = 0.0f;
  for (int64_t i = std::max<int64_t>(from, 1); i < to && i < static_cast<int64_t>(x.size()); ++i)
    step = std::max(step, std::fabs(x[static_cast<size_t>(i)] - x[static_cast<size_t>(i - 1)]));
  return step;
}

float handoverLargestLevel(const std::vector<float>& x, int64_t from, int64_t to) {
  float level = 0.0f;
  for (int64_t i = std::max<int64_t>(from, 0); i < to && i < static_cast<int64_t>(x.size()); ++i)
    level = std::max(level, std::fabs(x[static_cast<size_t>(i)]));
  return level;
}

class VoiceHandoverBlockSize : public MidiFixture {
 protected:
  // The notes delivered through processEvents, each block's events with
  // their offsets in it, and rendered through processReplacing at `block`
  // frames: the left output.
  std::vector<float> renderAt(const HandoverCase& c, int block) {
    // A new instance each time: every render starts at sample 0.
    if (!effects_.empty()) {
      vst::AEffect* e = effects_.back();
      e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
      effects_.pop_back();
    }
    make();
    load(c.text, block);
    struct Timed {
      int64_t at;
      Event event;
    };
    std::vector<Timed> events;
    for (const HeldNote& n : c.notes) {
      events.push_back({n.on, {0, 0x90, n.key, n.velocity}});
      events.push_back({n.off, {0, 0x80, n.key, 0}});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Timed& a, const Timed& b) { return a.at < b.at; });
    std::vector<float> left;
    size_t next = 0;
    for (int64_t start = 0; start < c.frames; start += block) {
      std::vector<Event> due;
      for (; next < events.size() && events[next].at < start + block; ++next) {
        Event e = events[next].event;
        e.delta = static_cast<int>(events[next].at - start);
        due.push_back(e);
      }
      if (!due.empty()) sendEvents(due);
      const std::vector<std::vector<float>>& out = render(block);
      left.insert(left.end(), out[0].begin(), out[0].end());
    }
    left.resize(static_cast<size_t>(c.frames));
    return left;
  }
};

TEST_F(VoiceHandoverBlockSize, EveryBlockSizeRendersTheSameHandOver) {
  for (const HandoverCase& c : handoverCases()) {
    SCOPED_TRACE(handoverCaseName(c));
    // The hand-over samples fall inside blocks, never at a block's start.
    for (int block : kHandoverBlockSizes)
      for (int64_t t : c.handovers)
        if (block > 1) {
          EXPECT_NE(t % block, 0) << "block " << block << ", sample " << t;
        }
    const std::vector<float> reference = renderAt(c, 1);
    for (int64_t t : c.handovers) {
      // The old note sounds when the new one comes.
      EXPECT_GT(handoverLargestLevel(reference, t - 64, t), 0.01f) << "sample " << t;
      if (!c.steal) continue;
      // No click: the steps around the steal stay within the signal's own.
      const float own = handoverLargestStep(reference, t - 2000, t - 16);
      EXPECT_LE(handoverLargestStep(reference, t - 16, t + 64), 1.5f * own) << "steal at " << t;
    }
    for (int block : kHandoverBlockSizes) {
      if (block == 1) continue;
      const std::vector<float> out = renderAt(c, block);
      float worst = 0.0f;
      int64_t worstAt = -1;
      for (size_t i = 0; i < out.size(); ++i) {
        const float d = std::fabs(out[i] - reference[i]);
        if (d > worst) {
          worst = d;
          worstAt = static_cast<int64_t>(i);
        }
      }
      EXPECT_LE(worst, 2e-6f) << "block " << block << ", worst at sample " << worstAt;
      // No gap before any new note.
      for (int64_t t : c.handovers)
        EXPECT_GT(handoverLargestLevel(out, t - 64, t), 0.01f) << "block " << block << ", sample " << t;
    }
  }
}

// A stolen voice keeps sounding out in a slot of its own while it fades: the
// new note gets the stolen slot, the limit counts the notes that sound (a
// fourth note steals one of the two, not the fading one), and the faded
// voice's slot is free again once the fade is over.
TEST_F(VoiceHandoverBlockSize, StolenVoiceFadesInASlotOfItsOwn) {
  load(sineHandoverText("POLY 2, 0, 0, 0\r\nCHOKE 0.01"), 64);
  sendEvents({{3, 0x90, 60, 100}, {9, 0x90, 64, 100}});
  render(64);
  sendEvents({{17, 0x90, 67, 100}});
  auto soundingOut = [&] {
    int fading = 0;
    int notes = 0;
    for (int i = 0; i < kVoiceCount; ++i)
      if (voice(i).frequencyAndState > 0.0f) ++(voice(i).soundingOut ? fading : notes);
    return std::pair<int, int>{notes, fading};
  };
  EXPECT_EQ(soundingOut(), (std::pair<int, int>{2, 1}));
  render(64);
  sendEvents({{5, 0x90, 69, 100}});
  EXPECT_EQ(soundingOut(), (std::pair<int, int>{2, 2}));
  for (int b = 0; b < 10; ++b) render(64);  // 10 ms fades are over
  EXPECT_EQ(soundingOut(), (std::pair<int, int>{2, 0}));
}

}  // namespace
}  // namespace velostrin::test
