// The state record handed to the host and restored from it: 21144 bytes,
// little-endian, the same in every build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velostrin {

// One saved sample row of the editor (592 bytes); byte 0 is its in-use flag.
// Frame positions are in the source file; 10,000,000,000 means none.
struct SampleUiState {
  uint8_t inUse;  // 1 once the row was rebuilt successfully
  char file[512];
  uint8_t reserved[7];
  int64_t start;
  int64_t end;
  int64_t loopStart;
  int64_t loopEnd;
  int64_t releaseStart;
  float centreNote;
  int32_t direction;
  int32_t loopCount;
  int32_t loopCrossfade;
  int32_t releaseCrossfade;
  int32_t turnCrossfade;
  int32_t normalization;
  int32_t slot;
};
static_assert(sizeof(SampleUiState) == 592);
static_assert(offsetof(SampleUiState, file) == 1);
static_assert(offsetof(SampleUiState, start) == 520);
static_assert(offsetof(SampleUiState, releaseStart) == 552);
static_assert(offsetof(SampleUiState, centreNote) == 560);
static_assert(offsetof(SampleUiState, normalization) == 584);
static_assert(offsetof(SampleUiState, slot) == 588);

constexpr int kSampleUiRows = 32;

struct PluginChunk {
  char instrumentPath[512];
  float vstVarValues[128];       // normalised
  int32_t keyswitchStates[128];  // MCC 400..527
  int32_t temperament;
  int32_t keyswitchGroupCount;
  SampleUiState sampleRows[kSampleUiRows];
  int32_t channel1Program;
  int32_t channel1Bank;
  char tapeFilePath[512];
  int32_t programs[16];
  int32_t banks[16];
  float zoom;
  uint8_t reserved[4];
};

static_assert(sizeof(PluginChunk) == 21144);
static_assert(offsetof(PluginChunk, vstVarValues) == 512);
static_assert(offsetof(PluginChunk, keyswitchStates) == 1024);
static_assert(offsetof(PluginChunk, temperament) == 1536);
static_assert(offsetof(PluginChunk, keyswitchGroupCount) == 1540);
static_assert(offsetof(PluginChunk, sampleRows) == 1544);
static_assert(offsetof(PluginChunk, channel1Program) == 20488);
static_assert(offsetof(PluginChunk, channel1Bank) == 20492);
static_assert(offsetof(PluginChunk, tapeFilePath) == 20496);
static_assert(offsetof(PluginChunk, programs) == 21008);
static_assert(offsetof(PluginChunk, banks) == 21072);
static_assert(offsetof(PluginChunk, zoom) == 21136);

}  // namespace velostrin
