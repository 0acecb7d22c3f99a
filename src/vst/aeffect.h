// The VST 2.4 binary interface shared by a host and a plug-in: records,
// opcodes and flags, written from the published numbers and layouts.
// Layouts are pinned with static_asserts for 64-bit and 32-bit builds.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64) && (defined(__GNUC__) || defined(_MSC_VER))
// On 32-bit Windows built with GCC or MSVC, every entry point and callback type below uses the
// cdecl convention, so host and plug-in agree on how arguments are passed and removed; elsewhere
// the macro expands to nothing and the platform's default convention applies.
#define VELOSTRIN_VSTCALL __cdecl
#else
#define VELOSTRIN_VSTCALL
#endif

namespace velostrin::vst {

using VstInt16 = int16_t;
using VstInt32 = int32_t;
using VstIntPtr = intptr_t;

// Declared ahead because each function pointer type below takes the record as its first argument,
// while the record in turn holds those pointers.
struct AEffect;

using AudioMasterCallback = VstIntPtr(VELOSTRIN_VSTCALL*)(AEffect* effect, VstInt32 opcode,
                                                         VstInt32 index, VstIntPtr value,
                                                         void* ptr, float opt);
using DispatcherProc = VstIntPtr(VELOSTRIN_VSTCALL*)(AEffect* effect, VstInt32 opcode,
                                                    VstInt32 index, VstIntPtr value, void* ptr,
                                                    float opt);
using ProcessProc = void(VELOSTRIN_VSTCALL*)(AEffect* effect, float** inputs, float** outputs,
                                            VstInt32 sampleFrames);
using ProcessDoubleProc = void(VELOSTRIN_VSTCALL*)(AEffect* effect, double** inputs,
                                                  double** outputs, VstInt32 sampleFrames);
using SetParameterProc = void(VELOSTRIN_VSTCALL*)(AEffect* effect, VstInt32 index,
                                                 float parameter);
using GetParameterProc = float(VELOSTRIN_VSTCALL*)(AEffect* effect, VstInt32 index);

// Four-character code, first character in the most significant byte.
constexpr VstInt32 fourCC(char a, char b, char c, char d) {
  // Each character is cast to uint8_t before widening, so a char with its high bit set does not
  // sign-extend over the higher bytes where char is signed. The shifts run on uint32_t, so moving
  // a byte into bit 24 cannot overflow, and only the finished word is cast back. For example
  // 'a','b','c','d' (0x61 to 0x64) gives 0x61626364.
  return static_cast<VstInt32>((static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
                               (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
                               (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
                               static_cast<uint32_t>(static_cast<uint8_t>(d)));
}

// The AudioEffect constructor stores this in AEffect::magic, marking the record as an effect
// record.
constexpr VstInt32 kEffectMagic = fourCC('V', 's', 't', 'P');  // 0x56737450
// The interface version as a plain integer, 2400 for 2.4.
constexpr VstInt32 kVstVersion = 2400;

// The record a plug-in hands to its host. The host reads counts and flags from it and calls
// through its function pointers, always passing the record itself back, while object leads those
// calls to the plug-in's instance. Field order, sizes and padding are fixed by the binary
// interface and checked at the end of this header, so no field may be moved, added or resized. The
// future array keeps the record at 192 bytes on 64-bit builds and 144 on 32-bit builds.
struct AEffect {
  VstInt32 magic;
  // One entry for every EffectOpcodes value; what index, value, ptr and opt carry depends on the
  // opcode, and the result is the opcode's answer.
  DispatcherProc dispatcher;
  ProcessProc process;  // deprecated accumulating entry; still set
  SetParameterProc setParameter;
  GetParameterProc getParameter;
  VstInt32 numPrograms;
  VstInt32 numParams;
  // Audio channel counts; the host sizes the inputs and outputs arrays passed to the process
  // entries from these.
  VstInt32 numInputs;
  VstInt32 numOutputs;
  // A bitwise OR of EffectFlags values.
  VstInt32 flags;
  // Reserved; the AudioEffect constructor leaves both at zero.
  VstIntPtr resvd1;
  VstIntPtr resvd2;
  // Latency the plug-in adds, in samples.
  VstInt32 initialDelay;
  VstInt32 realQualities;
  VstInt32 offQualities;
  // Ratio of output rate to input rate; AudioEffect sets it to 1.
  float ioRatio;
  // Points at the plug-in's AudioEffect instance; the entry points in audio_effect.cpp cast it
  // back to reach that instance.
  void* object;
  // Free for the host's own use.
  void* user;
  // Identifier hosts use to tell plug-ins apart; AudioEffect builds its default with fourCC.
  VstInt32 uniqueID;
  VstInt32 version;
  // Audio entry that overwrites the output buffers instead of adding to them; effFlagsCanReplacing
  // announces it.
  ProcessProc processReplacing;
  // The double-precision form of processReplacing, announced by effFlagsCanDoubleReplacing.
  ProcessDoubleProc processDoubleReplacing;
  // Padding that holds the record at its fixed size; zeroed by the AudioEffect constructor.
  char future[56];
};

// Bits ORed into AEffect::flags. Each value is a fixed bit position of the binary interface, so
// the gaps between them stay as they are.
enum EffectFlags : VstInt32 {
  effFlagsHasEditor = 1,
  effFlagsCanReplacing = 1 << 4,
  effFlagsProgramChunks = 1 << 5,
  // Read by AudioEffectX::getPlugCategory to answer kPlugCategSynth.
  effFlagsIsSynth = 1 << 8,
  // Tells the host the output is silent while the transport is stopped.
  effFlagsNoSoundInStop = 1 << 9,
  effFlagsCanDoubleReplacing = 1 << 12,
};

// Dispatcher opcodes (host -> plug-in).
enum EffectOpcodes : VstInt32 {
  // The numbers the host passes to the dispatcher; numbers skipped here carry no name. The
  // dispatchers in audio_effect.cpp answer 0 to any opcode they do not handle.
  effOpen = 0,
  effClose = 1,
  effSetProgram = 2,
  effGetProgram = 3,
  effSetProgramName = 4,
  effGetProgramName = 5,
  // The three parameter text opcodes pass a buffer in ptr, and AudioEffect::dispatcher skips them
  // when ptr is null.
  effGetParamLabel = 6,
  effGetParamDisplay = 7,
  effGetParamName = 8,
  effGetVu = 9,
  // The rate arrives in opt as a float, not in value.
  effSetSampleRate = 10,
  effSetBlockSize = 11,
  // value 0 means suspend; any other value means resume.
  effMainsChanged = 12,
  effEditGetRect = 13,
  effEditOpen = 14,
  effEditClose = 15,
  effEditIdle = 19,
  effIdentify = 22,
  // ptr receives a pointer to the chunk data and the answer is its size in bytes; a nonzero index
  // asks for a single program.
  effGetChunk = 23,
  // ptr holds the data and value holds its size in bytes.
  effSetChunk = 24,
  // ptr holds a VstEvents list.
  effProcessEvents = 25,
  effCanBeAutomated = 26,
  effString2Parameter = 27,
  effGetNumProgramCategories = 28,
  effGetProgramNameIndexed = 29,
  effGetInputProperties = 33,
  effGetOutputProperties = 34,
  effGetPlugCategory = 35,
  effOfflineNotify = 38,
  effOfflinePrepare = 39,
  effOfflineRun = 40,
  effProcessVarIo = 41,
  effSetSpeakerArrangement = 42,
  effSetBypass = 44,
  effGetEffectName = 45,
  effGetVendorString = 47,
  effGetProductString = 48,
  effGetVendorVersion = 49,
  effVendorSpecific = 50,
  // ptr holds text naming one capability.
  effCanDo = 51,
  effGetTailSize = 52,
  effIdle = 53,
  effGetParameterProperties = 56,
  effGetVstVersion = 58,
  effEditKeyDown = 59,
  effEditKeyUp = 60,
  effSetEditKnobMode = 61,
  effGetMidiProgramName = 62,
  effGetCurrentMidiProgram = 63,
  effGetMidiProgramCategory = 64,
  effHasMidiProgramsChanged = 65,
  effGetMidiKeyName = 66,
  effBeginSetProgram = 67,
  effEndSetProgram = 68,
  effGetSpeakerArrangement = 69,
  effShellGetNextPlugin = 70,
  effStartProcess = 71,
  effStopProcess = 72,
  effSetTotalSampleToProcess = 73,
  effSetPanLaw = 74,
  effBeginLoadBank = 75,
  effBeginLoadProgram = 76,
  // value chooses between float and double processing.
  effSetProcessPrecision = 77,
  effGetNumMidiInputChannels = 78,
  effGetNumMidiOutputChannels = 79,
};

// Host callback opcodes (plug-in -> host).
enum AudioMasterOpcodes : VstInt32 {
  // Sent through the AudioMasterCallback given at construction; AudioEffect::callHost passes the
  // effect's own record with each one.
  audioMasterAutomate = 0,
  audioMasterVersion = 1,
  audioMasterCurrentId = 2,
  audioMasterIdle = 3,
  audioMasterPinConnected = 4,
  audioMasterWantMidi = 6,
  // value carries a mask of VstTimeInfoFlags naming the fields wanted; the answer is a VstTimeInfo
  // address returned as an integer.
  audioMasterGetTime = 7,
  audioMasterProcessEvents = 8,
  audioMasterIOChanged = 13,
  audioMasterNeedIdle = 14,
  audioMasterSizeWindow = 15,
  audioMasterGetSampleRate = 16,
  audioMasterGetBlockSize = 17,
  audioMasterGetInputLatency = 18,
  audioMasterGetOutputLatency = 19,
  audioMasterGetCurrentProcessLevel = 23,
  audioMasterGetAutomationState = 24,
  audioMasterGetVendorString = 32,
  audioMasterGetProductString = 33,
  audioMasterGetVendorVersion = 34,
  audioMasterCanDo = 37,
  audioMasterGetLanguage = 38,
  audioMasterGetDirectory = 41,
  audioMasterUpdateDisplay = 42,
  audioMasterBeginEdit = 43,
  audioMasterEndEdit = 44,
  audioMasterOpenFileSelector = 45,
  audioMasterCloseFileSelector = 46,
};

enum PlugCategory : VstInt32 {
  // The answers to effGetPlugCategory.
  kPlugCategUnknown = 0,
  kPlugCategEffect = 1,
  kPlugCategSynth = 2,
};

// String limits, terminator included.
constexpr int kVstMaxProgNameLen = 24;
// Parameter text buffers hold 7 visible characters plus the terminating zero.
constexpr int kVstMaxParamStrLen = 8;
constexpr int kVstMaxVendorStrLen = 64;
constexpr int kVstMaxProductStrLen = 64;
constexpr int kVstMaxEffectNameLen = 32;
constexpr int kVstMaxLabelLen = 64;
constexpr int kVstMaxShortLabelLen = 8;
constexpr int kVstMaxCategLabelLen = 24;

// Filled by the host and returned from audioMasterGetTime. Apart from samplePos and sampleRate, a
// field means something only when its bit is set in flags.
struct VstTimeInfo {
  // Position of the block's start in samples.
  double samplePos;
  double sampleRate;
  double nanoSeconds;
  // Musical position counted in quarter notes.
  double ppqPos;
  double tempo;
  double barStartPos;
  double cycleStartPos;
  double cycleEndPos;
  VstInt32 timeSigNumerator;
  VstInt32 timeSigDenominator;
  VstInt32 smpteOffset;
  VstInt32 smpteFrameRate;
  VstInt32 samplesToNextClock;
  VstInt32 flags;
};

// The bits of VstTimeInfo::flags; the Valid bits say which optional fields were filled.
enum VstTimeInfoFlags : VstInt32 {
  kVstTransportChanged = 1,
  kVstTransportPlaying = 1 << 1,
  kVstTransportCycleActive = 1 << 2,
  kVstTransportRecording = 1 << 3,
  kVstAutomationWriting = 1 << 6,
  kVstAutomationReading = 1 << 7,
  kVstNanosValid = 1 << 8,
  kVstPpqPosValid = 1 << 9,
  kVstTempoValid = 1 << 10,
  kVstBarsValid = 1 << 11,
  kVstCyclePosValid = 1 << 12,
  kVstTimeSigValid = 1 << 13,
  kVstSmpteValid = 1 << 14,
  kVstClockValid = 1 << 15,
};

// The type field of every event; it says which event record the pointer really refers to.
enum VstEventTypes : VstInt32 {
  kVstMidiType = 1,
  kVstSysExType = 6,
};

// The header shared by every event record. Its first four fields line up with those of
// VstMidiEvent and VstMidiSysexEvent, so an event is read through this type first and then cast
// according to its type field.
struct VstEvent {
  VstInt32 type;
  VstInt32 byteSize;
  // Offset of the event in samples from the start of the current processing block.
  VstInt32 deltaFrames;
  VstInt32 flags;
  char data[16];
};

struct VstMidiEvent {
  VstInt32 type;
  VstInt32 byteSize;
  VstInt32 deltaFrames;
  VstInt32 flags;
  VstInt32 noteLength;
  VstInt32 noteOffset;
  // One to three MIDI bytes, status first.
  char midiData[4];
  // Detune in cents.
  char detune;
  char noteOffVelocity;
  char reserved1;
  char reserved2;
};

enum VstMidiEventFlags : VstInt32 {
  kVstMidiEventIsRealtime = 1,
};

struct VstMidiSysexEvent {
  VstInt32 type;
  VstInt32 byteSize;
  VstInt32 deltaFrames;
  VstInt32 flags;
  // Number of bytes at sysexDump.
  VstInt32 dumpBytes;
  VstIntPtr resvd1;
  char* sysexDump;
  VstIntPtr resvd2;
};

// Declared with two pointers; hosts allocate as many as numEvents needs.
struct VstEvents {
  VstInt32 numEvents;
  VstIntPtr reserved;
  // Read as events[0] to events[numEvents - 1]. Any index past 1 relies on the host's larger
  // allocation, so a list of more than two events needs room allocated for numEvents pointers.
  VstEvent* events[2];
};

// Filled by the plug-in for effGetParameterProperties; the bits set in flags say which fields the
// host should read.
struct VstParameterProperties {
  float stepFloat;
  float smallStepFloat;
  float largeStepFloat;
  char label[kVstMaxLabelLen];
  VstInt32 flags;
  VstInt32 minInteger;
  VstInt32 maxInteger;
  VstInt32 stepInteger;
  VstInt32 largeStepInteger;
  char shortLabel[kVstMaxShortLabelLen];
  // Read only when the matching Supports flags are set.
  VstInt16 displayIndex;
  VstInt16 category;
  VstInt16 numParametersInCategory;
  VstInt16 reserved;
  char categoryLabel[kVstMaxCategLabelLen];
  char future[16];
};

enum VstParameterFlags : VstInt32 {
  kVstParameterIsSwitch = 1,
  kVstParameterUsesIntegerMinMax = 1 << 1,
  kVstParameterUsesFloatStep = 1 << 2,
  kVstParameterUsesIntStep = 1 << 3,
  kVstParameterSupportsDisplayIndex = 1 << 4,
  kVstParameterSupportsDisplayCategory = 1 << 5,
  kVstParameterCanRamp = 1 << 6,
};

// Filled for effGetInputProperties and effGetOutputProperties, one call per channel index.
struct VstPinProperties {
  char label[kVstMaxLabelLen];
  VstInt32 flags;
  // The speaker arrangement, read when kVstPinUseSpeaker is set.
  VstInt32 arrangementType;
  char shortLabel[kVstMaxShortLabelLen];
  char future[48];
};

enum VstPinPropertiesFlags : VstInt32 {
  kVstPinIsActive = 1,
  // Marks a channel as the first of a stereo pair.
  kVstPinIsStereo = 1 << 1,
  kVstPinUseSpeaker = 1 << 2,
};

// Editor bounds in pixels. For effEditGetRect the editor passes back a pointer to one of these
// through the ERect** in ptr.
struct ERect {
  VstInt16 top;
  VstInt16 left;
  VstInt16 bottom;
  VstInt16 right;
};

// ---- Layout checks ----------------------------------------------------------

static_assert(sizeof(VstTimeInfo) == 88);
// These checks hold on any pointer size because VstTimeInfo has no pointer fields. Its eight
// doubles fill 64 bytes, so tempo, the fifth, sits at 32, and six 32-bit values then run from 64
// to 88.
static_assert(offsetof(VstTimeInfo, tempo) == 32);
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, flags) == 84);
// A VstMidiEvent must be exactly as large as a VstEvent so it can stand wherever one does. Six
// ints take 24 bytes, the four MIDI bytes 24 to 27, and detune, noteOffVelocity and the two
// reserved bytes end it at 32.
static_assert(sizeof(VstEvent) == 32);
static_assert(sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, noteLength) == 16);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstMidiEvent, detune) == 28);
static_assert(offsetof(VstMidiEvent, noteOffVelocity) == 29);
// Three floats take 12 bytes and the 64-byte label ends at 76. flags and four ints end at 96,
// shortLabel at 104, the four 16-bit fields at 112, categoryLabel at 136, and future ends the
// record at 152.
static_assert(sizeof(VstParameterProperties) == 152);
static_assert(offsetof(VstParameterProperties, label) == 12);
static_assert(offsetof(VstParameterProperties, flags) == 76);
static_assert(offsetof(VstParameterProperties, shortLabel) == 96);
static_assert(offsetof(VstParameterProperties, displayIndex) == 104);
static_assert(offsetof(VstParameterProperties, categoryLabel) == 112);
static_assert(offsetof(VstParameterProperties, future) == 136);
// The 64-byte label, two ints and the 8-byte shortLabel end at 80, and 48 bytes of future bring
// the total to 128.
static_assert(sizeof(VstPinProperties) == 128);
static_assert(offsetof(VstPinProperties, flags) == 64);
static_assert(offsetof(VstPinProperties, shortLabel) == 72);
static_assert(offsetof(VstPinProperties, future) == 80);
static_assert(sizeof(ERect) == 8);
static_assert(offsetof(ERect, right) == 6);

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// On 64-bit builds a 4-byte field followed by a pointer gets 4 bytes of padding so the pointer
// starts on an 8-byte boundary. For example flags at 56 ends at 60, so resvd1 starts at 64, and
// magic at 0 pushes dispatcher to 8.
static_assert(sizeof(AEffect) == 192);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, process) == 16);
static_assert(offsetof(AEffect, setParameter) == 24);
static_assert(offsetof(AEffect, getParameter) == 32);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, numOutputs) == 52);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, resvd2) == 72);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, version) == 116);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(offsetof(AEffect, future) == 136);
// numEvents is padded out to 8, so reserved sits at 8 and the two event pointers fill 16 to 32.
static_assert(offsetof(VstEvents, reserved) == 8);
static_assert(offsetof(VstEvents, events) == 16);
static_assert(sizeof(VstEvents) == 32);
// Five ints end at 20 and the next pointer is padded to 24, so the record is 48 bytes, larger than
// a VstEvent.
static_assert(offsetof(VstMidiSysexEvent, dumpBytes) == 16);
static_assert(offsetof(VstMidiSysexEvent, resvd1) == 24);
static_assert(offsetof(VstMidiSysexEvent, sysexDump) == 32);
static_assert(offsetof(VstMidiSysexEvent, resvd2) == 40);
static_assert(sizeof(VstMidiSysexEvent) == 48);
#elif UINTPTR_MAX == 0xFFFFFFFFu
// With 4-byte pointers no field needs padding, so each field follows the one before directly.
// future starts at 88 and its 56 bytes end the record at 144.
static_assert(sizeof(AEffect) == 144);
static_assert(offsetof(AEffect, dispatcher) == 4);
static_assert(offsetof(AEffect, process) == 8);
static_assert(offsetof(AEffect, setParameter) == 12);
static_assert(offsetof(AEffect, getParameter) == 16);
static_assert(offsetof(AEffect, numPrograms) == 20);
static_assert(offsetof(AEffect, numOutputs) == 32);
static_assert(offsetof(AEffect, flags) == 36);
static_assert(offsetof(AEffect, resvd1) == 40);
static_assert(offsetof(AEffect, resvd2) == 44);
static_assert(offsetof(AEffect, initialDelay) == 48);
static_assert(offsetof(AEffect, ioRatio) == 60);
static_assert(offsetof(AEffect, object) == 64);
static_assert(offsetof(AEffect, user) == 68);
static_assert(offsetof(AEffect, uniqueID) == 72);
static_assert(offsetof(AEffect, version) == 76);
static_assert(offsetof(AEffect, processReplacing) == 80);
static_assert(offsetof(AEffect, processDoubleReplacing) == 84);
static_assert(offsetof(AEffect, future) == 88);
static_assert(offsetof(VstEvents, reserved) == 4);
static_assert(offsetof(VstEvents, events) == 8);
static_assert(sizeof(VstEvents) == 16);
// Without padding the sysex record comes to exactly 32 bytes, the same as a VstEvent.
static_assert(offsetof(VstMidiSysexEvent, dumpBytes) == 16);
static_assert(offsetof(VstMidiSysexEvent, resvd1) == 20);
static_assert(offsetof(VstMidiSysexEvent, sysexDump) == 24);
static_assert(offsetof(VstMidiSysexEvent, resvd2) == 28);
static_assert(sizeof(VstMidiSysexEvent) == 32);
#else
#error "unsupported pointer size"
#endif

}  // namespace velostrin::vst
