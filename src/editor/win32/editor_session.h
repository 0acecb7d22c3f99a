// A host-side editor session for the offline host and the Windows tests:
// opens a plug-in's editor (through its dispatcher, as a host does) inside a
// top-level window of its own, pumps messages while calling the editor's
// idle, sends input to the editor's controls and takes screenshots.
// Windows builds only; the header names no platform type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vst/aeffect.h"

namespace velostrin::editor_session {

// One child window of the editor's main window, in client pixels of that
// window.
struct ControlInfo {
  std::string className;
  std::string text;
  int id = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool visible = false;
};

// What a screenshot holds, to tell a drawn window from a blank one.
struct ScreenshotStats {
  int width = 0;
  int height = 0;
  int distinctColours = 0;  // counted up to 4096
};

class EditorSession {
 public:
  explicit EditorSession(vst::AEffect* effect);
  ~EditorSession();  // closes the editor and destroys the window
  EditorSession(const EditorSession&) = delete;
  EditorSession& operator=(const EditorSession&) = delete;

  // effEditGetRect and effEditOpen; false when the plug-in has no editor or
  // refused to open it.
  bool open();
  // effEditClose; the top-level window stays.
  void close();
  bool isOpen() const { return open_; }

  // Pumps the thread's messages and calls effEditIdle every 10 ms for
  // `milliseconds`.
  void run(int milliseconds);

  // The editor's main window's size in pixels (0 when closed).
  int width() const;
  int height() const;
  // The rectangle effEditGetRect gave last.
  int rectWidth() const { return rectWidth_; }
  int rectHeight() const { return rectHeight_; }

  std::vector<ControlInfo> controls() const;
  // The theme string a control was given with SetWindowTheme (idList: the
  // second one), as wine's theme library keeps it; "-" when the control has
  // none of its own, "?" when the library does not keep it that way.
  std::string themeOf(int id, bool idList) const;
  // The control with this identifier; false when there is none.
  bool control(int id, ControlInfo* out) const;

  // Input at a control given by identifier: a left-button drag from its
  // centre by (dx, dy) pixels (screen directions: dy < 0 is up), wheel
  // notches (positive up), a key (virtual-key code), a click (with Shift
  // when shift is set).
  bool drag(int id, int dx, int dy);
  bool wheel(int id, int notches);
  bool key(int id, int virtualKey);
  bool click(int id, bool shift);
  // A right-button click on a control (with Shift when shift is set).
  bool rightClick(int id, bool shift);
  // The pointer moving over the editor's own window (not over a control) to
  // (x, y) client pixels.
  bool mouseMove(int x, int y);
  // A file dropped from the file browser at (x, y) client pixels.
  bool dropFile(const std::string& path, int x, int y);
  // Types `text` into the edit at (x, y) client pixels and leaves it, as a
  // user's change of a field does. False when no edit is there.
  bool editAt(int x, int y, const std::string& text);
  // The text of the control at (x, y) client pixels ("" none).
  std::string textAt(int x, int y) const;
  // Selects item `item` in a combo box and notifies its parent, as a user's
  // choice does.
  bool selectComboItem(int id, int item);
  // The selected item of a combo box (-1 none or not a combo box).
  int comboSelection(int id) const;
  // The text of a control (edits: the whole text, UTF-8).
  std::string controlText(int id) const;
  // The texts of the visible static labels whose text, measured in the font
  // the label really draws with, is wider than the label: text that is cut.
  std::vector<std::string> cutLabelTexts() const;

  // Writes the editor window's pixels to a 24-bit BMP file.
  bool screenshot(const std::string& bmpPath, ScreenshotStats* stats);

 private:
  void* findChild(int id) const;
  void* childAt(int x, int y) const;
  vst::VstIntPtr dispatch(vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr value, void* ptr);

  vst::AEffect* effect_;
  void* frame_ = nullptr;  // the top-level window
  bool open_ = false;
  int rectWidth_ = 0;
  int rectHeight_ = 0;
};

}  // namespace velostrin::editor_session
