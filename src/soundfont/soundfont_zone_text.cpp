#include "soundfont/soundfont_zone_text.h"

#include <algorithm>
#include <cmath>

#include "core/math_constants.h"
#include "core/number_parse.h"
#include "core/text_format.h"
#include "soundfont/soundfont_volume_envelope_fit.h"

namespace velostrin {

namespace sf2layer {

namespace {

constexpr double kHalfPi = kPi / 2.0;
// The retrigger value of the oscillator's envelope "F", and the pedal mode
// of ENV0 and ENV1, by which a pedal that holds a released voice holds the
// envelope as the key does.
constexpr int kPedalHoldsEnvelope = 3;
// The attack shape of ENV0 and ENV1 that rises convexly.
constexpr int kConvexAttack = 1;
// The format's shortest envelope time, -12000 timecents (about 1 ms).
constexpr int kShortestEnvelopeTime = -12000;
// One envelope period of the banks' players: 64 samples at 44.1 kHz.
constexpr double kEnvelopePeriodSeconds = 64.0 / 44100.0;

std::string timeText(int timecents) { return formatString("%.7f", std::pow(2.0, timecents / 1200.0)); }
std::string frequencyText(int cents) { return formatString("%.5f", 8.176 * std::pow(2.0, cents / 1200.0)); }

int sourceCurve(uint16_t src) {
  const int t = (src >> 10) & 3;
  const int d = (src >> 8) & 1;
  const int pl = (src >> 9) & 1;
  return -2 - (t + 4 * d + 8 * pl);
}

std::string sourceValue(uint16_t src, int key, int velocity) {
  // A bipolar controller source is centred on 64, as the format's players
  // read controllers (value / 128): pan 64 is the middle, not a step right.
  if ((src & 0x80) && (src & 0x200)) return formatString("(MCC2(%d) * %.7f)", src & 0x7F, 127.0 / 128.0);
  if (src & 0x80) return formatString("MCC2(%d)", src & 0x7F);
  switch (src & 0x7F) {
    case 2:
      return velocity >= 0 ? formatString("%.7f", velocity / 127.0) : "MCC2(130)";
    case 3:
      return key >= 0 ? formatString("%d", key) : "MCC2(128)";
    case 10:
      return "MCC2(132)";
    case 13:
      return "MCC2(133)";
    case 14:
      return "(MCC2(135)*.5+.5)";
    case 16:
      return "MCC(602)";
    default:
      return "1";
  }
}

struct EnvelopeTexts {
  std::string d, a, h, y, s, r;
  bool anyVariable() const {
    for (const std::string* t : {&d, &a, &h, &y, &s, &r})
      if (isNotNumber(t->c_str())) return true;
    return false;
  }
};

EnvelopeTexts writeEnvelope(ZoneWriter& w, const ZoneValues& z, int e) {
  const int* v = z.env[e == 33 ? 1 : 0];
  const std::string& p = w.prefix();
  EnvelopeTexts t;
  t.d = timeText(v[kEnvDelay]);
  if (w.targeted(e)) {
    w.variable("SF_DELAY = " + t.d, e, 0);
    t.d = "SF_DELAY";
  }
  t.a = timeText(v[kEnvAttack]);
  if (w.targeted(e + 1)) {
    w.variable("SF_ATTACK = " + t.a, e + 1, 0);
    t.a = "SF_ATTACK";
  }
  auto keyed = [&](int value, int keyValue, int keyOp, const char* keyVar, const char* var, int op,
                   std::string& out) {
    if (!(w.targeted(op) || w.targeted(keyOp) || keyValue != 0)) return;
    std::string factor;
    if (keyValue != 0 || w.targeted(keyOp)) {
      std::string k = formatString("%.7f", keyValue / 1200.0);
      if (w.targeted(keyOp)) {
        w.variable("SF_KEYM = " + k, keyOp, 3);
        k = "SF_KEYM";
      }
      // The stage time is scaled by 2^(value * (60 - key) / 1200): a
      // positive value shortens the stage as keys rise.
      w.line(p + formatString("%s = 2 ^ ((60 - KEYI) * %s)", keyVar, k.c_str()));
      factor = std::string(keyVar) + " * ";
    }
    w.variable(std::string(var) + " = " + factor + out, op, 0);
    out = var;
    (void)value;
  };
  t.h = timeText(v[kEnvHold]);
  keyed(v[kEnvHold], v[kEnvKeyHold], e + 6, "SF_MKEY2HOLD", "SF_HOLD2", e + 2, t.h);
  t.y = timeText(v[kEnvDecay]);
  keyed(v[kEnvDecay], v[kEnvKeyDecay], e + 7, "SF_MKEY2DECAY", "SF_DECAY", e + 3, t.y);
  if (e == 33) {
    // The volume envelope's sustain is an attenuation in centibels.
    t.s = formatString("%.7f", volumeSustainLevel(v[kEnvSustain]));
    if (w.targeted(e + 4)) {
      w.variable(formatString("SF_SUSTAIN = %d", std::clamp(v[kEnvSustain], 0, 1440)), e + 4, 5);
      t.s = "DB2LIN(-0.1 * SF_SUSTAIN)";
    }
  } else {
    t.s = formatString("%.7f", 1.0 - std::clamp(v[kEnvSustain], 0, 1000) * 0.001);
    if (w.targeted(e + 4)) {
      w.variable("SF_SUSTAIN = " + t.s, e + 4, 2);
      t.s = "SF_SUSTAIN";
    }
  }
  t.r = timeText(v[kEnvRelease]);
  if (w.targeted(e + 5)) {
    w.variable("SF_RELEASE = " + t.r, e + 5, 0);
    t.r = "SF_RELEASE";
  }
  return t;
}

// A time text with its sign turned: the envelopes take a negative time for a
// straight segment.
std::string negatedTime(const std::string& t) {
  double v = 0.0;
  if (!isNotNumber(t.c_str()) && parseDouble(t.c_str(), &v) > 0) return formatString("%.7f", -v);
  return "(0 - " + t + ")";
}

std::string scaledTime(const std::string& t, double factor) {
  double v = 0.0;
  if (!isNotNumber(t.c_str()) && parseDouble(t.c_str(), &v) > 0) return formatString("%.7f", v * factor);
  return formatString("(%.7f * %s)", factor, t.c_str());
}

// The oscillator's envelope code and arguments for the volume envelope, as
// the format shapes it: a straight attack, a decay and a release falling
// linearly in decibels (96 dB per their time), the sustain an attenuation.
// While a pedal holds a released voice, the oscillator releases over its
// decay time: a zone that sustains then keeps its level (code "D", whose
// second decay, from the sustain to itself, lasts 1e6 s), a zone that
// decays to silence goes on decaying at its rate. A zone with a delay or a
// hold takes code "F" in its pedal-holding mode (retrigger value 3): the
// pedal holds the envelope as the key does, through its stages and at its
// sustain, and the release runs over its own time once the pedal is up.
struct VolumeEnvelope {
  char code;
  std::string args;  // each argument after a comma
};

VolumeEnvelope volumeEnvelope(const ZoneWriter& w, const ZoneValues& z, const EnvelopeTexts& t) {
  const int* v = z.env[1];
  const bool sustainVariable = isNotNumber(t.s.c_str());
  const int sustainCb = std::clamp(v[kEnvSustain], 0, 1440);
  const double level = volumeSustainLevel(sustainCb);
  const std::string attack = negatedTime(t.a);
  // A decay to silence (sustain below -60 dB) takes the release's shape and
  // factor: falling from full level it matches the format's 96 dB per decay
  // time from the start, and a pedal holding a voice released on its way
  // down (which releases it over the decay time) goes on at the same rate.
  const bool toSilence = !sustainVariable && level < 0.001;
  const std::string decay = sustainVariable || toSilence ? scaledTime(t.y, kReleaseTimeFactor)
                            : level >= 1.0               ? std::string("1e6")
                                                         : scaledTime(t.y, decayTimeFactor(sustainCb));
  const std::string release = scaledTime(t.r, kReleaseTimeFactor);
  const bool quickStart = !w.targeted(33) && !w.targeted(35) && !w.targeted(39) && v[kEnvKeyHold] == 0 &&
                          v[kEnvDelay] <= -11300 && v[kEnvHold] <= -11300;
  if (quickStart) {
    const std::string held = sustainVariable || level >= 0.001 ? "1e6" : "0.001";
    return {'D', formatString(",%s,%s,%s,%s,%s,%s", attack.c_str(), decay.c_str(), t.s.c_str(), held.c_str(),
                              t.s.c_str(), release.c_str())};
  }
  return {'F', formatString(",%d,%s,%s,%s,%s,%s,%s", kPedalHoldsEnvelope, t.d.c_str(), attack.c_str(),
                            t.h.c_str(), decay.c_str(), t.s.c_str(), release.c_str())};
}

void writeLfo(ZoneWriter& w, const char* name, int delay, int frequency, int delayOp) {
  std::string d = timeText(delay);
  if (w.targeted(delayOp)) {
    w.variable("SF_DELAY = " + d, delayOp, 0);
    d = "SF_DELAY";
  }
  std::string f = frequencyText(frequency);
  if (w.targeted(delayOp + 1)) {
    w.variable("SF_FREQ = " + f, delayOp + 1, 0);
    f = "SF_FREQ";
  }
  // A triangle (shape 4, parameter 1) that starts at 0 and rises, as the
  // format's LFOs do. A delayed LFO fades in through an envelope "F" that
  // then stays at 1 (a pedal holding the voice holds it there as the key
  // does); the oscillator's phase restarts while the envelope holds it
  // silent, so it too starts at 0 when the delay ends.
  if (delay >= -11999 || w.targeted(delayOp))
    w.line(w.prefix() + formatString("%s = OSCG(\"y1v000F\",4,1,%s,%d,%s,0,0,0,1,1e6)", name, f.c_str(),
                                     kPedalHoldsEnvelope, d.c_str()));
  else
    w.line(w.prefix() + formatString("%s = OSCG(\"y1v\",4,1,%s)", name, f.c_str()));
}

// One part of the pitch, volume or filter: 0 absent, 1 constant, 2 variable.
// The zone's initial attenuation in decibels. Banks are voiced for the
// players that attenuate by 0.4 x the stored centibels (the hardware the
// format came from, and FluidSynth after it), so that is what is applied.
constexpr double kAttenuationScale = 0.4;
double attenuationDb(const ZoneValues& z) { return z.attenuation * kAttenuationScale * 0.1; }

int partState(const ZoneWriter& w, int value, int op) { return w.targeted(op) ? 2 : (value != 0 ? 1 : 0); }

void join(std::string& text, const std::string& part) {
  if (!text.empty()) text += " + ";
  text += part;
}

bool nearOne(double v) { return std::fabs(v - 1.0) < 0.001; }

// "x - c" for a constant c of either sign.
std::string minusText(const std::string& x, double c) {
  return formatString("%s %s %.7g", x.c_str(), c < 0.0 ? "+" : "-", std::fabs(c));
}

// The banks' players hold the sum of a generator and its modulators in the
// generator's range [lo, hi]. The variable `name`, the value times `scale`
// plus the modulators' terms, is held in that range scaled when the
// modulators can take it out.
void limitVariable(ZoneWriter& w, const char* name, int value, int op, int lo, int hi, double scale) {
  double down = 0.0, up = 0.0;
  w.reach(op, &down, &up);
  if (value + down >= lo && value + up <= hi) return;
  const double a = std::min(lo * scale, hi * scale), span = std::fabs((hi - lo) * scale);
  w.line(w.prefix() + formatString("%s = %.7g + %.7g * SAT((%s) / %.7g)", name, a, span,
                                   minusText(name, a).c_str(), span));
}

// The format's largest depth of a modulating source, in cents or
// centibels.
constexpr int kMaxPitchDepth = 12000;
constexpr int kMaxVolumeDepth = 960;

// The time a straight decay of the whole range in `decay` takes down to the
// level `sustain`.
std::string decayToSustain(const std::string& decay, const std::string& sustain) {
  double y = 0.0, s = 0.0;
  if (!isNotNumber(decay.c_str()) && parseDouble(decay.c_str(), &y) > 0 && !isNotNumber(sustain.c_str()) &&
      parseDouble(sustain.c_str(), &s) > 0)
    return formatString("%.7f", y * std::clamp(1.0 - s, 0.0, 1.0));
  return "(" + decay + " * (1 - " + sustain + "))";
}

// Steps 1 to 3 of a zone: its LFOs and its modulation envelope, when used.
void writeZoneModulators(ZoneWriter& w, const ZoneValues& z) {
  const std::string& p = w.prefix();
  // 1, 2: the LFOs.
  if (w.targeted(5) || w.targeted(10) || w.targeted(13) || z.modLfo)
    writeLfo(w, "SF_MODLFO", z.modLfoDelay, z.modLfoFreq, 21);
  if (w.targeted(6) || z.vibLfo) writeLfo(w, "SF_VIBLFO", z.vibLfoDelay, z.vibLfoFreq, 23);
  // 3: envelopes.
  if (z.modEnv || w.targeted(7) || w.targeted(11)) {
    EnvelopeTexts m = writeEnvelope(w, z, 25);
    // The modulation envelope rises, decays and releases along straight
    // lines (a negative time chooses the straight segment).
    // Its decay falls at a rate of the whole range per decay time, so it
    // reaches a sustain of S after (1 - S) of that time.
    m.a = negatedTime(m.a);
    m.y = negatedTime(decayToSustain(m.y, m.s));
    m.r = negatedTime(m.r);
    // In their pedal mode a pedal that holds the released voice holds the
    // envelope at its sustain as the key does, so that filter and pitch
    // sweeps stay where they are until the pedal lets the voice go. The
    // attack is convex (shape argument 1: the straight rise in decibels
    // over 48 dB), as the banks' players shape it: a sweep leads a
    // straight one by far in its first half.
    // The envelope is written only where it moves the pitch or the filter,
    // and there its shortest delay and hold count: the banks' players run
    // their envelopes in periods of 64 samples, a delay in whole periods
    // (the shortest, about 1 ms, is none) and a hold rounded to periods (the
    // shortest is one period), so a pitch or filter sweep starts its decay
    // one period after the attack, not at once.
    const int* v = z.env[0];
    if (v[kEnvDelay] <= kShortestEnvelopeTime && !w.targeted(25)) m.d = "0";
    if (v[kEnvHold] <= kShortestEnvelopeTime && v[kEnvKeyHold] == 0 && !w.targeted(27) && !w.targeted(31))
      m.h = formatString("%.7f", kEnvelopePeriodSeconds);
    w.line(p + formatString("SF_MODENV = ENV1(%s,%s,%s,%s,%s,%s,%d,%d)", m.a.c_str(), m.y.c_str(),
                            m.s.c_str(), m.r.c_str(), m.d.c_str(), m.h.c_str(), kPedalHoldsEnvelope,
                            kConvexAttack));
  }
}

// Step 5: the zone's pitch in cents as an expression; `pitchFixed` when it
// is a plain number or nothing.
std::string zonePitch(ZoneWriter& w, const ZoneValues& z, bool& pitchFixed) {
  std::string pitch;
  pitchFixed = z.tune == 0.0f && z.modEnvToPitch == 0 && z.modLfoToPitch == 0 && z.vibLfoToPitch == 0 &&
               !w.targeted(51) && !w.targeted(52) && !w.targeted(7) && !w.targeted(5) && !w.targeted(6);
  if (!pitchFixed) {
    const int detune = (w.targeted(51) || w.targeted(52)) ? 2 : (z.tune != 0.0f ? 1 : 0);
    if (detune == 2) {
      w.start(z.tune != 0.0f ? formatString("SF_DETUNE = %.2f", z.tune * 100.0) : std::string("SF_DETUNE ="));
      w.terms(51, 4);
      w.terms(52, 5);
      w.text("\r\n");
    }
    struct Part {
      int value, op;
      const char* var;
      const char* source;
    };
    const Part parts[3] = {{z.modEnvToPitch, 7, "SF_MODENV2PITCH", "SF_MODENV"},
                           {z.modLfoToPitch, 5, "SF_MODLFO2PITCH", "SF_MODLFO"},
                           {z.vibLfoToPitch, 6, "SF_VIBLFO2PITCH", "SF_VIBLFO"}};
    int states[3];
    for (int i = 0; i < 3; ++i) {
      states[i] = partState(w, parts[i].value, parts[i].op);
      if (states[i] == 2) {
        w.variable(parts[i].value != 0 ? formatString("%s = %d", parts[i].var, parts[i].value)
                                       : formatString("%s =", parts[i].var),
                   parts[i].op, 5);
        limitVariable(w, parts[i].var, parts[i].value, parts[i].op, -kMaxPitchDepth, kMaxPitchDepth, 1.0);
      }
    }
    if (detune == 1) join(pitch, formatString("%.2f", z.tune * 100.0));
    if (detune == 2) join(pitch, "SF_DETUNE");
    for (int i = 0; i < 3; ++i) {
      if (states[i] == 1) join(pitch, formatString("%d * %s", parts[i].value, parts[i].source));
      if (states[i] == 2) join(pitch, formatString("%s * %s", parts[i].var, parts[i].source));
    }
    if (!isNotNumber(pitch.c_str())) pitchFixed = true;
  }
  return pitch;
}

// Step 6: the zone's volume in decibels as an expression; `volumeVariable`
// when it is no plain number. The banks' players sum the initial
// attenuation, its modulators and the velocity's and the volume and
// expression controllers' curves, and hold the sum at full level at most:
// a negative attenuation (a preset zone's below its instrument's, or a
// modulator's) lifts a note only as far as those curves take it down.
// `lowering` is their gain (below 1), empty when there is none. The
// modulation LFO moves the level from there, and never above it (the format
// gives neither the vibrato LFO nor the modulation envelope a depth to the
// volume: generators 14 and 12 are an unused number and the sample end's
// coarse offset).
std::string zoneVolume(ZoneWriter& w, const ZoneValues& z, const std::string& lowering, bool& volumeVariable) {
  const std::string& p = w.prefix();
  std::string volume;
  volumeVariable = false;
  const int att = partState(w, z.attenuation, 48);
  double down = 0.0, up = 0.0;
  w.reach(48, &down, &up);
  const bool mayRise = z.attenuation * kAttenuationScale + down < 0.0;
  if (!(z.modLfoToVolume != 0 || mayRise || w.targeted(48) || w.targeted(13))) return volume;
  const int lfo = partState(w, z.modLfoToVolume, 13);
  if (att == 2)
    w.variable(
        z.attenuation != 0 ? formatString("SF_IATT = %.2f", -attenuationDb(z)) : std::string("SF_IATT ="), 48,
        6);
  // The modulation LFO's depth: a positive one lifts the volume as the LFO
  // rises (in decibels, so the terms take the kind of 0.1 a centibel).
  if (lfo == 2) {
    w.variable(formatString("SF_MODLFO2VOL = %.1f", z.modLfoToVolume * 0.1), 13, 7);
    limitVariable(w, "SF_MODLFO2VOL", z.modLfoToVolume, 13, -kMaxVolumeDepth, kMaxVolumeDepth, 0.1);
  }
  std::string level;
  if (att == 1) level = formatString("%.2f", -attenuationDb(z));
  if (att == 2) level = "SF_IATT";
  if (mayRise) {
    // The headroom the velocity and the controllers leave below full level.
    std::string headroom = "0";
    if (!lowering.empty()) {
      w.line(p + "SF_HEADROOM = -LIN2DB(" + lowering + " + 1e-10)");
      headroom = "SF_HEADROOM";
    }
    level = formatString("(%s + %s - ABS(%s - %s)) * 0.5", level.c_str(), headroom.c_str(), level.c_str(),
                         headroom.c_str());
  }
  if (!level.empty()) join(volume, level);
  std::string moves;
  if (lfo == 1) join(moves, formatString("%.1f * SF_MODLFO", z.modLfoToVolume * 0.1));
  if (lfo == 2) join(moves, "SF_MODLFO2VOL * SF_MODLFO");
  if (!moves.empty()) {
    w.line(p + "SF_VOLMOVE = " + moves);
    join(volume, "(SF_VOLMOVE - ABS(SF_VOLMOVE)) * 0.5");
  }
  volumeVariable = isNotNumber(volume.c_str());
  return volume;
}

// The format's filter Q is the height of the resonance peak in centibels
// over a filter without one: Q 0 is the maximally flat two-pole low-pass
// (quality 1/sqrt(2), 3 dB down at the cutoff), and each dB of Q raises the
// quality by a dB. OSCG's state-variable filter is damped by 2 (1 - r) for
// its resonance r, the reciprocal of the quality: r = 1 - 1 / (2 quality)
// = 1 - sqrt(1/2) / DB2LIN(Q in dB).
constexpr double kFlatHalfDamping = 0.7071068;
constexpr int kMaxFilterQ = 960;

// Steps 7 and 8: the zone's filter, its arguments in `filterArg` and the
// gain that makes up for its resonance in `g` ("1.0" without a filter).
void zoneFilter(ZoneWriter& w, const ZoneValues& z, char* mode, std::string& g, std::string& filterArg) {
  std::string q = formatString("%.6f", 1.0 - kFlatHalfDamping);
  // A zone filters where its cutoff is below the top, and also at the top
  // where an LFO, its modulation envelope or a modulator moves the cutoff
  // down from there.
  const bool moved =
      z.modLfoToCutoff != 0 || z.modEnvToCutoff != 0 || w.moves(8) || w.moves(10) || w.moves(11);
  if (z.filter || moved) {
    std::string c = frequencyText(z.cutoff);
    if (w.targeted(8)) {
      w.variable("SF_FC = " + c, 8, 0);
      c = "SF_FC";
    }
    auto cutoffMod = [&](int value, int op, const char* source, const char* var) {
      if (value == 0 && !w.targeted(op)) return;
      if (!w.targeted(op)) {
        c = value == 1 ? formatString("CENTS(%s,%s)", c.c_str(), source)
                       : formatString("CENTS(%s,%d * %s)", c.c_str(), value, source);
      } else {
        w.variable(value != 0 ? formatString("%s = %d", var, value) : formatString("%s =", var), op, 5);
        limitVariable(w, var, value, op, -kMaxPitchDepth, kMaxPitchDepth, 1.0);
        c = formatString("CENTS(%s,%s * %s)", c.c_str(), var, source);
      }
    };
    cutoffMod(z.modLfoToCutoff, 10, "SF_MODLFO", "SF_MODLFO2FC");
    cutoffMod(z.modEnvToCutoff, 11, "SF_MODENV", "SF_MODENV2FC");
    if (z.q != 0 || w.targeted(9)) {
      if (!w.targeted(9)) {
        const int qcb = std::clamp(static_cast<int>(z.q), 0, kMaxFilterQ);
        q = formatString("%.6f", 1.0 - kFlatHalfDamping * std::pow(10.0, -qcb * 0.005));
        if (qcb > 10) g = formatString("%.6f", std::pow(10.0, -qcb * 0.0025));
      } else {
        w.variable(z.q != 0 ? formatString("SF_Q = %.1f", z.q * 0.1) : std::string("SF_Q ="), 9, 7);
        // A modulator may drive the sum below 0 (a flat filter) or past
        // the largest resonance: it stays in their range.
        limitVariable(w, "SF_Q", z.q, 9, 0, kMaxFilterQ, 0.1);
        q = "1 - 0.7071068 / DB2LIN(SF_Q)";
        g = "DB2LIN(-SF_Q/2)";
      }
    }
    mode[7] = 'F';
    filterArg = formatString(",0,%s,%s,1", c.c_str(), q.c_str());
  }
}

// The gain of a fixed velocity v.
double fixedVelocityGain(int v) {
  return v == 0 ? 1e-10 : static_cast<double>(static_cast<float>(v * v) * 6.200012e-5f);
}

// Step 9: the oscillator's gain argument (empty when the gain code needs
// none) and its gain code in mode[1]. The zone's own factors: the
// resonance's compensation g, its attenuation (or its variable volume), a
// fixed velocity, the volume and expression controllers and a mono zone's
// pan gains. GAIN adds what the LAYER holds for every zone: the velocity and
// the VOLUME parameter, nothing of any one zone.
std::string zoneGain(const ZoneValues& z, const std::string& g, const std::string& volume,
                     bool volumeVariable, const std::string& controllers, const std::string& pan,
                     char* mode) {
  double constant = 1.0;
  std::string factors;
  auto factor = [&](const std::string& f) {
    if (f.empty()) return;
    if (!factors.empty()) factors += " * ";
    factors += f;
  };
  if (isNotNumber(g.c_str())) {
    factor(g);
  } else {
    double gq = 1.0;
    parseDouble(g.c_str(), &gq);
    constant *= gq;
  }
  if (volumeVariable)
    factor("DB2LIN(" + volume + ")");
  else
    constant *= std::pow(10.0, -attenuationDb(z) * 0.05);
  if (z.fixedVelocity >= 0) constant *= fixedVelocityGain(z.fixedVelocity);
  factor(controllers);
  factor(pan);
  std::string gain;
  if (!nearOne(constant)) gain = formatString("%.6f", constant);
  if (!factors.empty()) gain += (gain.empty() ? "" : " * ") + factors;
  mode[1] = z.fixedVelocity >= 0 ? (gain.empty() ? '1' : 'C') : (gain.empty() ? 'g' : 'k');
  return gain.empty() ? gain : "," + gain;
}

// Step 10: the oscillator's pitch argument and its frequency code in mode[2].
std::string zonePitchArgument(const ZoneValues& z, const Sf2SampleHeader& sample, double centreNote,
                              bool pitchFixed, const std::string& pitch, char* mode) {
  std::string pitchArg;
  if (z.fixedKey < 0) {
    if (pitchFixed) {
      if (z.tune != 0.0f) {
        pitchArg = formatString(",%.1f", z.tune * 100.0);
        mode[2] = 'c';
      }
    } else {
      pitchArg = "," + pitch;
      mode[2] = 'c';
    }
  } else {
    // The sample slot's centre note c sounds the recorded pitch at 440 Hz x
    // 2^((c - 69) / 12); the fixed key moves that by its distance from the
    // root key, corrected by the sample's pitch correction and the tune.
    const int root = z.rootKey >= 0 ? z.rootKey : soundFontOriginalKey(sample);
    mode[2] = 'v';
    const double semis = centreNote - 69.0 + z.fixedKey - root + sample.correction / 100.0 + z.tune;
    pitchArg = formatString(",ROUNDF(%.5f)", 440.0 * std::pow(2.0, semis / 12.0));
  }
  return pitchArg;
}

// Step 11: the region's arguments of a zone that plays a part of the
// sample with its own loop (source code V in mode[0]).
std::string zoneRegionArgument(const ZoneValues& z, const Sf2SampleHeader& sample, char* mode) {
  std::string regionArg;
  if (z.region) {
    mode[0] = 'V';
    const long long s = sample.start, e = sample.end, sl = sample.loopStart, el = sample.loopEnd;
    const long long len = e - s + 45 + (z.offset[1] <= 0 ? z.offset[1] : 0);
    const long long top = std::max(len, 32LL);
    const long long first = std::min(std::max(z.offset[0], 0LL), len >= 32 ? len - 32 : 0LL);
    const long long ls = std::min(std::max(sl - s + z.offset[2], first + 8), top - 16);
    const long long le = std::max(std::min(el - s + z.offset[3], top - 8), ls + 8);
    // The player's loop mode: 0 loops on, 1 plays once, n loops n times
    // and then plays on, also after the note ends. Sample mode 1 loops
    // for ever, 3 until the note ends; 0 and 2 play once.
    const char* loop = z.sampleMode == 1 ? "0" : (z.sampleMode == 3 ? "1000000" : "1");
    regionArg = formatString(",%lld,%lld,%lld,%lld,%s", first, top, ls, le, loop);
  }
  return regionArg;
}

// Step 12: the oscillator itself, under the zone's own volume envelope.
void writeZoneOscillator(ZoneWriter& w, const VolumeEnvelope& env, char* mode, int sampleIndex, bool opens,
                         const std::string& regionArg, const std::string& gain, const std::string& pitchArg,
                         const std::string& filterArg) {
  const std::string target = opens ? "OUT" : w.prefix() + "SF_OU2";
  mode[6] = env.code;
  w.line(target + formatString(" = OSCG(\"%s\",%d%s%s%s%s%s)", mode, sampleIndex + 200, regionArg.c_str(),
                               gain.c_str(), pitchArg.c_str(), env.args.c_str(), filterArg.c_str()));
}

// The zone's pan in 0.1 % steps (-500 left, 500 right) as a text: a number,
// or SF_PANDIR when modulators move it (controller 10 always does unless the
// bank replaces its default).
std::string zonePanText(ZoneWriter& w, const ZoneValues& z, bool stereo) {
  if (!w.targeted(17)) return formatString("%d", std::clamp(z.pan, -500, 500));
  // The halves of a stereo pair sit at either side: their pan generators
  // are the pair's, and only the modulators move them.
  w.variable(formatString("SF_PANDIR = %d", stereo ? 0 : z.pan), 17, 5);
  return "SF_PANDIR";
}

// Step 13, mono samples: the pan as the oscillator's left and right gains,
// at constant power with the centre at sqrt(1/2) on each side, as the format
// pans.
std::string monoPanGain(ZoneWriter& w, const ZoneValues& z) {
  const std::string pan = zonePanText(w, z, false);
  if (pan != "SF_PANDIR") {
    const double angle = std::clamp((std::clamp(z.pan, -500, 500) + 500) * 0.001, 0.0, 1.0) * kHalfPi;
    return formatString("JOIN(%.6f, %.6f)", std::cos(angle), std::sin(angle));
  }
  w.line(w.prefix() + formatString("SF_PANG = SAT((SF_PANDIR + 500) * 0.001) * %.7f", kHalfPi));
  return "JOIN(COS(SF_PANG), SIN(SF_PANG))";
}

// Step 13, stereo pairs moved by pan modulators: the left half pans from the
// left side and the right half from the right side, each at constant power.
void writeStereoPan(ZoneWriter& w, bool opens) {
  if (!w.targeted(17)) return;
  const std::string& p = w.prefix();
  const std::string pan = zonePanText(w, ZoneValues{}, true);
  const std::string t = opens ? "OUT" : "SF_OU2";
  w.line(p + formatString("SF_PL = SAT(%s * 0.001) * %.7f", pan.c_str(), kHalfPi));
  w.line(p + formatString("SF_PR = SAT(1 + %s * 0.001) * %.7f", pan.c_str(), kHalfPi));
  w.line(p + formatString("%s = JOIN(LEFT(%s) * COS(SF_PL) + RIGHT(%s) * COS(SF_PR), LEFT(%s) * SIN(SF_PL) + "
                          "RIGHT(%s) * SIN(SF_PR))",
                          t.c_str(), t.c_str(), t.c_str(), t.c_str(), t.c_str()));
}

// The volume (7) and expression (11) controllers' default modulators: each
// attenuates by 960 cB along the format's concave curve, that is a gain of
// the controller's value squared.
std::string controllerGain(const ZoneValues& z) {
  std::string g;
  if (z.volumeControllerDefault) g = "CURVE(-3, MCC2(7))";
  if (z.expressionControllerDefault) g += std::string(g.empty() ? "" : " * ") + "CURVE(-3, MCC2(11))";
  return g;
}

// The gain (below 1) by which the velocity and the volume and expression
// controllers lower the zone's level; empty when nothing does.
std::string levelLowering(const ZoneValues& z) {
  std::string v;
  if (z.fixedVelocity >= 0)
    v = formatString("%.7g", fixedVelocityGain(z.fixedVelocity));
  else if (z.velocityTrack > 0.0)
    v = formatString("MCC2(130) ^ %.7g", z.velocityTrack);
  const std::string c = controllerGain(z);
  if (v.empty() || c.empty()) return v + c;
  return v + " * " + c;
}

}  // namespace

// Writes one zone's statements. `opens`: the zone opened the LAYER.
void writeZone(ZoneWriter& w, const ZoneValues& z, const Sf2SampleHeader& sample, int sampleIndex,
               double centreNote, bool stereo, bool opens) {
  const std::string& p = w.prefix();
  writeZoneModulators(w, z);
  const EnvelopeTexts vol = writeEnvelope(w, z, 33);
  const VolumeEnvelope env = volumeEnvelope(w, z, vol);
  // 4: scale tuning.
  if (opens && z.scaleTuning != 100 && !w.targeted(56))
    w.line(formatString("KEYTRACK %.2f", z.scaleTuning / 100.0));

  bool pitchFixed = false;
  const std::string pitch = zonePitch(w, z, pitchFixed);
  bool volumeVariable = false;
  const std::string volume = zoneVolume(w, z, levelLowering(z), volumeVariable);
  char mode[9] = "Sgf000S0";
  std::string g = "1.0";
  std::string filterArg;
  zoneFilter(w, z, mode, g, filterArg);
  const std::string pan = stereo ? std::string() : monoPanGain(w, z);
  const std::string gain = zoneGain(z, g, volume, volumeVariable, controllerGain(z), pan, mode);
  const std::string pitchArg = zonePitchArgument(z, sample, centreNote, pitchFixed, pitch, mode);
  const std::string regionArg = zoneRegionArgument(z, sample, mode);
  writeZoneOscillator(w, env, mode, sampleIndex, opens, regionArg, gain, pitchArg, filterArg);
  if (stereo) writeStereoPan(w, opens);
  // 14.
  if (!opens) w.line(p + "OUT = OUT + SF_OU2");
}

}  // namespace sf2layer

int findModulatorByDestination(const std::vector<Sf2Modulator>& list, int first, int count, int destination) {
  const int end = std::min(count, static_cast<int>(list.size()));
  for (int i = std::max(first, 0); i < end; ++i)
    if (list[i].destination == destination) return i;
  return -1;
}

void writeModulatorTerm(std::string& out, const std::vector<Sf2Modulator>& list, int index, int kind, int key,
                        int velocity) {
  if (index < 0 || index >= static_cast<int>(list.size())) return;
  const Sf2Modulator& m = list[index];
  if (m.source == 0) return;
  // Kind 8: pan, whose amount in 0.1 % steps becomes PAN's percent of one
  // side (500, the whole way to one side, is 100).
  static const double kFactor[9] = {1.0 / 1200.0, 1.0, 0.001, 1.0 / 1200.0, 100.0, 1.0, -0.1, 0.1, 0.2};
  if (kind < 0 || kind > 8) return;
  const char* joiner = kind == 0 ? " * 2 ^ " : (kind == 2 ? " - " : " + ");
  const double amount = m.amount * kFactor[kind];
  const std::string value = sf2layer::sourceValue(m.source, key, velocity);
  if (m.amountSource == 0) {
    out += joiner;
    out += m.transform != 0 ? "ABS(CURVE(" : "(CURVE(";
    out += formatString("%d, ", sf2layer::sourceCurve(m.source));
    out += value;
    out += formatString(") * %.7f)", amount);
  } else {
    out += joiner;
    out += "MOD2(";
    out += value + ", " + sf2layer::sourceValue(m.amountSource, key, velocity) + ", ";
    const int transform = m.transform == 0 ? -2 : (m.transform == 1 ? -1 : m.transform);
    out += formatString("%d, %d, %.7f , %d)", sf2layer::sourceCurve(m.source),
                        sf2layer::sourceCurve(m.amountSource), amount, transform);
  }
}

bool isNotNumber(const char* text) {
  if (!text) return true;
  while (*text == ' ') ++text;
  if (!*text) return true;
  double v = 0.0;
  const size_t used = parseDouble(text, &v);
  if (used == 0) return true;
  for (const char* c = text + used; *c; ++c)
    if (*c != ' ') return true;
  return false;
}

}  // namespace velostrin
