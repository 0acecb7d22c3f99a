// Instances opened, loaded and closed one by one as a host does it, for
// tests that hold several at once and close each at a moment of their own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "compiler/loader.h"
#include "core/core_fixture.h"

namespace velostrin::test {

// A new instance at 48 kHz in blocks of 64 frames.
inline vst::AEffect* openHostInstance() {
  vst::AEffect* e = VSTPluginMain(fakeHost);
  e->dispatcher(e, vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
  e->dispatcher(e, vst::effSetBlockSize, 0, 64, nullptr, 0.0f);
  return e;
}

// Loads an instrument file; the host's resume follows unless the instance
// is playing on another thread (a host resumes no instance it is rendering).
inline void loadForHost(vst::AEffect* e, const std::filesystem::path& file, bool resume = true) {
  Plugin& p = *static_cast<Plugin*>(e->object);
  loadInstrument(p, file.string().c_str(), 1);
  ASSERT_EQ(p.compiler.errorCount, 0) << logText(p.log);
  if (resume) e->dispatcher(e, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
}

inline void closeHostInstance(vst::AEffect* e) { e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f); }

}  // namespace velostrin::test
