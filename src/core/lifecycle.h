// The handshake between the render and the threads that stop it: suspend and
// resume are host operations of Plugin; these helpers let other code mark the
// audio callbacks and hold the render off around changes to what it reads.
#pragma once

namespace velostrin {

class Plugin;

// Marks the calling thread as inside one of the plug-in's audio callbacks
// (processReplacing, processEvents) for the scope's life. While a callback
// runs, a suspend on another thread waits for it; a suspend on the callback's
// own thread (watchdog, channel-mode messages) does not.
class AudioCallbackScope {
 public:
  explicit AudioCallbackScope(Plugin& p);
  ~AudioCallbackScope();
  AudioCallbackScope(const AudioCallbackScope&) = delete;
  AudioCallbackScope& operator=(const AudioCallbackScope&) = delete;

 private:
  Plugin& plugin_;
  const Plugin* outer_;
};

// True when the calling thread is inside one of this plug-in's audio callbacks.
bool insideAudioCallback(const Plugin& p);

// Raises the suspend request and waits until no audio callback can touch
// voices, sections or samples (the render acknowledged, or none is running).
// Returns whether the request was raised already.
bool holdRender(Plugin& p);
// Lowers the request again unless it was raised before holdRender.
void releaseRender(Plugin& p, bool wasRaised);

}  // namespace velostrin
