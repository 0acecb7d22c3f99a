// Root opens every file whatever its permissions, so tests of permission
// errors would pass trivially (or be skipped) when the suite runs as root,
// as CI does. This lowers the calling thread's file-system identity to
// "nobody" for the length of a scope, and makes the folders from `inside` up
// to `top` searchable for that identity; for any other user it does nothing.
// Folders above `top` are not ours to change: when they keep the lowered
// identity out (a TMPDIR inside root's home), the identity is restored and
// reachable() says false, and the test skips what needs it.
#pragma once

#ifndef _WIN32

#include <filesystem>

namespace velostrin::test {

class LoweredFileIdentity {
 public:
  LoweredFileIdentity(const std::filesystem::path& inside, const std::filesystem::path& top);
  ~LoweredFileIdentity();
  bool reachable() const { return reachable_; }
  LoweredFileIdentity(const LoweredFileIdentity&) = delete;
  LoweredFileIdentity& operator=(const LoweredFileIdentity&) = delete;

 private:
  bool lowered_ = false;
  bool reachable_ = true;
};

}  // namespace velostrin::test

#endif
