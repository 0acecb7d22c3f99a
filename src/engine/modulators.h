// Layer modulators: the LFOs, envelopes and controller couples of a voice's
// layer, run once per sample before its operations.
#pragma once

namespace velostrin {

struct OperationContext;

// One sample of c.voice's modulators (voices only, not the POST section):
// changes the built-in values FREQ, FREQ0, GAIN, GAIN0 and DEFAULTFC that the
// pitch step published, advances the voice's ModulatorBlocks and raises
// RenderScratch::keepAlive while an envelope stage must not end the note.
void runLayerModulators(OperationContext& c);

}  // namespace velostrin
