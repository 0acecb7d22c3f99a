// Standard MIDI File reading: timing through the tempo map, running status,
// merged tracks, and refusal of damaged files without reading past them.
#include "midi_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velostrin::render {
namespace {

using Bytes = std::vector<uint8_t>;

// Tests the Standard MIDI File reader by building files byte by byte. append, appendVlq and
// appendBe32 write raw bytes, TrackBuilder collects (delta, bytes) pairs into a track body, and
// smf wraps the bodies in an MThd header and MTrk chunks. Each test hands the bytes to
// parseMidiFile through parse and checks the resulting MidiSong: event bytes, their times in
// seconds, the tempo map, time signatures and the song end. The refusal tests build damaged files
// with withTrack or by hand and expect both false and an error text. The last tests feed every
// proper prefix and 3000 random mutations of a good file.
void append(Bytes& out, std::initializer_list<int> bytes) {
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
}

// Writes a MIDI variable-length quantity: 7-bit groups, most significant first, with the top bit
// set on all but the last. The groups are gathered low first, then emitted in reverse: for 480
// (0x1E0) groups is {0x60, 0x03} and the output is 0x83 0x60. Five slots cover the 32 bits of a
// uint32_t, and zero still yields the single byte 0x00 through the do-while.
void appendVlq(Bytes& out, uint32_t value) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = value & 0x7F;
    value >>= 7;
  } while (value != 0);
  while (n > 1) out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

// Big-endian, the byte order in which chunk lengths are stored.
void appendBe32(Bytes& out, uint32_t v) {
  append(out, {int(v >> 24) & 0xFF, int(v >> 16) & 0xFF, int(v >> 8) & 0xFF, int(v) & 0xFF});
}

// Track body: (delta, bytes) pairs.
struct TrackBuilder {
  // Raw event bytes of one track, without the MTrk tag or length; smf and the hand-built tests add
  // those.
  Bytes body;
  // Bytes are written exactly as given, so leaving out the status byte produces running status,
  // and meta or sysex events can be written by hand.
  TrackBuilder& event(uint32_t delta, std::initializer_list<int> bytes) {
    appendVlq(body, delta);
    append(body, bytes);
    return *this;
  }
  // Set Tempo meta event: FF 51 03 and a 24-bit big-endian microseconds-per-quarter value; 500000
  // is 120 BPM and 1000000 is 60 BPM.
  TrackBuilder& tempo(uint32_t delta, uint32_t microsPerQuarter) {
    return event(delta, {0xFF, 0x51, 0x03, int(microsPerQuarter >> 16) & 0xFF,
                         int(microsPerQuarter >> 8) & 0xFF, int(microsPerQuarter) & 0xFF});
  }
  // End-of-track meta event; its delta can push the track end past the last note.
  TrackBuilder& end(uint32_t delta = 0) { return event(delta, {0xFF, 0x2F, 0x00}); }
};

// The high bytes of format and track count are written as zero, so both must stay below 256. The
// division is split into its two bytes, so SMPTE values such as 0xE728 pass through as given.
Bytes smf(int format, int division, const std::vector<TrackBuilder>& tracks) {
  Bytes out;
  append(out, {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, format, 0, static_cast<int>(tracks.size()),
               (division >> 8) & 0xFF, division & 0xFF});
  for (const TrackBuilder& t : tracks) {
    append(out, {'M', 'T', 'r', 'k'});
    appendBe32(out, static_cast<uint32_t>(t.body.size()));
    out.insert(out.end(), t.body.begin(), t.body.end());
  }
  return out;
}

// bpm is the tempo assumed before the first Set Tempo event, as
// DefaultTempoAppliesUntilTheFirstChange shows.
bool parse(const Bytes& bytes, MidiSong* song, std::string* error, double bpm = 120.0) {
  return parseMidiFile(bytes.data(), bytes.size(), bpm, song, error);
}

// Copies the first m.size bytes into ints, so EXPECT_EQ can compare them with brace lists of ints.
std::vector<int> bytesOf(const TimedMidi& m) {
  return std::vector<int>(m.bytes, m.bytes + m.size);
}

