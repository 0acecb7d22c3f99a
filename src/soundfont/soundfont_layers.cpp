#include "soundfont/soundfont_layers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "core/text_format.h"
#include "soundfont/soundfont_generator_merge.h"
#include "soundfont/soundfont_play_budget.h"
#include "soundfont/soundfont_zone_modulators.h"
#include "soundfont/soundfont_zone_text.h"
#include "soundfont/soundfont_zone_values.h"

namespace velostrin {
namespace {

using namespace sf2layer;

// The settings a LAYER holds once, from the zone that opened it.
struct OpenLayer {
  int rootKey, keyCenter, scaleTuning, keyLo, keyHi, velLo, velHi, group;
  double velocityTrack;
};

// Whether a zone's last generator is `oper`.
bool endsWith(const std::vector<Sf2Generator>& gens, const ZoneRange& r, uint16_t oper) {
  return r.last > r.first && gens[r.last - 1].oper == oper;
}

// A zone a preset reaches (a preset zone and one zone of its instrument),
// with its lists decoded once. The sweeps only compare the settings a LAYER
// holds, so their work grows with the zones the bank really has, not with
// the sweeps times the lists.
struct ReachedZone {
  int pz, iz, izCount, sampleIndex;
  double centreNote;
  // The key the LAYER's pitch turns about (KEYCENTER), -1 for the default.
  // A scale tuning other than 100 cents a key turns the pitch about the
  // zone's root key: an overriding root key (its samples centred on the
  // default frequency), or else the sample's own key, which then sounds at
  // its equal-tempered frequency (BASEF, 0 for the default).
  int keyCenter = -1;
  double baseFrequency = 0.0;
  bool stereo;
  ZoneValues z;
  std::vector<Sf2Modulator> mods;
  bool written = false;
};

// The modulator list of instrument zone `ir` into zone.mods: the zone's
// own and the instrument's global ones that differ, the preset zone's `pr`
// (and its global zone's, null when none) added to them, and the default
// modulators the list does not replace; the zone's values decoded from
// `gens`.
void decodeZoneModulators(const Sf2Bank& bank, const ZoneRange& ir, int instGlobal, const ZoneRange& pr,
                          const ZoneRange* presetGlobalRange, const std::vector<GenEntry>& gens, int preset,
                          int iz, bool info, LogBuffer& log, ReachedZone& zone) {
  const Sf2PresetHeader& ph = bank.presets[preset];
  std::vector<Sf2Modulator>& mods = zone.mods;
  auto modLine = [&](const char* what, int i, const Sf2Modulator& m) {
    if (info)
      logFormat(log, "%s #%d: SRC %d, DST %d, Amount %d, SRC2 %d, TRANSF %d\r\n", what, i, m.source,
                m.destination, what[0] == 'D' ? static_cast<uint16_t>(m.amount) : m.amount, m.amountSource,
                m.transform);
  };
  const int globalFirst = instGlobal >= 0 ? bank.instrumentBags[instGlobal].modulatorIndex : 0;
  const int globalLast = instGlobal >= 0 ? bank.instrumentBags[instGlobal + 1].modulatorIndex : 0;
  collectZoneModulators(bank.instrumentModulators, ir.modFirst, ir.modLast, globalFirst, globalLast, mods);
  if (info)
    for (size_t i = 0; i < mods.size(); ++i) modLine("IMOD", static_cast<int>(i), mods[i]);
  std::vector<Sf2Modulator> presetMods;
  collectZoneModulators(bank.presetModulators, pr.modFirst, pr.modLast,
                        presetGlobalRange ? presetGlobalRange->modFirst : 0,
                        presetGlobalRange ? presetGlobalRange->modLast : 0, presetMods);
  if (info)
    for (size_t i = 0; i < presetMods.size(); ++i) modLine("PMOD", static_cast<int>(i), presetMods[i]);
  addPresetModulators(presetMods, mods);
  // Each statement of a zone looks through its modulators: a zone keeps
  // at most kSf2MaxZoneModulators of them.
  if (mods.size() > static_cast<size_t>(kSf2MaxZoneModulators)) {
    logFormat(log, "Preset #%d \"%s\", zone #%d: %d modulators, only the first %d are imported\r\n",
              preset + 1, ph.name, iz + 1, static_cast<int>(mods.size()), kSf2MaxZoneModulators);
    mods.resize(kSf2MaxZoneModulators);
  }
  auto has = [&](const Sf2Modulator& d) {
    return std::any_of(mods.begin(), mods.end(),
                       [&](const Sf2Modulator& o) { return sameSoundFontModulator(o, d); });
  };
  zone.z = decode(gens, log);
  // Velocity to the attenuation is the LAYER's velocity tracking;
  // controllers 7 and 11 to the attenuation become gain factors of the
  // oscillator. The other default modulators are carried by the zone's
  // statements unless the list replaces them:
  // controller 1 to the vibrato, controller 10 to the pan.
  zone.z.velocityTrack = takeVelocityTrack(mods);
  zone.z.volumeControllerDefault = !has({0x0587, 48, 0, 0, 0});
  zone.z.expressionControllerDefault = !has({0x058B, 48, 0, 0, 0});
  for (const Sf2Modulator& d : soundFontDefaultModulators()) {
    if (d.destination == 48 || has(d)) continue;
    mods.push_back(d);
    modLine("Default IMOD", static_cast<int>(mods.size() - 1), mods.back());
  }
  if (info)
    for (size_t i = 0; i < mods.size(); ++i) modLine("IMOD slot", static_cast<int>(i), mods[i]);
  for (const Sf2Modulator& m : mods)
    if (m.destination == 17 && m.source != 0) zone.z.panUsed = true;
}

// A looping zone whose loop (the sample's moved by the zone's offsets) is
// too short to loop plays its sample once instead, as the banks' players do:
// an empty or one-point loop would hold a constant level while the key is
// down.
void unloopShortLoop(const Sf2SampleHeader& sample, const Sf2PresetHeader& ph, int preset, int iz,
                     LogBuffer& log, ZoneValues& z) {
  if (z.sampleMode != 1 && z.sampleMode != 3) return;
  const long long loopStart = static_cast<long long>(sample.loopStart) + z.offset[2];
  const long long loopEnd = static_cast<long long>(sample.loopEnd) + z.offset[3];
  if (soundFontLoopPlays(loopStart, loopEnd)) return;
  logFormat(log, "Preset #%d \"%s\", zone #%d: its loop (%lld to %lld) is too short to loop; it plays unlooped\r\n",
            preset + 1, ph.name, iz + 1, loopStart, loopEnd);
  z.sampleMode = 0;
  z.region = true;
}

// A bound on the operations and on the value slots that a zone's statements
// compile to: every name, number, function or operator gives at most one of
// each (an operator's result, a function's call, a variable or a constant).
// Three quarters of a program's operations and slots: the rest is left to
// the COMMON lines of Settings.ini, which every LAYER's program starts with.
constexpr int kLayerCompileBudget = 6144;

int zoneCompileCost(const std::string& text, size_t from) {
  int cost = 0;
  bool inWord = false;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '.' || c == '"';
    if (word && !inWord) ++cost;
    if (!word && std::strchr("+-*/^=(<>", c) != nullptr) ++cost;
    inWord = word;
  }
  return cost;
}

// The sweeps over the zones a preset reaches: the first zone not yet
// written opens a LAYER, the zones that fit inside it with the same
// settings join it, the others wait for a later sweep. A LAYER compiles to
// one program of at most 8192 operations and 8192 slots, shared with the
// COMMON lines: once its zones' bound reaches kLayerCompileBudget, the zones
// that would join it wait for a LAYER of their own, so that a preset of
// thousands of zones loads and plays whole.
bool writeLayerSweeps(const Sf2Bank& bank, int preset, std::vector<ReachedZone>& zones,
                      std::string out[kSf2OutputFileCount], const Sf2LayerLimits& limits, LogBuffer& log,
                      std::string* error) {
  const bool info = logLevel(log) >= 2;
  const Sf2PresetHeader& ph = bank.presets[preset];
  const int presetCount = static_cast<int>(bank.presets.size()) - 1;
  const int zoneCount = bank.presets[preset + 1].bagIndex - ph.bagIndex;
  size_t left = zones.size();
  for (int layers = 0; left > 0; ++layers) {
    if (limits.pump && limits.pump()) {
      *error = kSf2Stopped;
      return false;
    }
    if (layers == kSf2MaxPresetLayers) {
      reportPresetLayerLimit(log, preset, ph.name, static_cast<int>(left));
      break;
    }
    bool open = false;
    bool full = false;
    int layerCost = 0;
    OpenLayer layer{};
    for (ReachedZone& zone : zones) {
      if (zone.written || full) continue;
      const ZoneValues& z = zone.z;
      std::string prefix;
      const bool opens = !open;
      if (opens) {
        std::string head = "\r\nLAYER\r\n";
        if (zone.keyCenter >= 0) head += formatString("KEYCENTER %d\r\n", zone.keyCenter);
        if (zone.baseFrequency > 0.0) head += formatString("BASEF %.4f\r\n", zone.baseFrequency);
        head += formatString("ONNOTEON %d,%d,%d,%d\r\n", z.keyLo, z.keyHi, z.velLo, z.velHi);
        if (z.group >= 0) head += formatString("GROUP %d\r\n", z.group);
        if (z.velocityTrack != 2.0) head += formatString("VELTRACK %.7g\r\n", z.velocityTrack);
        const std::string triggers = formatString("ONPRESET %d, %d\r\n", ph.preset, ph.bank);
        out[kSf2PresetFile] += head;
        out[kSf2AllFile] += head + triggers;
        out[kSf2All16File] += head + triggers;
        layer = {z.rootKey, zone.keyCenter, z.scaleTuning, z.keyLo,        z.keyHi,
                 z.velLo,   z.velHi,        z.group,       z.velocityTrack};
        open = true;
      } else {
        const bool fits = z.rootKey == layer.rootKey && zone.keyCenter == layer.keyCenter &&
                          z.scaleTuning == layer.scaleTuning && z.group == layer.group &&
                          z.velocityTrack == layer.velocityTrack && z.keyLo >= layer.keyLo &&
                          z.keyHi <= layer.keyHi && z.velLo >= layer.velLo && z.velHi <= layer.velHi;
        if (!fits) continue;
        if (z.keyLo != layer.keyLo || z.keyHi != layer.keyHi || z.velLo != layer.velLo ||
            z.velHi != layer.velHi)
          prefix = formatString("EXECIF %d,%d,%d,%d ", z.keyLo, z.keyHi, z.velLo, z.velHi);
      }
      size_t before[kSf2OutputFileCount];
      for (int f = 0; f < kSf2OutputFileCount; ++f) before[f] = out[f].size();
      ZoneWriter w(out, zone.mods, z, prefix);
      writeZone(w, z, bank.samples[zone.sampleIndex], zone.sampleIndex, zone.centreNote, zone.stereo, opens);
      const int cost = zoneCompileCost(out[kSf2PresetFile], before[kSf2PresetFile]);
      if (!opens && layerCost + cost > kLayerCompileBudget) {
        for (int f = 0; f < kSf2OutputFileCount; ++f) out[f].resize(before[f]);
        full = true;
        continue;
      }
      layerCost += cost;
      if (info)
        logFormat(log, "Preset #%d of %d, preset zone #%d of %d, instrument zone #%d of %d\r\n", preset + 1,
                  presetCount, zone.pz + 1, zoneCount, zone.iz + 1, zone.izCount);
      zone.written = true;
      --left;
      const uint64_t bytes = out[0].size() + out[1].size() + out[2].size();
      if (bytes > limits.maxBytes) {
        *error = formatString(
            "Output limit reached: preset #%d \"%s\" would write more than %llu bytes of instrument text. "
            "Import stopped",
            preset + 1, ph.name, static_cast<unsigned long long>(limits.maxBytes));
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool generatePresetLayers(const Sf2Bank& bank, int preset, LogBuffer& log,
                          std::string out[kSf2OutputFileCount], const Sf2LayerLimits& limits,
                          std::string* error) {
  GeneratorMerge merge;
  return generatePresetLayers(bank, preset, log, out, limits, merge, error);
}

bool generatePresetLayers(const Sf2Bank& bank, int preset, LogBuffer& log,
                          std::string out[kSf2OutputFileCount], const Sf2LayerLimits& limits,
                          GeneratorMerge& merge, std::string* error) {
  const bool info = logLevel(log) >= 2;
  const Sf2PresetHeader& ph = bank.presets[preset];
  const int presetCount = static_cast<int>(bank.presets.size()) - 1;
  const int zoneFirst = ph.bagIndex;
  const int zoneCount = bank.presets[preset + 1].bagIndex - zoneFirst;
  auto presetZone = [&](int z) {
    const int b = zoneFirst + z;
    return ZoneRange{bank.presetBags[b].generatorIndex, bank.presetBags[b + 1].generatorIndex,
                     bank.presetBags[b].modulatorIndex, bank.presetBags[b + 1].modulatorIndex};
  };

  std::vector<ReachedZone> zones;
  uint64_t work = 0;
  auto overWork = [&] {
    if (limits.workUsed) *limits.workUsed += work;
    *error = formatString(
        "Work limit reached: preset #%d \"%s\" holds more than %llu zones, generators and modulators to "
        "read. "
        "Import stopped",
        preset + 1, ph.name, static_cast<unsigned long long>(limits.maxWork));
    return false;
  };
  int presetGlobal = -1;
  bool capped = false;
  Sf2NoteBudget noteBudget;
  for (int pz = 0; pz < zoneCount && !capped; ++pz) {
    const ZoneRange pr = presetZone(pz);
    const int pzLast = pr.last > pr.first ? bank.presetGenerators[pr.last - 1].oper : -1;
    if (info)
      logFormat(log,
                "\r\n\r\nPreset #%d of %d: \"%s\", zone #%d of %d, generators from slot %d to %d (%d), "
                "last slot of "
                "type %d, value: %hi\r\n",
                preset + 1, presetCount, ph.name, pz + 1, zoneCount, pr.first, pr.last - 1,
                pr.last - pr.first, pzLast,
                pr.last > pr.first ? bank.presetGenerators[pr.last - 1].signedAmount() : 0);
    if (!endsWith(bank.presetGenerators, pr, kGenInstrument)) {
      if (pz == 0) {
        presetGlobal = pz;
        if (info) appendLog(log, "The preset zone is global: skipping\r\n");
        continue;
      }
      *error = "Invalid preset zone: does not terminate with an instrument";
      return false;
    }
    if (pz >= kSf2MatrixPresetZones) continue;
    const int inst = bank.presetGenerators[pr.last - 1].amount;
    const Sf2InstrumentHeader& ih = bank.instruments[inst];
    const int izFirst = ih.bagIndex;
    const int izCount = bank.instruments[inst + 1].bagIndex - izFirst;
    int instGlobal = -1;
    for (int iz = 0; iz < izCount; ++iz) {
      // Every zone visited counts, also one that is passed over.
      if (++work > limits.maxWork) return overWork();
      const int b = izFirst + iz;
      const ZoneRange ir{bank.instrumentBags[b].generatorIndex, bank.instrumentBags[b + 1].generatorIndex,
                         bank.instrumentBags[b].modulatorIndex, bank.instrumentBags[b + 1].modulatorIndex};
      if (info)
        logFormat(log,
                  "\r\n       Instr #%d: \"%s\", zone #%d of %d, gens slot %d to %d (%d), mods slot %d to "
                  "%d (%d), "
                  "last slot of type %d, value: %hi\r\n",
                  inst + 1, ih.name, iz + 1, izCount, ir.first, ir.last - 1, ir.last - ir.first, ir.modFirst,
                  ir.modLast - 1, ir.modLast - ir.modFirst,
                  ir.last > ir.first ? bank.instrumentGenerators[ir.last - 1].oper : -1,
                  ir.last > ir.first ? bank.instrumentGenerators[ir.last - 1].signedAmount() : 0);
      if (!endsWith(bank.instrumentGenerators, ir, kGenSampleId)) {
        if (iz == 0) {
          instGlobal = b;
          if (info) appendLog(log, "The instrument zone is global: skipping\r\n");
          continue;
        }
        *error = "Invalid instrument zone: does not terminate with a sample";
        return false;
      }
      if (iz >= kSf2MatrixInstrumentZones) continue;
      const int sampleIndex = bank.instrumentGenerators[ir.last - 1].amount;
      const Sf2SampleHeader& sample = bank.samples[sampleIndex];
      // The absorbed half of a pair, a ROM sample, or a sample the first
      // pass skipped (it logged why): no slot to play.
      std::string why;
      if (sample.type > 4 || !soundFontSampleUsable(bank, sampleIndex, &why)) continue;
      if (static_cast<int>(zones.size()) >= limits.maxZones) {
        logFormat(log, "Preset #%d \"%s\": more than %d zones; the zones after them are not imported\r\n",
                  preset + 1, ph.name, limits.maxZones);
        capped = true;
        break;
      }

      // The reading work of this zone: its generators and modulators and
      // those of the global zones it takes in.
      work += static_cast<uint64_t>(ir.last - ir.first) + (ir.modLast - ir.modFirst) + (pr.last - pr.first) +
              (pr.modLast - pr.modFirst);
      if (instGlobal >= 0)
        work += static_cast<uint64_t>(bank.instrumentBags[instGlobal + 1].generatorIndex -
                                      bank.instrumentBags[instGlobal].generatorIndex) +
                (bank.instrumentBags[instGlobal + 1].modulatorIndex -
                 bank.instrumentBags[instGlobal].modulatorIndex);
      if (presetGlobal >= 0) {
        const ZoneRange gr = presetZone(presetGlobal);
        work += static_cast<uint64_t>(gr.last - gr.first) + (gr.modLast - gr.modFirst);
      }
      if (work > limits.maxWork) return overWork();

      const ZoneRange presetGlobalRange = presetGlobal >= 0 ? presetZone(presetGlobal) : ZoneRange{};
      mergeZoneGenerators(bank, ir, instGlobal, pr, presetGlobal >= 0 ? &presetGlobalRange : nullptr, info,
                          log, merge);
      ReachedZone zone;
      decodeZoneModulators(bank, ir, instGlobal, pr, presetGlobal >= 0 ? &presetGlobalRange : nullptr,
                           merge.gens, preset, iz, info, log, zone);
      if (zone.z.noKeys) {
        if (info)
          appendLog(log, "The preset zone's and the instrument zone's ranges do not meet: skipping\r\n");
        continue;
      }
      if (!noteBudget.admit({zone.z.keyLo, zone.z.keyHi, zone.z.velLo, zone.z.velHi}, &work)) continue;
      unloopShortLoop(sample, ph, preset, iz, log, zone.z);
      zone.pz = pz;
      zone.iz = iz;
      zone.izCount = izCount;
      zone.sampleIndex = sampleIndex;
      const Sf2ZoneSampleSettings settings =
          soundFontZoneSampleSettings(bank, presetGlobal >= 0 ? zoneFirst + presetGlobal : -1, instGlobal, b);
      zone.centreNote = soundFontCentreNote(sample, settings.rootKeyOverridden);
      zone.keyCenter = zone.z.rootKey;
      if (zone.keyCenter < 0 && zone.z.scaleTuning != 100 && !settings.rootKeyOverridden) {
        zone.keyCenter = soundFontOriginalKey(sample);
        zone.baseFrequency = 440.0 * std::pow(2.0, (zone.keyCenter - 69) / 12.0);
      }
      zone.stereo = soundFontStereoPartner(bank, sampleIndex) >= 0;
      zones.push_back(std::move(zone));
    }
  }

  if (limits.workUsed) *limits.workUsed += work;
  noteBudget.report(log, preset, ph.name);
  return writeLayerSweeps(bank, preset, zones, out, limits, log, error);
}

}  // namespace velostrin
