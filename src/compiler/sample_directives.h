// Sample directive: SAMPLE loads an audio file region into a sample slot.
#pragma once

#include <cstddef>
#include <string>

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;

// The longest sample file name a directive accepts.
constexpr size_t kMaxFileNameLength = 256;

// SAMPLE
int sampleDirective(Plugin& plugin, DirectiveLine& line);

// Where a sample file named in an instrument is: the first path that exists
// among the instrument folder, the data folder, the documents folder's
// Velostrin folder and the name as written; empty when none does.
std::string locateInstrumentSampleFile(const Plugin& plugin, const std::string& name);

// Deletes the converter's temporary output file after a read.
void deleteConvertedSampleFile(const Plugin& plugin);

}  // namespace velostrin