// At 480 ticks per quarter and the default 120 BPM, 480 ticks last 0.5 s, so ticks 480, 720 and
// 960 land at 0.5, 0.75 and 1.0 s. Running status reuses the last status for one data byte
// (program change) or two (note on). A note on with velocity 0 is kept as 0x90 rather than turned
// into a note off.
TEST(RenderMidiFile, FormatZeroWithRunningStatus) {
  TrackBuilder t;
  t.event(0, {0x90, 60, 100})
      .event(480, {60, 0})        // running status: note on velocity 0
      .event(0, {64, 90})         // running status again
      .event(240, {0xC1, 5})      // program change, two bytes
      .event(0, {7})              // running status on a two-byte message
      .event(240, {0xB0, 64, 127})
      .event(0, {0xE2, 0, 64})
      .event(0, {0xD3, 33})
      .event(0, {0xA4, 60, 10})
      .end();
  MidiSong song;
  std::string error;
  ASSERT_TRUE(parse(smf(0, 480, {t}), &song, &error)) << error;
  EXPECT_EQ(song.format, 0);
  // Nine channel messages; the end-of-track meta event does not appear in the list.
  ASSERT_EQ(song.events.size(), 9u);
  const std::vector<std::vector<int>> expected = {
      {0x90, 60, 100}, {0x90, 60, 0}, {0x90, 64, 90}, {0xC1, 5},      {0xC1, 7},
      {0xB0, 64, 127}, {0xE2, 0, 64}, {0xD3, 33},     {0xA4, 60, 10}};
  const double seconds[] = {0.0, 0.5, 0.5, 0.75, 0.75, 1.0, 1.0, 1.0, 1.0};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bytesOf(song.events[i]), expected[i]);
    EXPECT_DOUBLE_EQ(song.events[i].seconds, seconds[i]);
  }
  // With no Set Tempo event the map holds the default tempo, and with no FF 58 event
  // timeSignatures stays empty.
  EXPECT_DOUBLE_EQ(song.transport.tempo.bpmAt(0.0), 120.0);
  EXPECT_TRUE(song.transport.timeSignatures.empty());
}

TEST(RenderMidiFile, TempoChangesMoveLaterEvents) {
  // 480 ticks per quarter: one quarter at 120 BPM (0.5 s), then 60 BPM.
  TrackBuilder t;
  t.event(0, {0x90, 60, 100})
      .tempo(480, 1000000)
      .event(0, {0x80, 60, 0})
      .event(480, {0x90, 62, 100})
      .tempo(240, 250000)  // 240 BPM from tick 1200
      .event(480, {0x80, 62, 0})
      .end();
  MidiSong song;
  std::string error;
  ASSERT_TRUE(parse(smf(0, 480, {t}), &song, &error)) << error;
  ASSERT_EQ(song.events.size(), 4u);
  EXPECT_DOUBLE_EQ(song.events[0].seconds, 0.0);
  EXPECT_DOUBLE_EQ(song.events[1].seconds, 0.5);
  // Tick 960: 0.5 s for the first quarter plus 480 ticks at 60 BPM, which is 1 s.
  EXPECT_DOUBLE_EQ(song.events[2].seconds, 1.5);
  // The 240 BPM change at tick 1200 falls at 0.5 s plus 720 ticks at 60 BPM, which is 2.0 s; 480
  // more ticks at 240 BPM add 0.25 s.
  EXPECT_DOUBLE_EQ(song.events[3].seconds, 2.0 + 0.25);
  const TempoMap& tempo = song.transport.tempo;
  EXPECT_DOUBLE_EQ(tempo.bpmAt(0.4), 120.0);
  EXPECT_DOUBLE_EQ(tempo.bpmAt(1.0), 60.0);
  EXPECT_DOUBLE_EQ(tempo.bpmAt(2.1), 240.0);
  // ppqAt counts quarters: one in the first 0.5 s, and one more in the next second at 60 BPM.
  EXPECT_DOUBLE_EQ(tempo.ppqAt(1.5), 2.0);
  // At 2.0 s the position is tick 1200, 2.5 quarters; 0.25 s at 240 BPM adds one quarter.
  EXPECT_DOUBLE_EQ(tempo.ppqAt(2.25), 2.5 + 1.0);
  // secondsAtPpq inverts ppqAt at the same point.
  EXPECT_DOUBLE_EQ(tempo.secondsAtPpq(3.5), 2.25);
}

