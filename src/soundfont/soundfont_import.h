// The SoundFont 2 importer: turns one bank into WAV files and instrument files
// under the Documents folder's Velostrin\Imported folder, one instrument file
// per preset plus two that hold every preset (selected by program and bank,
// and on sixteen MIDI channels).
#pragma once

#include <functional>
#include <string>

namespace velostrin {

class Plugin;
struct LogBuffer;

// What the editor lends the import: its processing view's button text, a pump
// of the window messages, its file dialog, its log banner and the folder view.
// Any of them may be empty.
struct SoundFontImportHooks {
  // Sets the processing view's button text ("Processing...", then "OK").
  std::function<void(const char* text)> setButtonText;
  // Dispatches pending window messages; returns true when a quit message was
  // taken from the queue. Empty: the platform's pump.
  std::function<bool()> pumpMessages;
  // Asks the user for the bank (the editor's open-file dialog) when the
  // import starts without a path; an empty answer cancels.
  std::function<std::string()> chooseFile;
  // Writes the log banner after the closing lines (the editor's banner).
  std::function<void()> writeBanner;
  // Shows the finished import: the argument is the file to select. Empty:
  // the platform's file browser is started (Windows: explorer.exe from the
  // Windows folder, waited for a bounded time).
  std::function<void(const std::string& selectPath)> showFolder;
  // Polled after every message pump: true ends the import (the STOP button).
  std::function<bool()> stopRequested;
  // Output limits; 0 takes the default. Instrument text: 256 MB for the
  // import and 64 MB for one preset's three texts. WAV files: four times the
  // bank's sample data plus 64 MB (a sample is written once; only samples
  // whose points overlap copy the same data again).
  uint64_t maxTextBytes = 0;
  uint64_t maxWavBytes = 0;
};

struct SoundFontImportResult {
  bool ok = false;           // the bank was converted to the end
  std::string message;       // the message that ended it when not ok
  std::string outputFolder;  // Imported\<bank>, empty when never reached
  std::string selectPath;    // the file the folder view selects, empty when none
  int presetFiles = 0;       // instrument files written, the combined ones excluded
  int wavFilesWritten = 0;   // WAV files written by this import (not taken from the cache)
};

// The conversion alone, with no plug-in around it: reads the bank at
// `bankPath` and writes below `documentsFolder`\Velostrin\Imported. Logs into
// `log` as the import does. Everything is written into a temporary folder
// beside the bank's folder and moved into it only when the whole import
// succeeded: a failed, stopped or limited import leaves the bank's folder
// (an earlier import) as it was and removes what it wrote.
SoundFontImportResult convertSoundFont(LogBuffer& log, const std::string& bankPath,
                                       const std::string& documentsFolder,
                                       const SoundFontImportHooks& hooks = {});

// The whole import as the editor runs it, on the user-interface thread: holds
// the render off, loads the empty instrument (Settings.ini alone), raises the
// DEBUG level to at least 1 and the interface size to at least 320 x 320,
// empties the log, sets busyState to 1, converts the bank into the user's
// Documents folder, writes the closing lines and the log banner, sets
// debugLevel and busyState to 0, shows the folder, resumes and leaves the
// instrument path ".". Without a path the chooseFile hook asks for one after
// the start steps; no answer is a cancelled import.
SoundFontImportResult importSoundFont(Plugin& plugin, const std::string& path,
                                      const SoundFontImportHooks& hooks = {});

}  // namespace velostrin
