// An instance created the way a host creates it, an instrument text loaded
// through the real loader and compiler, notes started through voice start, and
// blocks rendered through the host's processReplacing entry.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "compiler/loader.h"
#include "core/core_fixture.h"
#include "core/log.h"
#include "core/plugin.h"
#include "engine/operation_dispatch.h"
#include "midi/voice_start.h"
#include "support/temp_home.h"

namespace velostrin::test {

// An opcode whose family is not built into the interpreter: tests install
// kernels of their own for it.
constexpr int kTestKernelOpcode = 91;  // ENV0

// Installs a kernel for the length of a scope.
class ScopedKernel {
 public:
  ScopedKernel(int opcode, OperationKernel kernel)
      : opcode_(opcode), saved_(replaceFamilyKernel(opcode, kernel)) {}
  ~ScopedKernel() { replaceFamilyKernel(opcode_, saved_); }
  ScopedKernel(const ScopedKernel&) = delete;
  ScopedKernel& operator=(const ScopedKernel&) = delete;

 private:
  int opcode_;
  OperationKernel saved_;
};

class RenderFixture : public CoreFixture {
 protected:
  static constexpr float kRate = 48000.0f;
  static constexpr int kBlock = 64;

  // Creates the instance. `startup` is the Settings.ini it is created with
  // (start-up keys such as "IO 1, 2"); loads then compile an empty one.
  Plugin& make(const std::string& startup = "") {
    const std::filesystem::path settings = home_.documents() / "Velostrin" / "Settings.ini";
    std::filesystem::create_directories(settings.parent_path());
    writeFile(settings, startup);
    plugin_ = &create();
    writeFile(std::filesystem::path(plugin_->names.dataFolder) / "Settings.ini", "");
    return *plugin_;
  }

  Plugin& plugin() { return *plugin_; }

  // Loads an instrument text, sets the sample rate (48 kHz unless given) and
  // the block size, then suspends and resumes.
  // The text must compile without errors.
  void load(const std::string& text, int blockSize = kBlock, float rate = kRate) {
    if (!plugin_) make();
    const std::filesystem::path folder = instrumentFolder();
    const std::filesystem::path path = folder / ("instrument" + std::to_string(++loads_) + ".txt");
    writeFile(path, text);
    dispatch(vst::effSetSampleRate, 0, 0, nullptr, rate);
    dispatch(vst::effSetBlockSize, 0, blockSize);
    loadInstrument(*plugin_, path.string().c_str(), 1);
    ASSERT_EQ(plugin_->compiler.errorCount, 0) << logText(plugin_->log);
    // The host's suspend and resume around the load's end: the POST pass of
    // an instrument without a POST section is armed by the suspend.
    dispatch(vst::effMainsChanged, 0, 0);
    dispatch(vst::effMainsChanged, 0, 1);
    hostOutputs_.assign(static_cast<size_t>(effect_->numOutputs), std::vector<float>());
    hostInputs_.assign(static_cast<size_t>(effect_->numInputs), std::vector<float>());
  }

  // Starts a voice for `key` on LAYER `layer` the way note on does in
  // equal temperament at 440 Hz: returns the voice index or -1.
  int play(int key, int velocity = 127, int64_t time = -1, int layer = 1, int channel = 0) {
    const float frequency = 440.0f * std::pow(2.0f, (static_cast<float>(key) - 69.0f) / 12.0f);
    return startLayerVoice(*plugin_, key, static_cast<float>(key), velocity, static_cast<float>(velocity),
                           frequency, time < 0 ? plugin_->samplepos.load() : time, 0, 1, layer, channel);
  }

  Voice& voice(int i) { return plugin_->voices.voices[i]; }

  // Input channel c of the next block (zeros when not set).
  void setInput(int c, std::vector<float> samples) {
    hostInputs_[static_cast<size_t>(c)] = std::move(samples);
  }
  // What the host hands in as output buffers before the block (stale data).
  void setOutputFill(float value) { outputFill_ = value; }

  // Renders n frames through the host entry; returns every output channel.
  const std::vector<std::vector<float>>& render(int n = kBlock) {
    std::vector<float*> ins(hostInputs_.size());
    for (size_t c = 0; c < hostInputs_.size(); ++c) {
      hostInputs_[c].resize(static_cast<size_t>(n), 0.0f);
      ins[c] = hostInputs_[c].data();
    }
    std::vector<float*> outs(hostOutputs_.size());
    for (size_t c = 0; c < hostOutputs_.size(); ++c) {
      hostOutputs_[c].assign(static_cast<size_t>(n), outputFill_);
      outs[c] = hostOutputs_[c].data();
    }
    effect_->processReplacing(effect_, ins.data(), outs.data(), n);
    for (std::vector<float>& in : hostInputs_) in.clear();
    return hostOutputs_;
  }

  // Renders `blocks` blocks and returns output channel c over all of them.
  std::vector<float> renderChannel(int blocks, int c = 0, int n = kBlock) {
    std::vector<float> all;
    for (int b = 0; b < blocks; ++b) {
      const std::vector<std::vector<float>>& out = render(n);
      all.insert(all.end(), out[static_cast<size_t>(c)].begin(), out[static_cast<size_t>(c)].end());
    }
    return all;
  }

  std::string log() { return logText(plugin_->log); }

  Plugin* plugin_ = nullptr;
  int loads_ = 0;
  float outputFill_ = 0.0f;
  std::vector<std::vector<float>> hostInputs_;
  std::vector<std::vector<float>> hostOutputs_;
};

}  // namespace velostrin::test
