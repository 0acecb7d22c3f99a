// The render of one audio block: the host's processReplacing.
#pragma once

#include <cstdint>

#include "engine/operand_decode.h"

namespace velostrin {

class Plugin;
struct MidiOutNote;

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

// The channel counts the render may touch. While an IO line asks the host
// for new counts, the host may hand over either the old or the new ones, so
// limitHostChannels lowers them to both (before the plug-in announces the new
// counts) and drops raised counts not yet taken up; the load that ran the
// line publishes the counts the plug-in keeps (what the host accepted) when
// it ends, with publishHostChannels. Lowered counts hold at once. Raised ones
// wait: a host may accept them and still hand its old, shorter arrays to a
// block it began before its answer, so the render takes them up only from
// the block after the first one that sees them (a block the host began
// after its answer). startHostChannels sets the counts of a new instance.
void limitHostChannels(Plugin& p, int inputChannels, int outputChannels);
void publishHostChannels(Plugin& p);
void startHostChannels(Plugin& p);

// Records a note sent from the MIDI-out queue on the tape while it records
// (status MERGE): in time order, after rows of the same time.
void recordNoteOnTape(Plugin& p, const MidiOutNote& note);

}  // namespace velostrin
