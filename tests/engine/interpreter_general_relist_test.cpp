// A voice's list changed by its own operations in the middle of a sample: a
// family kernel, MIDIOUT or a controller write whose consequences start a
// note that takes the very voice being run (its arrays replaced, or its list
// rewritten in place by a continuation, as long as before or shorter). The
// packed run must go on from the records exactly as a run from the records
// does: each instrument is rendered as it is (short enough to be packed) and
// with trailing HOLD operations that make it too long to pack, and the two
// renders must agree bit for bit.
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/plugin.h"
#include "engine/interpreter.h"
#include "engine/operation_context.h"
#include "engine/render_fixture.h"
#include "language/operation.h"
#include "midi/voice_start.h"

namespace velostrin::test {
namespace {

constexpr int kRelistBlock = 1024;
constexpr int kRelistBlocks = 6;
// The sample (counted from the voice's trigger) at which the stand-in
// kernels start key 64; old enough for a legato continuation (0.1 s).
constexpr int64_t kRelistActAfter = 5000;

// When the stand-ins act: the absolute sample, set per run.
int64_t gRelistActAt = -1;

void relistStartKey64(OperationContext& c) {
  if (c.now != gRelistActAt || c.voice->key != 60) return;
  const float frequency = 440.0f * std::pow(2.0f, -5.0f / 12.0f);
  startLayerVoice(*c.plugin, 64, 64.0f, 100, 100.0f, frequency, c.now, 0, 1, 1, 0);
}

// ENV0's stand-in: a result that depends on its gathered arguments and on its
// own state, and key 64 started at the chosen sample.
void relistFamilyKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  op.runValues[0] += 0.001f;
  r[0] = aL[0] * op.runValues[0] + aL[1];
  r[1] = aR[0] - aR[1] * op.runValues[0] + aR[2];
  relistStartKey64(c);
}

// MIDIOUT's stand-in: sends nothing, starts key 64 at the chosen sample.
void relistMidiOutKernel(OperationContext& c, Operation&, const float*, const float*, float*) {
  relistStartKey64(c);
}

enum class RelistTake {
  kSteal,   // polyphony 1: the voice is taken afresh (new arrays)
  kReuse,   // polyphony 1, retrigger mode 1: the voice's arrays reused, its list rewritten in place
  kLegato,  // a legato continuation: the list rewritten in place
};

struct RelistCase {
  const char* what;
  std::string text;  // the instrument, its last LAYER section at the end
  RelistTake take;
  bool sequencer;  // the change comes from the count-in clicks of the sequencer
};

// The instrument with operations appended that do nothing audible (a chain
// that ends in a controller nothing reads, run at the trigger sample only,
// and a jump never taken, with which the HOLD operations count), enough to
// make the voice's list too long to be packed.
std::string relistUnpacked(const std::string& text) {
  std::string padded = text;
  padded += "HOLD zpad0 = KEY\r\n";
  for (int k = 1; k <= kCompactOperations; ++k)
    padded += "HOLD zpad" + std::to_string(k) + " = zpad" + std::to_string(k - 1) + " + 1\r\n";
  padded += "HOLD MCC20 = zpad" + std::to_string(kCompactOperations) + "\r\n";
  padded += "IF zpad0 < 0 EXIT\r\n";
  return padded;
}

class InterpreterGeneralRelist : public RenderFixture {
 protected:
  struct Rendered {
    std::vector<uint32_t> bits;  // both channels, block after block
    int operationsAtStart = 0;
    bool started = false;  // a note took the voice during the render
  };

