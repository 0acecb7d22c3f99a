#include "core/host_channels.h"

#include <atomic>
#include <cstdint>

#include "core/plugin.h"

namespace velostrin {

namespace {

// Raised channel counts (HandshakeFlags::raisedHostChannels): the
// generation in the upper half, inputs and outputs in 16 bits each.
uint64_t packRaisedChannels(uint32_t generation, int inputs, int outputs) {
  return uint64_t{generation} << 32 | static_cast<uint64_t>(inputs & 0xFFFF) << 16 |
         static_cast<uint64_t>(outputs & 0xFFFF);
}

}  // namespace

void takeUpRaisedChannels(Plugin& p) {
  HandshakeFlags& f = p.flags;
  uint64_t raised = f.raisedHostChannels.load(std::memory_order_acquire);
  if (raised == 0) return;
  uint64_t& seen = p.render.raisedChannelsSeen;
  if (raised != seen) {
    seen = raised;
    return;
  }
  // Only the render clears a raise it takes up; a new IO line drops it
  // (limitHostChannels) only while the render is held off.
  if (!f.raisedHostChannels.compare_exchange_strong(raised, 0)) return;
  f.hostInputChannels.store(static_cast<int32_t>((raised >> 16) & 0xFFFF), std::memory_order_release);
  f.hostOutputChannels.store(static_cast<int32_t>(raised & 0xFFFF), std::memory_order_release);
}

void limitHostChannels(Plugin& p, int inputChannels, int outputChannels) {
  HandshakeFlags& f = p.flags;
  f.raisedHostChannels.store(0);
  if (inputChannels < f.hostInputChannels.load())
    f.hostInputChannels.store(inputChannels < 0 ? 0 : inputChannels);
  if (outputChannels < f.hostOutputChannels.load())
    f.hostOutputChannels.store(outputChannels < 0 ? 0 : outputChannels);
}

void publishHostChannels(Plugin& p) {
  HandshakeFlags& f = p.flags;
  const int in = 2 * (p.engine.inputPairsMinusOne + 1);
  const int out = 2 * p.engine.outputPairs;
  const int nowIn = f.hostInputChannels.load(), nowOut = f.hostOutputChannels.load();
  if (in < nowIn) f.hostInputChannels.store(in);
  if (out < nowOut) f.hostOutputChannels.store(out);
  if (in <= nowIn && out <= nowOut) {
    f.raisedHostChannels.store(0);
    return;
  }
  // A generation of its own per raise: raising to the same counts twice is
  // seen afresh.
  if (++f.raisedGeneration == 0) ++f.raisedGeneration;
  f.raisedHostChannels.store(packRaisedChannels(f.raisedGeneration, in, out), std::memory_order_release);
}

void startHostChannels(Plugin& p) {
  HandshakeFlags& f = p.flags;
  f.raisedHostChannels.store(0);
  f.hostInputChannels.store(2 * (p.engine.inputPairsMinusOne + 1));
  f.hostOutputChannels.store(2 * p.engine.outputPairs);
}

}  // namespace velostrin
