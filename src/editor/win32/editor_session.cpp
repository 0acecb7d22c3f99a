/*
 * Hosts a plug-in's editor for tests and offline use. The constructor makes a visible top-level
 * frame of a private class. open asks the plug-in, through its dispatcher, for its rectangle and
 * to open inside that frame; run then pumps the thread's messages, sends idle and keeps the frame
 * sized to the editor's main window. Every query and input method looks up that main window afresh
 * as the frame's child of class kMainWindowClass, so each returns 0, false, empty or null while no
 * such window exists. Input goes by SendMessageW straight to a control's window, so it has been
 * handled when the call returns.
 */
#include "editor/win32/editor_session.h"

#include "editor/win32/editor_internal.h"

#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <set>

namespace velostrin::editor_session {

namespace {

// A window's whole text.
std::string windowTextOf(HWND window) {
  // A length of 0 or less gives a one-character buffer holding only the terminator, and the result
  // is empty.
  const int n = ::GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(n > 0 ? n : 0) + 1, L'\0');
  ::GetWindowTextW(window, text.data(), n + 1);
  // Drops the terminator slot so the converted UTF-8 string carries no trailing NUL.
  text.resize(static_cast<size_t>(n > 0 ? n : 0));
  return toUtf8(text);
}

constexpr wchar_t kFrameClass[] = L"VelostrinHostFrame";

LRESULT CALLBACK frameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// The flag is set only on success, so a failed registration is tried again by the next session.
void registerFrameClass() {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = frameProc;
  c.hInstance = static_cast<HINSTANCE>(platform::ownModuleHandle());
  c.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // The system-colour index plus one is how a class takes a system colour as its background brush.
  c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  c.lpszClassName = kFrameClass;
  registered = ::RegisterClassExW(&c) != 0;
}

// The editor's main window is found by class among the frame's direct children; a null frame gives
// null without a search.
HWND editorWindow(HWND frame) {
  return frame != nullptr ? ::FindWindowExW(frame, nullptr, kMainWindowClass, nullptr) : nullptr;
}

// Drains every message queued for the thread and returns at once when the queue is empty. A
// WM_QUIT is taken off the queue but never dispatched, so the loop keeps draining after it.
void pump() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace

EditorSession::EditorSession(vst::AEffect* effect) : effect_(effect) {
  registerFrameClass();
  frame_ = ::CreateWindowExW(0, kFrameClass, L"Velostrin editor", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 900,
                             700, nullptr, nullptr, static_cast<HINSTANCE>(platform::ownModuleHandle()), nullptr);
}

// The plug-in detaches its editor before the frame goes, and the final pump delivers the messages
// the destruction leaves queued.
EditorSession::~EditorSession() {
  close();
  if (frame_ != nullptr) ::DestroyWindow(static_cast<HWND>(frame_));
  pump();
}

vst::VstIntPtr EditorSession::dispatch(vst::VstInt32 opcode, vst::VstInt32 index, vst::VstIntPtr value,
                                       void* ptr) {
  // A missing effect or dispatcher answers 0, which open reads as a refused request.
  if (effect_ == nullptr || effect_->dispatcher == nullptr) return 0;
  return effect_->dispatcher(effect_, opcode, index, value, ptr, 0.0f);
}

bool EditorSession::open() {
  // A second open while open leaves the editor as it is.
  if (open_) return true;
  if (effect_ == nullptr || frame_ == nullptr || (effect_->flags & vst::effFlagsHasEditor) == 0) return false;
  vst::ERect* rect = nullptr;
  // The rectangle pointer stays null unless the plug-in fills it, so the stored size keeps its
  // earlier value when the plug-in gives none.
  if (dispatch(vst::effEditGetRect, 0, 0, &rect) != 0 && rect != nullptr) {
    rectWidth_ = rect->right - rect->left;
    rectHeight_ = rect->bottom - rect->top;
  }
  open_ = dispatch(vst::effEditOpen, 0, 0, frame_) != 0;
  // The editor gets 50 ms of pumping and idle before open returns.
  if (open_) run(50);
  return open_;
}

void EditorSession::close() {
  if (!open_) return;
  dispatch(vst::effEditClose, 0, 0, nullptr);
  open_ = false;
  // Delivers what the plug-in's close queued, so a query made right after sees the editor's
  // windows gone.
  pump();
}

void EditorSession::run(int milliseconds) {
  // A negative time counts as 0; the do-while still makes one pass, so run(0) pumps and idles
  // once.
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(milliseconds < 0 ? 0 : milliseconds);
  do {
    pump();
    if (open_) dispatch(vst::effEditIdle, 0, 0, nullptr);
    // The frame follows the editor's size as a host's does.
    HWND editor = editorWindow(static_cast<HWND>(frame_));
    if (editor != nullptr) {
      RECT r;
      ::GetWindowRect(editor, &r);
      RECT client;
      ::GetClientRect(static_cast<HWND>(frame_), &client);
      // The editor's outer size is compared with the frame's client size; AdjustWindowRect turns
      // the wanted client size into the frame's outer size before it is set.
      const int w = r.right - r.left, h = r.bottom - r.top;
      if (client.right != w || client.bottom != h) {
        RECT want{0, 0, w, h};
        ::AdjustWindowRect(&want, WS_OVERLAPPEDWINDOW, FALSE);
        ::SetWindowPos(static_cast<HWND>(frame_), nullptr, 0, 0, want.right - want.left,
                       want.bottom - want.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
    }
    ::Sleep(10);
  } while (::GetTickCount64() < end);
  // Handles what the last pass's idle and resize queued before returning.
  pump();
}

int EditorSession::width() const {
  HWND editor = editorWindow(static_cast<HWND>(frame_));
  if (editor == nullptr) return 0;
  RECT r;
  ::GetClientRect(editor, &r);
  // The client rectangle starts at 0, so its right and bottom edges are the width and height.
  return r.right;
}

int EditorSession::height() const {
  HWND editor = editorWindow(static_cast<HWND>(frame_));
  if (editor == nullptr) return 0;
  RECT r;
  ::GetClientRect(editor, &r);
  return r.bottom;
}

std::vector<ControlInfo> EditorSession::controls() const {
  std::vector<ControlInfo> out;
  HWND editor = editorWindow(static_cast<HWND>(frame_));
  if (editor == nullptr) return out;
  // Only direct children of the editor's main window are listed, in z-order from the top; children
  // of children are not.
  for (HWND child = ::GetWindow(editor, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    ControlInfo info;
    wchar_t name[128] = {};
    ::GetClassNameW(child, name, 127);
    info.className = toUtf8(name);
    wchar_t text[512] = {};
    ::GetWindowTextW(child, text, 511);
    info.text = toUtf8(text);
    info.id = ::GetDlgCtrlID(child);
    RECT r;
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, editor, reinterpret_cast<POINT*>(&r), 2);
    info.x = r.left;
    info.y = r.top;
    info.width = r.right - r.left;
    info.height = r.bottom - r.top;
    info.visible = ::IsWindowVisible(child) != 0;
    out.push_back(info);
  }
  return out;
}

// GetDlgItem searches the editor window's direct children for the identifier and gives the first
// match.
void* EditorSession::findChild(int id) const {
  HWND editor = editorWindow(static_cast<HWND>(frame_));
  return editor != nullptr ? ::GetDlgItem(editor, id) : nullptr;
}

// A linear scan over a fresh controls() list; the first child with the identifier wins and `out`
// may be null to test only for presence.
bool EditorSession::control(int id, ControlInfo* out) const {
  for (const ControlInfo& c : controls())
    if (c.id == id) {
      if (out != nullptr) *out = c;
      return true;
    }
  return false;
}

bool EditorSession::drag(int id, int dx, int dy) {
  HWND child = static_cast<HWND>(findChild(id));
  if (child == nullptr) return false;
  RECT r;
  ::GetClientRect(child, &r);
  // The drag starts at the control's client centre; a 40 by 40 control with dy = -40 passes y =
  // 20, 10, 0, -10, -20.
  const int x = r.right / 2, y = r.bottom / 2;
  ::SendMessageW(child, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  // The drag arrives in a few moves, as a real one does; the value depends
  // only on where it ends.
  for (int step = 1; step <= 4; ++step)
    ::SendMessageW(child, WM_MOUSEMOVE, MK_LBUTTON,
                   MAKELPARAM(static_cast<WORD>(x + dx * step / 4), static_cast<WORD>(y + dy * step / 4)));
  ::SendMessageW(child, WM_LBUTTONUP, 0, MAKELPARAM(static_cast<WORD>(x + dx), static_cast<WORD>(y + dy)));
  return true;
}

bool EditorSession::wheel(int id, int notches) {
  HWND child = static_cast<HWND>(findChild(id));
  if (child == nullptr) return false;
  RECT r;
  ::GetWindowRect(child, &r);
  const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  // WM_MOUSEWHEEL carries the delta in the high word as a signed 16-bit count of WHEEL_DELTA
  // units: 2 notches give 240, -1 gives -120.
  const WPARAM w = MAKEWPARAM(0, static_cast<WORD>(static_cast<int16_t>(notches * WHEEL_DELTA)));
  // To the control under the pointer, as the window system sends it; a
  // control that does not take the wheel passes it on to the editor's window
  // itself (the default window procedure does), so it is sent once.
  ::SendMessageW(child, WM_MOUSEWHEEL, w, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
  return true;
}

// The key-down carries a repeat count of 1; the key-up's lParam adds the previous-state and
// transition bits a real release sets.
bool EditorSession::key(int id, int virtualKey) {
  HWND child = static_cast<HWND>(findChild(id));
  if (child == nullptr) return false;
  ::SendMessageW(child, WM_KEYDOWN, static_cast<WPARAM>(virtualKey), 1);
  ::SendMessageW(child, WM_KEYUP, static_cast<WPARAM>(virtualKey), 0xC0000001);
  return true;
}

bool EditorSession::click(int id, bool shift) {
  HWND child = static_cast<HWND>(findChild(id));
  if (child == nullptr) return false;
  wchar_t name[64] = {};
  ::GetClassNameW(child, name, 63);
  // Push buttons get BM_CLICK, which also sends the parent its click notification; any other class
  // gets a left press and release at client point (2, 2).
  if (_wcsicmp(name, L"Button") == 0) {
    ::SendMessageW(child, BM_CLICK, 0, 0);
    return true;
  }
  // The press holds the left button (and Shift when set); the release reports no button, only
  // Shift.
  const WPARAM flags = MK_LBUTTON | (shift ? MK_SHIFT : 0);
  ::SendMessageW(child, WM_LBUTTONDOWN, flags, MAKELPARAM(2, 2));
  ::SendMessageW(child, WM_LBUTTONUP, shift ? MK_SHIFT : 0, MAKELPARAM(2, 2));
  return true;
}

bool EditorSession::rightClick(int id, bool shift) {
  HWND child = static_cast<HWND>(findChild(id));
  if (child == nullptr) return false;
  const WPARAM flags = MK_RBUTTON | (shift ? MK_SHIFT : 0);
  ::SendMessageW(child, WM_RBUTTONDOWN, flags, MAKELPARAM(2, 2));
  ::SendMessageW(child, WM_RBUTTONUP, shift ? MK_SHIFT : 0, MAKELPARAM(2, 2));
  return true;
}

// Sent to the editor's main window itself, with no button or key flags, so no control under the
// point sees it.
bool EditorSession::mouseMove(int x, int y) {
  HWND editor = editorWindow(static_cast<HWND>(frame_));
  if (editor == nullptr) return false;
  ::SendMessageW(editor, WM_MOUSEMOVE, 0, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
  return true;
}

bool EditorSession::dropFile(const std::string& path, int x, int y) {
  HWND editor = editorWindow(static_cast<HWND>(frame_));
  if (editor == nullptr || path.empty()) return false;
  // The drop record as the file browser hands it: the header, then the
  // names (ANSI), each ending with a NUL, and a final NUL.
  const size_t size = sizeof(DROPFILES) + path.size() + 2;
  // GHND zero-fills the block, so the byte after the copied path and the one after that are the
  // name's NUL and the list's final NUL: a 5-byte path needs the header plus 7 bytes.
  HGLOBAL memory = ::GlobalAlloc(GHND, size);
  if (memory == nullptr) return false;
  auto* drop = static_cast<DROPFILES*>(::GlobalLock(memory));
  // The names start right after the header; fWide FALSE marks them as single-byte characters, and
  // the point is in the editor's client pixels.
  drop->pFiles = sizeof(DROPFILES);
  drop->pt.x = x;
  drop->pt.y = y;
  drop->fNC = FALSE;
  drop->fWide = FALSE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), path.c_str(), path.size());
  ::GlobalUnlock(memory);
  // The editor releases the handle once it has read it.
  ::SendMessageW(editor, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
  return true;
}

void* EditorSession::childAt(int x, int y) const {
  HWND editor = editorWindow(static_cast<HWND>(frame_));
  if (editor == nullptr) return nullptr;
  // Invisible and transparent children are skipped; the editor itself comes back when the point
  // hits none of its children, and that is reported as null.
  HWND child = ::ChildWindowFromPointEx(editor, POINT{x, y}, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
  return child != editor ? child : nullptr;
}

bool EditorSession::editAt(int x, int y, const std::string& text) {
  HWND child = static_cast<HWND>(childAt(x, y));
  if (child == nullptr) return false;
  wchar_t name[64] = {};
  ::GetClassNameW(child, name, 63);
  // Only an Edit control takes the text; anything else at the point leaves the call false.
  if (_wcsicmp(name, L"Edit") != 0) return false;
  ::SetWindowTextW(child, toWide(text, 1023).c_str());
  ::SendMessageW(::GetParent(child), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(child), EN_KILLFOCUS),
                 reinterpret_cast<LPARAM>(child));
  return true;
}

std::string EditorSession::textAt(int x, int y) const {
  HWND child = static_cast<HWND>(childAt(x, y));
  if (child == nullptr) return {};
  return windowTextOf(child);
}

std::string EditorSession::themeOf(int id, bool idList) const {
  // Wine records the two strings as atoms in window properties named by the
  // global atoms "ux_subapp" and "ux_subidlst".
  const wchar_t* property = idList ? L"ux_subidlst" : L"ux_subapp";
  // Without the global atom the library does not keep the strings this way, reported as "?"; "-"
  // covers a missing control, no property, or a failed name lookup.
  if (::GlobalFindAtomW(property) == 0) return "?";
  HWND child = static_cast<HWND>(findChild(id));
  if (child == nullptr) return "-";
  // The property's handle value carries the atom in its low bits.
  const ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(::GetPropW(child, property)));
  if (atom == 0) return "-";
  wchar_t name[64] = {};
  if (::GetAtomNameW(atom, name, 63) == 0) return "-";
  return toUtf8(name);
}

bool EditorSession::selectComboItem(int id, int item) {
  HWND child = static_cast<HWND>(findChild(id));
  if (child == nullptr) return false;
  // An index past the end yields CB_ERR and no notification; -1 clears the selection but also
  // yields CB_ERR, so it is reported as false.
  if (::SendMessageW(child, CB_SETCURSEL, static_cast<WPARAM>(item), 0) == CB_ERR) return false;
  ::SendMessageW(::GetParent(child), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(child));
  return true;
}

int EditorSession::comboSelection(int id) const {
  HWND child = static_cast<HWND>(findChild(id));
  if (child == nullptr) return -1;
  return static_cast<int>(::SendMessageW(child, CB_GETCURSEL, 0, 0));
}

std::string EditorSession::controlText(int id) const {
  HWND child = static_cast<HWND>(findChild(id));
  if (child == nullptr) return {};
  return windowTextOf(child);
}

std::vector<std::string> EditorSession::cutLabelTexts() const {
  std::vector<std::string> cut;
  HWND editor = editorWindow(static_cast<HWND>(frame_));
  if (editor == nullptr) return cut;
  for (HWND child = ::GetWindow(editor, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[64] = {};
    ::GetClassNameW(child, name, 63);
    // Only visible Static children count, as listed from the editor's direct children.
    if (_wcsicmp(name, L"Static") != 0 || !::IsWindowVisible(child)) continue;
    const std::string text = windowTextOf(child);
    // Multi-line labels are skipped, since one extent of the whole text says nothing about wrapped
    // lines.
    if (text.empty() || text.find('\n') != std::string::npos) continue;
    const std::wstring wide = toWide(text, 1023);
    HDC dc = ::GetDC(child);
    if (dc == nullptr) continue;
    // Measures in the font the label was given; with no font set the DC's own font is used, and
    // the old object is selected back before the DC is released.
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(::SendMessageW(child, WM_GETFONT, 0, 0));
    HGDIOBJ old = font != nullptr ? ::SelectObject(dc, font) : nullptr;
    SIZE extent{};
    const bool measured = ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent) != 0;
    if (old != nullptr) ::SelectObject(dc, old);
    ::ReleaseDC(child, dc);
    RECT r;
    ::GetClientRect(child, &r);
    // A label counts as cut when its text is wider than its client width; a failed measurement
    // never counts.
    if (measured && extent.cx > r.right) cut.push_back(text);
  }
  return cut;
}

bool EditorSession::screenshot(const std::string& bmpPath, ScreenshotStats* stats) {
  HWND editor = editorWindow(static_cast<HWND>(frame_));
  if (editor == nullptr) return false;
  ::RedrawWindow(editor, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  pump();
  RECT r;
  ::GetClientRect(editor, &r);
  const int w = r.right, h = r.bottom;
  if (w <= 0 || h <= 0) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  // A positive height makes the DIB bottom-up, the same row order a BMP file stores, so rows are
  // copied without flipping.
  info.bmiHeader.biHeight = h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = ::GetDC(editor);
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(editor, screen);
  // The memory DC is deleted on this path too; the window DC was already released.
  if (bitmap == nullptr || bits == nullptr) {
    ::DeleteDC(memory);
    return false;
  }
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  // What the screen shows of the window (children included); where that
  // cannot be read, the window's own drawing: the background, then every
  // visible child from the bottom of the z-order up, each printed at its
  // place.
  HDC windowDc = ::GetDC(editor);
  // The BitBlt's result decides between the screen copy and the printed fallback below.
  const bool copied = windowDc != nullptr && ::BitBlt(memory, 0, 0, w, h, windowDc, 0, 0, SRCCOPY) != 0;
  if (windowDc != nullptr) ::ReleaseDC(editor, windowDc);
  if (!copied) {
    RECT all{0, 0, w, h};
    ::FillRect(memory, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    ::SendMessageW(editor, WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0);
    // Starts at the last sibling in z-order and walks back to the first, so upper windows print
    // over lower ones.
    for (HWND child = ::GetWindow(::GetWindow(editor, GW_CHILD), GW_HWNDLAST); child != nullptr;
         child = ::GetWindow(child, GW_HWNDPREV)) {
      if (!::IsWindowVisible(child)) continue;
      RECT cr;
      ::GetWindowRect(child, &cr);
      ::MapWindowPoints(nullptr, editor, reinterpret_cast<POINT*>(&cr), 2);
      POINT previous;
      ::SetWindowOrgEx(memory, -cr.left, -cr.top, &previous);
      ::SendMessageW(child, WM_PRINT, reinterpret_cast<WPARAM>(memory),
                     PRF_CLIENT | PRF_NONCLIENT | PRF_ERASEBKGND | PRF_CHILDREN);
      ::SetWindowOrgEx(memory, previous.x, previous.y, nullptr);
    }
  }
  ::GdiFlush();
  // BMP rows are padded to 4 bytes: a width of 5 gives 15 bytes of pixels and a stride of 16.
  const int stride = (w * 3 + 3) & ~3;
  std::vector<unsigned char> pixels(static_cast<size_t>(stride) * h);
  const auto* source = static_cast<const unsigned char*>(bits);
  // Each 4-byte source pixel keeps its first three bytes in order, so blue, green, red stay as the
  // file expects and the fourth byte is dropped; source rows are w * 4 bytes with no padding.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3 + c] =
            source[(static_cast<size_t>(y) * w + x) * 4 + c];
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  // The same header is reused for the file, now describing 24-bit pixels and the padded image
  // size.
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biSizeImage = static_cast<DWORD>(pixels.size());
  std::set<uint32_t> colours;
  // Colours are packed blue | green << 8 | red << 16 into a set, and the scan stops once it holds
  // 4096, so a busy image reports 4096.
  for (int y = 0; y < h && colours.size() < 4096; ++y)
    for (int x = 0; x < w && colours.size() < 4096; ++x) {
      const unsigned char* px = &pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];
      colours.insert(static_cast<uint32_t>(px[0]) | (static_cast<uint32_t>(px[1]) << 8) |
                     (static_cast<uint32_t>(px[2]) << 16));
    }
  // The statistics are filled before the file is opened, so they hold even when the write fails.
  if (stats != nullptr) {
    stats->width = w;
    stats->height = h;
    stats->distinctColours = static_cast<int>(colours.size());
  }
  std::FILE* file = std::fopen(bmpPath.c_str(), "wb");
  if (file == nullptr) return false;
  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;
  // The pixels follow the two headers directly; no colour table is written for 24-bit data.
  header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
  const bool ok = std::fwrite(&header, sizeof header, 1, file) == 1 &&
                  std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, file) == 1 &&
                  std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
  // fclose runs even when a write failed, and both must succeed for true.
  return std::fclose(file) == 0 && ok;
}

}  // namespace velostrin::editor_session