// The song lasts to its latest track end, which may lie after its last
// note (a bar of rest, a tail); a track without an end event ends at its
// last event.
TEST(RenderMidiFile, TheSongEndsAtItsLatestTrackEnd) {
  TrackBuilder notes;
  // The track ends at 480 + 3360 = 3840 ticks, which is 8 quarters or 4.0 s at 120 BPM.
  notes.event(0, {0x90, 60, 100}).event(480, {0x80, 60, 0}).end(480 * 7);  // a note, then 7 beats of rest
  TrackBuilder shorter;
  // Its tempo of 500000 equals the default 120 BPM, so it leaves the timing of the other tracks
  // unchanged; it ends at tick 480, 0.5 s.
  shorter.tempo(0, 500000).end(480);
  TrackBuilder unended;
  // Note on at tick 960, 1.0 s, with no end-of-track event.
  unended.event(480 * 2, {0x91, 64, 90});
  const std::pair<std::vector<TrackBuilder>, double> cases[] = {
      {{notes}, 4.0},                     // 8 beats at 120 BPM
      {{shorter, notes}, 4.0},            // the longest track counts
      {{shorter}, 0.5},                   // no events at all
      {{shorter, unended}, 1.0},          // the last event of a track without an end
  };
  for (const auto& [tracks, end] : cases) {
    SCOPED_TRACE(end);
    MidiSong song;
    std::string error;
    // Format 1, so several tracks may be given.
    ASSERT_TRUE(parse(smf(1, 480, tracks), &song, &error)) << error;
    EXPECT_DOUBLE_EQ(song.endSeconds, end);
  }
}

TEST(RenderMidiFile, DefaultTempoAppliesUntilTheFirstChange) {
  TrackBuilder t;
  t.event(480, {0x90, 60, 100}).tempo(0, 500000).event(480, {0x80, 60, 0}).end();
  MidiSong song;
  std::string error;
  // 60 BPM is the starting tempo here, so tick 480 is 1.0 s and the change to 120 BPM shortens the
  // next quarter.
  ASSERT_TRUE(parse(smf(0, 480, {t}), &song, &error, 60.0)) << error;
  ASSERT_EQ(song.events.size(), 2u);
  EXPECT_DOUBLE_EQ(song.events[0].seconds, 1.0);  // a quarter at 60 BPM
  EXPECT_DOUBLE_EQ(song.events[1].seconds, 1.5);  // then a quarter at 120 BPM
}

