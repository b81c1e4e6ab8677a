// The walk that makes a target tree follow a source tree.
#pragma once

#include <string>

#include "base/run_context.h"

namespace ramifexor {

// What a walk does besides copying new and newer files.
struct Switches {
  bool KillOrphans = false;       // remove target files the source lacks
  bool KillDeadBranches = false;  // and target directories it lacks
  bool ScrambleData = false;      // scramble the content of copies
  bool ArchiveMode = false;       // copy only files whose archive mark is set
};

// Makes `TargetDir` follow `SourceDir` and walks every source subdirectory,
// depth first, on the file system of `run`. Reports everything on its
// console and counts into its counters; no result.
void SyncTree(const RunContext& run, const std::string& SourceDir, const std::string& TargetDir,
              const Switches& switches);

class PassScope;
class SourceWatch;

// What a watching run adds to a walk.
struct WatchedWalk {
  // A pass that visits only these pairs (sync/pass_scope.h); null for a
  // whole walk.
  const PassScope* scope = nullptr;
  // Where every source directory the walk enters is watched, from before
  // its listing on; null for none.
  SourceWatch* watch = nullptr;
};
void SyncTree(const RunContext& run, const std::string& SourceDir, const std::string& TargetDir,
              const Switches& switches, const WatchedWalk& watched);

}  // namespace ramifexor
