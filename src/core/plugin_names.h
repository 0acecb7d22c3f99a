// What the library's own file name decides (kind, re-branding, short name,
// data folder) and the names the host sees, with the BRANDING lines of
// Settings.ini applied on top.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velostrin {

enum BuildKind : int32_t { kInstrumentKind = 0, kEffectKind = 1, kMidiEffectKind = 2 };

constexpr const char* kProductWord = "Velostrin";
constexpr const char* kVersionText = "Version 1.0.200 Release";

struct LibraryIdentity {
  std::string folder;    // the library's folder
  std::string name;      // file name without its last extension
  std::string shortName; // re-branded builds: name cut at its first '_', '-' or '.'
  bool branded = false;  // the name does not begin with the product word
  BuildKind kind = kInstrumentKind;
};

// Analyses a library's full file name (either separator).
LibraryIdentity identifyLibrary(const std::string& moduleFileName);

// The data folder: Documents/Velostrin, or for a re-branded build the folder
// named by the short name beside the library.
std::string dataFolderFor(const LibraryIdentity& id, const std::string& documentsFolder);
// Documents/Velostrin ("." stands for Documents when it cannot be found).
std::string ownDataFolder(const std::string& documentsFolder);

// The unique ID of a re-branded build: the djb2 hash of its short name.
int32_t shortNameHash(const std::string& shortName);

struct PluginNames {
  std::string effectName;
  std::string productString;
  std::string vendorString;
  std::string contactText;
  std::string programName;
  std::string instrumentPath;
  int32_t uniqueID = 0;
};

// Names before any BRANDING line.
PluginNames defaultNames(const LibraryIdentity& id);

// Splits a cleaned BRANDING line into its double-quoted strings (at most 63
// characters each). Returns false when the line is not a BRANDING line.
bool parseBrandingLine(const std::string& cleanedLine, std::vector<std::string>* strings);

// Applies one BRANDING line's strings, field by field.
void applyBranding(PluginNames& names, BuildKind kind, const std::vector<std::string>& strings);

}  // namespace velostrin
