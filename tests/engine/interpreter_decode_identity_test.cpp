// The rendered samples of instruments that exercise what the interpreter
// decodes per operation, compared bit for bit with a stored reference:
// controller operands of every read path (smoothed, raw, channel-0 values,
// poly aftertouch, key states, keyswitch groups, controller results written
// back), with controller and pitch-bend changes falling inside a block; the
// POST section; several output and input pairs; sends; HOLD operations;
// every jump comparison against NaN and infinities; division by zero. Speed
// work on the interpreter must leave these hashes unchanged.
//
// The reference, tests/fixtures/render_identity_interpreter.txt, holds one
// line per instrument: its name, the FNV-1a hash of the bit patterns of every
// output channel over the whole run, and the sum of the absolute values. A
// case without a line fails and prints the line its render gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/mcc_set.h"
#include "engine/render_fixture.h"
#include "engine/render_hash.h"

namespace velostrin::test {
namespace {

constexpr int kDecodeIdBlock = 128;
constexpr int kDecodeIdHeldBlocks = 40;
constexpr int kDecodeIdReleasedBlocks = 20;
constexpr int kDecodeIdReleaseOffset = 37;

struct DecodeIdCase {
  const char* name;
  std::string text;
};

std::vector<DecodeIdCase> decodeIdCases() {
  return {
      {"controller_operands",
       "LAYER\r\n"
       "HOLD ph = KEY * 0.01\r\n"
       "ph = ph + FREQ * 0.00013089969\r\n"
       "s = SIN(ph)\r\n"
       "a = MCC7 * 0.01 + MCC0 * 0.001 + PBEND * 0.00001 + MCC1 * 0.002\r\n"
       "b = AFTERTOUCH * 0.002 + POLYAFT * 0.003 + KEYF * 0.001 + ONVEL * 0.001\r\n"
       "c = MCC460 * 0.1 + MCC1000 * 0.01 + MCC(300) * 0.01 + GAIN * 0.1 + TIME * 0.000001\r\n"
       "MCC20 = a * 100\r\n"
       "d = MCC20 * 0.001 + MCC(150) * 0.0001\r\n"
       "OUT = JOIN(s * (a + c), s * (b + d)) * 0.2\r\n"},
      {"controller_operands_in_functions",
       "LAYER\r\n"
       "HOLD ph = 0\r\n"
       "HOLD v = ONVEL * 0.005 + MCC7 * 0.001\r\n"
       "ph = ph + 0.03\r\n"
       "s = SIN(ph)\r\n"
       "OUT = SIGMDW(s, MCC7 * 0.05, 0.5) * v + JOIN(MCC1 * 0.001, PBEND * 0.00001) + "
       "MCC7 ^ 0.5 * 0.01 + TANH(s * AFTERTOUCH * 0.1) * 0.1\r\n"},
      {"jumps_nan_infinity_division",
       "LAYER\r\n"
       "HOLD ph = 0\r\n"
       "ph = ph + 0.02\r\n"
       "s = SIN(ph)\r\n"
       "z = s - s\r\n"
       "n = z / z\r\n"
       "pi = 1 / z\r\n"
       "ni = -1 / z\r\n"
       "acc = 0\r\n"
       "IF n = 1 GOTO A\r\nacc = acc + 1\r\nLABEL A\r\n"
       "IF n < 1 GOTO B\r\nacc = acc + 2\r\nLABEL B\r\n"
       "IF n > 1 GOTO C\r\nacc = acc + 4\r\nLABEL C\r\n"
       "IF n <= 1 GOTO D\r\nacc = acc + 8\r\nLABEL D\r\n"
       "IF n >= 1 GOTO E\r\nacc = acc + 16\r\nLABEL E\r\n"
       "IF n <> 1 GOTO F\r\nacc = acc + 32\r\nLABEL F\r\n"
       "IF 1 = n GOTO G\r\nacc = acc + 64\r\nLABEL G\r\n"
       "IF pi > 1E30 GOTO H\r\nacc = acc + 128\r\nLABEL H\r\n"
       "IF ni < pi GOTO I\r\nacc = acc + 256\r\nLABEL I\r\n"
       "IF pi = pi GOTO J\r\nacc = acc + 512\r\nLABEL J\r\n"
       "IF s >= 0 GOTO K\r\nacc = acc + 1024\r\nLABEL K\r\n"
       "IF s <> 0 GOTO L\r\nacc = acc + 2048\r\nLABEL L\r\n"
       "k = 0\r\nLABEL M\r\nk = k + 1\r\nIF k < 3 GOTO M\r\n"
       "q = s / (s - s + KEY - 45)\r\n"
       "IF q < 1E30 GOTO N\r\nq = 0\r\nLABEL N\r\n"
       "IF q > -1E30 GOTO O\r\nq = 0\r\nLABEL O\r\n"
       "OUT = s * (acc * 0.0001 + k * 0.01) + q * 0.0001\r\n"},
      {"post_sends_pairs_inputs",
       "POST\r\n"
       "OUT = OUT * 0.5 + SENDS1 * 0.3 + IN * 0.1\r\n"
       "OUT1 = OUT1 + SENDS2 + INZ * 0.2\r\n"
       "OUT2 = SENDS3 * 0.5 + OUT + SENDS4\r\n"
       "LAYER\r\n"
       "HOLD ph = KEY * 0.01\r\n"
       "ph = ph + 0.03\r\n"
       "s = SIN(ph)\r\n"
       "SENDS1 = s * 0.2\r\n"
       "SENDS2 = JOIN(s * 0.1, 0)\r\n"
       "SENDS3 = s * s\r\n"
       "SENDS4 = SENDS1 * MCC7 * 0.001\r\n"
       "OUT = s * 0.1 + IN1 * 0.01\r\n"
       "OUT1 = s * 0.05 + OUT * 0.5 + INZ * 0.01\r\n"
       "OUT2 = IN * 0.1 + s * 0.01 + OUT1\r\n"},
      {"arithmetic_general_path",
       "LAYER\r\n"
       "HOLD ph = 0\r\n"
       "HOLD e = 1\r\n"
       "ph = ph + 0.01\r\n"
       "s = SIN(ph)\r\n"
       "e = e * 0.9999\r\n"
       "c = COS(ph) - s\r\n"
       "p = ABS(s) ^ 1.5\r\n"
       "t = TANH(s * 4) * e\r\n"
       "w = WIDE(JOIN(s, c), 0.5)\r\n"
       "OUT = (p - t + w * 0.5 + FLOOR(s * 4) * 0.1 + SAT2(c * 3) * 0.1) * 0.2\r\n"},
  };
}

class InterpreterDecodeIdentity : public RenderFixture {
 protected:
  // A ramp per input channel, different per channel and block.
  void feedInputs(int block) {
    const int channels = effect_->numInputs;
    for (int ch = 0; ch < channels; ++ch) {
      std::vector<float> samples(kDecodeIdBlock);
      for (int i = 0; i < kDecodeIdBlock; ++i)
        samples[static_cast<size_t>(i)] =
            0.001f * static_cast<float>((block * kDecodeIdBlock + i) % 97) * static_cast<float>(ch + 1);
      setInput(ch, samples);
    }
  }

