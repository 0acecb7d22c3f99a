/*
 * Turns the command-line note list into Note records and then into timed note-on and note-off
 * messages. parseNoteList validates every field of every comma-separated item and writes the
 * output only when all of them pass. noteEvents emits two messages per note and sorts them by
 * time.
 */
#include "note_list.h"

#include <algorithm>

#include "number_fields.h"

namespace velostrin::render {

namespace {

// Empty pieces are kept: "a,,b" gives three parts and "" gives one empty part. An empty item then
// fails the field count with its own numbered message.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Both bounds are inclusive, and out-of-range or non-integer text leaves out untouched.
bool intInRange(const std::string& field, long long low, long long high, int* out) {
  long long value;
  if (!parseWholeInteger(field, &value) || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

}  // namespace

bool parseNoteList(const std::string& text, std::vector<Note>* notes, std::string* error) {
  std::vector<Note> result;
  const std::vector<std::string> items = split(text, ',');
  for (size_t i = 0; i < items.size(); ++i) {
    // A message prefix such as note 2 ("61:90:0.5:1") names the failing item by its 1-based
    // position.
    const std::string where = "note " + std::to_string(i + 1) + " (\"" + items[i] + "\")";
    const std::vector<std::string> fields = split(items[i], ':');
    if (fields.size() < 4 || fields.size() > 5) {
      *error = where + ": expected key:velocity:start:duration[:channel]";
      return false;
    }
    Note note;
    if (!intInRange(fields[0], 0, 127, &note.key)) {
      *error = where + ": key must be a whole number 0..127";
      return false;
    }
    if (!intInRange(fields[1], 1, 127, &note.velocity)) {
      *error = where + ": velocity must be a whole number 1..127";
      return false;
    }
    if (!parseWholeNumber(fields[2], &note.start) || note.start < 0.0) {
      *error = where + ": start must be a number of seconds, 0 or more";
      return false;
    }
    // The negated comparison refuses a duration of 0, as well as a negative one.
    if (!parseWholeNumber(fields[3], &note.duration) || !(note.duration > 0.0)) {
      *error = where + ": duration must be a number of seconds above 0";
      return false;
    }
    if (fields.size() == 5 && !intInRange(fields[4], 1, 16, &note.channel)) {
      *error = where + ": channel must be a whole number 1..16";
      return false;
    }
    result.push_back(note);
  }
  *notes = std::move(result);
  return true;
}

std::vector<TimedMidi> noteEvents(const std::vector<Note>& notes) {
  std::vector<TimedMidi> events;
  events.reserve(notes.size() * 2);
  for (const Note& note : notes) {
    // Channels 1..16 become 0..15 in the status low nibble, so channel 10 gives note-on 0x99.
    const uint8_t channel = static_cast<uint8_t>(note.channel - 1);
    TimedMidi on;
    on.seconds = note.start;
    on.bytes[0] = static_cast<uint8_t>(0x90 | channel);
    on.bytes[1] = static_cast<uint8_t>(note.key);
    on.bytes[2] = static_cast<uint8_t>(note.velocity);
    on.size = 3;
    TimedMidi off = on;
    off.seconds = note.start + note.duration;
    off.bytes[0] = static_cast<uint8_t>(0x80 | channel);
    off.bytes[2] = 64;
    events.push_back(on);
    events.push_back(off);
  }
  // Ties keep insertion order: each note's on comes before its own off, and earlier notes come
  // before later ones at the same time.
  std::stable_sort(events.begin(), events.end(),
                   [](const TimedMidi& a, const TimedMidi& b) { return a.seconds < b.seconds; });
  return events;
}

}  // namespace velostrin::render
