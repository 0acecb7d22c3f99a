// A bound on how long a piece of a test may run: hostile-value tables use it
// so that a hang shows as a failure with a message instead of a stuck run.
#pragma once

#include <functional>
#include <string>

namespace velostrin::test {

// Runs fn on a thread of its own and waits for it. A run that does not end
// within `seconds` is a hang: the message names `what` and the test binary
// ends (a hung thread cannot be stopped).
void finishesWithin(double seconds, const std::string& what, const std::function<void()>& fn);

}  // namespace velostrin::test
