// Standard MIDI Files (formats 0 and 1) read into timed channel messages, a
// tempo map and time signatures. Every read is bounds-checked: a truncated or
// malformed file is refused with a message, never read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "transport.h"

namespace velostrin::render {

struct MidiSong {
  std::vector<TimedMidi> events;  // channel messages by time (ties in file order)
  Transport transport;
  int format = 0;
  int trackCount = 0;
  // The latest track end (end-of-track event, or the last event of a track
  // without one), in seconds: a song may hold silence after its last note.
  double endSeconds = 0.0;
};

// defaultBpm is the tempo until the file's first tempo change.
bool parseMidiFile(const uint8_t* data, size_t size, double defaultBpm, MidiSong* song,
                   std::string* error);
bool readMidiFile(const std::string& path, double defaultBpm, MidiSong* song, std::string* error);

}  // namespace velostrin::render
