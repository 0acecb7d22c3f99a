/*
 * Keeps the user informed while an instrument loads, through a progress popup of its own and the
 * editor window's progress text. A throttled check also pumps the platform's messages, and
 * loadMustStop reports a quit or a stop request so the loader can end early.
 */
#include "compiler/load_progress.h"

#include "compiler/ui_settings.h"
#include "core/plugin.h"
#include "core/text_util.h"
#include "editor/plugin_editor.h"
#include "platform/platform.h"

namespace velostrin {

bool loadProgressDue(Plugin& plugin, uint64_t& lastUpdate) {
  const uint64_t now = platform::tickCountMs();
  // The unsigned difference stays right across a tick wrap, and updates come at most once per
  // redraw interval.
  if (now - lastUpdate <= redrawIntervalMs(plugin.uiSettings, 0)) return false;
  lastUpdate = now;
  pumpLoadMessages(plugin);
  return progressVisible(plugin);
}

namespace {

constexpr char kInitialPopupText[] = "LOADING 0%: LINE # 0, SAMPLES 0, LAYERS 0 ...";

// The popup shows its texts in the editor's font (SETFONT).
platform::PopupFont popupFont(const Plugin& p) {
  const EditorFontChoice f = loadingPopupFont(p);
  platform::PopupFont font;
  font.face = f.face;
  font.height = f.height;
  font.weight = f.weight;
  return font;
}

}  // namespace

void startLoadingPopup(Plugin& p) {
  CompilerState& cs = p.compiler;
  // Only one popup exists at a time: an open one is closed first.
  if (cs.popup != nullptr) stopLoadingPopup(p);
  cs.popup = platform::openProgressPopup(cs.popupCaption, kInitialPopupText, popupFont(p));
  cs.popupShown = cs.popup != nullptr ? 1 : 0;
}

void stopLoadingPopup(Plugin& p) {
  CompilerState& cs = p.compiler;
  platform::closeProgressPopup(cs.popup);
  cs.popup = nullptr;
  cs.popupShown = 0;
}

bool progressVisible(const Plugin& p) { return editorWindowOpen(p) || p.compiler.popupShown != 0; }

void showProgress(Plugin& p, const char* text) {
  // The text is stored even when no window shows it.
  copyText(p.compiler.progressText, text);
  if (p.compiler.popup != nullptr)
    platform::setProgressPopupText(p.compiler.popup, text, popupFont(p));
  if (editorWindowOpen(p)) {
    showEditorProgress(p, text);
    p.ui.programTableChanged = 1;
  }
}

void pumpLoadMessages(Plugin& p) {
  if (platform::pumpMessages()) p.flags.quitSeen = 1;
}

bool loadMustStop(Plugin& p) {
  if (p.flags.quitSeen.load()) return true;
  if (p.flags.loadStopRequest.load()) {
    // The request is rewritten as 2 before the load stops.
    p.flags.loadStopRequest = 2;
    return true;
  }
  return false;
}

}  // namespace velostrin
