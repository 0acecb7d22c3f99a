// Creating an instance: data folder, default Settings.ini, start-up keys, and
// the plug-in object.
#pragma once

#include "core/startup_settings.h"
#include "vst/aeffect.h"

namespace velostrin {

class Plugin;

// Prepares the data folder and Settings.ini and constructs one plug-in.
Plugin* createEffectInstance(vst::AudioMasterCallback audioMaster);

// Reads the start-up keys of a Settings.ini into settings (unchanged when the
// file cannot be opened).
void readStartupSettings(const std::string& settingsPath, StartupSettings& settings);

}  // namespace velostrin
