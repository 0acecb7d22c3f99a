#include "core/controller_changes.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/sample_time.h"

namespace velostrin {

namespace {

ControllerChange& slotOf(ControllerChanges& c, uint16_t link) { return c.slots[link - 1]; }
const ControllerChange& slotOf(const ControllerChanges& c, uint16_t link) { return c.slots[link - 1]; }

// The kept change of entry whose value-before holds at n: the oldest kept
// change after n. Where keptChangeAfter(c, entry, n) there is one. Starts
// from where the last read stopped and leaves the cursor there.
uint16_t keptChangeHolding(const ControllerChanges& c, int entry, int64_t n) {
  uint16_t r = c.cursor[entry] != 0 ? c.cursor[entry] : c.newest[entry];
  for (uint16_t o = slotOf(c, r).older; o != 0 && n < slotOf(c, o).time; o = slotOf(c, r).older) r = o;
  while (r != 0 && n >= slotOf(c, r).time) r = slotOf(c, r).newer;
  c.cursor[entry] = r;
  return r;
}

// Takes the ring's oldest slot back: where it is still the oldest kept
// change of its value (and not left over from a chain dropped before), the
// value's chain starts at its successor.
void dropOldest(ControllerChanges& c) {
  int first = c.next - c.count;
  if (first < 0) first += kControllerChangesKept;
  const uint16_t link = static_cast<uint16_t>(first + 1);
  --c.count;
  const ControllerChange& gone = slotOf(c, link);
  const int entry = c.slotEntry[first];
  if (c.oldest[entry] != link) return;
  c.oldest[entry] = gone.newer;
  if (gone.newer != 0)
    slotOf(c, gone.newer).older = 0;
  else
    c.newest[entry] = 0;
  if (c.cursor[entry] == link) c.cursor[entry] = gone.newer;
}

void keep(ControllerChanges& c, int entry, int64_t time, float before) {
  if (c.count == kControllerChangesKept) dropOldest(c);
  const uint16_t link = static_cast<uint16_t>(c.next + 1);
  c.next = c.next + 1 == kControllerChangesKept ? 0 : c.next + 1;
  ++c.count;
  ControllerChange& k = slotOf(c, link);
  c.slotEntry[link - 1] = static_cast<uint16_t>(entry);
  k.time = time;
  k.before = before;
  k.older = c.newest[entry];
  k.newer = 0;
  if (k.older != 0)
    slotOf(c, k.older).newer = link;
  else
    c.oldest[entry] = link;
  c.newest[entry] = link;
}

}  // namespace

void resetControllerChanges(ControllerChanges& c) { std::memset(&c, 0, sizeof c); }

void noteControllerWrite(ControllerChanges& c, int entry, float& previous, int64_t& changeTime, float current,
                         int64_t time) {
  if (time == changeTime) return;
  if (time > changeTime) {
    // A change that changed nothing in its bits needs no keeping: the value
    // before it reads on through it.
    if (std::bit_cast<uint32_t>(previous) != std::bit_cast<uint32_t>(current))
      keep(c, entry, changeTime, previous);
  } else {
    // The slots stay in the ring until it takes them back.
    c.oldest[entry] = c.newest[entry] = c.cursor[entry] = 0;
  }
  previous = current;
  changeTime = time;
}

float keptValueAt(const ControllerChanges& c, int entry, int64_t n) {
  return slotOf(c, keptChangeHolding(c, entry, n)).before;
}

int64_t changeAfterSlow(const ControllerChanges& c, int entry, int64_t n) {
  return slotOf(c, keptChangeHolding(c, entry, n)).time;
}

int64_t latestChangeWithin(const ControllerChanges& c, int entry, int64_t from, int64_t to, int64_t change) {
  int64_t t = change;
  if (to < change) {
    const uint16_t newest = c.newest[entry];
    if (newest == 0) return kNoChangeAfter;
    t = slotOf(c, newest).time;
    if (to < t) {
      // The kept changes after `to` start at the one holding there: the
      // latest at or before `to` is the one before it.
      const uint16_t before = slotOf(c, keptChangeHolding(c, entry, to)).older;
      if (before == 0) return kNoChangeAfter;
      t = slotOf(c, before).time;
    }
  }
  return t > from ? t : kNoChangeAfter;
}

void shiftControllerChanges(ControllerChanges& c, int64_t d) {
  for (int i = 0, s = c.next - c.count; i < c.count; ++i, ++s) {
    ControllerChange& k = c.slots[s < 0 ? s + kControllerChangesKept : s % kControllerChangesKept];
    if (k.time != kNoTime) k.time = clampSampleTime(saturatingAdd(k.time, d));
  }
}

void keepOnlyFiniteKeptValues(ControllerChanges& c) {
  for (ControllerChange& k : c.slots)
    if (!std::isfinite(k.before)) k.before = 0.0f;
}

}  // namespace velostrin
