// Whole-text number parsing for command-line values and note lists: the
// entire text (blanks around it allowed) must be one finite number.
#pragma once

#include <string>

namespace velostrin::render {

bool parseWholeNumber(const std::string& text, double* out);
bool parseWholeInteger(const std::string& text, long long* out);

}  // namespace velostrin::render
