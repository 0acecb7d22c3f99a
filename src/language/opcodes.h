// Opcode numbers of the built-in functions the engine, the loader and the
// note programs refer to by name (the arithmetic family has its own enum
// in engine/ops_arith.h; the compilers' special opcodes are in
// language/operation.h).
#pragma once

namespace velostrin {

constexpr int kOpEq3db = 13;
constexpr int kOpEq1db = 17;
constexpr int kOpPshift = 21;
constexpr int kOpPshift2 = 22;
constexpr int kOpSupersaw = 23;
constexpr int kOpSupersaw0 = 24;
constexpr int kOpSupersaw1 = 25;
constexpr int kOpFilt = 36;
constexpr int kOpRateInverse1 = 41;
constexpr int kOpRateInverse2 = 63;
constexpr int kOpWavetable = 66;
constexpr int kOpGrainsynth = 67;
constexpr int kOpWavescan = 68;
constexpr int kOpEnv = 79;
constexpr int kOpCurve = 81;
constexpr int kOpEnvCurve = 82;
constexpr int kOpMod2 = 84;
constexpr int kOpMcc2 = 85;
constexpr int kOpMcc3 = 86;
constexpr int kOpMoog1 = 87;
constexpr int kOpMoog4f = 88;
constexpr int kOpEnv0 = 91;
constexpr int kOpMoogg = 93;
constexpr int kOpMoogg0 = 94;
constexpr int kOpEnv1 = 97;
constexpr int kOpEnv2 = 98;
constexpr int kOpChorus = 99;
constexpr int kOpFlanger = 100;
constexpr int kOpChofla = 101;
constexpr int kOpChofla2 = 102;
constexpr int kOpChofla3 = 103;
constexpr int kOpFilt0 = 104;
constexpr int kOpPhaser = 105;
constexpr int kOpReverb = 107;
constexpr int kOpReverb1 = 108;
constexpr int kOpReverb2 = 109;
constexpr int kOpReverb3 = 112;
constexpr int kOpSng = 113;
constexpr int kOpSng2 = 114;
constexpr int kOpWavetable01 = 115;
constexpr int kOpWavetables = 116;
constexpr int kOpEq3db2 = 117;
constexpr int kOpReverb0 = 119;
constexpr int kOpComp = 120;
constexpr int kOpComp2 = 121;
constexpr int kOpCompng = 122;
constexpr int kOpReverb4 = 131;
constexpr int kOpNlm = 132;
constexpr int kOpNlmh = 133;
constexpr int kOpBiquadEqDb = 134;

}  // namespace velostrin
