#include "compiler/loader.h"

#include <cstring>
#include <string>

#include "compiler/compile_driver.h"
#include "compiler/compiler_state.h"
#include "compiler/load_progress.h"
#include "compiler/prescan.h"
#include "compiler/ui_directives.h"
#include "core/host_channels.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/plugin.h"
#include "core/plugin_names.h"
#include "core/text_format.h"
#include "core/text_util.h"
#include "editor/plugin_editor.h"
#include "engine/operation_memory.h"
#include "midi/midi_events.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

constexpr const char* kRule = "********************************************************************\r\n";
constexpr const char* kInitialProgress = "LOADING 0%: LINE # 0, SAMPLES 0, LAYERS 0 ...";

bool hasNoInstrument(const std::string& name) { return name.empty() || name == "?" || name == "."; }

// The file name without its folder and extension.
std::string bareName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = file.rfind('.');
  return dot == std::string::npos ? file : file.substr(0, dot);
}

bool isAbsolutePath(const std::string& path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}

// A name relative to the data folder when such a file exists there, else the
// name as given.
std::string resolveInstrumentPath(const Plugin& p, const std::string& name) {
  const std::string native = platform::nativePath(name);
  if (!isAbsolutePath(native)) {
    const std::string inData = platform::joinPath(p.names.dataFolder, native);
    if (platform::fileExists(inData)) return inData;
  }
  return native;
}

// The folder part of a path ("" when it has none).
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// ffmpeg in the user's Documents folder's own folder, in the places a user
// puts it; on Linux then on the PATH, where programs live there; empty when
// none exists.
void findFfmpeg(Plugin& p) {
  if (std::strlen(p.names.ffmpegPath) >= 2 && platform::fileExists(p.names.ffmpegPath)) return;
  const std::string own = ownDataFolder(platform::documentsFolder());
  copyText(p.names.documentsFolder, own);
#ifdef _WIN32
  static const char* const kPlaces[] = {"ffmpeg.exe", "ffmpeg\\ffmpeg.exe", "ffmpeg\\x64\\ffmpeg.exe",
                                        "ffmpeg\\bin\\ffmpeg.exe", "ffmpeg\\x86\\ffmpeg.exe"};
#else
  static const char* const kPlaces[] = {"ffmpeg", "ffmpeg/ffmpeg", "ffmpeg/x64/ffmpeg", "ffmpeg/bin/ffmpeg",
                                        "ffmpeg/x86/ffmpeg"};
#endif
  for (const char* place : kPlaces) {
    const std::string candidate = platform::joinPath(own, place);
    if (platform::fileExists(candidate)) {
      copyText(p.names.ffmpegPath, candidate);
      return;
    }
  }
#ifndef _WIN32
  const std::string onPath = platform::findExecutableOnPath("ffmpeg");
  if (!onPath.empty() && onPath.size() < sizeof p.names.ffmpegPath) {
    copyText(p.names.ffmpegPath, onPath);
    return;
  }
#endif
  p.names.ffmpegPath[0] = '\0';
}

void freeInstrument(Plugin& p) {
  LayerTable& t = p.layers;
  LayerRecord* records = t.records;
  const int32_t count = t.count;
  t.records = nullptr;
  t.count = 0;
  for (int32_t i = 0; records && i < count; ++i) freeLayerRecord(records[i]);
  delete[] records;
  freeSampleSlots(p.samples);
  p.compiler.layerCount = 0;
  p.compiler.sampleSlotCount = 0;
}

void freeVoices(Plugin& p) {
  for (Voice& v : p.voices.voices) {
    freeVoiceArrays(p.voiceArrays, v.operations, v.operationCount, v.slotValuesLeft, v.slotValuesRight);
    v.operationCount = 0;
    v.slotCount = 0;
    v.channel = 0;
    v.frequencyAndState = -2.0f;
  }
  // The previous instrument's arrays go: voices a load lets play before it
  // ends take theirs from the heap, and the load's end sizes the store anew.
  p.voiceArrays.prepare(0, 0, 0);
  closeMidiOutNotes(p.midiOut);
}

