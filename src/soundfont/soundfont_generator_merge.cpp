#include "soundfont/soundfont_generator_merge.h"

#include <algorithm>

#include "core/log.h"
#include "soundfont/soundfont_generator_ranges.h"

namespace velostrin::sf2layer {

namespace {

// Generators a preset zone may not set: the sample's addresses, the
// sample mode, fixed keys and velocities, the exclusive class and the root
// key belong to instrument zones alone.
bool presetIgnores(uint16_t oper) {
  switch (oper) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 12:
    case 45:
    case 46:
    case 47:
    case 50:
    case 54:
    case 57:
    case 58:
      return true;
    default:
      return false;
  }
}

// A generator's value when no zone gives it.
int generatorDefault(uint16_t oper) {
  switch (oper) {
    case 8:
      return 13500;
    case 21:
    case 23:
    case 25:
    case 26:
    case 27:
    case 28:
    case 30:
    case 33:
    case 34:
    case 35:
    case 36:
    case 38:
      return -12000;
    case 56:
      return 100;
    default:
      return 0;
  }
}

}  // namespace

void mergeZoneGenerators(const Sf2Bank& bank, const ZoneRange& ir, int instGlobal, const ZoneRange& pr,
                         const ZoneRange* presetGlobalRange, bool info, LogBuffer& log, GeneratorMerge& m) {
  std::vector<GenEntry>& gens = m.gens;
  std::vector<GenEntry>& presetGens = m.presetGens;
  std::vector<uint32_t>& operStamp = m.operStamp;
  std::vector<int>& where = m.where;
  uint32_t stamp = m.nextStamp();
  gens.clear();
  auto addGen = [&](std::vector<GenEntry>& list, const Sf2Generator& g) {
    operStamp[g.oper] = stamp;
    list.push_back({g.oper, g.amount});
  };
  for (int i = ir.first; i < ir.last; ++i) {
    const Sf2Generator& g = bank.instrumentGenerators[i];
    addGen(gens, g);
    if (info) logFormat(log, "Local IGEN #%d: type %d, value: %hi\r\n", i, g.oper, g.signedAmount());
  }
  if (instGlobal >= 0)
    for (int i = bank.instrumentBags[instGlobal].generatorIndex;
         i < bank.instrumentBags[instGlobal + 1].generatorIndex; ++i) {
      const Sf2Generator& g = bank.instrumentGenerators[i];
      if (operStamp[g.oper] == stamp) continue;
      addGen(gens, g);
      if (info) logFormat(log, "Global IGEN #%d: type %d, value: %hi\r\n", i, g.oper, g.signedAmount());
    }
  presetGens.clear();
  stamp = m.nextStamp();
  for (int i = pr.first; i < pr.last; ++i) {
    const Sf2Generator& g = bank.presetGenerators[i];
    addGen(presetGens, g);
    if (info) logFormat(log, "Local PGEN #%d: type %d, value: %hi\r\n", i, g.oper, g.signedAmount());
  }
  if (presetGlobalRange != nullptr) {
    const ZoneRange& gr = *presetGlobalRange;
    for (int i = gr.first; i < gr.last; ++i) {
      const Sf2Generator& g = bank.presetGenerators[i];
      if (operStamp[g.oper] == stamp) continue;
      addGen(presetGens, g);
      if (info) logFormat(log, "Global PGEN #%d: type %d, value: %hi\r\n", i, g.oper, g.signedAmount());
    }
  }
  // The first entry of each operator in the instrument's list.
  for (size_t i = gens.size(); i-- > 0;) where[gens[i].oper] = static_cast<int>(i);
  const size_t instCount = gens.size();
  stamp = m.nextStamp();
  for (size_t i = 0; i < instCount; ++i) operStamp[gens[i].oper] = stamp;
  for (const GenEntry& pg : presetGens) {
    if (operStamp[pg.oper] == stamp) {
      GenEntry& found = gens[where[pg.oper]];
      const int16_t old = found.s();
      const bool keep = presetIgnores(pg.oper);
      if (pg.oper == 43 || pg.oper == 44) {
        // A zone sounds where both its preset zone's and its instrument
        // zone's ranges hold: the intersection (empty when they miss).
        const int lo = std::max(found.amount & 0xFF, pg.amount & 0xFF);
        const int hi = std::min(found.amount >> 8, pg.amount >> 8);
        found.amount = static_cast<uint16_t>(lo | (hi << 8));
      } else if (!keep) {
        found.amount = static_cast<uint16_t>(addSf2Generators(found.s(), pg.s()));
      }
      if (info)
        logFormat(log, "Preset generator found in IGEN slot #%d. Type %d, old value: %hi, new value: %hi\r\n",
                  where[pg.oper], pg.oper, old, addSf2Generators(old, pg.s()));
    } else {
      // Only instrument zones may set these; a preset's value is dropped.
      if (presetIgnores(pg.oper)) continue;
      operStamp[pg.oper] = stamp;
      where[pg.oper] = static_cast<int>(gens.size());
      // A preset's value is an offset to the instrument's, here the
      // generator's default.
      GenEntry added = pg;
      if (pg.oper != 43 && pg.oper != 44)
        added.amount = static_cast<uint16_t>(addSf2Generators(generatorDefault(pg.oper), pg.s()));
      gens.push_back(added);
      if (info)
        logFormat(log, "Preset generator not found in IGEN. Adding in slot #%d: type %d, value: %hi\r\n",
                  static_cast<int>(gens.size() - 1), pg.oper, pg.s());
    }
  }
  if (info)
    for (size_t i = 0; i < gens.size(); ++i)
      logFormat(log, "IGEN slot #%d. Type %d, value: %hi\r\n", static_cast<int>(i), gens[i].oper,
                gens[i].s());
}

}  // namespace velostrin::sf2layer
