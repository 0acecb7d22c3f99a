// Tuning files: the first byte picks the reader (Scala scale, keyboard map
// over a scale of the second byte's size, .tun file) and the DEBUG level; the
// rest is the file. What reads is then laid out and applied to a temperament.
#include <string>

#include "compiler/temperament.h"
#include "compiler/tuning_files.h"
#include "core/log.h"
#include "support/fuzz_host.h"
#include "support/fuzz_targets.h"

namespace velostrin::fuzz {

int tuningFile(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static LogBuffer* log = new LogBuffer{};
  clearLog(*log);
  const uint8_t kind = data[0] % 3;
  log->debugLevel = (data[0] >> 2) & 3;
  const uint8_t scaleSize = data[1];
  data += 2;
  size -= 2;
  std::string error;
  Temperament t{};
  if (kind == 0) {
    const std::string path = writeFuzzFile("input.scl", data, size);
    ScalaScale scale;
    if (!readScalaScale(path, *log, scale, &error)) return 0;
    float keys[128];
    layOutScale(scale, scaleSize & 127, *log, keys);
  } else if (kind == 1) {
    const std::string path = writeFuzzFile("input.kbm", data, size);
    // A scale of equal steps of the size the map is read for.
    ScalaScale scale;
    scale.noteCount = 1 + scaleSize % kMaxScaleNotes;
    for (int i = 0; i <= scale.noteCount; ++i) scale.degree[i] = 1.0 + static_cast<double>(i) / scale.noteCount;
    KeyboardMap map;
    if (!readKeyboardMap(path, scale.noteCount, *log, map, &error)) return 0;
    layOutScale(scale, 60, *log, t.keyTable);
    applyKeyboardMap(scale, map, *log, t);
  } else {
    const std::string path = writeFuzzFile("input.tun", data, size);
    int skipped = 0;
    readTunFile(path, *log, t, &skipped, &error);
  }
  return 0;
}

}  // namespace velostrin::fuzz
