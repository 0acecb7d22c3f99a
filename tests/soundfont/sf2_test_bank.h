// A tiny SoundFont 2 writer for the importer's tests: banks of a few presets,
// instruments and samples, with hooks to break any sub-chunk.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "soundfont/soundfont_bank.h"

namespace velostrin::test {

struct Sf2TestSample {
  std::string name;
  std::vector<int16_t> points;  // without the 46 trailing points, which are added
  std::vector<uint8_t> low;     // sm24 low bytes, same count as points (optional)
  uint32_t loopStart = 0;       // relative to the sample's start
  uint32_t loopEnd = 0;
  uint32_t rate = 44100;
  uint8_t key = 60;
  int8_t correction = 0;
  uint16_t link = 0;
  uint16_t type = 1;
};

struct Sf2TestZone {
  std::vector<std::pair<uint16_t, uint16_t>> gens;  // the terminal generator included
  std::vector<Sf2Modulator> mods;
};

struct Sf2TestInstrument {
  std::string name;
  std::vector<Sf2TestZone> zones;
};

struct Sf2TestPreset {
  std::string name;
  uint16_t preset = 0;
  uint16_t bank = 0;
  std::vector<Sf2TestZone> zones;
};

inline uint16_t sf2Range(int lo, int hi) { return static_cast<uint16_t>(lo | (hi << 8)); }

class Sf2TestBank {
 public:
  std::vector<Sf2TestPreset> presets;
  std::vector<Sf2TestInstrument> instruments;
  std::vector<Sf2TestSample> samples;
  bool sm24 = false;
  // When set, the smpl chunk's data instead of the samples' points (a
  // SoundFont 3 bank's compressed data, of any length).
  std::string rawSmpl;
  std::vector<std::pair<std::string, std::string>> info = {{"ifil", std::string("\x02\x00\x01\x00", 4)},
                                                           {"INAM", std::string("Test bank\0", 10)}};
  // Called with each pdta sub-chunk's id and data before it is written; may
  // change the data and the size written in its header.
  std::function<void(const std::string& id, std::string& data, uint32_t& size)> tweak;

  // The start of each sample in points.
  std::vector<uint32_t> sampleStarts() const {
    std::vector<uint32_t> starts;
    uint32_t at = 0;
    for (const Sf2TestSample& s : samples) {
      starts.push_back(at);
      at += static_cast<uint32_t>(s.points.size()) + 46;
    }
    return starts;
  }

