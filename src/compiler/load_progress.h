// What a load shows and hears while it runs: the progress line (in the
// editor's status line and in the loading popup), the message pump that keeps
// the caller's thread responsive, and the stop requests.
//
// The loading popup is a window-system service. Where the platform has no
// popup (Linux, and Windows until the editor's windows exist) starting it does
// nothing and the progress line is only kept in CompilerState::progressText.
#pragma once

#include <cstdint>

namespace velostrin {

class Plugin;

// Opens the loading popup with its caption (CompilerState::popupCaption) and
// the progress line. No-op where there is no popup.
void startLoadingPopup(Plugin& plugin);
// Closes the popup if one was opened.
void stopLoadingPopup(Plugin& plugin);

// True when a progress line is visible: the editor window or the popup.
bool progressVisible(const Plugin& plugin);
// Shows a progress text in the editor's status line and the popup, and keeps
// it in CompilerState::progressText.
void showProgress(Plugin& plugin, const char* text);

// The progress step a load takes at each line: once the editor's redraw
// interval has passed since `lastUpdate` (then moved on to now), dispatches
// the waiting window messages and returns true when a progress line is
// visible, for the caller to write one.
bool loadProgressDue(Plugin& plugin, uint64_t& lastUpdate);

// Dispatches the calling thread's waiting window messages; a quit message is
// not dispatched but sets quitSeen.
void pumpLoadMessages(Plugin& plugin);

// True when the load must stop: the quit message was seen, or a stop was
// asked for (loadStopRequest is then set to 2).
bool loadMustStop(Plugin& plugin);

}  // namespace velostrin
