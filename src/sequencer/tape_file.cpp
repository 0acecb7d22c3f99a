// Tape text files: one row per line, "on, off, code, value, off velocity,
// channel", times in half bars from the tape's start. The reader takes
// untrusted files: every field is checked before it reaches the tape.
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/float_conv.h"
#include "core/log.h"
#include "core/plugin.h"
#include "midi/host_time.h"
#include "platform/platform.h"
#include "sequencer/sequencer.h"
#include "sequencer/tape_rows.h"

namespace velostrin {

namespace {

// Row times further than this from the file's start are refused: they would
// overflow the sample positions.
constexpr double kMaxFileOffset = 4.0e18;
constexpr size_t kMaxLine = 512;

std::atomic<TapeFileChooser> gChooser{nullptr};

bool usable(float x) { return std::isfinite(x) && x > 0.0f; }

// Reads the next line (without its end) into `line`; false at the end of the
// file. Characters beyond kMaxLine are dropped.
bool readLine(std::FILE* f, std::string& line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (c != '\r' && line.size() < kMaxLine) line.push_back(static_cast<char>(c));
  }
  return any;
}

const char* skipBlanks(const char* s, const char* end) {
  while (s < end && (*s == ' ' || *s == '\t')) ++s;
  return s;
}

// The fields as "%f, %f, %f, %f, %f, %d" reads them: reading stops at the
// first field that is not a number, and the fields after it keep -1.
void parseRow(const std::string& line, float f[5], int& channel) {
  for (int i = 0; i < 5; ++i) f[i] = -1.0f;
  channel = -1;
  const char* s = line.data();
  const char* end = s + line.size();
  for (int i = 0; i < 6; ++i) {
    s = skipBlanks(s, end);
    if (i < 5) {
      if (s < end && *s == '+') ++s;
      double v = 0.0;
      const std::from_chars_result r = std::from_chars(s, end, v);
      if (r.ec != std::errc()) return;
      f[i] = static_cast<float>(v);
      s = skipBlanks(r.ptr, end);
      if (s >= end || *s != ',') return;
      ++s;
    } else {
      if (s < end && *s == '+') ++s;
      int v = 0;
      const std::from_chars_result r = std::from_chars(s, end, v);
      if (r.ec != std::errc()) return;
      channel = v;
    }
  }
}

// The file's time x in samples from `start`: single-precision product,
// truncated; false when it is not a usable time.
bool fileTime(float x, float unit, int64_t start, int64_t& out) {
  const float product = x * unit;
  if (!std::isfinite(product) || std::fabs(static_cast<double>(product)) > kMaxFileOffset) return false;
  return !__builtin_add_overflow(start, truncToInt64(product), &out);
}

// The time unit u of the files (half a bar) from the host's answer or, when
// it gives none, the current tempo and numerator.
float tapeFileUnit(Plugin& p, bool askHost) {
  float* channel0 = p.mcc.currentValue[0];
  if (askHost && p.audioMaster()) {
    if (const vst::VstTimeInfo* info = p.getTimeInfo(kTimeFieldsRead)) {
      const float tempo = static_cast<float>(info->tempo);
      const float numerator = static_cast<float>(info->timeSigNumerator);
      const bool given = (info->flags & vst::kVstTempoValid) && (info->flags & vst::kVstTimeSigValid);
      if (given && usable(tempo) && usable(numerator)) {
        channel0[kMccTempo] = tempo;
        channel0[kMccNumerator] = numerator;
        channel0[kMccDenominator] = static_cast<float>(info->timeSigDenominator);
      }
    }
  }
  const float tempo = channel0[kMccTempo];
  const float numerator = channel0[kMccNumerator];
  if (!usable(tempo) || !usable(numerator)) return 0.0f;
  const float u = p.getSampleRate() * numerator * 30.0f / tempo;
  return usable(u) ? u : 0.0f;
}

}  // namespace

