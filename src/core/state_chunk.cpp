// Saving and restoring the instance's state as one fixed record.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compiler/loader.h"
#include "core/float_conv.h"
#include "core/lifecycle.h"
#include "core/plugin.h"
#include "core/text_util.h"
#include "samples/sample_ui.h"
#include "sequencer/sequencer.h"

namespace velostrin {

namespace {

constexpr vst::VstInt32 kChunkSize = static_cast<vst::VstInt32>(sizeof(PluginChunk));
constexpr float kMinZoom = 0.5f;
constexpr float kMaxZoom = 4.0f;

int32_t programOf(const MccSpace& s, int channel) {
  return truncToInt(loadCurrentValue(s, channel, kMccProgram));
}

int32_t bankOf(const MccSpace& s, int channel) {
  return truncToInt(loadCurrentValue(s, channel, kMccBankMsb)) * 128 +
         truncToInt(loadCurrentValue(s, channel, kMccBankLsb));
}

// Puts a program and bank straight into the store: no links, no MIDI, no
// program-change consequences.
void restoreProgramAndBank(MccSpace& s, int channel, int32_t program, int32_t bank) {
  program = program < 0 ? 0 : (program > 127 ? 127 : program);
  bank = bank < 0 ? 0 : (bank > 16383 ? 16383 : bank);
  const float values[][2] = {{kMccProgram, static_cast<float>(program)},
                             {kMccBankMsb, static_cast<float>(bank / 128)},
                             {kMccBankLsb, static_cast<float>(bank % 128)},
                             {kMccBank, static_cast<float>(bank)}};
  for (const auto& mv : values) {
    const int mcc = static_cast<int>(mv[0]);
    s.previousValue[channel][mcc] = mv[1];
    std::atomic_ref<float>(s.currentValue[channel][mcc]).store(mv[1], std::memory_order_relaxed);
  }
}

void terminate(char* text, size_t size) { text[size - 1] = '\0'; }

}  // namespace

vst::VstInt32 Plugin::getChunk(void** data, bool /*isPreset*/) {
  chunk.channel1Program = programOf(mcc, 0);
  chunk.channel1Bank = bankOf(mcc, 0);
  for (int ch = 0; ch < kMidiChannels; ++ch) {
    chunk.programs[ch] = programOf(mcc, ch);
    chunk.banks[ch] = bankOf(mcc, ch);
  }
  chunk.zoom = uiSettings.zoom;
  terminate(names.instrumentPath, sizeof names.instrumentPath);
  std::memcpy(chunk.instrumentPath, names.instrumentPath, sizeof chunk.instrumentPath);
  terminate(chunk.instrumentPath, sizeof chunk.instrumentPath);
  // A parameter write still waiting for the audio thread is saved as written.
  for (int n = 0; n < kVstVarCount; ++n) chunk.vstVarValues[n] = hostNormalisedValue(*this, n);
  std::memcpy(chunk.keyswitchStates, mcc.keyStates, sizeof chunk.keyswitchStates);
  chunk.temperament = temperaments.current;
  chunk.keyswitchGroupCount = mcc.keyswitchGroupCount;
  if (logLevel(log) >= 1) {
    logFormat(log, "Saving the bank (1 program, %d bytes)\r\n", kChunkSize);
    logFormat(log, "Saving file path: %s\r\n", chunk.instrumentPath);
    appendLog(log, "Saving VST VARs\r\n");
    appendLog(log, "Saving Keyswitches\r\n");
    logFormat(log,
              "Saving other data (temperament: %d, keyswitches: %d, current bank: %d, current program: %d, "
              "current zoom: %d%%)\r\n",
              chunk.temperament, chunk.keyswitchGroupCount, chunk.channel1Bank, chunk.channel1Program,
              truncToInt(chunk.zoom * 100.0f + 0.5f));
    appendLog(log, "Saving SampleUI data\r\n");
    logFormat(log, "Saving tape file path: %s\r\n", savedTapeFilePath(*this));
  }
  // A tape that holds rows follows the record, so a recorded take is kept
  // with the project.
  std::vector<char>& state = tape.savedState;
  state.assign(reinterpret_cast<const char*>(&chunk), reinterpret_cast<const char*>(&chunk) + kChunkSize);
  // A name CLEARF forgot is saved empty (the player never writes it): the
  // copy, not the record, is handed over then.
  const bool nameForgotten = tape.filePathCleared.load(std::memory_order_acquire) != 0;
  if (nameForgotten)
    std::memset(state.data() + offsetof(PluginChunk, tapeFilePath), 0, sizeof chunk.tapeFilePath);
  saveTapeRows(*this, state);
  if (state.size() > static_cast<size_t>(kChunkSize)) {
    if (logLevel(log) >= 1)
      logFormat(log, "Saving TAPE rows (%d bytes)\r\n", static_cast<int>(state.size()) - kChunkSize);
    *data = state.data();
    return static_cast<vst::VstInt32>(state.size());
  }
  *data = nameForgotten ? static_cast<void*>(state.data()) : static_cast<void*>(&chunk);
  return kChunkSize;
}

vst::VstInt32 Plugin::setChunk(void* data, vst::VstInt32 byteSize, bool /*isPreset*/) {
  const vst::VstInt32 size = data && byteSize > 0 ? byteSize : 0;
  logFormat(log, "Restoring the bank (1 program, %d bytes)\r\n", size);
  // The restored values replace what was written before; what the host or
  // the editor writes from now on applies after them.
  beginParameterRestore(*this);

  // The host may hand back the very record getChunk gave it.
  const size_t used = static_cast<size_t>(size < kChunkSize ? size : kChunkSize);
  // Tape rows after the record, checked before anything is changed.
  std::vector<char> savedRows;
  if (size > kChunkSize) {
    const char* rowsData = static_cast<const char*>(data) + kChunkSize;
    const size_t rowsSize = static_cast<size_t>(size - kChunkSize);
    const char* why = "";
    if (checkSavedTapeRows(rowsData, rowsSize, &why))
      savedRows.assign(rowsData, rowsData + rowsSize);
    else
      logFormat(log, "Saved TAPE rows ignored: %s\r\n", why);
  }
  auto incoming = std::make_unique<PluginChunk>();
  if (used > 0) std::memcpy(incoming.get(), data, used);
  // The render stays off from the first write on: the names and folders
  // below are read by the audio thread (a tape program's LOADTAPE looks for
  // its files in the instrument's folder), and the load that follows
  // replaces the sections, samples and operations the render and note on
  // read; the restore then writes key states, programs, the temperament and
  // sample rows.
  const bool wasHeld = holdRender(*this);
  // A tape at rest while the host's transport stands still stays at rest
  // through the status the restore writes (it plays again when the
  // transport rolls).
  const bool tapeResting = tape.stoppedByTransport;
  chunk.channel1Program = 0;
  chunk.channel1Bank = 0;
  std::memset(chunk.programs, 0, sizeof chunk.programs);
  std::memset(chunk.banks, 0, sizeof chunk.banks);
  setSavedTapeFilePath(*this, "");
  if (used > 0) std::memcpy(&chunk, incoming.get(), used);
  // The host's bytes end every text inside its field.
  terminate(chunk.instrumentPath, sizeof chunk.instrumentPath);
  terminate(chunk.tapeFilePath, sizeof chunk.tapeFilePath);
  for (SampleUiState& row : chunk.sampleRows) terminate(row.file, sizeof row.file);
  names.instrumentPath[0] = '\0';

  if (size >= 512) {
    copyText(names.instrumentPath, chunk.instrumentPath);
    logFormat(log, "Restoring file path: %s\r\n", names.instrumentPath);
  }
  {
    const std::string path = names.instrumentPath;
    const size_t slash = path.find_last_of("\\/");
    if (!names.brandedBuild)
      copyText(names.programName, slash == std::string::npos ? path : path.substr(slash + 1));
    copyText(names.instrumentFolder, slash == std::string::npos ? std::string() : path.substr(0, slash));
  }
  const bool restoreVars = size >= 1024;

  int32_t keyStates[kMidiKeys] = {};
  if (size >= 1536) {
    std::memcpy(keyStates, chunk.keyswitchStates, sizeof keyStates);
    appendLog(log, "Restoring Keyswitches\r\n");
  }
  int32_t temperament = 0;
  int32_t groupCount = 0;
  if (size >= 1544) {
    temperament = chunk.temperament;
    groupCount = chunk.keyswitchGroupCount;
    logFormat(log, "Restoring other data (temperament: %d and keyswitches: %d)\r\n", temperament, groupCount);
  }
  char tapePath[sizeof chunk.tapeFilePath];
  std::memcpy(tapePath, chunk.tapeFilePath, sizeof tapePath);

  // Read by the render's transport handling: raised only while it is held off.
  if (restoreVars) engine.restoreVSTs = 1;
  if (!(names.brandedBuild && names.instrumentLoaded)) {
    appendLog(log, "Recompiling the file\r\n");
    ui.loadingPopupWanted = 1;
    loadInstrument(*this, names.instrumentPath, 1);
  }

  if (engine.restoreVSTs) {
    appendLog(log, "Restoring VST VARs\r\n");
    for (int n = 0; n < kVstVarCount; ++n) {
      setParameter(n, chunk.vstVarValues[n]);
      // Restored parameters do not glide.
      mcc.smoothingState[0][kMccVstVar + n] = loadVarValue(vstVars, n);
      mcc.renderSmoothingState[0][kMccVstVar + n] = loadVarValue(vstVars, n);
    }
  }
  std::memcpy(vstVars.defaultNormalised, vstVars.normalised, sizeof vstVars.defaultNormalised);
  setSavedTapeFilePath(*this, tapePath);

  const int sequencerVar = engine.sequencerVar;
  if (sequencerVar >= kMccVstVar && sequencerVar < kMccVstVar + kVstVarCount) {
    const int n = sequencerVar - kMccVstVar;
    sequencerReset(*this);
    // Through a change to the saved status, so that its consequences run.
    const int32_t level = log.debugLevel;
    log.debugLevel = 0;
    setParameter(n, 0.0f);
    setParameter(n, 0.25f);
    setParameter(n, chunk.vstVarValues[n]);
    log.debugLevel = level;
    tape.stoppedByTransport = tapeResting;
    // A restored status is the host's, as one its automation or generic
    // editor writes: suspends keep it too.
    if (engine.restoreVSTs)
      engine.hostWrittenVars[n / 32].fetch_or(1u << (n % 32), std::memory_order_relaxed);
    if (!savedRows.empty()) {
      // The saved rows are the take as it was, recorded rows included.
      appendLog(log, "Restoring TAPE rows\r\n");
      restoreTapeRows(*this, savedRows.data(), savedRows.size());
      sequencerReset(*this);
    } else if (std::strlen(tapePath) > 1) {
      appendLog(log, "Restoring TAPE file\r\n");
      logFormat(log, "Reading file \"%s\"\r\n", tapePath);
      loadTapeFile(*this, tapePath, 0, 16, tape.origin);
      sequencerReset(*this);
    }
  }

  appendLog(log, "Restoring Keyswitches\r\n");
  for (int key = 0; key < kMidiKeys; ++key) {
    const int32_t group = mcc.keyswitchKeyTable[0][key];
    if (group >= 0 && group < groupCount) mcc.keyStates[key] = keyStates[key];
  }

  // A short record restores only what it holds: the programs, banks and
  // temperament it does not reach keep the values the reload left (a record
  // that only names the file keeps the file's own TEMPERAMENT selection).
  const auto holds = [size](size_t offset, size_t bytes) {
    return static_cast<size_t>(size) >= offset + bytes;
  };
  if (holds(offsetof(PluginChunk, channel1Bank), sizeof chunk.channel1Bank))
    restoreProgramAndBank(mcc, 0, chunk.channel1Program, chunk.channel1Bank);
  if (holds(offsetof(PluginChunk, banks), sizeof chunk.banks))
    for (int ch = 1; ch < kMidiChannels; ++ch)
      restoreProgramAndBank(mcc, ch, chunk.programs[ch], chunk.banks[ch]);
  if (holds(offsetof(PluginChunk, keyswitchGroupCount), sizeof chunk.keyswitchGroupCount)) {
    const int32_t count = temperaments.count < 1 ? 1 : temperaments.count;
    temperaments.current = temperament < 0 ? 0 : (temperament >= count ? count - 1 : temperament);
    mcc.currentValue[0][kMccTemperament] = static_cast<float>(temperaments.current);
    mcc.previousValue[0][kMccTemperament] = static_cast<float>(temperaments.current);
  }

  appendLog(log, "Restoring SampleUI data\r\n");
  for (int row = 0; row < kSampleUiRows; ++row) {
    const SampleUiState& r = chunk.sampleRows[row];
    if (!r.inUse) continue;
    if (!samples.slots || r.slot < 0 || r.slot >= samples.count) continue;
    rebuildSampleUiSample(*this, r.file, samples.slots[r.slot].fileName, row, r.start, r.end, r.loopStart,
                          r.loopEnd, r.releaseStart, r.centreNote, r.direction, r.loopCount, r.loopCrossfade,
                          r.releaseCrossfade, r.turnCrossfade, r.normalization);
  }

  if (size >= kChunkSize && std::isfinite(chunk.zoom) && chunk.zoom >= kMinZoom && chunk.zoom <= kMaxZoom) {
    uiSettings.zoom = chunk.zoom;
    logFormat(log, "Restoring current zoom: %d%%\r\n", truncToInt(uiSettings.zoom * 100.0f + 0.5f));
  }

  endParameterRestore(*this);
  releaseRender(*this, wasHeld);
  flags.automationAny = 1;
  ui.parameterDisplaysChanged = 1;
  return 0;
}

}  // namespace velostrin
