/*
 * Reads a Standard MIDI File, from disk or memory, into a MidiSong. readMidiFile loads the whole
 * file into a buffer and hands it to parseMidiFile. That function checks the header and walks each
 * MTrk chunk through parseTrack with a bounds-limited Reader, collecting channel events, tempo
 * changes and time signatures stamped in ticks. Once every track is read, the lists are sorted by
 * tick and the tempo map is built first. Only then are signature positions and event times
 * converted, because those conversions read the finished map.
 */
#include "midi_file.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/text_format.h"
#include "platform/platform.h"

namespace velostrin::render {

namespace {

// Files larger than this are not MIDI files anyone plays.
constexpr size_t kMaxFileSize = 64u * 1024u * 1024u;

// A cursor over a fixed byte range that never moves past size_. Fixed-width reads, tag and skip
// leave the position unchanged when they fail; vlq may have consumed bytes before it fails.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t position() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  bool atEnd() const { return pos_ >= size_; }

  bool byte(uint8_t* out) {
    if (pos_ >= size_) return false;
    *out = data_[pos_++];
    return true;
  }
  bool peek(uint8_t* out) const {
    if (pos_ >= size_) return false;
    *out = data_[pos_];
    return true;
  }
  // Big-endian, as SMF header and chunk fields are: bytes 0x01 0xE0 give 480.
  bool be16(uint32_t* out) {
    if (remaining() < 2) return false;
    *out = (uint32_t{data_[pos_]} << 8) | data_[pos_ + 1];
    pos_ += 2;
    return true;
  }
  bool be32(uint32_t* out) {
    if (remaining() < 4) return false;
    *out = (uint32_t{data_[pos_]} << 24) | (uint32_t{data_[pos_ + 1]} << 16) |
           (uint32_t{data_[pos_ + 2]} << 8) | data_[pos_ + 3];
    pos_ += 4;
    return true;
  }
  // Advances only on a match, so a caller can test a tag and then skip an unknown one.
  bool tag(const char* fourChars) {
    if (remaining() < 4) return false;
    const bool same = std::equal(data_ + pos_, data_ + pos_ + 4,
                                 reinterpret_cast<const uint8_t*>(fourChars));
    if (same) pos_ += 4;
    return same;
  }
  // A variable-length quantity: at most four bytes (28 bits).
  bool vlq(uint32_t* out) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b;
      if (!byte(&b)) return false;
      // Seven bits per byte, most significant first, and a clear top bit ends the number, so 0x81
      // 0x00 gives 128. A fifth continuation byte is refused.
      value = (value << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) {
        *out = value;
        return true;
      }
    }
    return false;
  }
  bool skip(size_t n) {
    if (n > remaining()) return false;
    pos_ += n;
    return true;
  }
  const uint8_t* here() const { return data_ + pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A channel message before time conversion. Track and order (its position within its track) let
// the sort keep simultaneous events in file order.
struct RawEvent {
  uint64_t tick;
  int track;
  size_t order;
  uint8_t bytes[3];
  uint8_t size;
};

struct RawTempo {
  uint64_t tick;
  uint32_t microsPerQuarter;
};

// The denominator holds the note value itself, so a stored exponent of 3 becomes 8.
struct RawSignature {
  uint64_t tick;
  int numerator;
  int denominator;
};

bool fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

// A suffix for messages giving the offset within the whole file. parseTrack adds base, its chunk's
// file offset, to its own position.
std::string at(size_t offset) { return formatString(" at byte %llu", (unsigned long long)offset); }

// Delta times accumulate into an absolute tick, and running status lets a data byte reuse the last
// channel status. Meta and sysex payloads are consumed, and channel messages go to events. endTick
// is raised to the latest tick seen in any track.
bool parseTrack(Reader& track, size_t base, int trackIndex, std::vector<RawEvent>& events,
                std::vector<RawTempo>& tempos, std::vector<RawSignature>& signatures, uint64_t* endTick,
                std::string* error) {
  uint64_t tick = 0;
  uint8_t running = 0;
  size_t order = 0;
  while (!track.atEnd()) {
    uint32_t delta = 0;
    if (!track.vlq(&delta))
      return fail(error, "malformed MIDI file: bad or truncated delta time" + at(base + track.position()));
    tick += delta;
    *endTick = std::max(*endTick, tick);
    uint8_t status;
    if (!track.peek(&status))
      return fail(error, "malformed MIDI file: event missing after delta time" + at(base + track.position()));
    // A status byte is consumed here. A data byte is left in place, and the channel loop reads it
    // as the first data byte under running status.
    if (status & 0x80)
      track.skip(1);
    else if (running == 0)
      return fail(error, "malformed MIDI file: data byte without a status" + at(base + track.position()));
    else
      status = running;

    if (status == 0xFF) {
      uint8_t type;
      uint32_t length = 0;
      if (!track.byte(&type) || !track.vlq(&length) || length > track.remaining())
        return fail(error, "malformed MIDI file: truncated meta event" + at(base + track.position()));
      const uint8_t* d = track.here();
      if (type == 0x2F) return true;  // end of track
      // A tempo event carries three bytes of microseconds per quarter: 07 A1 20 is 500000, which
      // is 120 BPM. Zero is dropped because the tempo step divides by it.
      if (type == 0x51 && length >= 3) {
        const uint32_t micros = (uint32_t{d[0]} << 16) | (uint32_t{d[1]} << 8) | d[2];
        if (micros > 0) tempos.push_back({tick, micros});
      } else if (type == 0x58 && length >= 2) {
        // Denominator as a power of two; unusable signatures are ignored.
        if (d[0] > 0 && d[1] <= 8) signatures.push_back({tick, d[0], 1 << d[1]});
      }
      // The payload length was checked against remaining above, so this skip cannot fail.
      track.skip(length);
    } else if (status == 0xF0 || status == 0xF7) {
      uint32_t length = 0;
      if (!track.vlq(&length) || !track.skip(length))
        return fail(error, "malformed MIDI file: truncated system exclusive event" + at(base + track.position()));
    } else if (status >= 0xF0) {
      return fail(error, formatString("malformed MIDI file: unexpected status byte 0x%02X",
                                      static_cast<unsigned>(status)) +
                             at(base + track.position()));
    } else {
      // Only channel statuses set running status. The size includes the status byte, so size minus
      // one data bytes are read, each with its top bit clear.
      running = status;
      RawEvent event{tick, trackIndex, order++, {status, 0, 0}, 0};
      event.size = static_cast<uint8_t>(channelMessageSize(status));
      for (int i = 1; i < event.size; ++i) {
        uint8_t b;
        if (!track.byte(&b))
          return fail(error, "malformed MIDI file: truncated channel message" + at(base + track.position()));
        if (b & 0x80)
          return fail(error, "malformed MIDI file: status byte inside a channel message" +
                                 at(base + track.position() - 1));
        event.bytes[i] = b;
      }
      events.push_back(event);
    }
  }
  return true;  // a track may end without its end-of-track event
}

}  // namespace

