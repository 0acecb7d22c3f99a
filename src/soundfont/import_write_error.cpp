/*
 * Turns the errno a failed import write left into a user message: a full disk or quota (EDQUOT
 * only where the platform defines it) and EFBIG are named plainly, zero gets a hint to check free
 * space, and any other value gets strerror's text.
 */
#include "soundfont/import_write_error.h"

#include <cerrno>
#include <cstring>

#include "core/text_format.h"

namespace velostrin {

std::string importWriteFailure(const std::string& path, int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return formatString("Can't write file %s: the disk is full", path.c_str());
    case EFBIG:
      return formatString("Can't write file %s: the disk is full or the file is larger than it allows",
                          path.c_str());
    case 0:
      return formatString("Can't write file %s. Check if the disk is not full", path.c_str());
    default:
      return formatString("Can't write file %s: %s", path.c_str(), std::strerror(error));
  }
}

}  // namespace velostrin
