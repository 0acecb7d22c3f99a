// Hosts look for `main` when VSTPluginMain is missing. A C++ function named
// main cannot return a pointer, so the shared library exports an assembler
// alias of the entry point under that name.
#include "core/entry.h"

__asm__(".globl main\n\t.type main, @function\n\t.set main, VSTPluginMain");