bool parseMidiFile(const uint8_t* data, size_t size, double defaultBpm, MidiSong* song,
                   std::string* error) {
  Reader file(data, size);
  if (!file.tag("MThd")) return fail(error, "not a Standard MIDI File (no MThd header)");
  uint32_t headerLength = 0, format = 0, trackCount = 0, division = 0;
  // The header may be longer than 6 bytes, and the extra bytes are skipped through headerEnd. With
  // at least 6 bytes checked, the three 16-bit reads cannot fail.
  if (!file.be32(&headerLength) || headerLength < 6 || headerLength > file.remaining())
    return fail(error, "malformed MIDI file: truncated header");
  const size_t headerEnd = file.position() + headerLength;
  file.be16(&format);
  file.be16(&trackCount);
  file.be16(&division);
  file.skip(headerEnd - file.position());
  if (format > 1)
    return fail(error, formatString("MIDI file format %u is not supported (only 0 and 1)", format));
  if (trackCount == 0) return fail(error, "malformed MIDI file: no tracks");
  if (division == 0) return fail(error, "malformed MIDI file: time division 0");

  // Seconds per tick for SMPTE time; quarter notes per tick otherwise.
  const bool smpte = (division & 0x8000) != 0;
  double secondsPerTick = 0.0;
  if (smpte) {
    // The high byte of an SMPTE division is the negative frame rate: 0xE7 is -25, so 25 fps. With
    // 40 ticks per frame, one tick is 1/1000 s. A rate of 29 means 29.97 fps.
    const int frames = -static_cast<int>(static_cast<int8_t>(division >> 8));
    const int ticksPerFrame = static_cast<int>(division & 0xFF);
    if (frames <= 0 || ticksPerFrame == 0)
      return fail(error, "malformed MIDI file: bad SMPTE time division");
    const double fps = frames == 29 ? 30000.0 / 1001.0 : frames;
    secondsPerTick = 1.0 / (fps * ticksPerFrame);
  }

  std::vector<RawEvent> events;
  std::vector<RawTempo> tempos;
  std::vector<RawSignature> signatures;
  int tracksRead = 0;
  uint64_t endTick = 0;
  while (tracksRead < static_cast<int>(trackCount)) {
    // Eight bytes are a chunk's tag and length. Fewer means announced tracks are missing, and it
    // also guarantees that the be32 below succeeds.
    if (file.remaining() < 8)
      return fail(error, formatString("malformed MIDI file: %u tracks announced, %d found", trackCount,
                                      tracksRead));
    // Chunks not tagged MTrk are skipped whole and do not count toward trackCount.
    const bool isTrack = file.tag("MTrk");
    if (!isTrack) file.skip(4);
    uint32_t length = 0;
    file.be32(&length);
    if (length > file.remaining())
      return fail(error, "malformed MIDI file: truncated chunk" + at(file.position() - 8));
    if (isTrack) {
      // Each track gets a Reader limited to its chunk, so no event can run into the next chunk.
      Reader track(file.here(), length);
      if (!parseTrack(track, file.position(), tracksRead, events, tempos, signatures, &endTick, error))
        return false;
      ++tracksRead;
    }
    file.skip(length);
  }

  MidiSong result;
  result.format = static_cast<int>(format);
  result.trackCount = static_cast<int>(trackCount);
  result.transport.tempo = TempoMap(defaultBpm);

  auto byTick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
  std::stable_sort(tempos.begin(), tempos.end(), byTick);
  std::stable_sort(signatures.begin(), signatures.end(), byTick);
  // The stable sorts keep file order among equal ticks. Events sort by tick, then track, then
  // position in track, which merges the tracks of a format-1 file deterministically.
  std::stable_sort(events.begin(), events.end(), [](const RawEvent& a, const RawEvent& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.track != b.track) return a.track < b.track;
    return a.order < b.order;
  });

  TempoMap& tempo = result.transport.tempo;
  // Tempo changes are added in tick order before any other conversion. Under SMPTE, ticks are
  // already seconds, so changes are placed by seconds.
  for (const RawTempo& t : tempos) {
    const double bpm = 60000000.0 / t.microsPerQuarter;
    if (smpte)
      tempo.addChangeAtSeconds(t.tick * secondsPerTick, bpm);
    else
      tempo.addChangeAtPpq(static_cast<double>(t.tick) / division, bpm);
  }
  // SMPTE ticks convert directly. Otherwise ticks / division gives quarter notes, read through the
  // tempo map: 960 ticks at division 480 is 2 quarters, which is 1 second at 120 BPM.
  auto secondsOf = [&](uint64_t tick) {
    return smpte ? tick * secondsPerTick : tempo.secondsAtPpq(static_cast<double>(tick) / division);
  };
  for (const RawSignature& s : signatures) {
    const double ppq =
        smpte ? tempo.ppqAt(s.tick * secondsPerTick) : static_cast<double>(s.tick) / division;
    // A later signature at the same position replaces the earlier one, so the last in sorted order
    // wins.
    if (!result.transport.timeSignatures.empty() && result.transport.timeSignatures.back().ppq == ppq)
      result.transport.timeSignatures.pop_back();
    result.transport.timeSignatures.push_back({ppq, s.numerator, s.denominator});
  }
  result.events.reserve(events.size());
  for (const RawEvent& e : events) {
    TimedMidi m;
    m.seconds = secondsOf(e.tick);
    std::copy(e.bytes, e.bytes + 3, m.bytes);
    m.size = e.size;
    result.events.push_back(m);
  }
  // endSeconds comes from the latest tick over all tracks, end-of-track events included.
  result.endSeconds = secondsOf(endTick);
  *song = std::move(result);
  return true;
}

// Existence is checked first for a clearer message, and size is checked against kMaxFileSize
// before allocating. The path is appended to any parse error.
bool readMidiFile(const std::string& path, double defaultBpm, MidiSong* song, std::string* error) {
  if (!platform::fileExists(path)) return fail(error, "MIDI file not found: " + path);
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(error, "cannot open MIDI file: " + path);
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  if (length < 0 || static_cast<unsigned long long>(length) > kMaxFileSize)
    return fail(error, "cannot read MIDI file (too large or unreadable): " + path);
  in.seekg(0, std::ios::beg);
  // An empty file is still handed to the parser, which refuses it for lacking MThd.
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (length > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), length))
    return fail(error, "cannot read MIDI file: " + path);
  std::string why;
  if (!parseMidiFile(bytes.data(), bytes.size(), defaultBpm, song, &why))
    return fail(error, why + ": " + path);
  return true;
}

}  // namespace velostrin::render
