// The editor object: created with the plug-in, owned by it. Its windows come
// later; until then it only keeps its size.
#pragma once

#include "vst/audio_effect.h"

namespace velostrin {

class Plugin;

class PluginEditor : public vst::AEffEditor {
 public:
  PluginEditor(Plugin& plugin, int width, int height);

  bool getRect(vst::ERect** rect) override;

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  vst::ERect rect_{};
  int width_;
  int height_;
};

// Creates the editor and registers it with the plug-in (which sets the
// has-editor flag); no window is created.
PluginEditor* constructEditor(Plugin& plugin, int width, int height);
// Destroys the editor's windows and controls.
void close(PluginEditor& editor);
// Closes and frees the editor; bit 0 of flags frees its memory.
void deleteEditor(PluginEditor* editor, int flags);

}  // namespace velostrin
