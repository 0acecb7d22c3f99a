// The handshake between the render and the threads that stop it: suspend and
// resume are host operations of Plugin; these helpers let other code mark the
// audio callbacks and hold the render off around changes to what it reads.
#pragma once

#include <cstdint>

namespace velostrin {

class Plugin;

// Who asked the render to stop. The suspend request is the union of its
// owners' requests: each raises and lowers only its own, so that no resume
// lowers a request another thread (or another step) still relies on.
enum SuspendOwner : int32_t {
  // The host's suspend and resume (effMainsChanged), the constructor and
  // destructor, and the editor's own suspend and resume.
  kSuspendByHost = 1,
  // A suspend and resume inside one of the plug-in's audio callbacks: the
  // channel-mode messages CC 120..122 and the overflow watchdog.
  kSuspendByAudioThread = 2,
  kSuspendBySampleRow = 4,   // a SAMPLEUI row being rebuilt
  kSuspendByTapeDialog = 8,  // the editor's tape dialog
};
// Every holdRender adds one unit above the owners' bits; its releaseRender
// takes it away again.
constexpr int32_t kRenderHoldUnit = 256;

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
  uint32_t* outerRandom_;  // the random generator the thread drew from before
};

// True when the calling thread is inside one of this plug-in's audio callbacks.
bool insideAudioCallback(const Plugin& p);

// The host's suspend (Plugin::suspend and resume act for kSuspendByHost,
// or for kSuspendByAudioThread when called inside an audio callback):
// raises the owner's request, waits for the render, then stops every voice
// and resets the POST section. resumeAs lowers only the owner's request.
void suspendAs(Plugin& p, SuspendOwner owner);
void resumeAs(Plugin& p, SuspendOwner owner);
// What resume does besides lowering a request: arms the POST section,
// refreshes the coefficients and the host time, clears the counters.
void resumeInstance(Plugin& p);

// Raises or lowers one owner's request without suspend's work or wait.
void raiseSuspendRequest(Plugin& p, SuspendOwner owner);
void lowerSuspendRequest(Plugin& p, SuspendOwner owner);

// Adds a hold to the suspend request and waits until no audio callback can
// touch voices, sections or samples (the render acknowledged, or none is
// running). Returns whether anything held the render already. Every hold is
// ended by one releaseRender (`wasRaised` is not needed for that: holds are
// counted).
bool holdRender(Plugin& p);
void releaseRender(Plugin& p, bool wasRaised);
// Whether the calling thread holds the render of `p` (holdRender, or inside
// a suspend): it may then change what the render reads.
bool threadHoldsRender(const Plugin& p);

// For a load that lets its finished LAYERs play: when the load's own hold is
// all that holds the render (besides the host's request, when
// `withHostRequest`), runs resume's steps and lowers both. Returns what it
// lowered (0: nothing, somebody else holds the render) for restoreLoadHold,
// which raises it again and waits for the render.
int32_t liftLoadHold(Plugin& p, bool withHostRequest);
void restoreLoadHold(Plugin& p, int32_t lifted);

}  // namespace velostrin
