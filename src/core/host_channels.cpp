#include "core/host_channels.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/lifecycle.h"
#include "core/plugin.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

// Raised channel counts (HandshakeFlags::raisedHostChannels): the
// generation in the upper half, inputs and outputs in 16 bits each.
uint64_t packRaisedChannels(uint32_t generation, int inputs, int outputs) {
  return uint64_t{generation} << 32 | static_cast<uint64_t>(inputs & 0xFFFF) << 16 |
         static_cast<uint64_t>(outputs & 0xFFFF);
}

// The threads that change the counts besides the render (loads, the host's
// resume) one at a time: each reads the counts, then stores new ones.
std::mutex& channelsMutex() {
  static std::mutex m;
  return m;
}

void storeChannels(HandshakeFlags& f, int inputs, int outputs) {
  f.hostInputChannels.store(inputs < 0 ? 0 : inputs, std::memory_order_release);
  f.hostOutputChannels.store(outputs < 0 ? 0 : outputs, std::memory_order_release);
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
  std::lock_guard<std::mutex> lock(channelsMutex());
  HandshakeFlags& f = p.flags;
  f.raisedHostChannels.store(0);
  if (inputChannels < f.hostInputChannels.load())
    f.hostInputChannels.store(inputChannels < 0 ? 0 : inputChannels);
  if (outputChannels < f.hostOutputChannels.load())
    f.hostOutputChannels.store(outputChannels < 0 ? 0 : outputChannels);
}

void publishHostChannels(Plugin& p) {
  std::lock_guard<std::mutex> lock(channelsMutex());
  HandshakeFlags& f = p.flags;
  const int in = 2 * (p.engine.inputPairsMinusOne + 1);
  const int out = 2 * p.engine.outputPairs;
  const int nowIn = f.hostInputChannels.load(), nowOut = f.hostOutputChannels.load();
  if (in < nowIn) f.hostInputChannels.store(in);
  if (out < nowOut) f.hostOutputChannels.store(out);
  const bool blockSinceAnswer =
      f.answerWaiting != 0 && f.blocksEntered.load(std::memory_order_acquire) != f.blocksAtAnswer;
  f.answerWaiting = 0;
  if (blockSinceAnswer) {
    f.raisedHostChannels.store(0);
    storeChannels(f, in, out);
    return;
  }
  if (in <= nowIn && out <= nowOut) {
    f.raisedHostChannels.store(0);
    return;
  }
  // A generation of its own per raise: raising to the same counts twice is
  // seen afresh.
  if (++f.raisedGeneration == 0) ++f.raisedGeneration;
  f.raisedHostChannels.store(packRaisedChannels(f.raisedGeneration, in, out), std::memory_order_release);
}

void offerAskedChannels(Plugin& p, int inputChannels, int outputChannels) {
  std::lock_guard<std::mutex> lock(channelsMutex());
  HandshakeFlags& f = p.flags;
  if (++f.raisedGeneration == 0) ++f.raisedGeneration;
  f.raisedHostChannels.store(packRaisedChannels(f.raisedGeneration, inputChannels, outputChannels),
                             std::memory_order_release);
}

void withdrawAskedChannels(Plugin& p) {
  std::lock_guard<std::mutex> lock(channelsMutex());
  p.flags.raisedHostChannels.store(0);
}

void takeUpAcceptedChannels(Plugin& p) {
  std::lock_guard<std::mutex> lock(channelsMutex());
  HandshakeFlags& f = p.flags;
  uint64_t raised = f.raisedHostChannels.load(std::memory_order_acquire);
  if (raised == 0 || !f.raisedHostChannels.compare_exchange_strong(raised, 0)) return;
  storeChannels(f, static_cast<int>((raised >> 16) & 0xFFFF), static_cast<int>(raised & 0xFFFF));
}

void adoptAnsweredChannels(Plugin& p, int inputChannels, int outputChannels) {
  std::lock_guard<std::mutex> lock(channelsMutex());
  HandshakeFlags& f = p.flags;
  f.answerWaiting = 0;
  f.raisedHostChannels.store(0);
  storeChannels(f, inputChannels, outputChannels);
}

void awaitBlockAfterAnswer(Plugin& p, int inputChannels, int outputChannels) {
  HandshakeFlags& f = p.flags;
  const uint32_t atAnswer = f.blocksEntered.load(std::memory_order_acquire);
  {
    std::lock_guard<std::mutex> lock(channelsMutex());
    f.blocksAtAnswer = atAnswer;
    f.answerWaiting = 1;
  }
  if ((f.suspendRequest.load() & kSuspendByHost) != 0) return;  // no block comes
  // Four blocks' time and 50 ms for a host late under load, at most 250 ms.
  const float rate = p.getSampleRate();
  const double blocksMs = rate > 0.0f ? 4000.0 * p.getBlockSize() / rate + 50.0 : 50.0;
  const uint64_t waitMs = static_cast<uint64_t>(blocksMs < 250.0 ? blocksMs : 250.0);
  const uint64_t start = platform::tickCountMs();
  while (f.blocksEntered.load(std::memory_order_acquire) == atAnswer) {
    if (platform::tickCountMs() - start >= waitMs) return;
    platform::sleepServingSentMessages(1);
  }
  adoptAnsweredChannels(p, inputChannels, outputChannels);
}

void Plugin::hostResume() {
  flags.hostResumes.fetch_add(1);
  // Only while the host's own suspend still holds the render off: a resume
  // without a suspend before it may find a block running that the host
  // began before its answer.
  if ((flags.suspendRequest.load() & kSuspendByHost) != 0) takeUpAcceptedChannels(*this);
  resume();
}

void startHostChannels(Plugin& p) {
  HandshakeFlags& f = p.flags;
  f.raisedHostChannels.store(0);
  f.hostInputChannels.store(2 * (p.engine.inputPairsMinusOne + 1));
  f.hostOutputChannels.store(2 * p.engine.outputPairs);
}

}  // namespace velostrin
