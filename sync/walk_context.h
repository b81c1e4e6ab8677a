// What the walk knows about the tree as a whole while it descends.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace ramifexor {

struct WalkContext {
  // The source directories being walked, from the root down to the current
  // one: a directory met again below itself (through a link) is not entered.
  std::vector<FileIdentity> source_chain;
  // The target root, which is never walked as part of the source.
  FileIdentity target_root;
  bool target_root_known = false;
  // The source root and every directory above it: removals in the target
  // never touch them, even where the source lies inside the target.
  std::vector<FileIdentity> source_root_and_parents;

  bool HoldsSourceRoot(FileIdentity identity) const {
    for (const FileIdentity& kept : source_root_and_parents) {
      if (kept == identity) return true;
    }
    return false;
  }
};

// "." and ".." stand for the directory itself and its parent.
inline bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

// Writes the header line of a directory pair unless it stands already.
void WriteHeaderOnce(const std::string& SourceDir, const std::string& TargetDir,
                     bool& HeaderPrinted);

}  // namespace ramifexor
