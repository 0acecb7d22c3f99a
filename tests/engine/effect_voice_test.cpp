// The effect families inside voices and the POST section of a loaded
// instrument: lines from the plug-in's pool handed back when voices end or
// the plug-in suspends, re-used without clearing, a voice that cannot have
// its line (one log line, no crash), and POST rings silent after a suspend.
#include <string>
#include <vector>

#include "engine/buffer_pool.h"
#include "engine/operation_memory.h"
#include "engine/render_fixture.h"

namespace velostrin::test {
namespace {

int countIn(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class EffectVoices : public RenderFixture {};

TEST_F(EffectVoices, EndedVoicesHandTheirLinesBackAndNewVoicesReuseThem) {
  // A voice whose NIDELAY echoes its first sample after 10 samples, then goes
  // silent and ends.
  load(
      "LAYER\r\nHOLD c = 0\r\nc = c + 1\r\nx = 0\r\nIF c > 1 GOTO A\r\nx = 1\r\nLABEL A\r\n"
      "OUT = NIDELAY(x, 0.0002) + x\r\n");
  BufferPool& pool = plugin().bufferPool;
  const int64_t outBefore = pool.buffersOut();
  const int64_t idleBefore = pool.idleBuffers();  // the lines set aside at resume
  ASSERT_GE(idleBefore, 1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int v = play(60);
    ASSERT_GE(v, 0);
    EXPECT_EQ(pool.buffersOut(), outBefore + 1);
    const std::vector<float> out = renderChannel(1);
    EXPECT_EQ(out[0], 1.0f);
    for (int n = 1; n < kBlock; ++n) EXPECT_EQ(out[static_cast<size_t>(n)], n == 10 ? 1.0f : 0.0f) << n;
    renderChannel(2);  // silent blocks end the voice
    EXPECT_EQ(voice(v).operations, nullptr);
    EXPECT_EQ(pool.buffersOut(), outBefore);
    EXPECT_EQ(pool.idleBuffers(), idleBefore);  // no new line: one of the same every round
  }
  // A suspend gives the kept lines back to the system.
  dispatch(vst::effMainsChanged, 0, 0);
  EXPECT_EQ(pool.idleBuffers(), 0);
  EXPECT_EQ(pool.bytesHeld(), 0);
}

TEST_F(EffectVoices, ChordVoicesTakeLinesWhosePagesWereTouchedBeforeTheRender) {
  // 64 voices with a REVERB each, and a POST line: every
  // buffer a voice takes at its note on was made, pages touched, when the
  // host resumed, so the render maps no memory; after a suspend the next
  // resume sets them aside again.
  load(
      "POST\r\nOUT = DELAYF(OUT, 0.0005, 0.5)\r\n"
      "LAYER\r\nOUT = REVERB(0.1, 0.6, 0.6, 3000, 1)\r\n",
      512);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    BufferPool& pool = plugin().bufferPool;
    const int64_t idle = pool.idleBuffers();
    EXPECT_GE(idle, 64);
    std::vector<int> started;
    for (int key = 30; key < 94; ++key) started.push_back(play(key));
    EXPECT_EQ(pool.idleBuffers(), idle - 64);
    for (int v : started) {
      ASSERT_GE(v, 0);
      const Voice& voice = plugin().voices.voices[v];
      int pooled = 0;
      for (int i = 0; i < voice.operationCount; ++i) {
        const Operation& op = voice.operations[i];
        if (op.stateBufferLazy != kStateBufferPooled) continue;
        ++pooled;
        EXPECT_TRUE(BufferPool::prefaulted(op.stateBuffer)) << "voice " << v << ", operation " << i;
      }
      EXPECT_EQ(pooled, 1);
    }
    const Voice& post = plugin().voices.voices[kPostSectionIndex];
    for (int i = 0; i < post.operationCount; ++i)
      if (post.operations[i].stateBufferLazy == kStateBufferPooled) {
        EXPECT_TRUE(BufferPool::prefaulted(post.operations[i].stateBuffer));
      }
    renderChannel(2, 0, 512);
    dispatch(vst::effMainsChanged, 0, 0);
    dispatch(vst::effMainsChanged, 0, 1);
  }
}

TEST_F(EffectVoices, AVoiceWithoutMemoryForItsLineDoesNotStartAndLogsOnce) {
  load("LAYER\r\nOUT = DELAYF(0.5, 0.01, 0.5) + CHORUS(2, 0.1, 0.01, 0.001, 1, 0.5)\r\n");
  BufferPool& pool = plugin().bufferPool;
  pool.trim();
  pool.setByteLimit(pool.bytesHeld() + 1000);
  EXPECT_EQ(play(60), -1);
  EXPECT_EQ(play(61), -1);
  renderChannel(1);
  EXPECT_EQ(countIn(log(), "Not enough memory for the buffer of optype"), 1) << log();
  pool.setByteLimit(INT64_MAX);
  const int v = play(62);
  ASSERT_GE(v, 0);
  const std::vector<float> out = renderChannel(1);
  EXPECT_NE(out[0], 0.0f);
}

TEST_F(EffectVoices, SuspendSilencesPostRingsAndKeepsTheReverbDamping) {
  load(
      "POST\r\nOUT = DELAYF(OUT, 0.0005, 0.9) + REVERB(OUT, 0.6, 0.6, 3000, 1) + "
      "CHORUS(2, OUT, 0.001, 0.001, 3, 1)\r\n"
      "LAYER\r\nOUT = 0.5\r\n");
  const int v = play(60);
  ASSERT_GE(v, 0);
  renderChannel(20);
  Voice& post = plugin().voices.voices[kPostSectionIndex];
  const Operation* reverb = nullptr;
  for (int i = 0; i < post.operationCount; ++i)
    if (isReverbOpcode(post.operations[i].opcode)) reverb = &post.operations[i];
  ASSERT_NE(reverb, nullptr);
  const float damping = reverb->scratch[0];
  EXPECT_NE(damping, 0.0f);
  dispatch(vst::effMainsChanged, 0, 0);
  dispatch(vst::effMainsChanged, 0, 1);
  // The damping states stay; with equal low- and high-band gains what they
  // feed into the cleared rings cancels, so the output is exactly silent.
  EXPECT_EQ(reverb->scratch[0], damping);
  const std::vector<float> left = renderChannel(20, 0);
  for (size_t n = 0; n < left.size(); ++n) ASSERT_EQ(left[n], 0.0f) << n;
}

}  // namespace
}  // namespace velostrin::test
