/*
 * Turns the render tool's argument list into a checked CommandLine, builds a RenderJob from it,
 * loads the plug-in, renders, and prints what came out. runCommandLine parses and handles --help,
 * then hands over to runRender, which calls prepareJob, attaches the optional editor session,
 * loads either the built-in plug-in or a library file, and calls renderSong. Every error goes to
 * err prefixed with the program name. The exit code is kExitUsage for a bad command line,
 * kExitFailure for a file, plug-in or render failure or an instrument with compile errors, and
 * kExitOk otherwise.
 */
#include "command_line.h"

#include <algorithm>

#include "core/text_format.h"
#include "midi_file.h"
#include "note_list.h"
#include "number_fields.h"
#include "platform/platform.h"

namespace velostrin::render {

namespace {

constexpr const char* kProgram = "velostrin-render";

// Accepts only a whole integer within the inclusive range low..high; on failure it fills *error
// and leaves *out untouched. The range check happens on the long long before narrowing, so the
// cast keeps the value whenever high fits in an int.
bool parseIntOption(const std::string& name, const std::string& text, long long low,
                    long long high, int* out, std::string* error) {
  long long value;
  if (!parseWholeInteger(text, &value) || value < low || value > high) {
    *error = formatString("%s needs a whole number %lld..%lld, not \"%s\"", name.c_str(), low,
                          high, text.c_str());
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

// The lower bound is exclusive and the upper inclusive: with low 0 and high 1000, "--tempo 0" is
// rejected and "--tempo 1000" accepted. Writing !(value > low) instead of value <= low also
// rejects NaN, since every comparison with NaN is false.
bool parseNumberOption(const std::string& name, const std::string& text, double low,
                       double high, double* out, std::string* error) {
  double value;
  if (!parseWholeNumber(text, &value) || !(value > low) || value > high) {
    *error = formatString("%s needs a number above %g and at most %g, not \"%s\"", name.c_str(),
                          low, high, text.c_str());
    return false;
  }
  *out = value;
  return true;
}

// Writes at most limit bytes as uppercase two-digit hex separated by single spaces, and appends "
// ..." when bytes were cut off. For example, 20 bytes with limit 16 give 16 pairs and then " ...".
// An empty vector gives an empty string.
std::string hexBytes(const std::vector<uint8_t>& bytes, size_t limit) {
  std::string text;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    if (i > 0) text += ' ';
    text += formatString("%02X", static_cast<unsigned>(bytes[i]));
  }
  if (bytes.size() > limit) text += " ...";
  return text;
}

// A negative block number marks an event that did not happen inside a rendered block; any other
// block is reported with its frame, and with the delta only when withDelta is set.
std::string wherePrefix(int64_t block, int64_t frame, int32_t delta, bool withDelta) {
  if (block < 0) return "outside rendering";
  if (withDelta)
    return formatString("block %lld, frame %lld (+%d)", static_cast<long long>(block),
                        static_cast<long long>(frame), static_cast<int>(delta));
  return formatString("block %lld, frame %lld", static_cast<long long>(block),
                      static_cast<long long>(frame));
}

// Prints sent MIDI and SysEx first, then automation, then unanswered host opcodes, and ends with
// one summary line; each list keeps the order the host recorded it in. Short MIDI shows at most 3
// bytes and SysEx at most 16, with its full length given before the bytes.
void printReport(const PluginHost& host, const RenderResult& result, std::ostream& out) {
  for (const SentMidi& m : host.sentMidi()) {
    const std::string where = wherePrefix(m.block, m.frame, m.deltaFrames, true);
    if (m.sysex)
      out << "SysEx out: " << where << ": " << m.bytes.size() << " bytes: " << hexBytes(m.bytes, 16)
          << '\n';
    else
      out << "MIDI out: " << where << ": " << hexBytes(m.bytes, 3) << '\n';
  }
  for (const Automation& a : host.automation()) {
    out << "automation: " << wherePrefix(a.block, a.frame, 0, false)
        << formatString(": parameter %d = %.6f", static_cast<int>(a.index),
                        static_cast<double>(a.value))
        << '\n';
  }
  // Copied so it can be sorted. The sort must come before std::unique, which only drops adjacent
  // repeats: {5, 3, 5} becomes {3, 5, 5}, then {3, 5}.
  std::vector<vst::VstInt32> unknown = host.unknownOpcodes();
  std::sort(unknown.begin(), unknown.end());
  unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
  if (!unknown.empty()) {
    out << "host opcodes answered 0:";
    for (vst::VstInt32 op : unknown) out << ' ' << op;
    out << '\n';
  }
  // The peak and RMS lists print one value per entry of result.peak and result.rms, in that order,
  // after the channel count.
  std::string summary = formatString("summary: %lld frames, ", static_cast<long long>(result.frames));
  if (result.outputs == 0) {
    summary += "no audio outputs";
  } else {
    summary += formatString("%d channels, peak", result.outputs);
    for (float p : result.peak) summary += formatString(" %.6f", static_cast<double>(p));
    summary += ", rms";
    for (double r : result.rms) summary += formatString(" %.6f", r);
  }
  out << summary << '\n';
}

// Turns each CRLF pair into a plain LF and keeps a lone CR. It adds a final newline only to
// non-empty text, so an empty log prints nothing.
void printLog(const std::string& log, std::ostream& out) {
  std::string text;
  text.reserve(log.size() + 1);
  for (size_t i = 0; i < log.size(); ++i) {
    // The CR is skipped only when an LF follows; the LF itself is then copied on the next pass.
    if (log[i] == '\r' && i + 1 < log.size() && log[i + 1] == '\n') continue;
    text += log[i];
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  out << text;
}

}  // namespace

std::string usageText() {
  return "usage: velostrin-render [--plugin PATH] [--instrument FILE] [--midi FILE | --notes LIST]\n"
         "                        [--input FILE] [--rate N] [--block N] [--length SECONDS]\n"
         "                        [--tempo BPM] [--chunk-size N]\n"
         "                        [--out FILE] [--log] [--report] [--help]\n"
         "                        [--editor MS [--editor-input LIST] [--screenshot FILE]\n"
         "                         [--editor-controls]]\n"
         "\n"
         "Renders a VST 2.4 plug-in offline into a 32-bit float WAV file.\n"
         "\n"
         "  --plugin PATH      plug-in library to load (default: the built-in Velostrin)\n"
         "  --instrument FILE  instrument file, handed over in a state chunk as a host\n"
         "                     restoring a project does\n"
         "  --midi FILE        Standard MIDI File to play (formats 0 and 1)\n"
         "  --notes LIST       notes to play: key:velocity:start:duration[:channel],...\n"
         "                     (times in seconds, channel 1-16, default 1)\n"
         "  --input FILE       32-bit float WAV file fed to the plug-in's inputs, its channels\n"
         "                     repeated over all of them; its sample rate must be --rate\n"
         "  --rate N           sample rate in Hz (default 44100)\n"
         "  --block N          block size in frames (default 512)\n"
         "  --length SECONDS   length of the render (default: last event + 1 s, or a MIDI\n"
         "                     file's end of track when later; 2 s without events)\n"
         "  --tempo BPM        tempo of the transport, and of a MIDI file until its first\n"
         "                     tempo change (default 120)\n"
         "  --chunk-size N     bytes of the state chunk, 512..21144 (default 512: the path only)\n"
         "  --out FILE         output WAV file (default out.wav)\n"
         "  --log              print the plug-in's log at the end (built-in plug-in only)\n"
         "  --report           print the MIDI and automation the plug-in sent, and the peak\n"
         "                     and RMS level of each channel\n"
         "  --editor MS        open the plug-in's editor in a window of its own for MS\n"
         "                     milliseconds before the render (Windows builds)\n"
         "  --editor-input LIST  input sent to the editor's controls halfway:\n"
         "                     drag:ID:DX:DY, wheel:ID:N, key:ID:VK, combo:ID:ITEM, click:ID,\n"
         "                     shift-click:ID (ID: control identifier, knob k is 4096 + k),\n"
         "                     reopen (close the editor and open it again); each parameter\n"
         "                     an input changed is printed\n"
         "  --screenshot FILE  write the editor window to a BMP file at the end\n"
         "  --editor-controls  list the editor's controls and their rectangles\n"
         "  --help             print this text\n"
         "\n"
         "Exit codes: 0 success; 1 a file, the plug-in or the render failed, or the instrument\n"
         "did not compile cleanly (the WAV file is still written; the built-in plug-in only);\n"
         "2 bad command line.\n";
}

// Fills a local CommandLine and copies it to *commandLine only after every check has passed, so a
// failed parse leaves the caller's value as it was. A repeated option simply overwrites the
// earlier one; for example, "--rate 8000 --rate 48000" keeps 48000.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine* commandLine,
                      std::string* error) {
  CommandLine cl;
  bool midiGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasInlineValue = false;
    // Only arguments starting with "--" are split, at their first '='. So "--out=a=b.wav" gives
    // the value "a=b.wav", while "-h=x" stays whole and ends up as an unknown option.
    if (name.rfind("--", 0) == 0) {
      const size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        hasInlineValue = true;
      }
    }
    // An inline value is taken even when it is empty ("--out=" yields ""), and the empty-path
    // checks below catch that. Otherwise it consumes the next argument and advances i, so that
    // argument is never read as an option: "--out --log" sets the output path to "--log".
    auto takeValue = [&](std::string* out) {
      if (hasInlineValue) {
        *out = value;
        return true;
      }
      if (i + 1 >= args.size()) {
        *error = name + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    // Rejects an inline value on a switch, as in "--log=1".
    auto flag = [&](bool* out) {
      if (hasInlineValue) {
        *error = name + " takes no value";
        return false;
      }
      *out = true;
      return true;
    };
    // Scratch text for the numeric options; each one overwrites it before parsing.
    std::string text;
    if (name == "--help" || name == "-h") {
      if (!flag(&cl.help)) return false;
    } else if (name == "--log") {
      if (!flag(&cl.printLog)) return false;
    } else if (name == "--report") {
      if (!flag(&cl.report)) return false;
    } else if (name == "--plugin") {
      if (!takeValue(&cl.pluginPath)) return false;
      if (cl.pluginPath.empty()) {
        *error = "--plugin needs a path";
        return false;
      }
    } else if (name == "--instrument") {
      if (!takeValue(&cl.instrumentPath)) return false;
      if (cl.instrumentPath.empty()) {
        *error = "--instrument needs a path";
        return false;
      }
    } else if (name == "--midi") {
      // An empty MIDI path is not rejected here. midiGiven records the option so that the clash
      // with --notes can be reported first, and emptiness is checked after the loop.
      if (!takeValue(&cl.midiPath)) return false;
      midiGiven = true;
    } else if (name == "--notes") {
      // hasNotes is set even for an empty list; prepareJob leaves it to parseNoteList to accept or
      // refuse the text.
      if (!takeValue(&cl.notes)) return false;
      cl.hasNotes = true;
    } else if (name == "--input") {
      if (!takeValue(&cl.inputPath)) return false;
      if (cl.inputPath.empty()) {
        *error = "--input needs a file name";
        return false;
      }
    } else if (name == "--out") {
      if (!takeValue(&cl.outPath)) return false;
      if (cl.outPath.empty()) {
        *error = "--out needs a file name";
        return false;
      }
    } else if (name == "--rate") {
      if (!takeValue(&text) || !parseIntOption(name, text, 1000, 1000000, &cl.sampleRate, error))
        return false;
    } else if (name == "--block") {
      if (!takeValue(&text) || !parseIntOption(name, text, 1, 65536, &cl.blockSize, error))
        return false;
    } else if (name == "--chunk-size") {
      // The smallest chunk allowed is the size of the chunk's instrumentPath field, and the
      // largest is the whole PluginChunk.
      if (!takeValue(&text) ||
          !parseIntOption(name, text, static_cast<long long>(sizeof(PluginChunk::instrumentPath)),
                          static_cast<long long>(sizeof(PluginChunk)), &cl.chunkSize, error))
        return false;
    } else if (name == "--length") {
      if (!takeValue(&text) ||
          !parseNumberOption(name, text, 0.0, kMaxLengthSeconds, &cl.lengthSeconds, error))
        return false;
    } else if (name == "--editor") {
      // Zero is accepted, so "--editor 0" still turns editor mode on; the check after the loop
      // treats a negative value as --editor not given.
      if (!takeValue(&text) || !parseIntOption(name, text, 0, 600000, &cl.editor.milliseconds, error))
        return false;
    } else if (name == "--editor-input") {
      if (!takeValue(&text) || !parseEditorInputs(text, &cl.editor.inputs, error)) return false;
    } else if (name == "--screenshot") {
      if (!takeValue(&cl.editor.screenshotPath)) return false;
      if (cl.editor.screenshotPath.empty()) {
        *error = "--screenshot needs a file name";
        return false;
      }
    } else if (name == "--editor-controls") {
      if (!flag(&cl.editor.listControls)) return false;
    } else if (name == "--tempo") {
      if (!takeValue(&text) || !parseNumberOption(name, text, 0.0, 1000.0, &cl.tempo, error))
        return false;
    } else if (args[i].rfind("-", 0) == 0) {
      *error = "unknown option \"" + args[i] + "\"";
      return false;
    } else {
      *error = "unexpected argument \"" + args[i] + "\"";
      return false;
    }
  }
  // These cross-checks run after the loop, so the order of the options on the line does not
  // matter.
  if (cl.editor.milliseconds < 0 &&
      (!cl.editor.inputs.empty() || !cl.editor.screenshotPath.empty() || cl.editor.listControls)) {
    *error = "--editor-input, --screenshot and --editor-controls need --editor";
    return false;
  }
  if (midiGiven && cl.hasNotes) {
    *error = "--midi and --notes cannot be used together";
    return false;
  }
  if (midiGiven && cl.midiPath.empty()) {
    *error = "--midi needs a file name";
    return false;
  }
  *commandLine = cl;
  return true;
}

// Returns an exit code instead of a bool: kExitUsage when the note list text is bad, since that is
// command-line input, and kExitFailure for a file that cannot be used. *job is written only on
// success.
int prepareJob(const CommandLine& cl, RenderJob* job, std::string* error) {
  RenderJob result;
  result.sampleRate = cl.sampleRate;
  result.blockSize = cl.blockSize;
  result.lengthSeconds = cl.lengthSeconds;
  result.chunkSize = static_cast<size_t>(cl.chunkSize);
  result.outPath = cl.outPath;
  // This transport is the default; a MIDI file replaces it with its own, which readMidiFile builds
  // from cl.tempo as the tempo before the file's first tempo change.
  result.transport.tempo = TempoMap(cl.tempo);
  if (cl.hasNotes) {
    std::vector<Note> notes;
    std::string why;
    if (!parseNoteList(cl.notes, &notes, &why)) {
      *error = "bad note list: " + why;
      return kExitUsage;
    }
    result.events = noteEvents(notes);
  } else if (!cl.midiPath.empty()) {
    MidiSong song;
    if (!readMidiFile(cl.midiPath, cl.tempo, &song, error)) return kExitFailure;
    result.events = std::move(song.events);
    result.transport = std::move(song.transport);
    result.songEndSeconds = song.endSeconds;
  }
  if (!cl.inputPath.empty()) {
    std::string why;
    if (!readFloatWav(cl.inputPath, &result.input, &why)) {
      *error = "cannot read the input file " + cl.inputPath + ": " + why;
      return kExitFailure;
    }
    // The input is not resampled, so its rate must equal the render rate, and the message names
    // the --rate value that would fit.
    if (result.input.sampleRate != cl.sampleRate) {
      *error = formatString("the input file runs at %d Hz, the render at %d Hz; give --rate %d",
                            result.input.sampleRate, cl.sampleRate, result.input.sampleRate);
      return kExitFailure;
    }
    if (result.input.channels < 1) {
      *error = "the input file has no channels: " + cl.inputPath;
      return kExitFailure;
    }
  }
  // Only the file's existence is checked here; the path itself goes into the job.
  if (!cl.instrumentPath.empty()) {
    if (!platform::fileExists(cl.instrumentPath)) {
      *error = "instrument file not found: " + cl.instrumentPath;
      return kExitFailure;
    }
    result.instrumentPath = cl.instrumentPath;
  }
  // Runs after the events and the MIDI song end are filled in, because the default length is
  // derived from them when --length is absent.
  if (renderLength(result) > kMaxLengthSeconds) {
    *error = formatString("the render would last %.1f s (at most %.0f s); give a shorter --length",
                          renderLength(result), kMaxLengthSeconds);
    return kExitFailure;
  }
  *job = std::move(result);
  return kExitOk;
}

int runRender(const CommandLine& cl, std::ostream& out, std::ostream& err) {
  RenderJob job;
  std::string error;
  const int prepared = prepareJob(cl, &job, &error);
  if (prepared != kExitOk) {
    err << kProgram << ": " << error << '\n';
    return prepared;
  }

  // Checked before any plug-in is loaded, so a build without the editor fails at once.
  if (cl.editor.milliseconds >= 0) {
    if (!editorModeAvailable()) {
      err << kProgram << ": the editor exists only in the Windows build\n";
      return kExitFailure;
    }
    // Captures cl and out by reference; both outlive the call, since renderSong runs and returns
    // within this function.
    job.afterStart = [&cl, &out](PluginHost& h, std::string* why) {
      return runEditorSession(h, cl.editor, out, why);
    };
  }

  PluginHost host;
  // An empty path selects the built-in plug-in loaded in process.
  const bool loaded = cl.pluginPath.empty() ? host.loadInProcess(&error)
                                            : host.loadLibraryFile(cl.pluginPath, &error);
  if (!loaded) {
    err << kProgram << ": " << error << '\n';
    return kExitFailure;
  }
  const bool inProcess = host.isInProcess();

  RenderResult result;
  if (!renderSong(host, job, &result, &error)) {
    err << kProgram << ": " << error << '\n';
    return kExitFailure;
  }

  // When no WAV was written but the plug-in has outputs, nothing is printed here; renderSong
  // reports its own failures through its return value.
  if (result.wroteWav)
    out << formatString("wrote %s: %d channels, %d Hz, %lld frames (%.3f s)\n", job.outPath.c_str(),
                        result.outputs, job.sampleRate, static_cast<long long>(result.frames),
                        static_cast<double>(result.frames) / job.sampleRate);
  else if (result.outputs == 0)
    out << "the plug-in has no audio outputs: no WAV file written\n";
  if (cl.report) printReport(host, result, out);
  if (cl.printLog) {
    // The log can only be printed for the in-process plug-in; for a library plug-in the request
    // gets a warning on err and the exit code is unchanged.
    if (inProcess)
      printLog(result.log, out);
    else
      err << kProgram << ": the plug-in's log is only available for the built-in plug-in\n";
  }
  // A file that did not compile cleanly plays without its faulty lines: the
  // render is written, but it is not a success.
  if (result.compileErrors > 0) {
    // The plural follows the count: 1 gives "1 error" and 3 gives "3 errors".
    err << kProgram << ": "
        << formatString("the instrument did not compile cleanly: %d error%s", result.compileErrors,
                        result.compileErrors == 1 ? "" : "s")
        << (cl.instrumentPath.empty() ? "" : " in " + cl.instrumentPath)
        << " (put DEBUG 2 at the top of the file and add --log to see each error with its line)\n";
    return kExitFailure;
  }
  return kExitOk;
}

// --help is honoured only after the whole line parses, so "--help --bogus" still fails with
// kExitUsage.
int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CommandLine cl;
  std::string error;
  if (!parseCommandLine(args, &cl, &error)) {
    err << kProgram << ": " << error << " (see --help)\n";
    return kExitUsage;
  }
  if (cl.help) {
    out << usageText();
    return kExitOk;
  }
  return runRender(cl, out, err);
}

}  // namespace velostrin::render
