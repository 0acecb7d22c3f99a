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
  platform::createDirectory(dataFolder);
  platform::createDirectory(platform::joinPath(dataFolder, "Temperaments"));

  const std::string settingsPath = platform::joinPath(dataFolder, "Settings.ini");
  if (!platform::fileExists(settingsPath)) {
    if (std::FILE* f = std::fopen(platform::nativePath(settingsPath).c_str(), "wb")) {
      const std::string text =
          defaultSettingsText(settings.editorWidth, settings.editorHeight, id.branded ? id.shortName : "");
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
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
