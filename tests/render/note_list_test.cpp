// Note lists from the command line.
#include "note_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace velostrin::render {
namespace {

// Tests the command-line note list parser and the conversion of notes into timed MIDI events.
// parseNoteList reads comma-separated notes of the form key:velocity:start:duration with an
// optional fifth channel field and fills Note structs in key, velocity, start, duration, channel
// order. It refuses bad input with an error naming the note or field. noteEvents then turns the
// notes into note on and note off messages ordered by time.
TEST(RenderNoteList, GoodLists) {
  struct Case {
    const char* text;
    std::vector<Note> notes;
  };
  // Without a fifth field the channel is 1. Spaces around fields are allowed, as are exponent
  // forms such as 1e-3 and 2E0.
  const Case cases[] = {
      {"60:100:0:1", {{60, 100, 0.0, 1.0, 1}}},
      {"60:100:0:1,64:90:0.5:1.5", {{60, 100, 0.0, 1.0, 1}, {64, 90, 0.5, 1.5, 1}}},
      {"0:1:2.25:0.001:16", {{0, 1, 2.25, 0.001, 16}}},
      {"127:127:1e-3:2E0:3", {{127, 127, 0.001, 2.0, 3}}},
      {" 60 : 100 : 0 : 1 , 61:100:0:1", {{60, 100, 0.0, 1.0, 1}, {61, 100, 0.0, 1.0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<Note> notes;
    std::string error;
    ASSERT_TRUE(parseNoteList(c.text, &notes, &error)) << error;
    ASSERT_EQ(notes.size(), c.notes.size());
    for (size_t i = 0; i < notes.size(); ++i) {
      EXPECT_EQ(notes[i].key, c.notes[i].key);
      EXPECT_EQ(notes[i].velocity, c.notes[i].velocity);
      EXPECT_DOUBLE_EQ(notes[i].start, c.notes[i].start);
      EXPECT_DOUBLE_EQ(notes[i].duration, c.notes[i].duration);
      EXPECT_EQ(notes[i].channel, c.notes[i].channel);
    }
  }
}

TEST(RenderNoteList, BadLists) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Errors name the note by its 1-based position, so an empty list or an empty item after a comma
  // reports that note. Keys run 0 to 127, velocities 1 to 127 and channels 1 to 16. Start must be
  // finite and not negative, and duration finite and above zero. A trailing unit such as 1s is
  // refused.
  const Case cases[] = {
      {"", "note 1"},
      {"60:100:0", "expected key:velocity:start:duration"},
      {"60:100:0:1:1:1", "expected key:velocity:start:duration"},
      {"60:100:0:1,", "note 2"},
      {"60:100:0:1,,61:100:0:1", "note 2"},
      {"128:100:0:1", "key must be"},
      {"-1:100:0:1", "key must be"},
      {"60.5:100:0:1", "key must be"},
      {"C4:100:0:1", "key must be"},
      {"60:0:0:1", "velocity must be"},
      {"60:128:0:1", "velocity must be"},
      {"60:100:-1:1", "start must be"},
      {"60:100:x:1", "start must be"},
      {"60:100:inf:1", "start must be"},
      {"60:100:0:0", "duration must be"},
      {"60:100:0:-2", "duration must be"},
      {"60:100:0:nan", "duration must be"},
      {"60:100:0:1s", "duration must be"},
      {"60:100:0,5:1", "note 1"},  // a decimal comma splits the list
      {"60:100:0:1:0", "channel must be"},
      {"60:100:0:1:17", "channel must be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<Note> notes;
    std::string error;
    EXPECT_FALSE(parseNoteList(c.text, &notes, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// The notes are given out of time order and come back sorted. A note on is 0x90 plus channel minus
// 1, and its note off, at start plus duration with velocity 64, is 0x80 plus channel minus 1.
// Channel 2 starting at 0.5 s for 1.5 s gives 0x91 at 0.5 s and 0x81 at 2.0 s.
TEST(RenderNoteList, NotesBecomeNoteOnsAndOffsByTime) {
  const std::vector<Note> notes = {{64, 90, 0.5, 1.5, 2}, {60, 100, 0.0, 1.0, 1}};
  const std::vector<TimedMidi> events = noteEvents(notes);
  ASSERT_EQ(events.size(), 4u);
  const struct {
    double seconds;
    int status, key, velocity;
  } expected[] = {{0.0, 0x90, 60, 100}, {0.5, 0x91, 64, 90}, {1.0, 0x80, 60, 64}, {2.0, 0x81, 64, 64}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(events[i].seconds, expected[i].seconds);
    EXPECT_EQ(events[i].size, 3);
    EXPECT_EQ(events[i].bytes[0], expected[i].status);
    EXPECT_EQ(events[i].bytes[1], expected[i].key);
    EXPECT_EQ(events[i].bytes[2], expected[i].velocity);
  }
}

}  // namespace
}  // namespace velostrin::render
