// The command-line front of velostrin-render: options, checks with one-line
// messages and exit codes, the render and its report.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/state_chunk.h"
#include "editor_mode.h"
#include "render.h"

namespace velostrin::render {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // a file, the library or the render failed
constexpr int kExitUsage = 2;    // the command line itself is wrong

struct CommandLine {
  std::string pluginPath;  // "" = the plug-in built into this program
  std::string instrumentPath;
  std::string midiPath;
  std::string inputPath;  // a WAV file fed to the plug-in's inputs ("" = silence)
  std::string notes;
  bool hasNotes = false;
  int sampleRate = 44100;
  int blockSize = 512;
  double lengthSeconds = -1.0;  // automatic
  double tempo = 120.0;
  std::string outPath = "out.wav";
  // Only the path by default: a full record would also restore every
  // parameter, and this tool has no saved values to give.
  int chunkSize = static_cast<int>(sizeof(PluginChunk::instrumentPath));
  bool printLog = false;
  bool report = false;
  bool help = false;
  EditorOptions editor;  // --editor, --editor-input, --screenshot, --editor-controls
};

std::string usageText();

// False with a message when the command line is malformed (unknown option,
// missing or bad value, conflicting options).
bool parseCommandLine(const std::vector<std::string>& args, CommandLine* commandLine,
                      std::string* error);

// Turns the options into a render job: parses the note list, reads the MIDI
// file, checks the instrument. Returns an exit code (kExitOk when ready).
int prepareJob(const CommandLine& commandLine, RenderJob* job, std::string* error);

// Loads the plug-in, renders and reports. Returns the exit code.
int runRender(const CommandLine& commandLine, std::ostream& out, std::ostream& err);

// Everything main does: parse, then run (or print the help).
int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace velostrin::render
