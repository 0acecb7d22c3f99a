// The library's exported entry point, also exported as `main`.
#pragma once

#include "vst/aeffect.h"

#if defined(_WIN32)
#define VELOSTRIN_EXPORT
#else
#define VELOSTRIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" VELOSTRIN_EXPORT velostrin::vst::AEffect* VELOSTRIN_VSTCALL
VSTPluginMain(velostrin::vst::AudioMasterCallback audioMaster);
