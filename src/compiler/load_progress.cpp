#include "compiler/load_progress.h"

#include "core/plugin.h"
#include "core/text_util.h"
#include "editor/plugin_editor.h"
#include "platform/platform.h"

namespace velostrin {

void startLoadingPopup(Plugin& p) { p.compiler.popupShown = 0; }

void stopLoadingPopup(Plugin& p) { p.compiler.popupShown = 0; }

bool progressVisible(const Plugin& p) { return editorWindowOpen(p) || p.compiler.popupShown != 0; }

void showProgress(Plugin& p, const char* text) {
  copyText(p.compiler.progressText, text);
  if (editorWindowOpen(p)) p.ui.programTableChanged = 1;
}

void pumpLoadMessages(Plugin& p) {
  if (platform::pumpMessages()) p.flags.quitSeen = 1;
}

bool loadMustStop(Plugin& p) {
  if (p.flags.quitSeen.load()) return true;
  if (p.flags.loadStopRequest.load()) {
    p.flags.loadStopRequest = 2;
    return true;
  }
  return false;
}

}  // namespace velostrin
