#include "language/plugin_compile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/entry.h"
#include "core/plugin.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace velostrin {
namespace {

vst::VstIntPtr VELOSTRIN_VSTCALL versionHost(vst::AEffect*, vst::VstInt32 opcode, vst::VstInt32, vst::VstIntPtr,
                                             void*, float) {
  return opcode == vst::audioMasterVersion ? 2400 : 0;
}

// The compilers reach the plug-in's own tables, log and flags.
TEST(PluginCompile, StatementsLandInThePluginsTables) {
  test::TempHome home;
  platform::setModuleFileNameOverride((home.path() / "Velostrin.dll").string());
  vst::AEffect* effect = VSTPluginMain(versionHost);
  ASSERT_NE(effect, nullptr);
  Plugin& p = *static_cast<Plugin*>(effect->object);
  ASSERT_GT(p.builtins.functionCount, 0);

  const int before = p.operationTable.operationCount;
  EXPECT_EQ(compileStatement(p, "x = SIN(0.5) + 1", 1), 0);
  EXPECT_GT(p.operationTable.operationCount, before);

  // A statement writing a send bus raises the render's flag.
  EXPECT_EQ(p.render.sendsUsed, 0);
  EXPECT_EQ(compileStatement(p, "SENDS1 = x", 2), 0);
  EXPECT_EQ(p.render.sendsUsed, 1);

  // Errors are reported in the plug-in's log and leave the counts as they were.
  const int count = p.operationTable.operationCount;
  EXPECT_NE(compileStatement(p, "y = NOSUCHFUNCTION(1)", 3), 0);
  EXPECT_EQ(p.operationTable.operationCount, count);
  EXPECT_NE(logText(p.log).find("ERROR"), std::string::npos);

  // MIDIPOST statements go to the program being built, not the instrument's.
  EXPECT_EQ(compileMidipostStatement(p, "KEY = KEY + 12", 4), 0);
  EXPECT_EQ(p.operationTable.operationCount, count);
  EXPECT_GT(midipostBuildProgram(p.midipost).operationCount, 0);

  effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
}

}  // namespace
}  // namespace velostrin