TEST(RenderMidiFile, FormatOneMergesTracksAndReadsTheTimeSignature) {
  TrackBuilder conductor;
  conductor.event(0, {0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g'})  // track name: skipped
      .event(0, {0xFF, 0x58, 0x04, 3, 2, 24, 8})                // 3/4
      .tempo(0, 600000)                                          // 100 BPM
      .end();
  TrackBuilder a;
  a.event(96, {0x90, 60, 100})
      .event(0, {0xF0, 0x03, 0x7E, 0x09, 0xF7})  // sysex: skipped
      .event(96, {0x80, 60, 64})
      .end();
  TrackBuilder b;
  b.event(96, {0x91, 67, 80}).event(96, {0x81, 67, 0}).end();
  MidiSong song;
  std::string error;
  // Division 96, so with the conductor's 600000 µs per quarter, 96 ticks last 0.6 s.
  ASSERT_TRUE(parse(smf(1, 96, {conductor, a, b}), &song, &error)) << error;
  EXPECT_EQ(song.format, 1);
  // The conductor track counts even though it holds no channel events.
  EXPECT_EQ(song.trackCount, 3);
  ASSERT_EQ(song.events.size(), 4u);
  // Same tick: the earlier track first.
  EXPECT_EQ(bytesOf(song.events[0]), (std::vector<int>{0x90, 60, 100}));
  EXPECT_EQ(bytesOf(song.events[1]), (std::vector<int>{0x91, 67, 80}));
  EXPECT_EQ(bytesOf(song.events[2]), (std::vector<int>{0x80, 60, 64}));
  EXPECT_EQ(bytesOf(song.events[3]), (std::vector<int>{0x81, 67, 0}));
  // Both note ons sit at tick 96 and both note offs at tick 192; the sysex and meta events add no
  // entries.
  EXPECT_DOUBLE_EQ(song.events[0].seconds, 0.6);
  EXPECT_DOUBLE_EQ(song.events[3].seconds, 1.2);

  ASSERT_EQ(song.transport.timeSignatures.size(), 1u);
  EXPECT_EQ(song.transport.timeSignatures[0].numerator, 3);
  EXPECT_EQ(song.transport.timeSignatures[0].denominator, 4);
  // barStartAt takes quarters. 3/4 bars span 3 quarters and start at 0, 3 and 6, so 4.5 maps back
  // to 3, and a bar start maps to itself.
  EXPECT_DOUBLE_EQ(song.transport.barStartAt(4.5), 3.0);
  EXPECT_DOUBLE_EQ(song.transport.barStartAt(6.0), 6.0);
}

TEST(RenderMidiFile, SmpteTimeDivision) {
  // 25 frames per second, 40 ticks per frame: 1000 ticks per second.
  TrackBuilder t;
  t.event(500, {0x90, 60, 100}).event(250, {0x80, 60, 0}).end();
  MidiSong song;
  std::string error;
  // The high byte 0xE7, read as signed, is -25; the low byte 0x28 is 40.
  ASSERT_TRUE(parse(smf(0, 0xE728, {t}), &song, &error)) << error;
  ASSERT_EQ(song.events.size(), 2u);
  // 500 ticks at 1000 per second give 0.5 s; 250 more add 0.25 s.
  EXPECT_DOUBLE_EQ(song.events[0].seconds, 0.5);
  EXPECT_DOUBLE_EQ(song.events[1].seconds, 0.75);
}

TEST(RenderMidiFile, UnknownChunksAndMissingEndOfTrackAreAccepted) {
  TrackBuilder t;
  t.event(0, {0x90, 60, 100});  // no end-of-track event
  Bytes bytes;
  // Header length 8: the reader must skip the two extra bytes by the declared length to find the
  // next chunk.
  append(bytes, {'M', 'T', 'h', 'd', 0, 0, 0, 8, 0, 0, 0, 1, 0, 96, 0xAA, 0xBB});  // longer header
  // A chunk with an unknown tag is skipped by its length, here 2 bytes.
  append(bytes, {'X', 'Y', 'Z', 'W', 0, 0, 0, 2, 1, 2});                          // alien chunk
  append(bytes, {'M', 'T', 'r', 'k'});
  appendBe32(bytes, static_cast<uint32_t>(t.body.size()));
  bytes.insert(bytes.end(), t.body.begin(), t.body.end());
  MidiSong song;
  std::string error;
  ASSERT_TRUE(parse(bytes, &song, &error)) << error;
  // The single note on is kept even though the track ends without FF 2F.
  EXPECT_EQ(song.events.size(), 1u);
}

// Writes format 0 and division 96 and announces `tracks` tracks, but only one MTrk chunk follows.
// declaredLengthDelta is added to the real body length in the chunk header, so a value of 1 claims
// one byte more than the file holds.
Bytes withTrack(std::initializer_list<int> body, int declaredLengthDelta = 0, int tracks = 1) {
  Bytes out;
  append(out, {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, tracks, 0, 96});
  append(out, {'M', 'T', 'r', 'k'});
  appendBe32(out, static_cast<uint32_t>(static_cast<int>(body.size()) + declaredLengthDelta));
  append(out, body);
  return out;
}

// Each case expects false and an error containing message, so the checks pin the reason for
// refusal, not just the refusal.
TEST(RenderMidiFile, DamagedFilesAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;  // part of the error text
  };
  // Prepends the MThd tag to raw header fields, so cases can cut or distort the header itself.
  auto header = [](std::initializer_list<int> fields) {
    Bytes b;
    append(b, {'M', 'T', 'h', 'd'});
    append(b, fields);
    return b;
  };
  // Track bodies from withTrack start with a delta time. The five-byte delta carries four
  // continuation bytes. The meta case claims 16 bytes while one is present. The unterminated sysex
  // length has its continuation bit set at the last byte. The bad SMPTE division has 0 ticks per
  // frame.
  const Case cases[] = {
      {"empty", {}, "no MThd"},
      {"wrong magic", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, "no MThd"},
      {"header only tag", header({}), "truncated header"},
      {"short header", header({0, 0, 0, 5, 0, 0, 0, 1, 0}), "truncated header"},
      {"header longer than file", header({0, 0, 0, 60, 0, 0, 0, 1, 0, 96}), "truncated header"},
      {"format 2", header({0, 0, 0, 6, 0, 2, 0, 1, 0, 96}), "format 2"},
      {"no tracks", header({0, 0, 0, 6, 0, 0, 0, 0, 0, 96}), "no tracks"},
      {"division 0", header({0, 0, 0, 6, 0, 0, 0, 1, 0, 0}), "division 0"},
      {"bad smpte division", header({0, 0, 0, 6, 0, 0, 0, 1, 0xE7, 0}), "SMPTE"},
      {"track missing", header({0, 0, 0, 6, 0, 0, 0, 1, 0, 96}), "1 tracks announced, 0 found"},
      {"second track missing", withTrack({0, 0xFF, 0x2F, 0}, 0, 2), "2 tracks announced, 1 found"},
      {"chunk longer than file", withTrack({0, 0x90, 60, 100}, 1), "truncated chunk"},
      {"five-byte delta", withTrack({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100}), "delta time"},
      {"delta cut off", withTrack({0x81}), "delta time"},
      {"event missing", withTrack({0x00}), "event missing"},
      {"data without status", withTrack({0, 60, 100}), "without a status"},
      {"note cut off", withTrack({0, 0x90, 60}), "truncated channel message"},
      {"status inside message", withTrack({0, 0x90, 60, 0x91}), "status byte inside"},
      {"meta length past end", withTrack({0, 0xFF, 0x01, 0x10, 'a'}), "meta event"},
      {"meta type cut off", withTrack({0, 0xFF}), "meta event"},
      {"sysex length past end", withTrack({0, 0xF0, 0x7F, 1, 2}), "system exclusive"},
      {"sysex length unterminated", withTrack({0, 0xF0, 0x80}), "system exclusive"},
      {"system common status", withTrack({0, 0xF2, 0, 0}), "unexpected status byte 0xF2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MidiSong song;
    std::string error;
    // song and error are fresh for each case, so a message left by an earlier case cannot satisfy
    // the check.
    EXPECT_FALSE(parse(c.bytes, &song, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// The good file is format 1 with a 6/8 time signature, a tempo change at tick 10, running status
// and a sysex. It also has deltas of 0x3FFF and 0x1FFFFF, the largest two- and three-byte
// variable-length values, so truncation and mutation hit many kinds of fields.
TEST(RenderMidiFile, EveryTruncationAndMutationIsHandled) {
  TrackBuilder conductor;
  conductor.event(0, {0xFF, 0x58, 0x04, 6, 3, 24, 8}).tempo(10, 400000).end();
  TrackBuilder notes;
  notes.event(0, {0x90, 60, 100})
      .event(0x3FFF, {62, 90})
      .event(0, {0xF0, 0x02, 0x01, 0xF7})
      .event(5, {0xB0, 7, 100})
      .event(0, {0xC0, 3})
      .event(0x1FFFFF, {0x80, 60, 0})
      .end();
  const Bytes good = smf(1, 480, {conductor, notes});
  MidiSong song;
  std::string error;
  ASSERT_TRUE(parse(good, &song, &error)) << error;

  // Every prefix: refused (or, once whole, accepted); never read past the end.
  for (size_t n = 0; n < good.size(); ++n) {
    // n stays below good.size(), so every prefix, the empty one included, is short of the whole
    // file and must be refused.
    const Bytes prefix(good.begin(), good.begin() + static_cast<long>(n));
    MidiSong s;
    std::string e;
    EXPECT_FALSE(parse(prefix, &s, &e)) << "prefix of " << n << " bytes";
  }
  // Random damage (a fixed generator, so runs repeat): no crash, no hang;
  // AddressSanitizer reports any read outside the buffer.
  uint32_t x = 12345;
  // Linear congruential step; the upper 16 bits of the state are returned.
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return x >> 16;
  };
  for (int round = 0; round < 3000; ++round) {
    Bytes damaged = good;
    // One to six bytes are overwritten at random positions with random values.
    const int changes = 1 + static_cast<int>(next() % 6);
    for (int k = 0; k < changes; ++k) damaged[next() % damaged.size()] = static_cast<uint8_t>(next());
    // In about a quarter of the rounds the file is also cut to a random length below its size,
    // possibly zero. damaged is never empty before this point, so the modulo is defined.
    if (next() % 4 == 0) damaged.resize(next() % damaged.size());
    // A copy of exactly the damaged size, so that reads past it are caught.
    std::vector<uint8_t> exact(damaged);
    // shrink_to_fit is a non-binding request; it asks that no spare capacity lie past the last
    // byte.
    exact.shrink_to_fit();
    MidiSong s;
    std::string e;
    // Damage may leave a valid file, so success is allowed; a refusal must come with an error
    // text.
    if (!parseMidiFile(exact.data(), exact.size(), 120.0, &s, &e)) {
      EXPECT_FALSE(e.empty());
    }
  }
}

TEST(RenderMidiFile, MissingFileIsNamedInTheError) {
  MidiSong song;
  std::string error;
  // readMidiFile takes a path rather than bytes; a missing file must fail with the path in the
  // message.
  EXPECT_FALSE(readMidiFile("/nonexistent/velostrin/none.mid", 120.0, &song, &error));
  EXPECT_NE(error.find("MIDI file not found: /nonexistent/velostrin/none.mid"), std::string::npos)
      << error;
}

}  // namespace
}  // namespace velostrin::render
