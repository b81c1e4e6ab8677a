// The walk that makes a target tree follow a source tree.
#pragma once

#include <string>

namespace ramifexor {

// Makes `TargetDir` follow `SourceDir` and walks every source subdirectory,
// depth first. Reports everything on the console; no result.
void SyncTree(const std::string& SourceDir, const std::string& TargetDir, bool KillOrphans,
              bool KillDeadBranches, bool ScrambleData, bool ArchiveMode);

}  // namespace ramifexor
