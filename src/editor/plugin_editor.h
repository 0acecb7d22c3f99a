// The editor object: created with the plug-in, owned by it. Its windows come
// later; until then it only keeps its size.
#pragma once

#include <atomic>
#include <cstdint>

#include "compiler/ui_settings.h"
#include "vst/audio_effect.h"

// Windows builds make the editor's window (src/editor/win32); the host is
// told of an editor only there. Other builds keep the object alone.
#if defined(_WIN32) && !defined(VELOSTRIN_EDITOR_WINDOWS)
#define VELOSTRIN_EDITOR_WINDOWS 1
#endif

namespace velostrin {

class Plugin;
struct EditorWindows;  // the windows, controls and GDI objects (win32 only)

// Combo boxes the core tells what to select: the temperament box and the
// eight keyswitch-group boxes.
constexpr int kTemperamentCombo = 0;
constexpr int kKeyswitchCombo = 1;  // + group
constexpr int kComboCount = 9;

class PluginEditor : public vst::AEffEditor {
 public:
  PluginEditor(Plugin& plugin, int width, int height);

  ~PluginEditor() override;
  bool getRect(vst::ERect** rect) override;
#if defined(VELOSTRIN_EDITOR_WINDOWS)
  bool open(void* parentWindow) override;
  void close() override;
  void idle() override;
#endif

  Plugin& plugin() const { return plugin_; }
  // The size in pixels the last layout gave (also what getRect hands out).
  void setSize(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }

  // The item each combo box was last told to select (-1 none yet), and how
  // many selections were posted in all.
  std::atomic<int32_t> postedSelection[kComboCount];
  std::atomic<int32_t> selectionPosts{0};
  // Per VST VAR the value its knob shows; -1 forces a redraw.
  float rememberedDisplay[128];

  // SETFONT: the face, the signed heights and the weights of the editor's
  // text and of the knobs' text.
  char fontFace[kUiTextSize];
  int32_t fontHeight;
  int32_t fontWeight;
  int32_t knobFontHeight;
  int32_t knobFontWeight;
  // Knob bitmap file wanted per knob style entry (0 the global bitmap, k + 1
  // knob k), as UIMOD and KNOB lines found it; empty for none.
  char knobBitmapFile[kKnobStyleEntries][kUiTextSize];

  // 1 once the editor is being destroyed: only then are the loaded knob
  // bitmaps freed (a host close keeps them for the next open).
  int32_t closing = 0;
  // The window half; made at the first open, freed with the editor.
  EditorWindows* windows = nullptr;

 private:
  Plugin& plugin_;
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

// True while the plug-in's editor window is open.
bool editorWindowOpen(const Plugin& plugin);
// The load's editor steps, when the editor window is open: the window keeps
// its look while its controls go, the Browse button turns into STOP and the
// instrument-file label carries the progress line. No-op without a window.
void prepareEditorForLoad(Plugin& plugin, const char* progressText);
// Shows a progress line in the editor's instrument-file label. Safe from any
// thread: the text is posted to the window, never sent.
void showEditorProgress(Plugin& plugin, const char* text);
// The font the loading popup takes: the editor's SETFONT face, size and
// weight.
struct EditorFontChoice {
  const char* face;
  int height;  // negative: character height in pixels
  int weight;
};
EditorFontChoice loadingPopupFont(const Plugin& plugin);

// Tells a combo box to select an item. Safe from any thread and never waits
// for the editor: the selection is posted, not performed.
void postComboSelection(PluginEditor& editor, int combo, int item);

}  // namespace velostrin
