// The ranges the SoundFont 2 format gives its generators' values: a bank's
// value outside its generator's range plays as the nearest end of it.
#pragma once

#include <cstdint>

namespace velostrin {

// The range of generator `oper` into *lo and *hi; false for a generator the
// format gives no range that applies here (sample offsets, key and velocity
// ranges, fixed keys and velocities, the root key, the sample mode, unknown
// operators).
bool sf2GeneratorRange(uint16_t oper, int* lo, int* hi);

// `value` limited to generator `oper`'s range (unchanged when it has none).
int clampSf2Generator(uint16_t oper, int value);

// A preset zone's value added to an instrument zone's (or to the
// generator's default), kept within a generator amount's 16 bits: the sum
// saturates instead of wrapping round to the other sign.
int16_t addSf2Generators(int instrument, int preset);

}  // namespace velostrin
