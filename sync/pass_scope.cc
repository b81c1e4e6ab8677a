/*
 * Decides how far a watch pass goes into a directory by looking its '/'-joined path up in sorted
 * sets, where one ordered search also finds anything below it.
 */
#include "sync/pass_scope.h"

#include <string>
#include <utility>

namespace ramifexor {

bool PassScope::HoldsAtOrBelow(const std::set<std::string, std::less<>>& paths,
                               std::string_view path, bool below_only) {
  if (!below_only && paths.contains(path)) return true;
  if (path.empty()) {
    // Everything but the root itself lies below the root.
    return paths.upper_bound(path) != paths.end();
  }
  // Paths below `path` begin with it and a '/', and sort right after
  // that prefix.
  std::string prefix(path);
  prefix += '/';
  // For "a" the search for "a/" skips "a-b", which sorts earlier, and the prefix test rejects
  // "ab".
  auto below = paths.lower_bound(prefix);
  return below != paths.end() && below->starts_with(prefix);
}

void PassScope::AddNoted(std::string_view below_root, std::string_view name) {
  std::string path(below_root);
  // Names at the root get no leading '/'; Noted must join paths the same way.
  if (!path.empty()) path += '/';
  path += name;
  noted_.insert(std::move(path));
}

bool PassScope::Noted(std::string_view below_root, std::string_view name) const {
  if (noted_.empty()) return false;
  std::string path(below_root);
  if (!path.empty()) path += '/';
  path += name;
  return noted_.contains(path);
}

PairReach PassScope::Reach(PairReach parent, std::string_view below_root) const {
  // These two pass down unchanged; below kOwn or kPassage each directory is looked up afresh, and
  // whole_ wins over own_.
  if (parent == PairReach::kWhole || parent == PairReach::kNone) return parent;
  if (whole_.contains(below_root)) return PairReach::kWhole;
  if (own_.contains(below_root)) return PairReach::kOwn;
  if (HoldsAtOrBelow(own_, below_root, true) || HoldsAtOrBelow(whole_, below_root, true)) {
    return PairReach::kPassage;
  }
  return PairReach::kNone;
}

}  // namespace ramifexor
