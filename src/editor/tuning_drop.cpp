#include "editor/tuning_drop.h"

#include <cstring>

#include "compiler/tuning_files.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/mcc_space.h"
#include "core/plugin.h"
#include "core/text_util.h"
#include "editor/plugin_editor.h"

namespace velostrin {

namespace {

constexpr int kDropMiddleKey = 60;
constexpr size_t kDropPathMax = 511;

std::string fileNameOf(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

bool isTuningFileDrop(const std::string& path) {
  return endsWithNoCase(path, ".scl") || endsWithNoCase(path, ".tun");
}

bool importDroppedTuningFile(Plugin& p, const std::string& dropped) {
  if (p.ui.busyState.load() != 0 || !isTuningFileDrop(dropped)) return false;
  const std::string path = dropped.substr(0, kDropPathMax);
  TemperamentTable& table = p.temperaments;
  if (table.count >= kMaxTemperaments) return false;
  // The new record is built at index count, which the render does not read
  // until count grows.
  Temperament& r = table.records[table.count];
  const std::string fileName = fileNameOf(path);
  setTemperamentNames(r, fileName, fileName, "");
  const int level = logLevel(p.log);
  std::string ignored;
  if (endsWithNoCase(path, ".scl")) {
    if (level >= 3) {
      logFormat(p.log, "File is a SCALA file: \"%s\"\r\n", path.c_str());
      logFormat(p.log, "Middlekey: %d\r\n", kDropMiddleKey);
    }
    ScalaScale scale;
    if (!readScalaScale(path, p.log, scale, &ignored, ScalaBlankLines::kCount)) return false;
    layOutScale(scale, kDropMiddleKey, p.log, r.keyTable);
    r.referenceFrequency = -1.0f;
    r.referenceKey = -1.0f;
    if (!keyTableUsable(r, false)) return false;
    setTemperamentNames(r, fileName, fileName, scale.description);
    if (level >= 2) logNewFileTemperament(p.log, "SCALA", r, table.count);
  } else {
    if (level >= 3) logFormat(p.log, "File 1 is a TUN: \"%s\"\r\n", path.c_str());
    int skipped = 0;  // warned about, never counted
    if (!readTunFile(path, p.log, r, &skipped, &ignored)) return false;
    if (level >= 2) logNewFileTemperament(p.log, "TUN", r, table.count);
  }
  for (float& c : r.cents) c = 0.0f;
  r.middleKey = static_cast<int8_t>(kDropMiddleKey);
  r.useKeyTable = 1;
  // The selection changes with the render held off; the temperament
  // controller keeps the new index, so that choosing the previous one in the
  // combo box afterwards is a change.
  const int index = table.count;
  const bool wasHeld = holdRender(p);
  table.current = index;
  table.count = index + 1;
  p.mcc.currentValue[0][kMccTemperament] = static_cast<float>(index);
  releaseRender(p, wasHeld);
  p.ui.rebuildRequest = 1;
  if (PluginEditor* editor = p.editor()) postComboSelection(*editor, kTemperamentCombo, index);
  return true;
}

}  // namespace velostrin
