/*
 * Hosts one VST 2.4 effect, either the plug-in built into this program or one loaded from a
 * library, and answers its callbacks. Loading claims a process-wide slot so the static callback
 * can find this host, and close releases the library and the slot. setPosition keeps the block,
 * sample position and time info current. Meanwhile the callback records automation, sent MIDI and
 * sysex, window size requests and unanswered opcodes.
 */
#include "plugin_host.h"

#include <atomic>
#include <cstring>
#include <filesystem>

#include "core/entry.h"
#include "core/log.h"
#include "core/plugin.h"
#include "platform/platform.h"

namespace velostrin::render {

namespace {

// The host callback is a plain function: it finds its host here. One plug-in
// is hosted at a time; the pointer is shared by every thread the plug-in may
// call from.
std::atomic<PluginHost*> gCurrentHost{nullptr};

// Limits on what a plug-in's event list may make this host copy.
constexpr vst::VstInt32 kMaxSentEvents = 1 << 16;
// Sysex dumps above this size are recorded without their bytes.
constexpr vst::VstInt32 kMaxSysexBytes = 1 << 20;

// strncpy leaves no terminator when the text fills size-1 bytes, so the last byte is set
// explicitly. size is the buffer length the VST string limits give.
void copyText(void* ptr, const char* text, size_t size) {
  if (ptr == nullptr) return;
  char* out = static_cast<char*>(ptr);
  std::strncpy(out, text, size - 1);
  out[size - 1] = '\0';
}

}  // namespace

PluginHost::PluginHost() { updateTimeInfo(); }

PluginHost::~PluginHost() {
  close();
  release();
}

// Succeeds when the slot is empty or already held by this host, so a second claim by the same host
// is not refused.
bool PluginHost::claim(std::string* error) {
  PluginHost* expected = nullptr;
  if (gCurrentHost.compare_exchange_strong(expected, this) || expected == this) return true;
  *error = "another plug-in is already being hosted";
  return false;
}

// Clears the slot only when this host holds it, so a host that never claimed cannot release
// another host's slot.
void PluginHost::release() {
  PluginHost* expected = this;
  gCurrentHost.compare_exchange_strong(expected, nullptr);
}

// The slot is claimed before entry is called because the plug-in can call the host during its
// entry point, and the callback finds the host only through the slot.
bool PluginHost::loadEntry(EntryProc entry, std::string* error) {
  if (effect_ != nullptr) {
    *error = "a plug-in is already loaded";
    return false;
  }
  if (!claim(error)) return false;
  vst::AEffect* effect = entry(&PluginHost::callback);
  if (effect == nullptr) {
    *error = "the plug-in's entry point returned no effect";
  } else if (effect->magic != vst::kEffectMagic) {
    *error = "the plug-in's effect record has a bad magic number (not a VST 2.4 plug-in)";
  } else if (effect->dispatcher == nullptr) {
    *error = "the plug-in's effect record has no dispatcher";
  }
  // On any rejected record the slot is given back, and effect_ stays null.
  if (effect == nullptr || effect->magic != vst::kEffectMagic || effect->dispatcher == nullptr) {
    release();
    return false;
  }
  effect_ = effect;
  return true;
}

bool PluginHost::loadInProcess(std::string* error) {
  if (!loadEntry(&VSTPluginMain, error)) return false;
  inProcess_ = true;
  return true;
}

bool PluginHost::loadLibraryFile(const std::string& path, std::string* error) {
  if (!platform::fileExists(path)) {
    *error = "plug-in library not found: " + path;
    return false;
  }
  // A bare file name would make the loader search its system folders.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  const std::string full = ec ? path : absolute.string();
  std::string why;
  void* library = platform::loadLibrary(full, &why);
  if (library == nullptr) {
    *error = "cannot load plug-in library " + path + (why.empty() ? "" : ": " + why);
    return false;
  }
  void* symbol = platform::librarySymbol(library, "VSTPluginMain");
  // Falls back to main, the older entry-point name.
  if (symbol == nullptr) symbol = platform::librarySymbol(library, "main");
  if (symbol == nullptr) {
    platform::freeLibrary(library);
    *error = "no VST entry point (VSTPluginMain or main) in " + path;
    return false;
  }
  // Set before loadEntry so that a failure below frees the same library and clears the field.
  library_ = library;
  EntryProc entry;
  static_assert(sizeof entry == sizeof symbol);
  // The memcpy turns the object pointer from symbol lookup into a function pointer without a cast
  // between the two pointer kinds.
  std::memcpy(&entry, &symbol, sizeof entry);
  if (!loadEntry(entry, error)) {
    platform::freeLibrary(library_);
    library_ = nullptr;
    return false;
  }
  return true;
}

vst::VstIntPtr PluginHost::dispatch(vst::VstInt32 opcode, vst::VstInt32 index,
                                    vst::VstIntPtr value, void* ptr, float opt) {
  if (effect_ == nullptr) return 0;
  return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

// effClose is sent before the library is freed, because the effect's code lives in it. Clearing
// inProcess_ makes pluginLog and pluginCompileErrors return their empty values afterwards.
void PluginHost::close() {
  if (effect_ != nullptr) {
    vst::AEffect* effect = effect_;
    effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
    effect_ = nullptr;
  }
  inProcess_ = false;
  if (library_ != nullptr) {
    platform::freeLibrary(library_);
    library_ = nullptr;
  }
  release();
}

// Only the in-process plug-in is read as a Plugin. A library plug-in gives an empty log.
std::string PluginHost::pluginLog() const {
  if (!inProcess_ || effect_ == nullptr) return std::string();
  // The record's object is the plug-in's AudioEffect base.
  auto* base = static_cast<vst::AudioEffect*>(effect_->object);
  return logText(static_cast<Plugin*>(base)->log);
}

// -1 means no in-process plug-in, which keeps it apart from a count of 0 errors.
int PluginHost::pluginCompileErrors() const {
  if (!inProcess_ || effect_ == nullptr) return -1;
  auto* base = static_cast<vst::AudioEffect*>(effect_->object);
  return static_cast<int>(static_cast<Plugin*>(base)->compiler.errorCount);
}

void PluginHost::setPosition(int64_t block, int64_t samplePos) {
  block_ = block;
  samplePos_ = samplePos;
  updateTimeInfo();
}

// Rebuilds timeInfo_ from the transport, sample position, rate and play state. It runs on each
// position change and on each time request from the plug-in.
void PluginHost::updateTimeInfo() {
  transport_.fill(&timeInfo_, samplePos_, sampleRate_, playing_);
}

vst::VstIntPtr VELOSTRIN_VSTCALL PluginHost::callback(vst::AEffect* /*effect*/,
                                                      vst::VstInt32 opcode, vst::VstInt32 index,
                                                      vst::VstIntPtr value, void* ptr,
                                                      float opt) {
  PluginHost* host = gCurrentHost.load();
  // With no host claimed, only the version question gets an answer.
  if (host == nullptr) return opcode == vst::audioMasterVersion ? vst::kVstVersion : 0;
  return host->answer(opcode, index, value, ptr, opt);
}

vst::VstIntPtr PluginHost::answer(vst::VstInt32 opcode, vst::VstInt32 index,
                                  vst::VstIntPtr value, void* ptr, float opt) {
  (void)value;
  switch (opcode) {
    case vst::audioMasterAutomate:
      // Each automation call is stamped with the current block and sample position.
      automation_.push_back({block_, samplePos_, index, opt});
      return 1;
    case vst::audioMasterVersion:
      return vst::kVstVersion;
    case vst::audioMasterCurrentId:
      return 0;
    case vst::audioMasterIdle:
      return 0;
    case vst::audioMasterGetTime:
      updateTimeInfo();
      // The plug-in gets a pointer to this host's own record, rewritten on every later request.
      return reinterpret_cast<vst::VstIntPtr>(&timeInfo_);
    case vst::audioMasterProcessEvents:
      recordEvents(static_cast<const vst::VstEvents*>(ptr));
      return 1;
    case vst::audioMasterSizeWindow:
      // The width comes in index and the height in value.
      sizeRequests_.push_back({static_cast<int>(index), static_cast<int>(value)});
      return 1;
    case vst::audioMasterIOChanged:
      // Channel counts are read again before the first block.
      return 1;
    case vst::audioMasterGetSampleRate:
      return static_cast<vst::VstIntPtr>(sampleRate_);
    case vst::audioMasterGetBlockSize:
      return blockSize_;
    case vst::audioMasterGetVendorString:
      copyText(ptr, "Velostrin", vst::kVstMaxVendorStrLen);
      return ptr != nullptr ? 1 : 0;
    case vst::audioMasterGetProductString:
      copyText(ptr, "velostrin-render", vst::kVstMaxProductStrLen);
      return ptr != nullptr ? 1 : 0;
    case vst::audioMasterGetVendorVersion:
      return 1;
    case vst::audioMasterCanDo: {
      if (ptr == nullptr) return 0;
      const char* text = static_cast<const char*>(ptr);
      // Only these capability strings are answered yes; any other gets 0.
      for (const char* yes :
           {"sendVstEvents", "sendVstMidiEvent", "receiveVstEvents", "receiveVstMidiEvent", "sizeWindow"}) {
        if (std::strcmp(text, yes) == 0) return 1;
      }
      return 0;
    }
    default:
      // Opcodes this host does not answer are kept so they can be reported.
      unknownOpcodes_.push_back(opcode);
      return 0;
  }
}

void PluginHost::recordEvents(const vst::VstEvents* events) {
  if (events == nullptr) return;
  const vst::VstInt32 count = events->numEvents;
  // An empty or oversized list is ignored whole.
  if (count <= 0 || count > kMaxSentEvents) return;
  for (vst::VstInt32 i = 0; i < count; ++i) {
    const vst::VstEvent* event = events->events[i];
    if (event == nullptr) continue;
    SentMidi sent;
    sent.block = block_;
    sent.deltaFrames = event->deltaFrames;
    // The absolute frame is the block's sample position plus the event's offset within the block.
    sent.frame = samplePos_ + event->deltaFrames;
    if (event->type == vst::kVstMidiType) {
      const auto* midi = reinterpret_cast<const vst::VstMidiEvent*>(event);
      const auto* data = reinterpret_cast<const uint8_t*>(midi->midiData);
      int size = channelMessageSize(data[0]);
      // For a non-channel message, a set top bit is taken as a one-byte system message, and
      // otherwise three bytes are kept.
      if (size == 0) size = (data[0] & 0x80) != 0 ? 1 : 3;  // system messages: status only
      sent.bytes.assign(data, data + size);
    } else if (event->type == vst::kVstSysExType) {
      const auto* sysex = reinterpret_cast<const vst::VstMidiSysexEvent*>(event);
      sent.sysex = true;
      // A sysex event is always recorded, but its bytes only when present and within
      // kMaxSysexBytes.
      if (sysex->sysexDump != nullptr && sysex->dumpBytes > 0 && sysex->dumpBytes <= kMaxSysexBytes)
        sent.bytes.assign(sysex->sysexDump, sysex->sysexDump + sysex->dumpBytes);
    } else {
      continue;
    }
    sentMidi_.push_back(std::move(sent));
  }
}

}  // namespace velostrin::render