  // Controller writes, some at the block start and some inside the block,
  // at fixed blocks of the run.
  void writeControllers(int block) {
    Plugin& p = plugin();
    const int64_t start = p.samplepos.load();
    switch (block) {
      case 5:
        mccSet(p, 7, 0, 100.0f, start + 37, kReasonMidiInput);
        mccSet(p, kMccPitchBend, 0, 4000.0f, start + 70, kReasonMidiInput);
        mccSet(p, kMccChannelPressure, 0, 90.0f, start + 5, kReasonMidiInput);
        break;
      case 12:
        mccSet(p, 0, 0, 3.0f, start, kReasonMidiInput);
        mccSet(p, 1, 0, 64.0f, start + 127, kReasonMidiInput);
        mccSet(p, kMccPolyAftertouch + 62, 0, 70.0f, start + 90, kReasonMidiInput);
        mccSet(p, 300, 0, 11.0f, start + 3, kReasonMidiInput);
        break;
      case 20:
        mccSet(p, 7, 0, 12.0f, start + 1, kReasonMidiInput);
        mccSet(p, kMccPitchBend, 0, -8000.0f, start + 64, kReasonMidiInput);
        mccSet(p, 150, 0, 5.0f, start + 20, kReasonMidiInput);
        break;
      default:
        break;
    }
  }

  RenderHash renderCase(const DecodeIdCase& k) {
    load(k.text, kDecodeIdBlock);
    const int a = play(45, 100);
    const int b = play(62, 70);
    EXPECT_GE(a, 0);
    EXPECT_GE(b, 0);
    RenderHash r;
    int block = 0;
    auto take = [&](int blocks) {
      for (int i = 0; i < blocks; ++i, ++block) {
        feedInputs(block);
        writeControllers(block);
        const std::vector<std::vector<float>>& out = render(kDecodeIdBlock);
        r.add(out, out.size());
      }
    };
    take(kDecodeIdHeldBlocks);
    const int64_t release = plugin().samplepos.load() + kDecodeIdReleaseOffset;
    for (int v : {a, b})
      if (v >= 0) voice(v).releaseTime = release;
    take(kDecodeIdReleasedBlocks);
    return r;
  }
};

TEST_F(InterpreterDecodeIdentity, EveryInstrumentRendersTheStoredSamples) {
#if defined(_WIN32)
  // The stored hashes are those of the Linux build (the C library's sinf and
  // powf round differently on Windows).
  GTEST_SKIP() << "the stored render hashes are the Linux build's";
#endif
  // Three input and three output pairs: the pairs beyond the first are
  // decoded only for instruments that use them.
  make("IO 3, 3\r\n");
  checkStoredRenderHashes("render_identity_interpreter.txt", nullptr, decodeIdCases(),
                          [this](const DecodeIdCase& k) { return renderCase(k); });
}

}  // namespace
}  // namespace velostrin::test
