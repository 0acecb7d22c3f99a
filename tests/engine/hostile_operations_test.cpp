// Hostile argument values for every operation family: each built-in function
// from the plug-in's own function table, the operators, OSCG's sources and
// the layer modulators, with NaN, +-inf, 0, negative, huge and INT_MAX values
// in each argument in turn, compiled by the real compiler and rendered in a
// voice and in the POST section for a bounded time. Under the debug preset's
// sanitizers a conversion or overflow fault ends the run; a hang ends it
// through the guard; every output sample must be finite (the watchdog clears
// a block whose peak is NaN or too high).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/buffer_pool.h"
#include "engine/hang_guard.h"
#include "engine/render_fixture.h"
#include "language/builtin_table.h"
#include "samples/audio_fixtures.h"

namespace velostrin::test {
namespace {

constexpr std::chrono::seconds kBound{240};

// The hostile values as the instrument names them: hn, hpi and hmi are
// computed at run time (NaN, +inf, -inf), the rest are constants.
const std::vector<std::string> kHostile = {"hn", "hpi", "hmi", "0", "-1", "-1e30", "1e30", "2147483647"};
// Arguments that must be constants (RPN's selector).
const std::vector<std::string> kHostileConstants = {"0", "-1", "-1e30", "1e30", "2147483647", "3e9", "-3e9"};
constexpr const char* kPrelude = "z = 0\r\nhn = z / z\r\nhpi = 1 / z\r\nhmi = -1 / z\r\n";

// Functions that give every voice a delay line or a reverb buffer: a few
// statements per instrument keep the memory small.
bool keepsBigBuffers(const std::string& name) {
  for (const char* part : {"DELAY", "REVERB", "CHORUS", "FLANGER", "CHOFLA", "PSHIFT", "NLM", "PHASER"})
    if (name.find(part) != std::string::npos) return true;
  return false;
}

// Each result adds into the output, so that a statement the compiler refuses
// (a hostile constant where a function wants a valid one is an error of the
// instrument, counted and reported) leaves the others running.
std::string statement(const std::string& call) { return "OUT = OUT + " + call + "\r\n"; }

std::string call(const std::string& name, const std::vector<std::string>& args) {
  std::string s = name + "(";
  for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + args[i];
  return s + ")";
}

class HostileOperations : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    make();
    // A looped stereo slot with a release, and a synthetic one.
    const std::filesystem::path folder = instrumentFolder();
    std::vector<int64_t> frames;
    for (int i = 0; i < 4800; ++i) {
      const double s = std::sin(2.0 * 3.14159265358979 * 480.0 * i / 48000.0);
      frames.push_back(static_cast<int64_t>(16000.0 * s));
      frames.push_back(static_cast<int64_t>(-8000.0 * s));
    }
    writeBytes(folder / "tone.wav",
               wavFile(WavFields(1, 2, 48000, 16, encodeIntegers(frames, 2, Endian::kLittle))));
  }

  // The statements in the POST section and in a LAYER; a note is played,
  // released and played out. Every output sample must be finite.
  // With `pedal`, the sustain pedal holds the released voice, then lets it go.
  void playHostile(const std::string& statements, bool pedal = false) {
    const std::string text =
        "SAMPLE 0, \"tone.wav\", 0, 69, 0, 0, 0, 0, 3000, 1000, 2000\r\nSAMPLE 1, 0, 0, 0.5, 2, 0\r\n"
        "SAMPLE 2, \"tone.wav\", 0, 69, 0, 0, 0, 0, 10000000000, 1000, 2000\r\n"
        "POST\r\n" +
        std::string(kPrelude) + statements + "LAYER\r\n" + kPrelude + statements;
    loadAllowingErrors(text);
    // Refused statements are counted errors (in both sections); not all of
    // them are refused.
    const int lines = static_cast<int>(std::count(statements.begin(), statements.end(), '\n'));
    EXPECT_LT(plugin().compiler.errorCount, 2 * lines) << log();
    const int v = play(60);
    expectFinite(renderChannel(3, 0), "held");
    if (pedal) plugin().pedals.holdFullState[0] = 1;
    if (v >= 0 && voice(v).frequencyAndState > 0.0f) voice(v).releaseTime = plugin().samplepos.load();
    expectFinite(renderChannel(3, 1), "released");
    if (!pedal) return;
    plugin().pedals.holdFullState[0] = 0;
    expectFinite(renderChannel(3, 1), "the pedal up");
  }

