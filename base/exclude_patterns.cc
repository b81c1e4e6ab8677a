#include "base/exclude_patterns.h"

#include <vector>

namespace ramifexor {

// A stand-in until the matcher is built: whole names only.
struct ExcludePatterns::Compiled {
  bool ignore_case = false;
  std::vector<std::string> names;
};

ExcludePatterns::ExcludePatterns(bool ignore_case) : compiled_(std::make_unique<Compiled>()) {
  compiled_->ignore_case = ignore_case;
}
ExcludePatterns::~ExcludePatterns() = default;
ExcludePatterns::ExcludePatterns(ExcludePatterns&&) noexcept = default;
ExcludePatterns& ExcludePatterns::operator=(ExcludePatterns&&) noexcept = default;

std::string ExcludePatterns::Add(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return {};
  compiled_->names.emplace_back(line);
  return {};
}

bool ExcludePatterns::empty() const { return compiled_->names.empty(); }

bool ExcludePatterns::Excludes(std::string_view, std::string_view name, EntryKind) const {
  for (const std::string& pattern : compiled_->names)
    if (pattern == name) return true;
  return false;
}

}  // namespace ramifexor
