// The exclude patterns of one run as the walk asks them. The matcher's own
// header names its entry kinds as the platform's does, so the walk's files,
// which see the platform, reach the matcher through this one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ramifexor {

class ExcludePatterns;

// A compiled set of patterns, filled before the walk and read-only during
// it; asking allocates nothing and may happen on several threads at once.
class ExcludeRules {
 public:
  // `ignore_case`: as the system compares names (SystemIgnoresNameCase).
  explicit ExcludeRules(bool ignore_case);
  ~ExcludeRules();
  ExcludeRules(const ExcludeRules&) = delete;
  ExcludeRules& operator=(const ExcludeRules&) = delete;

  // Adds one line of a pattern list; empty when taken, else why it is no
  // pattern (English), and nothing was added.
  std::string Add(std::string_view line);
  bool empty() const;

  // Whether the file (or other non-directory) `name` in `directory`, the
  // path of its directory below the root ('/' between parts, empty for the
  // root), is left out.
  bool LeavesOutFile(std::string_view directory, std::string_view name) const;
  // The same for the directory `name`.
  bool LeavesOutDirectory(std::string_view directory, std::string_view name) const;

 private:
  std::unique_ptr<ExcludePatterns> patterns_;
};

// `directory` + '/' + `name`, or `name` below the root: the path below the
// root that the walk keeps for each directory it enters.
inline std::string BelowRoot(std::string_view directory, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path.append(directory);
  if (!path.empty()) path += '/';
  path.append(name);
  return path;
}

}  // namespace ramifexor
