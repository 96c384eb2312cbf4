// Small text helpers shared across subsystems. Text is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace corvalink {

// Removes Unicode white space (the White_Space property, the no-break space
// included) from both ends. Broken UTF-8 is kept as it is.
std::string trimUnicodeSpace(std::string_view text);

// A-Z to a-z; every other byte unchanged.
std::string lowerAscii(std::string_view text);

}  // namespace corvalink
