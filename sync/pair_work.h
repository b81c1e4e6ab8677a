// One directory pair of the walk: how the walk reaches it, and what its own
// work leaves for the walk below it. Shared by the walk and by the workers
// that do pairs ahead of their turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/run_context.h"
#include "platform/platform.h"
#include "sync/folded_names.h"
#include "sync/hard_links.h"
#include "sync/pass_scope.h"
#include "sync/sync_tree.h"
#include "sync/walk_context.h"

namespace ramifexor {

// How the walk reaches one directory pair: by path at the roots, by name
// inside the parents' open directories below them.
struct PairRoute {
  const Directory* source_parent = nullptr;  // null at the roots
  const Directory* target_parent = nullptr;
  std::string source_name;
  std::string target_name;
  FileIdentity source_identity;  // from the parent's listing
  std::string SourceDir;
  std::string TargetDir;
  // The source directory's path below the source root, '/' between its
  // plain names, empty at the roots: what exclude patterns are matched on,
  // in the target as in the source.
  std::string below_root;
  Folding folding;  // as Subdirectory
  std::optional<FileIdentity> target_link;  // as Subdirectory
  // At the root: the target is opened through the spelling its parent lists
  // (ListedSpelling), and so is the source with `source_as_listed`, so that
  // the identities of both sides compare. Drivers that number each
  // spelling apart answer through another process; the kernel's own file
  // systems that fold case give every spelling one object, and their runs
  // skip the listings.
  bool target_as_listed = false;
  bool source_as_listed = false;
  // Below the root: the spelling the target's listing shows for a
  // directory that it found under `target_name` though it lists it
  // otherwise, for the same reason; empty where there is none, or where no
  // listing was made beforehand.
  std::string listed_name;
  // How far a pass of a watch goes into the pair; a whole run goes
  // everywhere.
  PairReach reach = PairReach::kWhole;
};

struct Subdirectory {
  std::string Name;
  FileIdentity Identity;
  // The siblings the target may take this one's name for.
  Folding folding;
  // Where the target's listing shows a link at the name (in whatever
  // spelling the target takes for it): what the link leads to.
  std::optional<FileIdentity> target_link;
  // Reached through a link, so it may lie anywhere, the target included.
  bool through_link = false;
  // Where the target took the name for a directory it lists under another
  // spelling, that spelling (see PairRoute::listed_name); else empty.
  std::string listed_name;
  // How far the walk goes into it (see PairRoute::reach).
  PairReach reach = PairReach::kWhole;
};


// What a pair leaves to the walker with /H: its files of several names,
// and whether its header is out.
struct SetAside {
  std::vector<LinkedName> names;
  bool header_printed = false;
};

// What the work of one pair leaves for the walk below it.
struct PairState {
  Directory source;
  Directory target;
  Switches switches{};
  std::vector<Subdirectory> subdirectories;
  // What the pair's mirrored names stand for in the target.
  MirroredIdentities mirrored;
  bool descend = false;  // whether the subdirectories are to be walked
  // How long listing both sides took, and how many entries they held.
  uint32_t listing_milliseconds = 0;
  size_t listed_entries = 0;
  // A pair done ahead that found no handle for its directories: nothing of
  // it happened, and the walker does it in turn.
  bool given_back = false;
  // This run made the target directory.
  bool target_is_new = false;
  // /H: the files of several names the walker takes up in turn.
  SetAside aside;

  // Lets go of both directories until the walk below the pair needs them.
  void Release() {
    source.Release();
    target.Release();
  }
};

// The pair's own work: opens both sides, copies the files and removes the
// orphans. Leaves both directories open in `state` for the walk below.
void SyncPair(const RunContext& run, WalkContext& context, const PairRoute& route,
              Switches switches, PairState& state);

// Opens again what `state` let go of, reached through `route`; says where
// that fails, and then nothing below the pair is walked.
bool RestorePair(const RunContext& run, const PairRoute& route, PairState& state);

}  // namespace ramifexor