  // The fixture's load, with compile errors allowed (a refused SAMPLE line
  // is a counted error of the instrument).
  void loadAllowingErrors(const std::string& text) {
    const std::filesystem::path path =
        home_.path() / "instruments" / ("hostile" + std::to_string(++loads_) + ".txt");
    writeFile(path, text);
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, kRate);
    dispatch(vst::effSetBlockSize, 0, kBlock);
    loadInstrument(plugin(), path.string().c_str(), 1);
    dispatch(vst::effMainsChanged, 0, 0);
    dispatch(vst::effMainsChanged, 0, 1);
    hostOutputs_.assign(static_cast<size_t>(effect_->numOutputs), std::vector<float>());
    hostInputs_.assign(static_cast<size_t>(effect_->numInputs), std::vector<float>());
  }

  static void expectFinite(const std::vector<float>& out, const char* when) {
    for (size_t i = 0; i < out.size(); ++i)
      if (!std::isfinite(out[i])) {
        ADD_FAILURE() << when << ": sample " << i << " is " << out[i];
        return;
      }
  }
};

TEST_F(HostileOperations, EveryBuiltinFunctionTakesHostileValuesInEachArgument) {
  const BuiltinFunctionTable& table = plugin().builtins;
  ASSERT_GT(table.functionCount, 2);
  // Hundreds of loads: none sets voice buffers aside ahead of the render
  // (touching up to the whole reserve at every load), which is not what this
  // table looks at; the buffers are then taken when a voice starts.
  plugin().bufferPool.setReserveLimit(0);
  // Loading costs more than rendering: the statements of several functions
  // share one instrument, except that functions with per-voice buffers
  // share it with few statements.
  std::string statements;
  std::string names;
  size_t bigStatements = 0;
  auto flush = [&]() {
    if (statements.empty()) return;
    SCOPED_TRACE(names);
    HangGuard guard(names, kBound);
    playHostile(statements);
    statements.clear();
    names.clear();
    bigStatements = 0;
  };
  // Row 0 is the binary operators, row 1 the controller reference.
  for (int row = 2; row < table.functionCount; ++row) {
    const std::string name(functionName(table, row));
    const std::string signature = table.functions[row].signature;
    if (name.empty() || name[0] == '*' || isVariadicSignature(signature.c_str())) continue;
    const size_t arity = signature.size();
    const bool big = keepsBigBuffers(name);
    for (size_t position = 0; position < arity; ++position) {
      const bool constant = signature[position] == 'c';
      for (const std::string& value : constant ? kHostileConstants : kHostile) {
        std::vector<std::string> args;
        for (size_t k = 0; k < arity; ++k) args.push_back(k == position ? value : "1");
        statements += statement(call(name, args));
        if (big && ++bigStatements >= 8) {
          names += " " + name;
          flush();
        }
      }
    }
    if (!statements.empty() && names.find(" " + name) == std::string::npos) names += " " + name;
    if (std::count(statements.begin(), statements.end(), '\n') >= 300) flush();
    if (HasFatalFailure()) return;
  }
  flush();
  // The envelopes, one argument at a time in an instrument of its own (a
  // short list, whose voice runs over stretches of samples), played with the
  // sustain pedal holding the released voice and then letting it go; ENV0
  // and ENV1 in the mode where a pedal holds them as the key does (their
  // last argument 3).
  for (const char* name : {"ENV0", "ENV1", "ENV2", "ENV", "ENVCURVE"}) {
    const std::string signature = table.functions[findFunctionRow(table, name, kMccRow)].signature;
    const size_t arity = signature.size();
    const bool pedalMode = std::string(name) == "ENV0" || std::string(name) == "ENV1";
    for (size_t position = 0; position < arity; ++position) {
      const bool constant = signature[position] == 'c';
      for (const std::string& value : constant ? kHostileConstants : kHostile) {
        std::vector<std::string> args(arity, "0.01");
        if (pedalMode) args.back() = "3";
        args[position] = value;
        statements += statement(call(name, args));
      }
      const std::string what = std::string(name) + " under the pedal, argument " + std::to_string(position);
      SCOPED_TRACE(what);
      HangGuard guard(what, kBound);
      const uint32_t stretchedBefore = plugin().render.stretchedTurns;
      playHostile(statements, true);
      EXPECT_GT(plugin().render.stretchedTurns, stretchedBefore);
      statements.clear();
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(HostileOperations, TheOperatorsTakeHostileValuesOnEachSide) {
  std::string statements;
  for (const char* op : {"+", "-", "*", "/", "^"})
    for (const std::string& value : kHostile) {
      statements += statement(value + " " + op + " 2");
      statements += statement("2 " + std::string(op) + " " + value);
      statements += statement(value + " " + op + " " + value);
    }
  HangGuard guard("operators", kBound);
  playHostile(statements);
}

// Operations that write controllers hand every hostile value to the
// controller store: program, bank (MCC 155 is cut into MSB and LSB as an
// integer), temperament, VARs, keyswitch groups and the rest.
TEST_F(HostileOperations, ControllerWritesTakeHostileValues) {
  std::string statements;
  for (int mcc : {0, 7, 32, 134, 136, 144, 155, 160, 200, 400, 600, 1000, 1100})
    for (const std::string& value : kHostile)
      statements += "MCC" + std::to_string(mcc) + " = " + value + "\r\n";
  HangGuard guard("controller writes", kBound);
  playHostile(statements + "OUT = MCC155 * 0 + MCC134 * 0 + MCC144 * 0\r\n");
}

// OSCG by source, with every mode field that takes arguments: each argument
// in turn hostile, the others the working values given here.
TEST_F(HostileOperations, OscgTakesHostileValuesInEachArgumentOfEachSource) {
  struct Mode {
    const char* mode;
    std::vector<std::string> args;
    bool pedal = false;  // the sustain pedal holds the released voice
    // Statements per instrument (0: all in one). A few keep the voice's list
    // short enough to run over stretches of samples.
    size_t perInstrument = 0;
  };
  const std::vector<std::string> modulation = {"0.5", "2", "1", "0.5"};  // G: amount, ratio, shape, parameter
  const std::vector<std::string> envelope = {"0", "0", "0.01", "0", "0.1", "0.5", "0.1"};  // F
  // F with the retrigger value by which a pedal holds the envelope.
  const std::vector<std::string> pedalEnvelope = {"3", "0.01", "0.01", "0.01", "0.1", "0.5", "0.1"};
  const std::vector<std::string> filter = {"1", "1000", "0.5", "1"};  // D: type, cutoff, resonance, gain
  auto with = [&](std::vector<std::string> leading, const std::vector<std::string>& env) {
    for (const auto* part : {&modulation, &env, &filter})
      leading.insert(leading.end(), part->begin(), part->end());
    return leading;
  };
  const Mode modes[] = {
      {"zCv11GFD", with({"1", "0.5", "1", "440"}, envelope)},               // shape
      {"SCv11GFD", with({"0", "1", "440"}, envelope)},                      // recorded slot
      {"SCv11GFD", with({"0", "1", "440"}, pedalEnvelope), true},           // under the pedal
      {"SCv11GFD", with({"1", "1", "440"}, envelope)},                      // synthetic slot, phase sync
      {"LCv11GFD", with({"0", "100", "2000", "0", "1", "440"}, envelope)},  // run-time loop
      {"LCv11GFD", with({"0", "100", "2000", "3", "1", "440"}, envelope)},  // three loops
      {"VCv11GFD", with({"0", "50", "4000", "100", "2000", "0", "1", "440"}, envelope)},  // region loop
      {"MCv11SDd", {"0", "1", "440", "0.5", "2", "0.01", "0.1", "0.5", "0.2", "0.5", "0.1", "1", "0.5", "1"}},
      {"OKc11fL", {"1", "100", "2", "3", "0.01", "0.1"}},
      {"nDK11sS", {"2", "0.5", "-6", "1", "2", "0.01", "0.1", "0.5", "0.1"}},
      {"", {}},
      // A looped slot without a release section through each envelope,
      // without modulation: the forms whose envelope walks a stretch of
      // samples in one call (short stages, passed while the note plays).
      {"SC1000F", {"2", "1", "0", "0", "0.001", "0", "-0.001", "0.5", "0.001"}, false, 8},
      {"SC1000F", {"2", "1", "3", "0.001", "-0.001", "0.001", "0.001", "0.5", "0.001"}, true, 8},
      {"SC1000F", {"2", "1", "2", "0.001", "0.001", "0.001", "0.001", "0.5", "-0.001"}, true, 8},
      {"SC1000F", {"2", "1", "1001", "0.001", "0.001", "0.001", "0.001", "0.5", "0.001"}, false, 8},
      {"SC1000D", {"2", "1", "0.001", "0.001", "0.6", "-0.001", "0.3", "0.001"}, true, 8},
      {"SC1000S", {"2", "1", "-0.001", "0.001", "0.5", "0.001"}, false, 8},
      {"SC1000L", {"2", "1", "0.001", "-0.001"}, false, 8},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.mode);
    HangGuard guard(std::string("OSCG ") + m.mode, kBound);
    std::string statements;
    size_t count = 0;
    auto flush = [&]() {
      if (statements.empty()) return;
      playHostile(statements, m.pedal);
      statements.clear();
      count = 0;
    };
    for (size_t position = 0; position < m.args.size(); ++position)
      for (const std::string& value : kHostile) {
        std::vector<std::string> args = m.args;
        args[position] = value;
        args.insert(args.begin(), std::string("\"") + m.mode + "\"");
        statements += statement(call("OSCG", args));
        if (++count == m.perInstrument) flush();
        if (HasFatalFailure()) return;
      }
    if (m.args.empty()) statements += statement("OSCG(\"\")");
    flush();
    if (HasFatalFailure()) return;
  }
}

// Envelopes that retrigger in time with the tempo (ENV's modes from 1001 and
// OSCG's envelope F), with a host that reports hostile tempos and time
// signatures, or a tempo controller that holds them: bar lengths so long
// that the retrigger period nears or passes the 64-bit range, at positions
// from a count-in to the end of the time range. The period may change to a
// hostile one while a retrigger is pending. Under the debug preset's
// sanitizers an overflow of the retrigger times ends the run; every output
// sample must be finite.
TEST_F(HostileOperations, TempoRetriggersTakeHostileTemposAndPositions) {
  // Periods of 1 to 1160 bar fractions, on a period and on a grid, and codes
  // far past the grid's start.
  const std::vector<std::string> codes = {"1001", "1090", "1160", "2000",      "2001",
                                          "2090", "2160", "3000", "2147483647"};
  std::string statements;
  for (const std::string& code : codes) {
    statements += statement("ENV(" + code + ", 0, 1, 0.5, 0, 0, 0, 0, -0.01, -0.01, 0.1)");
    statements += statement(
        call("OSCG", {"\"SC1000F\"", "2", "1", code, "0.001", "0.001", "0.001", "0.001", "0.5", "0.001"}));
    statements += statement(
        call("OSCG", {"\"zCv11GFD\"", "1", "0.5", "1",   "440", "0.5", "2",    "1",   "0.5", code, "0",
                      "0.01",         "0", "0.1", "0.5", "0.1", "1",   "1000", "0.5", "1"}));
  }
  struct Tempo {
    const char* name;
    double tempo;
    int32_t numerator;
    float controllerNumerator;  // written to the numerator controller when above 0
  };
  // 1e-12 beats per minute in 4/4 and 1e-3 in 2147483647/4 give periods of
  // 2^62 to 2^63 samples for codes 1090, 1160, 2090 and 2160; shorter tempos
  // give periods past the 64-bit range; a denormal one a bar of infinite length.
  const Tempo tempos[] = {
      {"1e-12 in 4/4", 1e-12, 4, 0.0f},
      {"1e-30 in 4/4", 1e-30, 4, 0.0f},
      {"denormal in 4/4", 1e-40, 4, 0.0f},
      {"1e-3 in INT_MAX/4", 1e-3, 2147483647, 0.0f},
      {"120 in INT_MAX/4", 120.0, 2147483647, 0.0f},
      {"1e-12 with a FLT_MAX numerator controller", 1e-12, 0, FLT_MAX},
      {"120 with a FLT_MAX numerator controller", 120.0, 0, FLT_MAX},
  };
  // Host positions: a count-in clamped below, the end of the range.
  const double positions[] = {-1e30, 2305843009212645376.0 /* 2^61 - 2^20 */, 1e30};
  // A time answer; a numerator of 0 leaves the time signature unreported
  // (the numerator controller then keeps what was written to it).
  const auto hostTime = [](double position, double tempo, int32_t numerator, bool playing) {
    std::lock_guard<std::mutex> lock(hostRecord().mutex);
    vst::VstTimeInfo& t = hostRecord().timeInfo;
    t = vst::VstTimeInfo{};
    t.samplePos = position;
    t.sampleRate = kRate;
    t.tempo = tempo;
    t.timeSigNumerator = numerator;
    t.timeSigDenominator = 4;
    t.flags = vst::kVstTempoValid | (numerator > 0 ? vst::kVstTimeSigValid : 0) |
              (playing ? vst::kVstTransportPlaying : 0);
  };
  HangGuard guard("tempo retriggers", kBound);
  for (const double position : positions) {
    loadAllowingErrors("SAMPLE 2, \"tone.wav\", 0, 69, 0, 0, 0, 0, 10000000000, 1000, 2000\r\nLAYER\r\n" +
                       std::string(kPrelude) + statements);
    ASSERT_EQ(plugin().compiler.errorCount, 0) << log();
    for (const Tempo& t : tempos) {
      for (const bool turns : {false, true}) {
        SCOPED_TRACE(std::string(t.name) + " at " + std::to_string(position) +
                     (turns ? ", the tempo turning while the note plays" : ""));
        // The host plays from the position, then stops there (the position
        // then runs on with the blocks). The note starts in a short bar (960
        // beats per minute in 1/4, 3000 samples) when the tempo turns later,
        // so that the first retriggers of the short codes fall before the turn.
        hostTime(position, 960.0, 1, true);
        render();
        const double tempo = turns ? 960.0 : t.tempo;
        const int32_t numerator = turns ? 1 : t.numerator;
        hostTime(position, tempo, numerator, false);
        if (!turns && t.controllerNumerator > 0.0f)
          plugin().mcc.currentValue[0][kMccNumerator] = t.controllerNumerator;
        render();
        const int v = play(60);
        expectFinite(renderChannel(36), "held");
        if (turns) {
          hostTime(position, t.tempo, t.numerator, false);
          if (t.controllerNumerator > 0.0f)
            plugin().mcc.currentValue[0][kMccNumerator] = t.controllerNumerator;
          expectFinite(renderChannel(40), "held past the turn");
        }
        if (v >= 0 && voice(v).frequencyAndState > 0.0f) voice(v).releaseTime = plugin().samplepos.load();
        expectFinite(renderChannel(8), "released");
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The layer modulators with hostile constants in each of their seven
// parameters, and with per-sample controller references holding NaN and
// infinities (a rate of 1/0 once spun the LFO's phase wrap for ever).
TEST_F(HostileOperations, LayerModulatorsTakeHostileParameters) {
  const std::vector<std::string> constants = {"0",     "-1",   "-1e-20", "1e-20",
                                              "-9999", "9999", "1e30",   "2147483647"};
  const std::vector<std::string> references = {"&160", "&161", "&162"};
  const char* keywords[] = {"FREQLFO", "GAINLFO", "FCLFO", "PHASELFO", "FREQENV", "GAINENV", "FCENV"};
  const std::vector<std::string> working = {"0", "1", "5", "100", "0", "0", "0"};
  const std::vector<std::string> envelopeWorking = {"100", "0", "0.01", "0", "0.1", "0.5", "0.1"};
  for (const char* keyword : keywords) {
    const bool envelope = std::string(keyword).find("ENV") != std::string::npos;
    HangGuard guard(keyword, kBound);
    std::vector<std::string> values = constants;
    values.insert(values.end(), references.begin(), references.end());
    for (size_t position = 0; position < 7; ++position) {
      // One LAYER per value, each played by a voice of its own.
      std::string text;
      for (const std::string& value : values) {
        std::vector<std::string> p = envelope ? envelopeWorking : working;
        p[position] = value;
        std::string line = keyword;
        for (size_t k = 0; k < p.size(); ++k) line += (k ? ", " : " ") + p[k];
        // MCC 160..162 hold NaN, +inf and -inf, written by the layer itself.
        text += "LAYER\r\n" + line + "\r\n" + kPrelude +
                "MCC160 = hn\r\nMCC161 = hpi\r\nMCC162 = hmi\r\nOUT = OSCG(\"A\")\r\n";
      }
      SCOPED_TRACE(std::string(keyword) + " parameter " + std::to_string(position + 1));
      load(text);
      if (HasFatalFailure()) return;
      MccSpace& m = plugin().mcc;
      const float held[] = {std::nanf(""), INFINITY, -INFINITY};
      for (int i = 0; i < 3; ++i) m.currentValue[0][160 + i] = m.previousValue[0][160 + i] = held[i];
      std::vector<int> started;
      for (int layer = 1; layer <= static_cast<int>(values.size()); ++layer)
        started.push_back(play(60, 127, -1, layer));
      expectFinite(renderChannel(2), "held");
      for (int v : started)
        if (v >= 0 && voice(v).frequencyAndState > 0.0f) voice(v).releaseTime = plugin().samplepos.load();
      expectFinite(renderChannel(2), "released");
    }
  }
}

// SAMPLE lines with extreme positions and crossfades in each numeric field
// (a start of 1e300 once truncated to INT64_MIN and was then negated; a
// crossfade below -1 reached the player, which divided by crossfade + 1):
// every slot that is built plays with finite output. One slot and one LAYER
// per value.
TEST_F(HostileOperations, SampleLinesTakeExtremePositionsAndCrossfades) {
  const std::vector<std::string> working = {"0",    "69",   "0",    "0",  "0",  "0",
                                            "3000", "1000", "2000", "10", "10", "10"};
  const std::vector<std::string> values = {"1e300", "-1e300",     "0",           "-1",
                                           "-5",    "2147483647", "-2147483648", "1e30"};
  HangGuard guard("SAMPLE lines", kBound);
  for (size_t position = 0; position < working.size(); ++position) {
    std::string samples;
    std::string layers;
    for (size_t k = 0; k < values.size(); ++k) {
      std::vector<std::string> p = working;
      p[position] = values[k];
      samples += "SAMPLE " + std::to_string(k) + ", \"tone.wav\"";
      for (const std::string& v : p) samples += ", " + v;
      samples += "\r\n";
      layers += "LAYER\r\nOUT = OSCG(\"S\", " + std::to_string(k) + ") + OSCG(\"L\", " + std::to_string(k) +
                ", 100, 2000, 0) + OSCG(\"V\", " + std::to_string(k) + ", 50, 3000, 100, 2000, 2)\r\n";
    }
    SCOPED_TRACE("field " + std::to_string(position + 3) + ": " + samples);
    loadAllowingErrors(samples + layers);
    std::vector<int> started;
    for (int layer = 1; layer <= static_cast<int>(values.size()); ++layer)
      started.push_back(play(60, 127, -1, layer));
    expectFinite(renderChannel(3), "held");
    for (int v : started)
      if (v >= 0 && voice(v).frequencyAndState > 0.0f) voice(v).releaseTime = plugin().samplepos.load();
    expectFinite(renderChannel(4), "released");
    // Crossfades of any length give the players finite weights: the
    // watchdog has nothing to catch.
    if (position >= 9) {
      EXPECT_EQ(log().find("NaN detected"), std::string::npos) << log();
    }
  }
}

// One NaN on the host input at the first sample of a long block, through
// every family that keeps state in the POST section: the watchdog mutes that
// block and suspends and resumes; what a family keeps across that reset must
// not carry the NaN on, or every later block would be muted too (the
// reverbs' damping states once did, until the instrument was reloaded).
TEST_F(HostileOperations, OneNaNThroughTheWatchdogsSuspendMutesOnlyItsOwnBlock) {
  constexpr int kLongBlock = 4096;
  const char* const bodies[] = {
      "OUT = REVERB(INZ, 0.5, 0.3, 5000, 1)",
      "OUT = REVERB0(INZ, 0.5)",
      "OUT = REVERB1(INZ, 0.5, 0.3, 5000, 1, 2)",
      "OUT = REVERB2(INZ, 0.5, 0.3, 5000, 1, 2, 0.6)",
      "OUT = REVERB3(INZ, 0.5, 0.3, 5000, 1, 40, 8, 20, 4, 0.6)",
      "OUT = REVERB3(INZ, 0.5, 0.3, 5000, 1, 5, 4, 3, 2, 0.6)",  // short combs
      "OUT = REVERB4(INZ, 0.5, 0.3, 5000, 1, 20, 2, 4, 1, 10, 2, 2, 0.6, 1)",
      "OUT = DELAY(INZ, 0.01)",
      "OUT = CHORUS(2, INZ, 0.01, 0.002, 1, 0.5)",
      "OUT = PHASER(4, INZ, 1, 0, 1000, 2, 0.5, 0.5, 0)",
      "OUT = FILT(1, INZ, 1000, 0.5)",
      "OUT = PSHIFT(INZ, -12)",
      "OUT = PSHIFT2(INZ, 5, 20, 10, 5)",
      "OUT = NLM(INZ, 0.5, 4, 32)",
      "OUT = NLMH(INZ, 0.5, 4, 32)",
      "OUT = SNG(INZ, 0.01, 100)",
      "OUT = SNG2(INZ, 0.01, 0.01, 0.1)",
      "OUT = COMP(INZ, 0.5, 4, 0.01, 0.1)",
      "OUT = COMP2(INZ, 0.01, 2, 0.5, 4, 0.01, 0.1)",
      "OUT = COMPNG(INZ, 0.01, 0.5, 0.01, 0.1)",
      // A controller fed back into itself, and one read through its
      // smoothing: the value store and the smoothing states keep only
      // finite values across the reset.
      "MCC160 = MCC160 * 0.5 + INZ\r\nOUT = MCC160",
      "MCC7 = INZ * 0.01 + 0.01\r\nOUT = INZ * MCC2(7) * 100",
      "MCC7 = INZ * 0.01 + 0.01\r\nOUT = INZ * MCC7",
  };
  std::vector<float> tone(kLongBlock);
  for (int i = 0; i < kLongBlock; ++i)
    tone[static_cast<size_t>(i)] = 0.5f * std::sin(0.05f * static_cast<float>(i));
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    HangGuard guard(body, kBound);
    loadAllowingErrors(std::string("POST\r\n") + body + "\r\nLAYER\r\nOUT = 0\r\n");
    ASSERT_EQ(plugin().compiler.errorCount, 0) << log();
    std::vector<float> first = tone;
    first[0] = std::nanf("");
    setInput(0, first);
    render(kLongBlock);
    for (int b = 0; b < 4; ++b) {
      setInput(0, tone);
      render(kLongBlock);
    }
    const std::string text = log();
    size_t mutes = 0;
    for (size_t at = text.find("NaN detected"); at != std::string::npos;
         at = text.find("NaN detected", at + 1))
      ++mutes;
    EXPECT_EQ(mutes, 1u) << text;
    const std::vector<float>& last = hostOutputs_[0];
    expectFinite(last, "after the reset");
    float peak = 0.0f;
    for (float x : last) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 1e-3f) << "the block after the reset is silent";
  }
}

}  // namespace
}  // namespace velostrin::test
