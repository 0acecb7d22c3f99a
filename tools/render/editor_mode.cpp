/*
 * Parses the editor-input option into EditorInput records and, on Windows builds, drives an editor
 * session around the hosted plug-in. The session opens, idles for half the given time, applies
 * each input in order, idles for the rest, then optionally lists the controls, writes a screenshot
 * and closes. Each input snapshots every parameter before and after, so only the changes that
 * input caused are printed. Other builds compile stubs that report the editor as unavailable and
 * refuse the session with a message.
 */
#include "editor_mode.h"

#include <sstream>

#include "core/text_format.h"
#include "number_fields.h"

#if defined(_WIN32)
#include "editor/win32/editor_session.h"
#endif

namespace velostrin::render {

// Empty items between commas are skipped, so "click:3,,reopen" gives two inputs. On the first bad
// item it returns false, and items parsed before it stay appended to inputs.
bool parseEditorInputs(const std::string& text, std::vector<EditorInput>* inputs, std::string* error) {
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (item.empty()) continue;
    std::vector<std::string> fields;
    std::stringstream parts(item);
    std::string field;
    while (std::getline(parts, field, ':')) fields.push_back(field);
    EditorInput input;
    input.kind = fields.empty() ? "" : fields[0];
    // The count includes the kind itself: drag:ID:DX:DY needs 4 fields, click:ID needs 2 and
    // reopen needs 1. An unknown kind maps to 0 and is refused with the same message.
    const size_t wanted = input.kind == "drag" ? 4
                          : (input.kind == "wheel" || input.kind == "key" || input.kind == "combo") ? 3
                          : (input.kind == "click" || input.kind == "shift-click")                 ? 2
                          : input.kind == "reopen"                                                  ? 1
                                                                                                 : 0;
    if (wanted == 0 || fields.size() != wanted) {
      *error = "bad editor input \"" + item + "\" (drag:ID:DX:DY, wheel:ID:N, key:ID:VK, combo:ID:ITEM, click:ID, "
               "shift-click:ID, reopen)";
      return false;
    }
    // Numeric fields from index 1 fill the slots in order, and unused slots stay 0. For
    // "wheel:7:-3", control is 7, a is -3 and b is 0. The ±100000 bound keeps the int casts below
    // in range.
    long long values[3] = {0, 0, 0};
    for (size_t i = 1; i < fields.size(); ++i)
      if (!parseWholeInteger(fields[i], &values[i - 1]) || values[i - 1] < -100000 || values[i - 1] > 100000) {
        *error = "bad number in editor input \"" + item + "\"";
        return false;
      }
    input.control = static_cast<int>(values[0]);
    input.a = static_cast<int>(values[1]);
    input.b = static_cast<int>(values[2]);
    inputs->push_back(input);
  }
  return true;
}

#if defined(_WIN32)

bool editorModeAvailable() { return true; }

namespace {

// Reads every parameter through the effect's getParameter. The vector is empty when there is no
// effect or no getter, and then the comparison loop prints nothing.
std::vector<float> parameterValues(vst::AEffect* effect) {
  std::vector<float> values;
  if (effect == nullptr || effect->getParameter == nullptr) return values;
  for (vst::VstInt32 i = 0; i < effect->numParams; ++i) values.push_back(effect->getParameter(effect, i));
  return values;
}

// Rebuilds an input in its command-line form for the report. Wheel, key and combo share the last
// format, which shows only control and a.
std::string inputText(const EditorInput& in) {
  if (in.kind == "reopen") return in.kind;
  if (in.kind == "drag") return formatString("drag:%d:%d:%d", in.control, in.a, in.b);
  if (in.kind == "click" || in.kind == "shift-click") return formatString("%s:%d", in.kind.c_str(), in.control);
  return formatString("%s:%d:%d", in.kind.c_str(), in.control, in.a);
}

}  // namespace

bool runEditorSession(PluginHost& host, const EditorOptions& options, std::ostream& out, std::string* error) {
  editor_session::EditorSession session(host.effect());
  if (!session.open()) {
    *error = "the plug-in has no editor or it did not open";
    return false;
  }
  // Integer halving: 1001 ms gives 500 before the inputs and the remaining 501 at the end, so the
  // two runs add up to the full time.
  const int half = options.milliseconds / 2;
  session.run(half);
  out << formatString("editor: %dx%d pixels (rect %dx%d)\n", session.width(), session.height(), session.rectWidth(),
                      session.rectHeight());
  // These are the size requests the host callback has recorded so far, from opening and the first
  // half of idling.
  for (const auto& request : host.sizeRequests())
    out << formatString("editor size request: %dx%d\n", request.width, request.height);
  for (const EditorInput& in : options.inputs) {
    const std::vector<float> before = parameterValues(host.effect());
    bool ok = false;
    // Reopen closes the editor, opens it again and idles another half period. It then moves on
    // without comparing parameters.
    if (in.kind == "reopen") {
      session.close();
      if (!session.open()) {
        *error = "the editor did not open again";
        return false;
      }
      session.run(half);
      continue;
    }
    if (in.kind == "drag") ok = session.drag(in.control, in.a, in.b);
    else if (in.kind == "wheel") ok = session.wheel(in.control, in.a);
    else if (in.kind == "key") ok = session.key(in.control, in.a);
    else if (in.kind == "combo") ok = session.selectComboItem(in.control, in.a);
    else if (in.kind == "click") ok = session.click(in.control, false);
    else if (in.kind == "shift-click") ok = session.click(in.control, true);
    // A false result from any session method is reported as a missing control and ends the
    // session, skipping the remaining inputs and the screenshot.
    if (!ok) {
      *error = formatString("editor input %s: no control %d", in.kind.c_str(), in.control);
      return false;
    }
    // Twenty milliseconds of pumping and idle let the input take effect before the values are read
    // again.
    session.run(20);
    // What the input changed, as a host would read it back.
    const std::vector<float> after = parameterValues(host.effect());
    // Only indices present in both snapshots are compared, so a change in parameter count cannot
    // index past either vector.
    for (size_t i = 0; i < after.size() && i < before.size(); ++i)
      if (after[i] != before[i])
        out << formatString("editor input %s: parameter %d %.6f -> %.6f\n", inputText(in).c_str(),
                            static_cast<int>(i), static_cast<double>(before[i]), static_cast<double>(after[i]));
  }
  session.run(options.milliseconds - half);
  if (options.listControls)
    for (const auto& c : session.controls())
      out << formatString("editor control %d %s %d %d %d %d%s\n", c.id, c.className.c_str(), c.x, c.y, c.width,
                          c.height, c.visible ? "" : " hidden");
  // The screenshot comes after the final idle and before close, so it shows the editor after every
  // input.
  if (!options.screenshotPath.empty()) {
    editor_session::ScreenshotStats stats;
    if (!session.screenshot(options.screenshotPath, &stats)) {
      *error = "cannot write the screenshot " + options.screenshotPath;
      return false;
    }
    out << formatString("editor screenshot %s: %dx%d, %d colours\n", options.screenshotPath.c_str(), stats.width,
                        stats.height, stats.distinctColours);
  }
  session.close();
  return true;
}

#else

// Non-Windows builds report the option as unavailable, so it can be refused before any session is
// attempted.
bool editorModeAvailable() { return false; }

bool runEditorSession(PluginHost&, const EditorOptions&, std::ostream&, std::string* error) {
  *error = "the editor exists only in the Windows build";
  return false;
}

#endif

}  // namespace velostrin::render
