// Which directory pairs a pass of a watch visits, and how far: a watch
// mirrors only the source directories it saw change, with every rule of a
// whole run for each of them.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace ramifexor {

// How much of one directory pair a walk does.
enum class PairReach {
  kNone,     // not visited at all
  kPassage,  // only opened on the way to pairs below it: none of its own
             // entries is compared, copied or removed, and it says nothing
  kOwn,      // its own work, as in a whole run; of its subdirectories only
             // those in reach, and those the target lacks, are walked
  kWhole,    // it and everything below it, as in a whole run
};

// Paths are the source directories' paths below the source root, '/'
// between their plain names, "" for the root (what exclude patterns match).
class PassScope {
 public:
  // The entries of the directory at `below_root` changed.
  void AddOwn(std::string_view below_root) { own_.emplace(below_root); }
  // What lies at and below `below_root` is unknown (a directory made or
  // moved in).
  void AddWhole(std::string_view below_root) { whole_.emplace(below_root); }
  // The file `name` of the directory at `below_root` changed.
  void AddNoted(std::string_view below_root, std::string_view name);
  bool empty() const { return own_.empty() && whole_.empty(); }
  bool Noted(std::string_view below_root, std::string_view name) const;

  // The reach of the directory at `below_root`, whose parent's reach is
  // `parent` (kPassage for the root, which has none).
  PairReach Reach(PairReach parent, std::string_view below_root) const;
  // The root's reach.
  PairReach RootReach() const { return Reach(PairReach::kPassage, ""); }

 private:
  // Whether `paths` holds `path` or a path below it (`below_only`: only
  // below it).
  static bool HoldsAtOrBelow(const std::set<std::string, std::less<>>& paths,
                             std::string_view path, bool below_only);

  std::set<std::string, std::less<>> own_;
  std::set<std::string, std::less<>> whole_;
  std::set<std::string, std::less<>> noted_;  // paths of files
};

}  // namespace ramifexor
