// Path text on Windows: "\" separates (a "/" given by the user is one too),
// roots are "X:\" and "\\server\share\".
#include "platform/path.h"

namespace ramifexor {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

// Length of the root part: "X:\" is 3, "\\server\share\" its whole length,
// a path without a root 0.
size_t RootLength(const std::string& path) {
  if (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2])) return 3;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    size_t server_end = path.find_first_of("\\/", 2);
    if (server_end == std::string::npos) return path.size();
    size_t share_end = path.find_first_of("\\/", server_end + 1);
    return share_end == std::string::npos ? path.size() : share_end + 1;
  }
  if (!path.empty() && IsSeparator(path[0])) return 1;
  return 0;
}

}  // namespace

std::string RemoveTrailingSeparator(const std::string& path) {
  if (path.size() > RootLength(path) && IsSeparator(path.back())) {
    return path.substr(0, path.size() - 1);
  }
  return path;
}

std::string ChildPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && IsSeparator(dir.back())) return dir + name;
  return dir + "\\" + name;
}

std::string DirectoryPart(const std::string& path) {
  size_t separator = LastSeparator(path);
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string ParentPath(const std::string& path) {
  const size_t root = RootLength(path);
  if (root > 0 && path.size() <= root) return std::string();
  size_t separator = LastSeparator(path);
  if (separator == std::string::npos) return std::string();
  if (separator + 1 <= root) return path.substr(0, root);
  return path.substr(0, separator);
}

bool IsFileSystemRoot(const std::string& path) {
  const size_t root = RootLength(path);
  return root > 0 && root == path.size() && IsSeparator(path.back());
}

// The wide calls with the "\\?\" prefix take paths of up to 32,767 UTF-16
// units; UTF-8 may need three bytes for one of them.
size_t MaxPathLength() { return 32767 - 8; }

// Text stays UTF-8 inside the program; the console output converts it to
// the console's own form when it writes.
std::string ConsoleText(std::string_view utf8) { return std::string(utf8); }

}  // namespace ramifexor
