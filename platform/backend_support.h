// What every backend does alike in describing entries and text; the core
// does not use it.
#pragma once

#include <string>

#include "platform/platform.h"

namespace ramifexor {

// A link whose target is missing or loops is an entry of its own kind: no
// file, no directory, no time.
void DescribeBrokenLink(DirectoryEntry& entry);

// `name` with only a-z upper-cased: the fallback where the system's rules
// cannot read the name.
std::string AsciiUpperCase(const std::string& name);
std::string AsciiLowerCase(const std::string& name);

}  // namespace ramifexor
