// The render of one audio block: the host's processReplacing.
#pragma once

#include <cstdint>

#include "engine/operand_decode.h"

namespace velostrin {

class Plugin;

// Renders n frames: pushes pending automation, answers a suspend request,
// reads the host time, prepares the send buses and the input pass-through,
// advances the tape, repeats arpeggios, sends the due MIDI-out notes, renders
// the 256 voices and then the POST section sample by sample, ends silent
// voices and runs the watchdog. Every output channel the host provides is
// replaced: channels the pass-through does not write start the block at 0.
// The caller holds an AudioCallbackScope.
void processReplace(Plugin& p, float** inputs, float** outputs, int32_t n);

// Tells the host of every VAR changed inside the plug-in that it was not
// told of yet, now (the render tells it at most once per push interval): a
// suspend and the end of processing send what the last blocks left. From any
// thread; only atomics are read.
void sendPendingAutomation(Plugin& p);

// The render path the instrument and the host's channel counts give now:
// what voice start decodes a new voice's operands for.
RenderPath currentRenderPath(const Plugin& p);

}  // namespace velostrin
