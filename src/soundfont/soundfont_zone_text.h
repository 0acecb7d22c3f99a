// The statements of one zone in a LAYER: its LFOs and envelopes, pitch,
// volume, filter, gain, pan and the oscillator that plays its sample.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "soundfont/soundfont_bank.h"
#include "soundfont/soundfont_layers.h"
#include "soundfont/soundfont_zone_values.h"

namespace velostrin::sf2layer {

// The lists and decoded values of one zone, and the text written for it.
class ZoneWriter {
 public:
  ZoneWriter(std::string* out, const std::vector<Sf2Modulator>& mods, const ZoneValues& z, std::string prefix)
      : out_(out), mods_(mods), z_(z), p_(std::move(prefix)) {}

  // A modulator of source 0 adds no term, so it does not make its
  // destination a variable either (its statement would end in "=").
  bool targeted(int d) const {
    for (int i = 0;; ++i) {
      i = findModulatorByDestination(mods_, i, static_cast<int>(mods_.size()), d);
      if (i < 0) return false;
      if (mods_[i].source != 0) return true;
    }
  }
  void text(const std::string& t) {
    for (int f = 0; f < kSf2OutputFileCount; ++f) out_[f] += t;
  }
  void line(const std::string& t) { text(t + "\r\n"); }
  // The zone's prefix, a text, then the terms of d and the line end.
  void variable(const std::string& t, int d, int kind) {
    start(t);
    terms(d, kind);
    text("\r\n");
  }
  // Starts the statement "NAME = value" (with the zone's prefix) that
  // terms() extends.
  void start(const std::string& t) {
    name_ = t.substr(0, t.find(" ="));
    lineStart_ = out_[kSf2PresetFile].size();
    text(p_ + t);
  }
  // The terms of the modulators of destination d. Every term is joined to
  // the value before it by one operator of its kind and holds its own
  // brackets, so a statement that would grow past the loader's line length
  // goes on in a statement of its own, "NAME = NAME" and the next terms.
  void terms(int d, int kind) {
    for (int i = 0; i < static_cast<int>(mods_.size()); ++i) {
      if (mods_[i].destination != d) continue;
      std::string t;
      writeModulatorTerm(t, mods_, i, kind, z_.rootKey, z_.fixedVelocity);
      if (t.empty()) continue;
      if (out_[kSf2PresetFile].size() - lineStart_ + t.size() > kStatementLineLength) {
        lineStart_ = out_[kSf2PresetFile].size() + 2;
        text("\r\n" + p_ + name_ + " = " + name_);
      }
      text(t);
    }
  }
  const std::string& prefix() const { return p_; }
  // How far the modulators of destination d can move it down (*down, 0 or
  // less) and up (*up, 0 or more), in the bank's units: a unipolar source
  // (and amount source) moves it one way by up to the amount, a bipolar one
  // either way, an absolute value transform only up.
  void reach(int d, double* down, double* up) const {
    *down = 0.0;
    *up = 0.0;
    for (const Sf2Modulator& m : mods_) {
      if (m.destination != d || m.source == 0) continue;
      const double amount = m.amount;
      const bool bipolar = (m.source & 0x200) || (m.amountSource & 0x200);
      if (m.transform == 2) {
        *up += std::abs(amount);
      } else if (bipolar) {
        *down -= std::abs(amount);
        *up += std::abs(amount);
      } else {
        *down += std::min(amount, 0.0);
        *up += std::max(amount, 0.0);
      }
    }
  }
  // Whether any modulator of destination d moves it at all.
  bool moves(int d) const {
    double down = 0.0, up = 0.0;
    reach(d, &down, &up);
    return down < 0.0 || up > 0.0;
  }

 private:
  // The loader reads 8191 characters of a line and splits it into tokens
  // in as many (a comma, for one, takes seven): a quarter of that, while
  // one term takes a hundred or so.
  static constexpr size_t kStatementLineLength = 2000;

  std::string* out_;
  const std::vector<Sf2Modulator>& mods_;
  const ZoneValues& z_;
  std::string p_;
  std::string name_;      // the variable of the statement terms() extends
  size_t lineStart_ = 0;  // where its line starts in the preset's text
};

// Writes one zone's statements. `opens`: the zone opened the LAYER.
void writeZone(ZoneWriter& w, const ZoneValues& z, const Sf2SampleHeader& sample, int sampleIndex,
               double centreNote, bool stereo, bool opens);

}  // namespace velostrin::sf2layer
