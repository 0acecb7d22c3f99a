/*
 * Copies the plug-in's state into the plain records that the layout plan, the knob grid and the
 * knob maths take, turning fixed-size character fields into strings and counting sounding voices.
 * Voice states, the debug level and the busy state are read with relaxed atomic loads because
 * other threads write them. Counts from the plug-in are clamped to their tables' sizes before they
 * bound a loop.
 */
#include "editor/editor_inputs.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/plugin.h"
#include "core/vst_var.h"
#include "editor/plugin_editor.h"

namespace velostrin {

namespace {

// A voice's state, read from the user-interface thread while the render
// writes it.
float voiceState(const Plugin& p, int v) {
  // atomic_ref gives an atomic load of a plain float field; it needs a non-const reference, hence
  // the const_cast. Relaxed order is enough because only this one value is used.
  return std::atomic_ref<float>(const_cast<float&>(p.voices.voices[v].frequencyAndState))
      .load(std::memory_order_relaxed);
}

// strnlen stops at the field's size, so a field with no terminating zero gives at most size
// characters.
std::string fieldText(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

int varCount(const Plugin& p) { return std::clamp(p.engine.vstVarCount, 0, kVstVarCount); }

}  // namespace

int soundingVoices(const Plugin& p) {
  int n = 0;
  for (int v = 0; v < kVoiceCount; ++v) {
    if (voiceState(p, v) > 0.0f) ++n;
  }
  return n;
}

// Reads the slot just past the kVoiceCount counted voices; a state of 0.1 or more there means the
// POST section runs.
bool postSectionRunning(const Plugin& p) { return voiceState(p, kVoiceCount) >= 0.1f; }

LayoutInputs layoutInputs(Plugin& p, int screenWidth, int screenHeight, int windowDpi, bool processingView) {
  LayoutInputs in;
  // With no editor, the three font fields keep LayoutInputs' defaults.
  if (const PluginEditor* e = p.editor()) {
    in.fontHeight = e->fontHeight;
    in.knobFontHeight = e->knobFontHeight;
    in.fontWeight = e->fontWeight;
  }
  in.windowDpi = windowDpi;
  in.zoom = p.uiSettings.zoom;
  in.screenWidth = screenWidth;
  in.screenHeight = screenHeight;
  in.interfaceWidth = p.uiSettings.interfaceWidth;
  in.interfaceHeight = p.uiSettings.interfaceHeight;
  in.debugLevel = p.log.debugLevel.load(std::memory_order_relaxed);
  in.logSize = p.log.logWindowSize;
  in.logBorder = p.log.logWindowBorder;
  in.hideUiSetting = p.uiSettings.hideUiSetting;
  in.programNameCount = p.programNames.count;
  in.keyswitchCount = p.mcc.keyswitchGroupCount;
  in.vstVarCount = varCount(p);
  in.branded = p.names.brandedBuild != 0;
  in.buildKind = p.buildKind;
  in.busyState = p.ui.busyState.load(std::memory_order_relaxed);
  in.processingView = processingView;
  in.postRunning = postSectionRunning(p);
  in.sequencerVarExists = p.engine.sequencerVar >= 0;
  in.instrumentPath = fieldText(p.names.instrumentPath, sizeof p.names.instrumentPath);
  in.programName = fieldText(p.names.programName, sizeof p.names.programName);
  return in;
}

KnobTexts knobTextsOf(Plugin& p, int k) {
  KnobTexts t;
  // An index outside 0..kVstVarCount - 1 gives empty texts instead of reading past the tables;
  // knobVarOf does the same with a default KnobVar.
  if (k < 0 || k >= kVstVarCount) return t;
  t.name = parameterNameText(p, k);
  t.display = parameterDisplayText(p, k);
  t.unit = parameterUnitText(p, k);
  t.helpText = fieldText(p.toolTips.text[k], sizeof p.toolTips.text[k]);
  return t;
}

std::vector<KnobTexts> knobTexts(Plugin& p) {
  std::vector<KnobTexts> texts;
  const int n = varCount(p);
  texts.reserve(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) texts.push_back(knobTextsOf(p, k));
  return texts;
}

KnobVar knobVarOf(const Plugin& p, int k) {
  KnobVar v;
  if (k < 0 || k >= kVstVarCount) return v;
  const VstVarTable& t = p.vstVars;
  v.minimum = t.minimum[k];
  v.maximum = t.maximum[k];
  v.scale = t.scale[k];
  v.normalised = hostNormalisedValue(p, k);
  v.defaultNormalised = t.defaultNormalised[k];
  return v;
}

std::string programNameFor(const Plugin& p, int program, int bank) {
  const ProgramNameTable& t = p.programNames;
  // The first match wins, so later duplicates of a program and bank are never returned.
  const int count = std::clamp(t.count, 0, kMaxProgramNames);
  for (int i = 0; i < count; ++i) {
    if (t.program[i] == program && t.bank[i] == bank) return fieldText(t.names[i], sizeof t.names[i]);
  }
  return std::string();
}

}  // namespace velostrin