void resetCommonDefaults(LayerTable& t) {
  t.defaultBaseGain = 1.0f;
  t.defaultVelocityTrack = 2.0f;
  t.defaultBaseFrequency = 440.0f;
  t.defaultKeyTrack = 1.0f;
  t.defaultKeyCenter = 69.0f;
  t.defaultBlendOption = 0;
  t.defaultBlendMcc = 0;
  t.defaultBlendSecondary = 0;
  t.defaultFilterBase = 0.0f;
  t.defaultFreqMods.count = 0;
  t.defaultGainMods.count = 0;
  t.defaultFcMods.count = 0;
  t.defaultComplexMods.count = 0;
  // Only the depths and the GAIN envelope; the other fields keep their values.
  for (ModulatorBlock& b : t.defaultModulators) {
    b.lfoDepth = 0.0f;
    b.envDepth = 0.0f;
  }
  ModulatorBlock& gain = t.defaultModulators[kModGain];
  gain.envDepth = 1.0f;
  gain.envDelay = 0.0f;
  gain.envAttack = 0.0f;
  gain.envHold = 0.0f;
  gain.envDecay = 0.0f;
  gain.envSustain = 1.0f;
  gain.envRelease = 1e30f;
  t.defaultGroup = -1;
  t.defaultSampleOffset = 0;
  t.defaultOnTriggers.count = 0;
  t.defaultOffTriggers.count = 0;
  t.defaultCrossfades.count = 0;
  t.currentSampleOffset = 0;
  t.currentOnTriggers.count = 0;
  t.currentOffTriggers.count = 0;
  t.currentCrossfades.count = 0;
}

void resetTemperaments(TemperamentTable& t) {
  t.count = 2;
  t.current = 0;
  static const char* const kNames[] = {"Host Temperament", "Equal Temperament"};
  for (int i = 0; i < 2; ++i) {
    Temperament& r = t.records[i];
    for (float& c : r.cents) c = 0.0f;
    for (float& k : r.keyTable) k = 1.0f;
    r.referenceFrequency = -1.0f;
    r.referenceKey = -1.0f;
    std::memset(r.name, 0, sizeof r.name);
    copyText(r.name, kNames[i]);
    std::memset(r.fileName, 0, sizeof r.fileName);
    std::memset(r.description, 0, sizeof r.description);
    r.middleKey = 60;
    r.useKeyTable = 0;
  }
}

// Every setting a directive can change, back to its built-in default.
void resetSettings(Plugin& p) {
  p.log.logWindowSize = 300;
  p.log.logWindowBorder = 0;
  p.log.debugLevel = 0;
  p.compiler.errorCount = 0;
  if (!p.engine.restoreVSTs) clearLog(p.log);
  // The controller store, pedals, VARs, SMOOTH and MAXDLY, temperament links,
  // PROGRAMNAME entries, note-on counters and tape path; then the sequencer.
  resetControlsForLoad(p);
  resetPresetSelection(p.presets);
  resetSequencerForLoad(p);
  resetMidiForLoad(p);
  updateSampleRateCoefficients(p);
  resetTemperaments(p.temperaments);
  p.engine.polyphony = 256;
  VoiceAllocationSettings& poly = p.voices.allocation;
  poly.polyOption = 0;
  poly.retrigMode = 0;
  poly.polyGlideTime = 0.0f;
  poly.polyGlideAutomated = 0;
  p.engine.chokeTime = 0.0f;
  p.engine.silenceThreshold = 1e-7f;
  p.engine.overflowThreshold = 100000.0f;
  p.engine.sampleMemoryBudget = kDefaultSampleMemoryBudget;
  p.engine.postChannel = 0;
  p.engine.midiChannelLow = 0;
  p.engine.midiChannelHigh = 15;
  p.render.sendsUsed = 0;
  p.render.ioPairsUsed = 0;
  p.render.postStopped = 0;
  p.render.workBoundReported = 0;
  p.ui.midiOutCompiled = 0;
  // The editor's look: UI settings, knobs, SAMPLEUI rows, tooltips, fonts.
  resetUiForLoad(p);
  p.runningSamples = 0;
  // The big tables are written only where they hold something: pages never
  // used stay untouched (and cost nothing) until an instrument needs them.
  for (int i = 0; i < kMaxCurves; ++i)
    if ((p.curves.stored[i / 64] >> (i % 64)) & 1u) p.curves.curves[i].pointCount = 0;
  for (uint64_t& bits : p.curves.stored) bits = 0;
  if (PluginEditor* e = p.editor())
    for (float& shown : e->rememberedDisplay) shown = -1.0f;

  // Only the records the previous compilations wrote: reading all 8192 (10
  // MB) would map them for every instance at every load. They go back to
  // zero whole, labels and marks with the fields a kind of operation leaves
  // as the table held them: a file compiles to the same records whatever the
  // instance loaded before, and instances share what is the same
  // (compiler/shared_layer_store.h).
  OperationTable& table = p.operationTable;
  noteRecordsWritten(table);
  if (table.operations.untouched()) table.recordsWritten = 0;
  for (int32_t i = 0; i < table.recordsWritten; ++i)
    std::memset(static_cast<void*>(&table.operations[i]), 0, sizeof(Operation));
  table.recordsWritten = 0;
  table.operations.markUsed();
  table.operationCount = 0;
  table.operationBase = 0;
  table.slotCount = 0;
  table.slotBase = 0;

  resetCommonDefaults(p.layers);
  p.layers.sectionCounter = -2;
  p.compiler.layerCount = -2;
  p.compiler.sectionWithoutRecord = 0;
  p.compiler.layersStarted = 0;
  p.compiler.includedSections = 0;
}

