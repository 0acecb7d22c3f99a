#include "core/entry.h"

#include "core/factory.h"
#include "core/plugin.h"

extern "C" velostrin::vst::AEffect* VELOSTRIN_VSTCALL
VSTPluginMain(velostrin::vst::AudioMasterCallback audioMaster) {
  using namespace velostrin;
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
