// Text rules of the system: path separator, roots, length limit, and the
// character set of console messages. Implemented
// once per system (posix/path.cc), chosen at link time like NewSystemPlatform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ramifexor {

// Removes one trailing separator; a file-system root keeps its separator.
std::string RemoveTrailingSeparator(const std::string& path);
// `dir` + separator + `name`, without doubling the separator of a root.
std::string ChildPath(const std::string& dir, const std::string& name);
// Everything up to and including the last separator; empty when none.
std::string DirectoryPart(const std::string& path);
// The directory that holds `path`; empty when `path` has no parent.
std::string ParentPath(const std::string& path);
// A path that exists by definition, so creating it counts as done.
bool IsFileSystemRoot(const std::string& path);
// The longest path the system opens.
size_t MaxPathLength();

// UTF-8 text in the character set of the system's console.
std::string ConsoleText(std::string_view utf8);

}  // namespace ramifexor