void loadTapeFile(Plugin& p, const char* path, int lowChannel, int highChannel, int64_t start) {
  Tape& t = p.tape;
  std::FILE* f = path && platform::fileExists(path) ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    appendLog(p.log, "Can't read the file. Permission denied?\r\n");
    return;
  }
  const float u = tapeFileUnit(p, true);
  if (logLevel(p.log) >= 2) logFormat(p.log, "Initial cursor %d, Initial end: %d\r\n", t.cursor, t.rowCount);
  if (!t.rows || u <= 0.0f) {
    if (logLevel(p.log) >= 1) appendLog(p.log, "TAPE file not read: no tempo or time signature known\r\n");
    std::fclose(f);
    return;
  }
  std::string line;
  int rowNumber = 0;
  int previous = 0;
  bool first = true;
  while (t.rowCount < kTapeFileLimit && readLine(f, line)) {
    float v[5];
    int channel;
    parseRow(line, v, channel);
    if (logLevel(p.log) >= 3)
      logFormat(p.log, "Tape row %d, %f, %f, %f, %f, %f, %d\r\n", rowNumber, static_cast<double>(v[0]),
                static_cast<double>(v[1]), static_cast<double>(v[2]), static_cast<double>(v[3]),
                static_cast<double>(v[4]), channel);
    ++rowNumber;
    const float code = v[2];
    const bool global = code >= 1400.0f || code == 1144.0f;
    if (!(global || (channel >= lowChannel && channel <= highChannel))) continue;
    if (!std::isfinite(code) || !std::isfinite(v[3]) || !std::isfinite(v[4])) continue;
    int64_t onTime;
    int64_t offTime;
    if (!fileTime(v[0], u, start, onTime) || !fileTime(v[1], u, start, offTime)) continue;
    int at = first ? 0 : (previous > 0 ? previous - 1 : 0);
    if (at > t.rowCount) at = t.rowCount;
    while (at < t.rowCount && t.rows[at].onTime <= onTime) ++at;
    if (at == 0 || t.rowCount == 0 || onTime < t.origin) t.origin = onTime;
    insertTapeRow(t, at, TapeRow{onTime, offTime, code, channel, v[3], v[4]});
    t.cursor = at + 1;
    previous = at;
    first = false;
    if (logLevel(p.log) >= 2)
      logFormat(p.log, "Inserted at TAPE slot %d: %.7f, %.7f, %.3f, %.7f, %.0f, %d\r\n", at,
                static_cast<double>(start - t.origin) + static_cast<double>(v[0] * u),
                static_cast<double>(start - t.origin) + static_cast<double>(v[1] * u),
                static_cast<double>(code), static_cast<double>(v[3]), static_cast<double>(v[4]), channel);
  }
  if (t.rowCount >= kTapeFileLimit && logLevel(p.log) >= 2) appendLog(p.log, "WARNING: TAPE full\r\n");
  std::fclose(f);
  if (logLevel(p.log) >= 2) logFormat(p.log, "Final cursor %d, Final end: %d\r\n", t.cursor, t.rowCount);
}

int writeTapeFile(Plugin& p, const char* path) {
  const Tape& t = p.tape;
  if (path) logFormat(p.log, "Writing file \"%s\"\r\n", path);
  std::FILE* f = path ? std::fopen(path, "wb") : nullptr;
  if (!f) {
    appendLog(p.log, "Can't write the file. Permission denied?\r\n");
    return 1;
  }
  const float u = tapeFileUnit(p, false);
  int failed = u > 0.0f ? 0 : 1;
  for (int i = 0; !failed && t.rows && i < t.rowCount; ++i) {
    const TapeRow& r = t.rows[i];
    const float on = static_cast<float>(r.onTime - t.origin) / u;
    const float off = static_cast<float>(r.offTime - t.origin) / u;
    if (std::fprintf(f, "%.7f, %.7f, %.7f, %.7f, %.7f, %d\r\n", static_cast<double>(on),
                     static_cast<double>(off), static_cast<double>(r.code), static_cast<double>(r.value),
                     static_cast<double>(r.offVelocity), r.channel) < 0)
      failed = 1;
  }
  if (std::fclose(f) != 0) failed = 1;
  if (failed) appendLog(p.log, "Can't write the file. Permission denied?\r\n");
  return failed;
}

void replaceTapeFromFile(Plugin& p, const char* path) {
  if (!path) return;
  sequencerReset(p);
  p.tape.rowCount = 0;
  logFormat(p.log, "Reading file \"%s\"\r\n", path);
  p.tape.origin = p.samplepos;
  loadTapeFile(p, path, 0, 16, p.samplepos);
  sequencerReset(p);
  char* saved = p.chunk.tapeFilePath;
  if (saved != path) {
    std::strncpy(saved, path, sizeof p.chunk.tapeFilePath - 1);
    saved[sizeof p.chunk.tapeFilePath - 1] = '\0';
  }
}

void setTapeFileChooser(TapeFileChooser chooser) { gChooser.store(chooser); }

bool chooseTapeFile(Plugin& p, const char* title, char* out, int outSize) {
  const TapeFileChooser chooser = gChooser.load();
  if (!chooser || !out || outSize < 2) return false;
  out[0] = '\0';
  const bool chosen = chooser(p, title, p.names.dataFolder, out, outSize);
  out[outSize - 1] = '\0';
  return chosen && out[0] != '\0';
}

}  // namespace velostrin
