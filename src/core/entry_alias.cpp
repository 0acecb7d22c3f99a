// Hosts look for `main` when VSTPluginMain is missing. A C++ function named
// main cannot return a pointer, so the shared library exports a second entry
// whose symbol name is "main" and that forwards to VSTPluginMain. (The
// Windows builds export the alias through their .def file instead.)
#include "core/entry.h"

extern "C" VELOSTRIN_EXPORT velostrin::vst::AEffect* velostrinMainEntry(
    velostrin::vst::AudioMasterCallback audioMaster) __asm__("main");

extern "C" velostrin::vst::AEffect* velostrinMainEntry(velostrin::vst::AudioMasterCallback audioMaster) {
  return VSTPluginMain(audioMaster);
}