void deleteReplayFiles(const Plugin& p) {
  platform::deleteFile(lastReplayPath(p));
  platform::deleteFile(last2ReplayPath(p));
}

// The LayerTable and the SampleSlotTable at the sizes the pre-scans found.
void createTables(Plugin& p) {
  CompilerState& cs = p.compiler;
  cs.layerCount += 2;
  const int32_t records = cs.layerCount > 0 ? cs.layerCount : 0;
  if (records > 0) {
    LayerRecord* table = new LayerRecord[static_cast<size_t>(records)];
    for (int32_t i = 0; i < records; ++i) setLayerRecordDefaults(table[i]);
    p.layers.records = table;
  }
  p.layers.count = records;
  allocateSampleSlots(p.samples, cs.sampleSlotCount);
}

void writeFooter(Plugin& p, bool noInstrument, bool compiled) {
  std::string footer;
  const int32_t errors = p.compiler.errorCount;
  if (errors > 0) {
    if (p.log.debugLevel < 1) p.log.debugLevel = 1;
    footer = kRule;
    footer += formatString("****************** File \"%s\"\r\n", p.names.instrumentPath);
    footer += formatString("****************** %d ERRORS DETECTED.\r\n", errors);
    footer += formatString(
        "****************** PLEASE CONTACT %s FOR ASSISTANCE.\r\n*** (Right-click to copy this log for "
        "sending to "
        "the developer. CONTROL + C does not work.) ***\r\n\r\n",
        p.names.contactText);
    footer += kRule;
  } else if (noInstrument) {
    footer = kRule;
    footer += "****************** INITIALIZATION COMPLETED SUCCESSFULLY. **************\r\n";
    footer += kRule;
  } else {
    footer = kRule;
    footer += formatString("****************** File \"%s\"\r\n", p.names.instrumentPath);
    footer += compiled ? "****************** COMPILATION OK: 0 ERRORS DETECTED. ******************\r\n"
                       : "****************** FILE ALREADY COMPILED. ******************************\r\n";
    footer += kRule;
  }
  // Line by line, so that the log's drop rule makes room for each.
  size_t start = 0;
  while (start < footer.size()) {
    size_t end = footer.find("\r\n", start);
    end = end == std::string::npos ? footer.size() : end + 2;
    appendLog(p.log, footer.substr(start, end - start).c_str());
    start = end;
  }
  p.log.logChanged = 1;
}

// Steps of a load that compiles: free, reset, pre-scan and compile.
void compileLoad(Plugin& p, const std::string& name, bool noInstrument) {
  CompilerState& cs = p.compiler;
  copyText(p.names.instrumentFolder, p.names.dataFolder);
  cs.popupShown = 0;
  if (!noInstrument && p.ui.loadingPopupWanted.load()) {
    formatText(cs.popupCaption, sizeof cs.popupCaption, "Velostrin is loading file \"%s\"...",
               p.names.programName);
    startLoadingPopup(p);
  }
  if (editorWindowOpen(p)) {
    prepareEditorForLoad(p, kInitialProgress);
    showProgress(p, kInitialProgress);
  }

  beginMidipostProgram(p.midipost);
  freeInstrument(p);
  p.flags.quitSeen = 0;
  p.flags.loadStopRequest = 0;
  p.uiSettings.redrawInterval[0] = 1000;
  p.uiSettings.redrawInterval[1] = 100;
  p.ui.lastLayoutTick = platform::tickCountMs();
  p.ui.rebuildRequest = 0;
  p.layers.sectionCounter = -2;

  const std::string settings = platform::joinPath(p.names.dataFolder, "Settings.ini");
  prescanInstrumentFile(p, kLevelSettings, settings.c_str());
  resetSettings(p);
  freeVoices(p);
  buildDefaultKernel(p.quality);
  deleteReplayFiles(p);

  // Both files are pre-scanned before Settings.ini compiles, so that the
  // sample slots exist for sample lines in Settings.ini too.
  const std::string resolved = noInstrument ? std::string() : resolveInstrumentPath(p, name);
  if (!noInstrument) prescanInstrumentFile(p, kLevelInstrument, resolved.c_str());
  createTables(p);

  // Without its data folder the instance has no settings, temperaments,
  // conversion cache or imports: said once, plainly, with the system's
  // reason, instead of as a missing Settings.ini.
  std::string why;
  const bool dataFolderMade = platform::createDirectories(p.names.dataFolder, &why);
  if (!dataFolderMade) {
    ++cs.errorCount;
    logFormat(p.log,
              "**************** ERROR: the data folder \"%s\" cannot be created (%s). There are no default "
              "settings, temperaments, converted samples or SoundFont imports until it can.\r\n",
              p.names.dataFolder, why.c_str());
  }
  // A data folder away from a missing home is said once a load, so that the
  // musician can find the files.
  const std::string dataFolderNote = platform::documentsFolderNote();
  if (!dataFolderNote.empty() && !p.names.brandedBuild) logFormat(p.log, "%s\r\n", dataFolderNote.c_str());
  cs.compilingSettings = 1;
  if (dataFolderMade) compileInstrumentFile(p, kLevelSettings, settings.c_str());
  cs.compilingSettings = 0;
  if (cs.popupShown) showProgress(p, kInitialProgress);

  if (!noInstrument) {
    if (!p.names.brandedBuild) copyText(p.names.programName, bareName(resolved));
    copyText(p.names.instrumentFolder, folderOf(resolved));
    copyText(p.names.instrumentPath, name);
    // The instrument gets an error budget of its own, but the footer counts
    // the errors Settings.ini logged too: it never says 0 errors above an
    // ERROR line.
    const int32_t settingsErrors = cs.errorCount;
    cs.errorCount = 0;
    compileInstrumentFile(p, kLevelInstrument, resolved.c_str());
    cs.errorCount += settingsErrors;
  }
  deleteReplayFiles(p);
}

}  // namespace

