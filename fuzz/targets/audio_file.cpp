// The input as an audio file through the reader: the probe, the whole data
// and a range of it. No ffmpeg is set, so files the reader does not decode
// itself fail with their message instead of starting a converter.
#include "core/log.h"
#include "samples/audio_file_reader.h"
#include "support/fuzz_host.h"
#include "support/fuzz_targets.h"

namespace velostrin::fuzz {

int audioFile(const uint8_t* data, size_t size) {
  FuzzInstance& instance = fuzzInstance("audio_file");
  Plugin& p = instance.plugin();
  p.names.ffmpegPath[0] = '\0';
  clearLog(p.log);
  const std::string path = writeFuzzFile("input.wav", data, size);
  float rate = 0.0f;
  int32_t channels = 0;
  int32_t count = 0;
  if (!probeAudioFile(p, path.c_str(), rate, channels, count)) return 0;
  int32_t read = 0;
  float* all = readAudioRange(p, path.c_str(), rate, channels, read, 0, count);
  delete[] all;
  if (count > 2) {
    read = 0;
    float* middle = readAudioRange(p, path.c_str(), rate, channels, read, count / 3, count - 1);
    delete[] middle;
  }
  return 0;
}

}  // namespace velostrin::fuzz