  std::string bytes() const {
    std::string infoBody = "INFO";
    for (const auto& [id, text] : info) {
      infoBody += chunk(id, text);
      if (text.size() & 1) infoBody += '\0';
    }
    std::string smpl, low;
    for (const Sf2TestSample& s : samples) {
      for (size_t i = 0; i < s.points.size() + 46; ++i) {
        const int16_t v = i < s.points.size() ? s.points[i] : 0;
        smpl += static_cast<char>(v & 0xFF);
        smpl += static_cast<char>((v >> 8) & 0xFF);
        low += static_cast<char>(i < s.low.size() ? s.low[i] : 0);
      }
    }
    if (!rawSmpl.empty()) smpl = rawSmpl;
    std::string sdta = "sdta" + chunk("smpl", smpl);
    if (smpl.size() & 1) sdta += '\0';
    if (sm24) {
      sdta += chunk("sm24", low);
      if (low.size() & 1) sdta += '\0';
    }

    std::string phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
    int bag = 0, gen = 0, mod = 0;
    for (const Sf2TestPreset& p : presets) {
      phdr += name20(p.name) + le16(p.preset) + le16(p.bank) + le16(static_cast<uint16_t>(bag)) + le32(0) +
              le32(0) + le32(0);
      for (const Sf2TestZone& z : p.zones) {
        pbag += le16(static_cast<uint16_t>(gen)) + le16(static_cast<uint16_t>(mod));
        for (const auto& [o, a] : z.gens) pgen += le16(o) + le16(a);
        gen += static_cast<int>(z.gens.size());
        for (const Sf2Modulator& m : z.mods) pmod += modRecord(m);
        mod += static_cast<int>(z.mods.size());
        ++bag;
      }
    }
    phdr += name20("EOP") + le16(255) + le16(255) + le16(static_cast<uint16_t>(bag)) + le32(0) + le32(0) +
            le32(0);
    pbag += le16(static_cast<uint16_t>(gen)) + le16(static_cast<uint16_t>(mod));
    pmod += std::string(10, '\0');
    pgen += std::string(4, '\0');
    bag = gen = mod = 0;
    for (const Sf2TestInstrument& n : instruments) {
      inst += name20(n.name) + le16(static_cast<uint16_t>(bag));
      for (const Sf2TestZone& z : n.zones) {
        ibag += le16(static_cast<uint16_t>(gen)) + le16(static_cast<uint16_t>(mod));
        for (const auto& [o, a] : z.gens) igen += le16(o) + le16(a);
        gen += static_cast<int>(z.gens.size());
        for (const Sf2Modulator& m : z.mods) imod += modRecord(m);
        mod += static_cast<int>(z.mods.size());
        ++bag;
      }
    }
    inst += name20("EOI") + le16(static_cast<uint16_t>(bag));
    ibag += le16(static_cast<uint16_t>(gen)) + le16(static_cast<uint16_t>(mod));
    imod += std::string(10, '\0');
    igen += std::string(4, '\0');
    const std::vector<uint32_t> starts = sampleStarts();
    for (size_t i = 0; i < samples.size(); ++i) {
      const Sf2TestSample& s = samples[i];
      const uint32_t st = starts[i];
      shdr += name20(s.name) + le32(st) + le32(st + static_cast<uint32_t>(s.points.size())) +
              le32(st + s.loopStart) + le32(st + s.loopEnd) + le32(s.rate) + static_cast<char>(s.key) +
              static_cast<char>(s.correction) + le16(s.link) + le16(s.type);
    }
    shdr += name20("EOS") + std::string(26, '\0');

    std::string pdta = "pdta";
    const std::pair<const char*, std::string*> parts[] = {{"phdr", &phdr}, {"pbag", &pbag}, {"pmod", &pmod},
                                                          {"pgen", &pgen}, {"inst", &inst}, {"ibag", &ibag},
                                                          {"imod", &imod}, {"igen", &igen}, {"shdr", &shdr}};
    for (const auto& [id, data] : parts) {
      std::string d = *data;
      uint32_t size = static_cast<uint32_t>(d.size());
      if (tweak) tweak(id, d, size);
      pdta += std::string(id, 4) + le32(size) + d;
    }
    const std::string body = "sfbk" + chunk("LIST", infoBody) + chunk("LIST", sdta) + chunk("LIST", pdta);
    return chunk("RIFF", body);
  }

  static std::string le16(uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  }
  static std::string le32(uint32_t v) {
    return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16));
  }
  static std::string chunk(const std::string& id, const std::string& data) {
    return id.substr(0, 4) + le32(static_cast<uint32_t>(data.size())) + data;
  }
  static std::string name20(const std::string& n) {
    std::string s = n.substr(0, 20);
    s.resize(20, '\0');
    return s;
  }
  static std::string modRecord(const Sf2Modulator& m) {
    return le16(m.source) + le16(m.destination) + le16(static_cast<uint16_t>(m.amount)) +
           le16(m.amountSource) + le16(m.transform);
  }
};

// A bank of one preset, one instrument and one mono sample of `points`
// points, looping over its second half; extra generators go into the
// instrument zone before its sample.
inline Sf2TestBank sf2OneSampleBank(std::vector<std::pair<uint16_t, uint16_t>> zoneGens = {},
                                    std::vector<Sf2Modulator> mods = {}, int points = 100) {
  Sf2TestBank b;
  Sf2TestSample s;
  s.name = "Tone";
  for (int i = 0; i < points; ++i) s.points.push_back(static_cast<int16_t>(i * 100 - 5000));
  s.loopStart = static_cast<uint32_t>(points / 2);
  s.loopEnd = static_cast<uint32_t>(points - 2);
  b.samples.push_back(s);
  zoneGens.push_back({53, 0});
  b.instruments.push_back({"Inst", {{zoneGens, std::move(mods)}}});
  b.presets.push_back({"Piano", 0, 0, {{{{41, 0}}, {}}}});
  return b;
}

// A SoundFont 3 bank as such banks are saved: version 3.1, one compressed
// mono sample whose data (Ogg pages in a real bank) has an odd length.
inline Sf2TestBank sf3CompressedBank() {
  Sf2TestBank b = sf2OneSampleBank();
  b.info[0].second = std::string("\x03\x00\x01\x00", 4);
  b.samples[0].type = 0x11;  // mono, compressed
  b.rawSmpl = "OggS" + std::string(2001, '\x5A');
  return b;
}

}  // namespace velostrin::test
