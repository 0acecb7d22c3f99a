#include "core/plugin.h"

#include <cstring>
#include <vector>

#include "compiler/loader.h"
#include "core/host_channels.h"
#include "core/host_events.h"
#include "core/startup_settings.h"
#include "core/text_util.h"
#include "editor/plugin_editor.h"
#include "engine/operation_dispatch.h"
#include "engine/operation_memory.h"
#include "midi/host_time.h"
#include "platform/platform.h"

namespace velostrin {

std::atomic<intptr_t> gDpiAwarenessContext{0};

namespace {

// Builds that make the editor's window define VELOSTRIN_EDITOR_WINDOWS.
#if defined(VELOSTRIN_EDITOR_WINDOWS)
constexpr bool kEditorWindows = true;
#else
constexpr bool kEditorWindows = false;
#endif

void setNames(Plugin& p, const PluginNames& n) {
  copyText(p.names.effectName, n.effectName);
  copyText(p.names.productString, n.productString);
  copyText(p.names.vendorString, n.vendorString);
  copyText(p.names.contactText, n.contactText);
  copyText(p.names.programName, n.programName);
}

// Reads the BRANDING lines of the data folder's Settings.ini, last one wins
// field by field.
void applyBrandingLines(const std::string& settingsPath, BuildKind kind, PluginNames& names) {
  std::vector<std::string> lines;
  if (!readSettingsLines(settingsPath, &lines)) return;
  std::vector<std::string> strings;
  for (const std::string& raw : lines)
    if (parseBrandingLine(cleanSettingsLine(raw), &strings)) applyBranding(names, kind, strings);
}

}  // namespace

Plugin::Plugin(vst::AudioMasterCallback audioMaster, int numPrograms, int numParams, int editorWidth,
               int editorHeight, int16_t inputPairsMinusOne, int16_t outputPairs)
    : vst::AudioEffectX(audioMaster, numPrograms, numParams) {
  // The engine's kernel tables, on this (the host's user) thread, before any
  // voice starts on the audio thread.
  prepareEngineTables();
  // Host-facing record: replacing only until the kind is known.
  cEffect_.flags = vst::effFlagsCanReplacing;
  setNumInputs(1);
  setNumOutputs(2);
  flags.parameterTextLength = 8;
  instanceNumber = static_cast<int64_t>(reinterpret_cast<intptr_t>(this));

  // Cleared tables and texts.
  layers.count = 0;
  samples.count = 0;
  for (Voice& v : voices.voices) {
    v.blockPeak = 0.0f;
    v.releasedQuietSamples = 0;
    v.quietSamples = 0;
    v.pedalLatch[kFullSostenutoLatch] = 0;
    v.pedalLatch[kRangedSostenutoLatch] = 0;
  }
  mcc.keyswitchGroupCount = 0;
  copyText(names.dataFolder, ".");
  copyText(names.documentsFolder, ".");
  names.instrumentPath[0] = '\0';
  names.brandedBuild = 0;
  names.instrumentLoaded = 0;

  // The built-in function and keyword table the compilers read.
  initBuiltinFunctionTable(builtins);

  // Defaults.
  setQualityDefaults(quality);
  samplepos = 0;
  runningSamples = 0;
  engine.midiChannelLow = 0;
  engine.midiChannelHigh = 15;
  engine.silenceThreshold = 1e-7f;
  engine.overflowThreshold = 100000.0f;
  engine.polyphony = 256;
  log.debugLevel = 0;
  temperaments.count = 2;
  temperaments.current = 0;
  temperaments.link = -1;
  engine.sequencerVar = -1;
  ui.uiScale = 1.0f;
  ui.knobScale = 1.0f;
  ui.windowDpi = 96;
  uiSettings.zoom = 1.0f;
  ui.busyState = 0;
  ui.rebuildRequest = 0;

  // The render runs nothing until the first resume.
  flags.suspendRequest.store(1);

  // Build kind, from the library's file name.
  const LibraryIdentity id = identifyLibrary(platform::moduleFileName());
  buildKind = id.kind;
  if (id.kind == kMidiEffectKind) {
    isSynth(true);
    inputPairsMinusOne = -1;
    outputPairs = 0;
  } else {
    isSynth(id.kind == kInstrumentKind);
  }
  setNumInputs(2 * (inputPairsMinusOne + 1));
  setNumOutputs(2 * outputPairs);
  engine.buildKind = id.kind;
  engine.inputPairsMinusOne = inputPairsMinusOne;
  engine.outputPairs = outputPairs;
  startHostChannels(*this);

  // Names and folders.
  const std::string documents = platform::documentsFolder();
  copyText(names.dataFolder, dataFolderFor(id, documents));
  copyText(names.documentsFolder, ownDataFolder(documents));
  PluginNames n = defaultNames(id);
  names.brandedBuild = id.branded ? 1 : 0;
  names.instrumentLoaded = id.branded ? 0 : 1;
  copyText(names.instrumentPath, n.instrumentPath);

  // BRANDING lines.
  applyBrandingLines(platform::joinPath(names.dataFolder, "Settings.ini"), id.kind, n);
  setNames(*this, n);

  programsAreChunks(true);
  canProcessReplacing(true);
  engine.vstVarCount = numParams;
  flags.presentedVarCount.store(numParams);
  setUniqueID(n.uniqueID);
  curProgram_ = 0;
  numPrograms_ = 1;
  cEffect_.numPrograms = 1;

  // The editor object (no window yet). It keeps the editor's state for the
  // core; the host is told of an editor only by builds that make its window.
  constructEditor(*this, editorWidth, editorHeight);
  if (!kEditorWindows) cEffect_.flags &= ~vst::effFlagsHasEditor;

  // Never a real transport state, so the first host-time reading is a change.
  hostPlaying = 1;

  clearLog(log);
  for (Voice& v : voices.voices) {
    v.frequencyAndState = -1.0f;
    v.operations = nullptr;
    v.slotValuesLeft = nullptr;
    v.slotValuesRight = nullptr;
    v.operationCount = 0;
  }
  for (SampleUiState& row : chunk.sampleRows) row.inUse = 0;
  for (float*& bus : sendBuses) bus = nullptr;

  setBlockSize(1024);

  sequencerProgram.instructionCount = 0;
  layers.records = nullptr;
  samples.slots = nullptr;
  log.debugLevel = 0;
  log.logWindowSize = 200;
  engine.restoreVSTs = 0;
  for (std::atomic<uint32_t>& w : engine.hostWrittenVars) w = 0;
  engine.sequencerVar = -1;
  uiSettings.zoom = 1.0f;
  flags.parameterTextLength = 8;

  hostTimeInfo = audioMaster_ ? getTimeInfo(kTimeFieldsRead) : nullptr;

  ui.busyState = 0;
  ui.loadingPopupWanted = 0;
  for (int32_t& s : ui.editorSettingNone) s = -1;

  loadInstrument(*this, ".", 0);
  suspend();
}

Plugin::~Plugin() {
  suspend();
  sequencerProgram.instructionCount = 0;
  for (int i = 0; i < samples.count && samples.slots; ++i) freeSampleData(samples.slots[i]);
  for (int i = 0; i < layers.count && layers.records; ++i) {
    freeLayerRecord(layers.records[i]);
  }
  delete[] layers.records;
  layers.records = nullptr;
  delete[] samples.slots;
  samples.slots = nullptr;
  for (Voice& v : voices.voices) {
    freeVoiceArrays(voiceArrays, v.operations, v.operationCount, v.slotValuesLeft, v.slotValuesRight);
    v.operationCount = 0;
  }
  freeInterpolationKernel(quality);
  if (sendBuses[0])
    for (float*& bus : sendBuses) {
      delete[] bus;
      bus = nullptr;
    }
  if (PluginEditor* e = editor()) {
    velostrin::close(*e);
    setEditor(nullptr);
    deleteEditor(e, 1);
  }
}

PluginEditor* Plugin::editor() const { return static_cast<PluginEditor*>(getEditor()); }

}  // namespace velostrin
