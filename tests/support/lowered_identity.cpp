/*
 * As root, makes each folder from inside up to top mode 0755, then lowers only the file-system
 * uid; the destructor restores uid 0 only when the constructor left it lowered.
 */
#include "lowered_identity.h"

#ifndef _WIN32

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace velostrin::test {

namespace {
constexpr uid_t kNobody = 65534;
}

LoweredFileIdentity::LoweredFileIdentity(const std::filesystem::path& inside,
                                         const std::filesystem::path& top) {
  if (::geteuid() != 0) return;
  const std::string topText = top.string();
  // Climbs while the path still begins with top's text, stopping at the file-system root, where
  // parent_path returns the same path.
  for (std::filesystem::path at = inside;
       at.string().size() >= topText.size() && at.string().rfind(topText, 0) == 0; at = at.parent_path()) {
    ::chmod(at.c_str(), 0755);
    if (at == at.parent_path()) break;
  }
  ::setfsuid(kNobody);
  // Permission checks follow the file-system identity: stat fails when a
  // folder above keeps it out.
  struct stat info {};
  if (::stat(inside.c_str(), &info) != 0) {
    ::setfsuid(0);
    reachable_ = false;
    return;
  }
  lowered_ = true;
}

LoweredFileIdentity::~LoweredFileIdentity() {
  if (lowered_) ::setfsuid(0);
}

}  // namespace velostrin::test

#endif
