/*
 * Derives an instance's identity and host-visible texts from the library's file name, then lets
 * BRANDING lines override them. identifyLibrary splits the path into folder and base name and
 * picks the build kind from the name's ending. dataFolderFor and defaultNames turn that identity
 * into folders, names and a unique ID. parseBrandingLine pulls the quoted strings out of one line,
 * and applyBranding writes them over the defaults, so the caller applies lines in order and later
 * lines overwrite earlier ones field by field.
 */
#include "core/plugin_names.h"

#include <algorithm>

#include "core/text_format.h"
#include "core/text_util.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

// Every name field holds 63 characters and the terminator.
constexpr size_t kNameFieldMax = 63;

// Keeps at most the first n characters; a shorter string comes back whole.
std::string cut(const std::string& s, size_t n) { return s.substr(0, std::min(s.size(), n)); }

const char* kindSuffix(BuildKind kind) { return kind == kInstrumentKind ? "-instrument" : ""; }

const char* brandingSuffix(BuildKind kind) {
  switch (kind) {
    case kEffectKind:
      return "-Effect";
    case kMidiEffectKind:
      return "-Midi";
    default:
      return "-Instrument";
  }
}

// Reads exactly four characters, so c must hold at least four. A byte above 127 is sign-extended,
// so it adds a negative value that borrows from the higher bytes already shifted in.
int32_t idFromChars(const char* c) {
  // Each character as a signed 8-bit value, the first in the top byte.
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c[i])));
  return static_cast<int32_t>(v);
}

}  // namespace

LibraryIdentity identifyLibrary(const std::string& moduleFileName) {
  LibraryIdentity id;
  const size_t slash = moduleFileName.find_last_of("\\/");
  // With no separator the whole string is the file name, and the folder becomes ".".
  const std::string file = slash == std::string::npos ? moduleFileName : moduleFileName.substr(slash + 1);
  id.folder = slash == std::string::npos ? std::string(".") : moduleFileName.substr(0, slash);
  // Only the last dot is stripped, so "X.effect.dll" leaves "X.effect", whose ending then selects
  // the kind.
  const size_t dot = file.rfind('.');
  id.name = dot == std::string::npos ? file : file.substr(0, dot);
  // The kind comes from the end of the name without the platform's library
  // extension: X.effect.dll and X.effect.so are effects.
  if (endsWithNoCase(id.name, "midi"))
    id.kind = kMidiEffectKind;
  else if (endsWithNoCase(id.name, "effect"))
    id.kind = kEffectKind;
  // A name that does not start with the product word (ignoring case) is branded. Its short name is
  // the text before the first '_', '-' or '.', so "Foo_x64" gives "Foo".
  id.branded = !startsWithNoCase(id.name, kProductWord);
  if (id.branded) id.shortName = id.name.substr(0, id.name.find_first_of("_-."));
  return id;
}

std::string ownDataFolder(const std::string& documentsFolder) {
  return platform::joinPath(documentsFolder.empty() ? std::string(".") : documentsFolder, kProductWord);
}

std::string dataFolderFor(const LibraryIdentity& id, const std::string& documentsFolder) {
  if (id.branded) return platform::joinPath(id.folder, id.shortName);
  return ownDataFolder(documentsFolder);
}

// Starts at 5381 and multiplies by 33 before adding each sign-extended character, wrapping modulo
// 2^32. Equal short names therefore always give equal IDs.
int32_t shortNameHash(const std::string& shortName) {
  uint32_t h = 5381;
  for (char c : shortName) h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return static_cast<int32_t>(h);
}

PluginNames defaultNames(const LibraryIdentity& id) {
  PluginNames n;
  n.effectName = cut(id.name + kindSuffix(id.kind), kNameFieldMax);
  if (!id.branded) {
    n.productString = cut(formatString("%s%s %s", id.name.c_str(), kindSuffix(id.kind), kVersionText), kNameFieldMax);
    n.vendorString = "Velostrin by Zelk";
    n.contactText = "Zelk Audio, support@zelk-audio.example";
    n.instrumentPath = ".";
    n.programName = "(none)";
    // Builds the ID from three fixed letters plus one letter for the kind, so each kind of
    // unbranded build gets its own ID.
    const char kindChar = id.kind == kInstrumentKind ? 's' : id.kind == kEffectKind ? 'e' : 'm';
    const char code[4] = {'V', 'e', 'l', kindChar};
    n.uniqueID = idFromChars(code);
  } else {
    n.productString =
        cut(formatString("%s%s - Velostrin %s", id.name.c_str(), kindSuffix(id.kind), kVersionText), kNameFieldMax);
    n.vendorString = "Third Party, Powered by Zelk's Velostrin";
    n.contactText = "your-support@example.com, https://www.example.com";
    n.instrumentPath = id.shortName + ".txt";
    n.programName = cut(id.shortName, kNameFieldMax);
    n.uniqueID = shortNameHash(id.shortName);
  }
  return n;
}

bool parseBrandingLine(const std::string& line, std::vector<std::string>* strings) {
  strings->clear();
  // A line must start with "BRANDING " (ignoring case). It is rejected if '=' follows that space
  // directly. A line with no quotes still succeeds, with no strings.
  if (line.size() < 9 || !startsWithNoCase(line, "BRANDING ")) return false;
  if (line.size() > 9 && line[9] == '=') return false;
  size_t pos = 0;
  while (true) {
    const size_t open = line.find('"', pos);
    if (open == std::string::npos) break;
    size_t close = line.find('"', open + 1);
    // An unclosed quote takes the rest of the line as its string.
    if (close == std::string::npos) close = line.size();
    const std::string s = line.substr(open + 1, close - open - 1);
    strings->push_back(cut(s, kNameFieldMax));
    if (s.size() >= 64) break;  // an over-long string ends the line's scan
    if (close >= line.size()) break;
    pos = close + 1;
  }
  return true;
}

void applyBranding(PluginNames& n, BuildKind kind, const std::vector<std::string>& s) {
  if (s.size() >= 1) {
    const std::string suffix = brandingSuffix(kind);
    const int k = static_cast<int>(suffix.size());
    // The suffix's length k is kept off the cut, so the result fits 63 characters. For an effect,
    // "-Effect" gives k = 7, so 56 characters of the name are kept.
    n.effectName = cut(s[0], 63 - k) + suffix;
    n.productString = cut(s[0], 26 - k) + suffix + " - Velostrin " + kVersionText;
    n.programName = cut(s[0], 63);
  }
  if (s.size() >= 2) n.vendorString = cut(s[1], 34) + ", Powered by Zelk's Velostrin";
  if (s.size() >= 3) n.contactText = cut(s[2], 63);
  if (s.size() >= 4) {
    // Padding with four more characters guarantees idFromChars four to read: "AB" becomes "AB12".
    const std::string code = cut(s[3], 4) + "1234";
    n.uniqueID = idFromChars(code.c_str());
  }
}

}  // namespace velostrin
