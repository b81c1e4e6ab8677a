// /H: source files with more than one name inside the source tree become one
// target file with the same names.
//
// Which name of a group comes first must not depend on how many workers run
// or how fast each is: a pair (done on any thread) only sets its names of
// several links aside, and the walker takes them up in the walk's own order,
// once the pair is in turn and before it walks below it. The first name of a
// group the walker meets is mirrored by the usual rules; every later one
// becomes a further name of that very target file, where it is not one
// already.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/run_context.h"
#include "platform/platform.h"

namespace ramifexor {

// A source file of several names that a pair set aside for the walker.
struct LinkedName {
  DirectoryEntry entry;     // as the source listing showed it
  std::string target_name;  // its name in the target
  // What stands at the target name, where anything does.
  bool found = false;
  bool may_be_own_copy = false;
  DirectoryEntry counterpart;
  // What stands there is a file newer than the source, which the copy rules
  // keep since it may hold work of its own: no further name replaces it.
  bool holds_later_work = false;
};

// The target files that stand for source files of several names, by the
// source's identity; only the walker uses it.
class HardLinkGroups {
 public:
  struct Mirrored {
    std::string path;       // the target file's path
    FileIdentity identity;  // and identity
  };
  const Mirrored* Find(FileIdentity source) const {
    auto it = groups_.find(Key(source));
    return it == groups_.end() ? nullptr : &it->second;
  }
  void Note(FileIdentity source, Mirrored mirrored) {
    groups_.emplace(Key(source), std::move(mirrored));
  }

 private:
  struct KeyHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& key) const {
      return std::hash<uint64_t>()(key.first * 0x9E3779B97F4A7C15ull ^ key.second);
    }
  };
  static std::pair<uint64_t, uint64_t> Key(FileIdentity identity) {
    return {identity.device, identity.inode};
  }
  std::unordered_map<std::pair<uint64_t, uint64_t>, Mirrored, KeyHash> groups_;
};

// How the walker mirrors one name by the usual rules (the file line, the
// copy where it is due): true where a copy now stands, as `placed`.
using MirrorByRules = std::function<bool(const LinkedName& name, FileIdentity& placed)>;

// Mirrors the set-aside `names` of one pair into `target`, in order. A name
// whose group has a target file already becomes a further name of it (on a
// line of its own), unless it is one; where that cannot be (another file
// system, a failed link, a target file that is not what it was), it is
// mirrored by the rules instead. `write_header` writes the pair's header
// once, before its first line.
void MirrorLinkedNames(const RunContext& run, HardLinkGroups& groups, const Directory& target,
                       const std::vector<LinkedName>& names, const MirrorByRules& by_rules,
                       const std::function<void()>& write_header);

}  // namespace ramifexor
