#include "editor/plugin_editor.h"

#include "core/plugin.h"
#include "core/text_util.h"

namespace velostrin {

PluginEditor::PluginEditor(Plugin& plugin, int width, int height)
    : vst::AEffEditor(&plugin), width_(width), height_(height) {
  rect_.top = 0;
  rect_.left = 0;
  rect_.bottom = static_cast<vst::VstInt16>(height);
  rect_.right = static_cast<vst::VstInt16>(width);
  for (std::atomic<int32_t>& s : postedSelection) s.store(-1);
  for (float& d : rememberedDisplay) d = -1.0f;
  copyText(fontFace, "Segoe UI");
  fontHeight = 16;
  fontWeight = 400;
  knobFontHeight = 12;
  knobFontWeight = 400;
  for (char* file : knobBitmapFile) file[0] = '\0';
}

bool PluginEditor::getRect(vst::ERect** rect) {
  *rect = &rect_;
  return true;
}

PluginEditor* constructEditor(Plugin& plugin, int width, int height) {
  auto* editor = new PluginEditor(plugin, width, height);
  plugin.setEditor(editor);
  plugin.uiSettings.interfaceWidth = width;
  plugin.uiSettings.interfaceHeight = height;
  return editor;
}

void close(PluginEditor& editor) { editor.close(); }

void deleteEditor(PluginEditor* editor, int flags) {
  if (!editor) return;
  editor->close();
  if (flags & 1) delete editor;
}

bool editorWindowOpen(const Plugin& plugin) {
  const PluginEditor* e = plugin.editor();
  return e != nullptr && e->isOpen();
}

void postComboSelection(PluginEditor& editor, int combo, int item) {
  if (combo < 0 || combo >= kComboCount) return;
  editor.postedSelection[combo].store(item);
  editor.selectionPosts.fetch_add(1);
}

}  // namespace velostrin
