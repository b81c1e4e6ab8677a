/*
 * Joins and cuts paths purely as text, without asking the file system, so "." and ".." get no
 * special treatment.
 */
#include "platform/path.h"

#include <climits>

namespace ramifexor {

std::string RemoveTrailingSeparator(const std::string& path) {
  // The size check keeps "/" whole; just one separator goes, so "a//" becomes "a/".
  if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

std::string ChildPath(const std::string& dir, const std::string& name) {
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

std::string DirectoryPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ParentPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  // For "/a" the cut below would leave an empty string instead of the root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsFileSystemRoot(const std::string& path) { return path == "/"; }

// PATH_MAX counts the terminating zero byte.
size_t MaxPathLength() { return PATH_MAX - 1; }

// Linux consoles speak UTF-8.
std::string ConsoleText(std::string_view utf8) { return std::string(utf8); }

}  // namespace ramifexor