  Rendered run(const RelistCase& rc, const std::string& text) {
    Rendered out;
    load(text, kRelistBlock);
    if (HasFatalFailure()) return out;
    Plugin& p = plugin();
    if (rc.take != RelistTake::kLegato) {
      p.engine.polyphony = 1;
      if (rc.take == RelistTake::kReuse) p.voices.allocation.retrigMode = 1;
    } else {
      p.voices.allocation.retrigMode = 3;
      p.voices.allocation.polyGlideTime = 0.2f;
    }
    if (rc.sequencer) {
      p.tape.countdownSeconds = 2;
      p.tape.status = 0;
    }
    const int index = play(60);
    EXPECT_GE(index, 0);
    if (index < 0) return out;
    Voice& v = voice(index);
    out.operationsAtStart = v.operationCount;
    gRelistActAt = v.triggerTime + kRelistActAfter;
    const uint32_t starts = v.startCount;
    for (int b = 0; b < kRelistBlocks; ++b) {
      const auto& channels = render(kRelistBlock);
      for (int c = 0; c < 2; ++c)
        for (float x : channels[static_cast<size_t>(c)]) out.bits.push_back(std::bit_cast<uint32_t>(x));
    }
    out.started = v.startCount != starts;
    gRelistActAt = -1;
    dispatch(vst::effMainsChanged, 0, 0);
    return out;
  }
};

// A stretch of fast forms around the operation that changes the list, one of
// them carrying its value from sample to sample (f); in the guarded one,
// operations only key 60 runs (a continuation to key 64 leaves them out: its
// list is shorter and its records move).
const char* const kRelistBody =
    "HOLD s = 0.25\r\n"
    "HOLD f = 0\r\n"
    "a = s * KEY\r\n"
    "b = ENV0(a, s, KEYF, 0.5)\r\n"
    "c = b * 0.5\r\n"
    "d = c + a\r\n"
    "f = f * 0.5 + d\r\n"
    "e = SIN(f)\r\n"
    "OUT = e * 0.01\r\n";
const char* const kRelistGuardedBody =
    "HOLD s = 0.25\r\n"
    "HOLD f = 0\r\n"
    "a = s * KEY\r\n"
    "EXECIF 60, 60, 0, 127 a = a + 0.5\r\n"
    "b = ENV0(a, s, KEYF, 0.5)\r\n"
    "EXECIF 60, 60, 0, 127 b = b * 0.75\r\n"
    "c = b * 0.5\r\n"
    "d = c + a\r\n"
    "EXECIF 60, 60, 0, 127 d = SIN(d)\r\n"
    "f = f * 0.5 + d\r\n"
    "OUT = f * 0.01\r\n";

TEST_F(InterpreterGeneralRelist, AListChangedDuringItsRunGoesOnAsFromTheRecords) {
  ScopedKernel family(kTestKernelOpcode, relistFamilyKernel);
  ScopedKernel midiOutKernel(kOpMidiOut, relistMidiOutKernel);
  const std::string body = kRelistBody;
  const std::string guarded = kRelistGuardedBody;
  const std::string jumps = "LAYER\r\ni = 0\r\nLABEL L\r\ni = i + 1\r\n";
  const std::string midiOut =
      "LAYER\r\nHOLD f = 0\r\nx = KEY * 0.5\r\nMIDIOUT 7, 0, 1, x\r\nEXECIF 60, 60, 0, 127 x = x + 1\r\n"
      "y = x * 0.25\r\nf = f * 0.5 + y\r\nOUT = f * 0.01\r\n";
  const RelistCase cases[] = {
      {"a family kernel takes its voice afresh", "LAYER\r\n" + body, RelistTake::kSteal, false},
      {"a family kernel takes its voice again, the list rewritten", "LAYER\r\n" + body, RelistTake::kReuse,
       false},
      {"a family kernel continues its voice legato, the list rewritten", "LAYER\r\n" + body,
       RelistTake::kLegato, false},
      {"a legato continuation that leaves operations out", "LAYER\r\n" + guarded, RelistTake::kLegato, false},
      {"a list with jumps (an entry per record) taken afresh", jumps + body + "IF i < 3 GOTO L\r\n",
       RelistTake::kSteal, false},
      {"a list with jumps continued legato, operations left out", jumps + guarded + "IF i < 3 GOTO L\r\n",
       RelistTake::kLegato, false},
      {"MIDIOUT takes its voice afresh", midiOut, RelistTake::kSteal, false},
      {"MIDIOUT continues its voice legato, operations left out", midiOut, RelistTake::kLegato, false},
      // Writing the sequencer's VAR starts the count-in, whose click note
      // takes the only voice.
      {"a controller write takes its voice afresh",
       "VSTVARS 4\r\nSEQUENCERI \"ACTIVATE 0\"\r\nLAYER\r\nHOLD x = 0\r\nx = x + 0.001\r\nVAR0 = x\r\n"
       "y = x * KEY\r\nOUT = y * 0.01\r\n",
       RelistTake::kSteal, true},
  };
  for (const RelistCase& rc : cases) {
    SCOPED_TRACE(rc.what);
    const Rendered packed = run(rc, rc.text);
    ASSERT_FALSE(HasFatalFailure());
    const Rendered records = run(rc, relistUnpacked(rc.text));
    ASSERT_FALSE(HasFatalFailure());
    // The first run was packed, the second ran from its records, and in
    // both a note took the voice during the render.
    EXPECT_GT(packed.operationsAtStart, 0);
    EXPECT_LE(packed.operationsAtStart, kCompactOperations);
    EXPECT_GT(records.operationsAtStart, kCompactOperations);
    EXPECT_TRUE(packed.started);
    EXPECT_TRUE(records.started);
    ASSERT_EQ(packed.bits.size(), records.bits.size());
    size_t audible = 0;
    size_t differs = packed.bits.size();
    for (size_t i = 0; i < packed.bits.size(); ++i) {
      if (differs == packed.bits.size() && packed.bits[i] != records.bits[i]) differs = i;
      if ((packed.bits[i] & 0x7FFFFFFFu) != 0) ++audible;
    }
    EXPECT_EQ(differs, packed.bits.size()) << "first difference: sample " << differs % kRelistBlock
                                           << " of block " << differs / (2 * kRelistBlock);
    EXPECT_GT(audible, 0u);
  }
}

}  // namespace
}  // namespace velostrin::test
