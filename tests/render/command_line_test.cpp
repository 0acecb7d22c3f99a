// velostrin-render's command-line front and the real plug-in rendered through
// it: options, one-line errors with their exit codes, the WAV it writes.
#include "command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_home.h"
#include "wav_file.h"

namespace velostrin::render {
namespace {

// What one call of runCommandLine leaves behind: its return value as the exit code, and all it
// wrote to its two streams.
struct RunOutput {
  int code;
  std::string out;
  std::string err;
};

// A 32-bit float WAV of `channels` channels, each holding `samples`.
void writeInputWav(const std::string& path, int rate, int channels, const std::vector<float>& samples) {
  WavWriter w;
  std::string error;
  ASSERT_TRUE(w.open(path, channels, rate, &error)) << error;
  // Every channel pointer aims at the same buffer, so each channel carries identical samples. The
  // frame count passed to write is the vector's length, not that length times the channel count.
  std::vector<const float*> pointers(static_cast<size_t>(channels), samples.data());
  ASSERT_TRUE(w.write(pointers.data(), static_cast<int>(samples.size())));
  ASSERT_TRUE(w.close(&error)) << error;
}

// Runs the front in-process with string streams in place of the console, so the exact text and
// exit code can be checked without starting a process.
RunOutput run(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = runCommandLine(args, out, err);
  return {code, out.str(), err.str()};
}

TEST(RenderCommandLine, ParsesEveryOption) {
  CommandLine cl;
  std::string error;
  // Mixes the "--name value" and "--name=value" spellings (--rate=48000) with value-less flags
  // (--log, --report). --input comes last and still lands in inputPath.
  ASSERT_TRUE(parseCommandLine({"--plugin", "a.so", "--instrument", "b.txt", "--notes", "60:1:0:1",
                                "--rate=48000", "--block", "128", "--length", "2.5", "--tempo",
                                "90.5", "--out", "x.wav", "--chunk-size", "1536", "--log",
                                "--report", "--input", "in.wav"},
                               &cl, &error))
      << error;
  EXPECT_EQ(cl.inputPath, "in.wav");
  EXPECT_EQ(cl.pluginPath, "a.so");
  EXPECT_EQ(cl.instrumentPath, "b.txt");
  EXPECT_TRUE(cl.hasNotes);
  EXPECT_EQ(cl.notes, "60:1:0:1");
  EXPECT_EQ(cl.sampleRate, 48000);
  EXPECT_EQ(cl.blockSize, 128);
  EXPECT_DOUBLE_EQ(cl.lengthSeconds, 2.5);
  EXPECT_DOUBLE_EQ(cl.tempo, 90.5);
  EXPECT_EQ(cl.outPath, "x.wav");
  EXPECT_EQ(cl.chunkSize, 1536);
  EXPECT_TRUE(cl.printLog);
  EXPECT_TRUE(cl.report);
  EXPECT_FALSE(cl.help);

  CommandLine defaults;
  // An empty argument list must parse and leave every field at its default.
  ASSERT_TRUE(parseCommandLine({}, &defaults, &error));
  EXPECT_EQ(defaults.sampleRate, 44100);
  EXPECT_EQ(defaults.blockSize, 512);
  // The default length lies below zero, a value that --length itself rejects (see "-1" in the
  // error cases), so it cannot be mistaken for a length that was given.
  EXPECT_LT(defaults.lengthSeconds, 0.0);
  EXPECT_EQ(defaults.tempo, 120.0);
  EXPECT_EQ(defaults.outPath, "out.wav");
  EXPECT_EQ(defaults.chunkSize, 512);
  EXPECT_TRUE(defaults.pluginPath.empty());
}

TEST(RenderCommandLine, ErrorsGiveOneLineAndAnExitCode) {
  test::TempHome home;
  const std::string garbage = (home.path() / "garbage.mid").string();
  test::writeFile(garbage, "this is not a MIDI file");
  const std::string notALibrary = (home.path() / "fake.dll").string();
  test::writeFile(notALibrary, "not a library either");
  const std::string out = (home.path() / "never.wav").string();
  const std::string input44k = (home.path() / "in44k.wav").string();
  // A readable two-frame mono file at 44100 Hz, so in the last case only its rate can clash with
  // --rate 48000.
  writeInputWav(input44k, 44100, 1, {0.0f, 0.5f});

  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  // Code 1 marks arguments that parse but cannot be used: missing or unreadable files, a note list
  // too long. Code 2 marks a malformed command line, including two sources given together.
  const Case cases[] = {
      {{"--instrument", "/nonexistent/velostrin/piano.txt"}, 1, "instrument file not found"},
      {{"--midi", "/nonexistent/velostrin/song.mid"}, 1, "MIDI file not found"},
      {{"--midi", garbage}, 1, "not a Standard MIDI File"},
      {{"--plugin", "/nonexistent/velostrin/Velostrin.so"}, 1, "plug-in library not found"},
      {{"--plugin", notALibrary}, 1, "cannot load plug-in library"},
      {{"--notes", "60:100:4000:1"}, 1, "would last"},
      {{"--bogus"}, 2, "unknown option \"--bogus\""},
      {{"extra"}, 2, "unexpected argument \"extra\""},
      {{"--rate"}, 2, "--rate needs a value"},
      {{"--rate", "44.1k"}, 2, "--rate needs a whole number"},
      {{"--rate", "999"}, 2, "--rate needs a whole number"},
      {{"--block", "0"}, 2, "--block needs a whole number"},
      {{"--block", "70000"}, 2, "--block needs a whole number"},
      {{"--length", "-1"}, 2, "--length needs a number"},
      {{"--length", "0"}, 2, "--length needs a number"},
      {{"--length", "1e9"}, 2, "--length needs a number"},
      {{"--length", "nan"}, 2, "--length needs a number"},
      {{"--tempo", "0"}, 2, "--tempo needs a number"},
      {{"--chunk-size", "100"}, 2, "--chunk-size needs a whole number"},
      {{"--notes", "60:100"}, 2, "bad note list"},
      {{"--notes", "60:100:0:1", "--midi", garbage}, 2, "cannot be used together"},
      {{"--log=yes"}, 2, "--log takes no value"},
      {{"--out", ""}, 2, "--out needs a file name"},
      {{"--input", ""}, 2, "--input needs a file name"},
      {{"--input"}, 2, "--input needs a value"},
      {{"--input", "/nonexistent/velostrin/in.wav"}, 1, "cannot read the input file"},
      {{"--input", garbage}, 1, "cannot read the input file"},
      {{"--input", input44k, "--rate", "48000"}, 1, "runs at 44100 Hz"},
  };
  for (const Case& c : cases) {
    // Every run names the same --out first, so the check at the end of the loop shows that no
    // failing case leaves an output file behind.
    std::vector<std::string> args = {"--out", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Traces the option and its value, if it has one, so a failing case can be told apart from the
    // others.
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const RunOutput r = run(args);
    EXPECT_EQ(r.code, c.code);
    // rfind at position 0 tests for a prefix: the message must begin with the program's name.
    EXPECT_EQ(r.err.rfind("velostrin-render: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The first newline must be the final character, so there is exactly one newline and it ends
    // the text.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(RenderCommandLine, HelpPrintsTheUsage) {
  const RunOutput r = run({"--help"});
  EXPECT_EQ(r.code, 0);
  // Usage goes to the out stream and starts with the program name. Help is not an error: code 0
  // and nothing on err.
  EXPECT_EQ(r.out.rfind("usage: velostrin-render", 0), 0u);
  EXPECT_TRUE(r.err.empty());
}

// ---- the real plug-in -----------------------------------------------------------

TEST(RenderRealPlugin, RendersANoteListInProcess) {
  test::TempHome home;
  const std::string out = (home.path() / "notes.wav").string();
  // Two overlapping notes at 48000 Hz, in blocks of 300 that do not divide the length. 0.5 s gives
  // 0.5 * 48000 = 24000 frames.
  const RunOutput r = run({"--notes", "60:100:0:0.2,67:90:0.1:0.2", "--length", "0.5", "--rate", "48000",
                     "--block", "300", "--out", out, "--report", "--log"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("wrote " + out + ": 2 channels, 48000 Hz, 24000 frames"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("summary: 24000 frames, 2 channels, peak "), std::string::npos) << r.out;

  WavData wav;
  std::string error;
  ASSERT_TRUE(readFloatWav(out, &wav, &error)) << error;
  EXPECT_EQ(wav.channels, 2);  // the default IO: one output pair
  EXPECT_EQ(wav.sampleRate, 48000);
  // frames() counts the sample data, while factFrames is the count stored in the file's fact
  // chunk; both must equal 24000.
  EXPECT_EQ(wav.frames(), 24000u);
  EXPECT_EQ(wav.factFrames, 24000u);
  // The plug-in made its data folder in the test's home.
  EXPECT_TRUE(std::filesystem::exists(home.documents() / "Velostrin" / "Settings.ini"));
}

TEST(RenderRealPlugin, BackToBackNotesOnOneKeyGoOutNoteOffFirst) {
  // Eight C4 eighths at 120 BPM, each starting where the one before ends.
  test::TempHome home;
  std::string notes;
  // Note i starts at 0.25 * i seconds and lasts 0.25, so each start equals the previous end: 0,
  // 0.25, ... 1.75.
  for (int i = 0; i < 8; ++i)
    notes += (i ? "," : "") + std::string("60:100:") + std::to_string(0.25 * i) + ":0.25";
  const std::string out = (home.path() / "eighths.wav").string();
  const RunOutput r = run(
      {"--notes", notes, "--length", "2.5", "--rate", "48000", "--block", "512", "--out", out, "--report"});
  ASSERT_EQ(r.code, 0) << r.err;
  // "MIDI out: block B, frame F (+D): 90 3C 64", in the order sent.
  std::istringstream lines(r.out);
  std::string line;
  long long lastFrame = -1;
  bool onAtLastFrame = false;
  int ons = 0;
  int offs = 0;
  int joins = 0;  // note ons where the note before ended
  while (std::getline(lines, line)) {
    long long block = 0;
    long long frame = 0;
    int delta = 0;
    unsigned status = 0;
    unsigned key = 0;
    // Report lines that are not in the MIDI out format, such as the summary, fail to give five
    // fields and are skipped.
    if (std::sscanf(line.c_str(), "MIDI out: block %lld, frame %lld (+%d): %x %x", &block, &frame, &delta,
                    &status, &key) != 5)
      continue;
    SCOPED_TRACE(line);
    EXPECT_GE(delta, 0);
    // The offset into the block stays within the 512-frame block.
    EXPECT_LT(delta, 512);
    // Events must come out in timeline order.
    EXPECT_GE(frame, lastFrame);
    const bool on = (status & 0xF0) == 0x90;
    // A new frame clears the flag, so onAtLastFrame only tells of a note on earlier in this same
    // frame.
    if (frame != lastFrame) onAtLastFrame = false;
    if (on) {
      // Every earlier note on has had its note off, so at most one C4 sounds at a time.
      EXPECT_EQ(ons, offs) << "a note on while C4 still sounds";
      // A note on that shares its frame with the note off before it, with no other note on in that
      // frame yet, counts as a join.
      if (frame == lastFrame && !onAtLastFrame) ++joins;
      ++ons;
      onAtLastFrame = true;
    } else {
      // On a shared frame the note off must come before the note on.
      EXPECT_FALSE(onAtLastFrame) << "a note off after a note on of the same frame";
      ++offs;
    }
    lastFrame = frame;
  }
  EXPECT_EQ(ons, 8);
  EXPECT_EQ(offs, 8);
  // Seven joins: every note but the first starts exactly where the one before ends.
  EXPECT_EQ(joins, 7);
}

TEST(RenderRealPlugin, LoadsTheLibraryByPath) {
  test::TempHome home;
  const std::string out = (home.path() / "library.wav").string();
  const RunOutput r = run({"--plugin", VELOSTRIN_PLUGIN_LIBRARY, "--notes", "60:100:0:0.05", "--length",
                     "0.1", "--out", out});
  ASSERT_EQ(r.code, 0) << r.err;
  WavData wav;
  std::string error;
  ASSERT_TRUE(readFloatWav(out, &wav, &error)) << error;
  EXPECT_EQ(wav.channels, 2);
  // No --rate is given, so the default 44100 Hz times 0.1 s gives 4410 frames.
  EXPECT_EQ(wav.frames(), 4410u);
}

TEST(RenderRealPlugin, HandsTheInstrumentOverInAStateChunk) {
  test::TempHome home;
  const auto instrument = home.path() / "empty instrument.txt";
  // A file holding only a comment line, at a path with a space in it. The run only has to succeed
  // and write its output.
  test::writeFile(instrument, "// nothing to play\r\n");
  const std::string out = (home.path() / "inst.wav").string();
  const RunOutput r = run({"--instrument", instrument.string(), "--notes", "60:100:0:0.05", "--length",
                     "0.1", "--out", out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(out));
}

// An instrument with faulty lines still renders, but the run fails and says
// how many errors there were; a clean one exits 0.
TEST(RenderRealPlugin, CompileErrorsFailTheRunAndAreCounted) {
  test::TempHome home;
  struct Case {
    const char* text;
    int errors;
  };
  const Case cases[] = {
      {"LAYER\r\nOUT = 0.1 * SIN(TIME)\r\n", 0},
      {"LAYER\r\nOUT = REVERB(OUT, 0.5)\r\n", 1},
      {"VSTVAR 0, \"Cutoff\", 20, 20000, 1000\r\nLAYER\r\nOUT = REVERB(OUT, 0.5)\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto instrument = home.path() / "faulty.txt";
    test::writeFile(instrument, c.text);
    const std::string out = (home.path() / "faulty.wav").string();
    // Removed first, so that the existence check after the run cannot pass on the previous case's
    // file.
    std::filesystem::remove(out);
    const RunOutput r = run({"--instrument", instrument.string(), "--notes", "60:100:0:0.05",
                             "--length", "0.1", "--out", out});
    EXPECT_TRUE(std::filesystem::exists(out));  // the render itself is written
    if (c.errors == 0) {
      EXPECT_EQ(r.code, kExitOk) << r.err;
      EXPECT_TRUE(r.err.empty()) << r.err;
      continue;
    }
    EXPECT_EQ(r.code, kExitFailure);
    // Builds the expected count phrase, singular for one: "1 error in <path>", "2 errors in
    // <path>".
    const std::string count =
        std::to_string(c.errors) + (c.errors == 1 ? " error in " : " errors in ") + instrument.string();
    EXPECT_NE(r.err.find("did not compile cleanly: " + count), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("DEBUG 2"), std::string::npos) << r.err;
    // Even with the count and the DEBUG text, the message stays on one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
  }
}

TEST(RenderRealPlugin, TheProgramsExitCodes) {
  test::TempHome home;
  const std::string out = (home.path() / "exe.wav").string();
  // Starts the built executable as a child process, so these are the exit codes the process really
  // returns, not runCommandLine's return value.
  EXPECT_EQ(platform::runProcess({VELOSTRIN_RENDER_EXE, "--notes", "60:100:0:0.05", "--length",
                                  "0.1", "--out", out}),
            0);
  EXPECT_TRUE(std::filesystem::exists(out));
  // An unknown option gives 2 and a missing instrument file gives 1, matching the in-process
  // cases.
  EXPECT_EQ(platform::runProcess({VELOSTRIN_RENDER_EXE, "--frobnicate"}), 2);
  EXPECT_EQ(platform::runProcess(
                {VELOSTRIN_RENDER_EXE, "--instrument", (home.path() / "missing.txt").string()}),
            1);
}

// The library named as an effect: its input, fed from a file, goes through a
// POST delay of 10 ms and comes out 481 samples later (the delay plus the one
// sample every delay adds), on both channels and nowhere else.
TEST(RenderRealPlugin, AnEffectEchoesItsInputFileThroughAPostDelay) {
  test::TempHome home;
  const std::filesystem::path library = home.path() / "Velostrin.effect.so";
  // A copy of the plug-in renamed to Velostrin.effect.so. The file name is the only thing that
  // differs from the instrument runs.
  std::filesystem::copy_file(VELOSTRIN_PLUGIN_LIBRARY, library);
  const std::filesystem::path instrument = home.path() / "echo.txt";
  test::writeFile(instrument, "POST\r\nOUT = DELAY(IN, 0.01)\r\n");
  std::vector<float> impulse(4800, 0.0f);
  // One impulse of 0.5 at frame 100 of 4800 frames (0.1 s at 48000 Hz), written to both channels.
  impulse[100] = 0.5f;
  const std::string input = (home.path() / "in.wav").string();
  writeInputWav(input, 48000, 2, impulse);
  const std::string out = (home.path() / "echo.wav").string();
  const RunOutput r = run({"--plugin", library.string(), "--instrument", instrument.string(),
                           "--input", input, "--rate", "48000", "--block", "256", "--out", out});
  ASSERT_EQ(r.code, 0) << r.err;
  WavData wav;
  std::string error;
  ASSERT_TRUE(readFloatWav(out, &wav, &error)) << error;
  ASSERT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.frames(), 4800u + 48000u);  // the file, then 1 s of tail
  for (size_t i = 0; i < wav.frames(); ++i)
    for (int c = 0; c < 2; ++c) {
      // 100 + 480 delay frames (10 ms at 48000 Hz) + 1 = 581. This is the only nonzero frame, and
      // it keeps the impulse's exact value.
      const float want = i == 581 ? 0.5f : 0.0f;
      // Exact float comparison: the delay must pass the sample on unchanged and leave every other
      // frame at exactly zero.
      ASSERT_EQ(wav.at(i, c), want) << "frame " << i << " channel " << c;
    }
}

}  // namespace
}  // namespace velostrin::render
