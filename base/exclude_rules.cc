/*
 * Forwards the walk's questions to one ExcludePatterns, where the method called fixes the entry
 * kind: a pattern like "cache/" can match through LeavesOutDirectory only.
 */
#include "base/exclude_rules.h"

#include "base/exclude_patterns.h"

namespace ramifexor {

ExcludeRules::ExcludeRules(bool ignore_case)
    : patterns_(std::make_unique<ExcludePatterns>(ignore_case)) {}
// Defined here because unique_ptr needs ExcludePatterns complete to delete it.
ExcludeRules::~ExcludeRules() = default;

std::string ExcludeRules::Add(std::string_view line) { return patterns_->Add(line); }

bool ExcludeRules::empty() const { return patterns_->empty(); }

bool ExcludeRules::LeavesOutFile(std::string_view directory, std::string_view name) const {
  return patterns_->Excludes(directory, name, EntryKind::kFile);
}

bool ExcludeRules::LeavesOutDirectory(std::string_view directory, std::string_view name) const {
  return patterns_->Excludes(directory, name, EntryKind::kDirectory);
}

}  // namespace ramifexor
