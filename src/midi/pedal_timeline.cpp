#include "midi/pedal_timeline.h"

#include "core/plugin.h"

namespace velostrin {

namespace {

int32_t& pedalState(PedalState& ps, int kind, int channel) {
  switch (kind) {
    case kFullSostenutoLatch:
      return ps.sostenutoFullState[channel];
    case kRangedSostenutoLatch:
      return ps.sostenutoRangedState[channel];
    case kFullHoldPedal:
      return ps.holdFullState[channel];
    default:
      return ps.holdRangedState[channel];
  }
}

// The timeline of the block `block`, or nullptr when it holds none of its
// moves (or lost some: the states written then stand for the whole block).
const PedalTimeline* movesOf(const Plugin& p, int64_t block) {
  const PedalTimeline& t = p.pedalTimeline;
  return t.block == block && t.count > 0 && !t.lost ? &t : nullptr;
}

bool movedOn(const PedalTimeline& t, int kind, int channel) { return (t.moved[kind] >> channel) & 1u; }

// The pedal's state at `at`.
bool stateAt(const PedalTimeline& t, int kind, int channel, int64_t at) {
  bool down = t.stateBefore[kind][channel] != 0;
  for (int i = 0; i < t.count && t.moves[i].time <= at; ++i)
    if (t.moves[i].kind == kind && t.moves[i].channel == channel) down = t.moves[i].down != 0;
  return down;
}

// A SOSTENUTO going down latches a voice that sounds then: triggered before
// and not released by the move (the ranged one within its keys).
bool latchedBy(const PedalState& ps, const Voice& v, int kind, int64_t time) {
  if (!(v.triggerTime < time) || (v.releaseTime != kNoTime && v.releaseTime <= time)) return false;
  return kind != kRangedSostenutoLatch || (v.key >= ps.sostenutoKeyLow && v.key <= ps.sostenutoKeyHigh);
}

// The voice's SOSTENUTO latch `kind` at `at`: as it stood before the
// pedal's first move of the block, then set and cleared by its moves.
bool latchAt(const Plugin& p, const PedalTimeline& t, const Voice& v, int index, int kind, int channel,
             int64_t at) {
  bool latched = index >= 0 && index < kVoiceCount
                     ? ((t.latchedBefore[kind][channel][index >> 5] >> (index & 31)) & 1u) != 0
                     : v.pedalLatch[kind] != 0;
  bool down = t.stateBefore[kind][channel] != 0;
  for (int i = 0; i < t.count && t.moves[i].time <= at; ++i) {
    const PedalMove& m = t.moves[i];
    if (m.kind != kind || m.channel != channel) continue;
    if (m.down && !down && latchedBy(p.pedals, v, kind, m.time)) latched = true;
    if (!m.down) latched = false;
    down = m.down != 0;
  }
  return latched;
}

}  // namespace

void recordPedalMove(Plugin& p, int kind, int channel, bool down, int64_t time) {
  PedalTimeline& t = p.pedalTimeline;
  const int64_t block = p.runningSamples.load(std::memory_order_relaxed);
  if (t.block != block) {
    t.block = block;
    t.count = 0;
    t.lost = 0;
    for (uint16_t& m : t.moved) m = 0;
  }
  if (!movedOn(t, kind, channel)) {
    t.moved[kind] = static_cast<uint16_t>(t.moved[kind] | (1u << channel));
    t.stateBefore[kind][channel] = pedalState(p.pedals, kind, channel) != 0 ? 1 : 0;
    if (kind == kFullSostenutoLatch || kind == kRangedSostenutoLatch) {
      uint32_t* words = t.latchedBefore[kind][channel];
      for (int w = 0; w < kLatchWords; ++w) words[w] = 0;
      for (int i = 0; i < kVoiceCount; ++i)
        if (p.voices.voices[i].pedalLatch[kind]) words[i >> 5] |= 1u << (i & 31);
    }
  }
  if (t.count >= kPedalMoves) {
    t.lost = 1;
    return;
  }
  // A move handled after a later one (the tape's, or an operation's during
  // the render) goes in its place in time.
  int i = t.count++;
  for (; i > 0 && t.moves[i - 1].time > time; --i) t.moves[i] = t.moves[i - 1];
  t.moves[i] = {time, static_cast<uint8_t>(kind), static_cast<uint8_t>(channel), static_cast<uint8_t>(down)};
}

bool pedalHoldsAt(const Plugin& p, const Voice& v, int index, int channel, int64_t block, int64_t at) {
  const PedalState& ps = p.pedals;
  const bool inRange = v.key >= ps.holdKeyLow && v.key <= ps.holdKeyHigh;
  const PedalTimeline* t = movesOf(p, block);
  if (!t)
    return v.pedalLatch[kFullSostenutoLatch] || v.pedalLatch[kRangedSostenutoLatch] ||
           ps.holdFullState[channel] || (ps.holdRangedState[channel] && inRange);
  for (int kind = kFullSostenutoLatch; kind <= kRangedSostenutoLatch; ++kind) {
    const bool latched =
        movedOn(*t, kind, channel) ? latchAt(p, *t, v, index, kind, channel, at) : v.pedalLatch[kind] != 0;
    if (latched) return true;
  }
  const bool full = movedOn(*t, kFullHoldPedal, channel) ? stateAt(*t, kFullHoldPedal, channel, at)
                                                         : ps.holdFullState[channel];
  const bool ranged = movedOn(*t, kRangedHoldPedal, channel) ? stateAt(*t, kRangedHoldPedal, channel, at)
                                                             : ps.holdRangedState[channel];
  return full || (ranged && inRange);
}

int64_t nextPedalChange(const Plugin& p, const Voice& v, int index, int channel, int64_t block, int64_t first,
                        int64_t end) {
  const PedalTimeline* t = movesOf(p, block);
  if (!t) return end;
  const bool held = pedalHoldsAt(p, v, index, channel, block, first);
  for (int i = 0; i < t->count; ++i) {
    const int64_t time = t->moves[i].time;
    if (time >= end) break;
    if (time <= first || t->moves[i].channel != channel) continue;
    if (pedalHoldsAt(p, v, index, channel, block, time) != held) return time;
  }
  return end;
}

}  // namespace velostrin