void loadInstrument(Plugin& p, const char* nameText, int mode, LoadHold hold) {
  int32_t idle = 0;
  if (!p.ui.busyState.compare_exchange_strong(idle, 2)) return;
  CompilerState& cs = p.compiler;
  const std::string name = nameText ? nameText : "";
  const bool compile = name == "." || mode != 0 || name != p.names.instrumentPath;
  const bool noInstrument = hasNoInstrument(name);

  if (!p.names.brandedBuild)
    copyText(p.names.programName, noInstrument ? std::string("(none)") : bareName(name));
  p.flags.automationAny = 0;
  for (std::atomic<int8_t>& a : p.flags.automationPending) a = 0;
  if (!noInstrument) p.names.instrumentLoaded = 1;
  findFfmpeg(p);

  // The render stays off while what it reads is freed and rebuilt. The
  // load's own hold may be lifted from the third LAYER on when nobody else
  // holds the render, or when the only other request is the caller's and the
  // caller allows it; what was lifted is put back for the finishing steps.
  const bool callerHold = holdRender(p);
  // Parameter writes that waited for the old instrument do not reach the new one.
  dropParameterWrites(p);
  if (compile) {
    cs.mayLiftSuspend = hold == LoadHold::kLiftFromThirdLayer ? kLiftWithCallerRequest
                                                              : (callerHold ? kLiftNone : kLiftOwnHold);
    cs.suspendLifted = 0;
    compileLoad(p, name, noInstrument);
    cs.mayLiftSuspend = kLiftNone;
    // The finishing steps change what the render reads.
    restoreLoadHold(p, cs.suspendLifted);
    cs.suspendLifted = 0;
    reserveVoiceBuffers(p);
    prepareVoiceArrays(p);
    if (p.engine.sequencerVar >= kMccVstVar && p.engine.sequencerVar < kMccVstVar + kVstVarCount)
      sequencerReset(p);
    std::memcpy(p.vstVars.defaultNormalised, p.vstVars.normalised, sizeof p.vstVars.defaultNormalised);
    publishMidipostProgram(p.midipost);
    // Without a POST section the linker never set the POST record's state:
    // leave it idle rather than suspended, so that the render's overflow and
    // NaN watchdog runs for this instrument too.
    Voice& post = p.voices.voices[kPostSectionIndex];
    if (post.frequencyAndState < -1.5f) post.frequencyAndState = -1.0f;
  }

  writeFooter(p, noInstrument, compile);

  p.tape.cursor = 0;
  updateSampleRateCoefficients(p);
  p.setParameterCount(p.engine.vstVarCount);
  // The toolbar stays shown when no UIMOD 2 line placed the instrument name
  // (a re-branded build shows its product name instead).
  const int16_t* nameAt = &p.uiSettings.values[kUiFileNameText];
  cs.toolbarMode = !p.names.brandedBuild && (nameAt[0] < 0 || nameAt[1] < 0) ? 1000 : 0;

  p.flags.automationAny = 1;
  p.ui.parameterDisplaysChanged = 1;
  // The editor's periodic refreshes are due at once. (The render's automation
  // push keeps its own clock: it runs even while the render is held off.)
  p.ui.lastLayoutTick = platform::tickCountMs() - 2500;
  // An IO line's change, now that the host has answered it.
  publishHostChannels(p);
  releaseRender(p, callerHold);
  stopLoadingPopup(p);
  // A quit message the load's pump took belongs to the caller's loop.
  if (p.flags.quitSeen.load()) platform::postQuitMessage();
  p.ui.rebuildRequest = 1;
  p.ui.busyState = 0;
}

}  // namespace velostrin
