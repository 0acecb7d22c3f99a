#include "core/entry.h"

#include "core/factory.h"
#include "core/isa_support.h"
#include "core/plugin.h"

extern "C" velostrin::vst::AEffect* VELOSTRIN_VSTCALL
VSTPluginMain(velostrin::vst::AudioMasterCallback audioMaster) {
  using namespace velostrin;
  // A build compiled for extensions this processor or system lacks would
  // stop the host at its first note with an illegal instruction: the host is
  // told there is no plug-in instead. Nothing compiled for them runs first
  // (this file, the platform layer and the check are baseline code).
  if (!processorRunsBuild(platform::cpuAnswers(), compiledIsaFeatures())) return nullptr;
  // A host that does not answer the version question gets no instance.
  if (!audioMaster || audioMaster(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) return nullptr;
  // No exception may cross into the host: an instance that cannot be made
  // (out of memory, a file-system error) is reported as no instance.
  try {
    Plugin* plugin = createEffectInstance(audioMaster);
    if (!plugin) return nullptr;
    return plugin->getAeffect();
  } catch (...) {
    return nullptr;
  }
}
