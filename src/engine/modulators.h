// Layer modulators: the LFOs, envelopes and controller couples of a voice's
// layer, run once per sample before its operations.
#pragma once

namespace velostrin {

struct OperationContext;

// The value of LFO shape `shape` at `phase` with shape parameter `parameter`.
// `phase` is in radians within [-pi, pi] (the cycle starts at -pi); the result
// lies in [-1, 1] (shape 3 peaks at 0.25 for parameter 2; it is not scaled).
// Shapes: 0 sine raised to the power `parameter` (sign kept), 1 pulse (+1 for
// the fraction `parameter` of the cycle counted from -pi, then -1), 2 saw or
// triangle (0 or less falling saw, 1 or more rising saw, in between rising
// for the fraction `parameter`, then falling), 3 x - x^p (odd mirror) with
// x = phase / pi, 4 triangle raised to the power `parameter` (sign kept),
// 5 noise (a fresh draw of the calling thread's generator at every call,
// [-1, 1)). Any other shape gives 0.
float lfoShapeValue(int shape, double phase, float parameter);

// One sample of c.voice's modulators (voices only, not the POST section):
// changes the built-in values FREQ, FREQ0, GAIN, GAIN0 and DEFAULTFC that the
// pitch step published, advances the voice's ModulatorBlocks and raises
// RenderScratch::keepAlive while an envelope stage must not end the note.
void runLayerModulators(OperationContext& c);

}  // namespace velostrin
