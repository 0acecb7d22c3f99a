/*
 * The editor object the host sees through the VST editor interface, and the free functions the
 * plug-in core calls on it. The object keeps its size in an ERect for getRect. On Windows builds,
 * open, close and idle hand off to the window half. The free functions reach the editor through
 * plugin.editor() and check that it is open before they touch windows. Combo selections are stored
 * in atomics instead of being sent to a window.
 */
#include "editor/plugin_editor.h"

#include "core/plugin.h"
#include "core/text_util.h"
#include "editor/win32/editor_windows.h"

namespace velostrin {

PluginEditor::PluginEditor(Plugin& plugin, int width, int height)
    : vst::AEffEditor(&plugin), plugin_(plugin), width_(width), height_(height) {
  // Also fills rect_, so the size is right before the first getRect.
  setSize(width, height);
  for (std::atomic<int32_t>& s : postedSelection) s.store(-1);
  for (float& d : rememberedDisplay) d = -1.0f;
  copyText(fontFace, "Segoe UI");
  fontHeight = 16;
  fontWeight = 400;
  knobFontHeight = 12;
  knobFontWeight = 400;
  for (char* file : knobBitmapFile) file[0] = '\0';
}

PluginEditor::~PluginEditor() {
  closing = 1;
#if defined(VELOSTRIN_EDITOR_WINDOWS)
  PluginEditor::close();
  freeEditorWindows(*this);
#endif
}

void PluginEditor::setSize(int width, int height) {
  width_ = width;
  height_ = height;
  rect_.top = 0;
  rect_.left = 0;
  rect_.bottom = static_cast<vst::VstInt16>(height);
  rect_.right = static_cast<vst::VstInt16>(width);
}

bool PluginEditor::getRect(vst::ERect** rect) {
  // rect_ is rebuilt from width_ and height_ on each call.
  rect_.top = 0;
  rect_.left = 0;
  rect_.bottom = static_cast<vst::VstInt16>(height_);
  rect_.right = static_cast<vst::VstInt16>(width_);
  *rect = &rect_;
  return true;
}

#if defined(VELOSTRIN_EDITOR_WINDOWS)
bool PluginEditor::open(void* parentWindow) {
  if (parentWindow == nullptr) return false;
  // An open while the editor is already open succeeds without making new windows.
  if (isOpen()) return true;
  // systemWindow_ is recorded only after the windows are made, so a failed open leaves it as it
  // was.
  if (!openEditorWindows(*this, parentWindow)) return false;
  systemWindow_ = parentWindow;
  return true;
}

void PluginEditor::close() {
  closeEditorWindows(*this);
  systemWindow_ = nullptr;
}

void PluginEditor::idle() {
  if (isOpen()) idleEditorWindows(*this);
}
#endif

PluginEditor* constructEditor(Plugin& plugin, int width, int height) {
  auto* editor = new PluginEditor(plugin, width, height);
#if defined(VELOSTRIN_EDITOR_WINDOWS)
  installEditorServices();
#endif
  // The size is also written into the UI settings' interface width and height.
  plugin.setEditor(editor);
  plugin.uiSettings.interfaceWidth = width;
  plugin.uiSettings.interfaceHeight = height;
  return editor;
}

void close(PluginEditor& editor) { editor.close(); }

void deleteEditor(PluginEditor* editor, int flags) {
  if (!editor) return;
  editor->closing = 1;
  editor->close();
  // Without bit 0 the editor is only closed, and its memory stays with the caller.
  if (flags & 1) delete editor;
}

bool editorWindowOpen(const Plugin& plugin) {
  const PluginEditor* e = plugin.editor();
  return e != nullptr && e->isOpen();
}

void prepareEditorForLoad(Plugin& plugin, const char* progressText) {
#if defined(VELOSTRIN_EDITOR_WINDOWS)
  if (PluginEditor* e = plugin.editor())
    if (e->isOpen()) prepareEditorWindowsForLoad(*e, progressText);
#else
  (void)plugin;
  (void)progressText;
#endif
}

void showEditorProgress(Plugin& plugin, const char* text) {
#if defined(VELOSTRIN_EDITOR_WINDOWS)
  if (PluginEditor* e = plugin.editor())
    if (e->isOpen()) postEditorProgress(*e, text);
#else
  (void)plugin;
  (void)text;
#endif
}

EditorFontChoice loadingPopupFont(const Plugin& plugin) {
  EditorFontChoice font{"Arial", -13, 400};
  if (const PluginEditor* e = plugin.editor()) {
    font.face = e->fontFace;
    // Negated to give a character height in pixels; without an editor the default is Arial at -13
    // and weight 400.
    font.height = -layoutFontSize(e->fontHeight);
    font.weight = e->fontWeight;
  }
  return font;
}

void postComboSelection(PluginEditor& editor, int combo, int item) {
  if (combo < 0 || combo >= kComboCount) return;
  // The item is stored before the count is bumped, both sequentially consistent, so a reader that
  // loads the count and then the item sees an item at least as new as that count.
  editor.postedSelection[combo].store(item);
  editor.selectionPosts.fetch_add(1);
  // The combo box itself is set by the editor's idle pass on its own thread.
}

}  // namespace velostrin
