// test-labels: threads
// The order and positions in which events reach the plug-in.
#include "render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "note_list.h"

namespace velostrin::render {
namespace {

TimedMidi midi(double seconds, int status, int key, int value) {
  TimedMidi m;
  m.seconds = seconds;
  m.bytes[0] = static_cast<uint8_t>(status);
  m.bytes[1] = static_cast<uint8_t>(key);
  m.bytes[2] = static_cast<uint8_t>(value);
  m.size = static_cast<uint8_t>(channelMessageSize(static_cast<uint8_t>(status)));
  return m;
}

std::string describe(const std::vector<FramedMidi>& events) {
  std::string text;
  for (const FramedMidi& e : events) {
    if (!text.empty()) text += ' ';
    text += std::to_string(e.frame) + ":" + std::to_string(e.bytes[0] >> 4) + "/" +
            std::to_string(e.bytes[1]);
  }
  return text;
}

TEST(RenderSchedule, NoteOffsPrecedeNoteOnsAtTheSamePosition) {
  const std::vector<TimedMidi> events = {
      midi(0.0, 0x90, 60, 100),
      midi(0.5, 0x90, 60, 100),  // the key struck again ...
      midi(0.5, 0xB0, 7, 90),
      midi(0.5, 0x80, 60, 0),    // ... while its previous note ends
      midi(0.5, 0x90, 62, 0),    // velocity 0 is a note off too
      midi(0.7, 0x90, 65, 100),  // a note of no length keeps its order
      midi(0.7, 0x80, 65, 0),
      midi(0.70001, 0xC0, 3, 0),
  };
  const std::vector<FramedMidi> framed = scheduleMidi(events, 1000.0);
  EXPECT_EQ(describe(framed), "0:9/60 500:8/60 500:9/60 500:11/7 500:9/62 700:9/65 700:8/65 700:12/3");
  EXPECT_EQ(framed.back().size, 2);
}

TEST(RenderSchedule, RepeatedNotesFromANoteListEachSound) {
  // Listed in reverse: the second note starts where the first ends.
  std::vector<Note> notes;
  std::string error;
  ASSERT_TRUE(parseNoteList("60:100:0.5:0.5,60:90:0:0.5", &notes, &error)) << error;
  const std::vector<FramedMidi> framed = scheduleMidi(noteEvents(notes), 1000.0);
  EXPECT_EQ(describe(framed), "0:9/60 500:8/60 500:9/60 1000:8/60");
  EXPECT_EQ(framed[2].bytes[2], 100);
}

TEST(RenderSchedule, PositionsRoundToTheNearestSample) {
  const std::vector<TimedMidi> events = {midi(0.0104, 0x90, 1, 1), midi(0.0106, 0x90, 2, 1),
                                         midi(1.0 / 3.0, 0x90, 3, 1)};
  const std::vector<FramedMidi> framed = scheduleMidi(events, 1000.0);
  EXPECT_EQ(describe(framed), "10:9/1 11:9/2 333:9/3");
}

}  // namespace
}  // namespace velostrin::render
