// The host's audio channel counts the render may touch, while an IO line
// asks the host for new ones and after it answers.
#pragma once

namespace velostrin {

class Plugin;

// The channel counts the render may touch. While an IO line asks the host
// for new counts, the host may hand over either the old or the new ones, so
// limitHostChannels lowers them to both (before the plug-in announces the new
// counts) and drops raised counts not yet taken up; the load that ran the
// line publishes the counts the plug-in keeps (what the host accepted) when
// it ends, with publishHostChannels. Lowered counts hold at once. Raised ones
// wait: a host may accept them and still hand its old, shorter arrays to a
// block it began before its answer, so the render takes them up only from
// the block after the first one that sees them (a block the host began
// after its answer). startHostChannels sets the counts of a new instance.
void limitHostChannels(Plugin& p, int inputChannels, int outputChannels);
void publishHostChannels(Plugin& p);
void startHostChannels(Plugin& p);

// Counts the host is known to use from its next block on, taken up at once
// by a thread other than the render, while the render is held off.
// takeUpAcceptedChannels: a raise published earlier, at the host's resume
// (Plugin::hostResume): a host that resumes after its answer renders its
// next block with the new arrays, also after a load while it was suspended.
// adoptAnsweredChannels: the counts of an IO line whose answer the host gave
// with a suspend and resume inside it (it rebuilt its processing then).
void takeUpAcceptedChannels(Plugin& p);
// Around the question itself (the render held off by the load): the counts
// asked for are kept as a raise, so that a host that suspends and resumes
// the plug-in inside its answer has them taken up at that resume, before its
// first block with the new arrays; withdrawn again when the host refuses.
void offerAskedChannels(Plugin& p, int inputChannels, int outputChannels);
void withdrawAskedChannels(Plugin& p);
// After the host accepted an IO line's counts (without a resume inside its
// answer), on the thread of the load, with the render held off: once a block
// has begun after the answer, every later one comes with the new arrays, so
// the counts are stored as soon as such a block is seen. Waits for one up to
// four blocks' time and 50 ms (at most 250 ms) while the host is not
// suspended; without one,
// publishHostChannels stores them at the load's end if a block has begun by
// then, else leaves them for the render (or the host's resume).
void awaitBlockAfterAnswer(Plugin& p, int inputChannels, int outputChannels);
void adoptAnsweredChannels(Plugin& p, int inputChannels, int outputChannels);

// At a block's start, before it reads the counts: raised counts the host
// accepted are taken up by the second block that sees them. The first may
// have been begun by the host before its answer, with its old arrays; the
// next began after that one returned, so after the answer.
void takeUpRaisedChannels(Plugin& p);

}  // namespace velostrin
