#include "core/factory.h"

#include <cstdio>
#include <vector>

#include "core/default_settings.h"
#include "core/plugin.h"
#include "core/plugin_names.h"
#include "editor/default_bitmaps.h"
#include "platform/platform.h"

namespace velostrin {

void readStartupSettings(const std::string& settingsPath, StartupSettings& settings) {
  std::vector<std::string> lines;
  if (!readSettingsLines(settingsPath, &lines)) return;
  for (const std::string& raw : lines) applyStartupLine(settings, cleanSettingsLine(raw));
}

Plugin* createEffectInstance(vst::AudioMasterCallback audioMaster) {
  const platform::ScreenSize screen = platform::primaryScreenSize();
  StartupSettings settings = defaultStartupSettings(screen.width, screen.height);

  const LibraryIdentity id = identifyLibrary(platform::moduleFileName());
  const std::string dataFolder = dataFolderFor(id, platform::documentsFolder());
  // The whole path: an account may have no Documents folder yet. A folder
  // that cannot be made is reported by the first load, which has a log.
  platform::createDirectories(platform::joinPath(dataFolder, "Temperaments"));

  const std::string settingsPath = platform::joinPath(dataFolder, "Settings.ini");
  if (!platform::fileExists(settingsPath)) {
    // Written whole or not at all: a start cut short (killed, a full disk)
    // leaves no cut Settings.ini, and the next start writes it again.
    const std::string text =
        defaultSettingsText(settings.editorWidth, settings.editorHeight, id.branded ? id.shortName : "");
    platform::writeFileWhole(settingsPath, text.data(), text.size());
  }
  // The images the default settings name.
  writeDefaultBitmaps(dataFolder);
  readStartupSettings(settingsPath, settings);
  if (settings.dpiAware) platform::makeDpiAware();
  gDpiAwarenessContext.store(platform::currentDpiAwarenessContext());

  return new Plugin(audioMaster, 1, settings.vstVars, settings.editorWidth, settings.editorHeight,
                    static_cast<int16_t>(settings.inputPairs - 1), static_cast<int16_t>(settings.outputPairs));
}

}  // namespace velostrin
