// Notes given on the command line: "key:velocity:start:duration[:channel]",
// comma separated (times in seconds, channel 1..16, default 1).
#pragma once

#include <string>
#include <vector>

#include "transport.h"

namespace velostrin::render {

struct Note {
  int key = 60;
  int velocity = 100;
  double start = 0.0;
  double duration = 1.0;
  int channel = 1;  // 1..16
};

bool parseNoteList(const std::string& text, std::vector<Note>* notes, std::string* error);

// A note on at each start and a note off (release velocity 64) at each end.
std::vector<TimedMidi> noteEvents(const std::vector<Note>& notes);

}  // namespace velostrin::render
