/*
 * Builds a zone's modulator list under SoundFont rules, where a modulator is identified by its
 * source, destination, amount source and transform but not by its amount. collectZoneModulators
 * takes a zone's own modulators and then adds the global zone's ones that none of them matches.
 * addPresetModulators adds preset amounts to matching entries, or to the default's amount when
 * only a default matches. takeVelocityTrack removes the velocity-to-attenuation entries and
 * returns their summed amount as a factor.
 */
#include "soundfont/soundfont_zone_modulators.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

namespace velostrin {

namespace {

constexpr uint16_t kVelocityConcaveNegative = 0x0502;
constexpr uint16_t kAttenuation = 48;
constexpr int kDefaultVelocityAttenuation = 960;

// Each field is packed into its own 16-bit slot; the amount is left out, so two modulators that
// differ only in amount get the same key.
uint64_t modulatorKey(const Sf2Modulator& m) {
  return (static_cast<uint64_t>(m.source) << 48) | (static_cast<uint64_t>(m.destination) << 32) |
         (static_cast<uint64_t>(m.amountSource) << 16) | m.transform;
}

// Saturates instead of wrapping: 30000 + 5000 gives 32767.
int16_t heldSum(int a, int b) { return static_cast<int16_t>(std::clamp(a + b, -32768, 32767)); }

}  // namespace

bool sameSoundFontModulator(const Sf2Modulator& a, const Sf2Modulator& b) {
  return modulatorKey(a) == modulatorKey(b);
}

const std::vector<Sf2Modulator>& soundFontDefaultModulators() {
  static const std::vector<Sf2Modulator> kDefaults = {
      {kVelocityConcaveNegative, kAttenuation, kDefaultVelocityAttenuation, 0, 0},
      {0x0081, 6, 50, 0, 0},
      // Channel pressure to the vibrato's depth, 50 cents at full pressure.
      {0x000D, 6, 50, 0, 0},
      {0x0587, kAttenuation, 960, 0, 0},
      {0x058B, kAttenuation, 960, 0, 0},
      {0x028A, 17, 500, 0, 0}};
  return kDefaults;
}

void collectZoneModulators(const std::vector<Sf2Modulator>& list, int first, int last, int globalFirst,
                           int globalLast, std::vector<Sf2Modulator>& out) {
  const size_t start = out.size();
  for (int i = first; i < last; ++i) out.push_back(list[i]);
  // With no global zone, the zone's own list is used as it is.
  if (globalFirst >= globalLast) return;
  std::unordered_set<uint64_t> present;
  // Only the entries this call appended go into the set. Duplicates among the zone's own
  // modulators all stay, and a global modulator is dropped when it matches any of them.
  for (size_t i = start; i < out.size(); ++i) present.insert(modulatorKey(out[i]));
  for (int i = globalFirst; i < globalLast; ++i)
    if (present.insert(modulatorKey(list[i])).second) out.push_back(list[i]);
}

void addPresetModulators(const std::vector<Sf2Modulator>& preset, std::vector<Sf2Modulator>& mods) {
  for (const Sf2Modulator& p : preset) {
    auto same = [&](const Sf2Modulator& m) { return sameSoundFontModulator(m, p); };
    auto found = std::find_if(mods.begin(), mods.end(), same);
    if (found != mods.end()) {
      found->amount = heldSum(found->amount, p.amount);
      continue;
    }
    const std::vector<Sf2Modulator>& defaults = soundFontDefaultModulators();
    auto d = std::find_if(defaults.begin(), defaults.end(), same);
    Sf2Modulator added = p;
    // For example, a preset amount of 100 on the default velocity modulator, when mods holds no
    // such entry, gives 960 + 100 = 1060.
    if (d != defaults.end()) added.amount = heldSum(d->amount, p.amount);
    mods.push_back(added);
  }
}

double takeVelocityTrack(std::vector<Sf2Modulator>& mods) {
  const Sf2Modulator plain{kVelocityConcaveNegative, kAttenuation, 0, 0, 0};
  bool any = false;
  int amount = 0;
  for (const Sf2Modulator& m : mods)
    if (sameSoundFontModulator(m, plain)) {
      any = true;
      amount += m.amount;
    }
  // With no matching entry, the default of 960 gives 960 / 480 = 2.0.
  if (!any) return kDefaultVelocityAttenuation / 480.0;
  mods.erase(std::remove_if(mods.begin(), mods.end(),
                            [&](const Sf2Modulator& m) { return sameSoundFontModulator(m, plain); }),
             mods.end());
  // All matching entries are summed, so an amount of 960 gives 2.0; a negative sum clamps to 0.
  return std::clamp(amount / 480.0, 0.0, 10.0);
}

}  // namespace velostrin
