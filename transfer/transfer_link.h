// Mirrors one symbolic link of the source as a link with the same text.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "base/run_context.h"
#include "platform/platform.h"

namespace ramifexor {

// One source link to bring into the target tree. The link is never
// followed: what it leads to, if anything, plays no part.
struct LinkRequest {
  const Directory& SourceDir;
  const std::string& source_name;
  const Directory& TargetDir;
  const std::string& target_name;
  // What stands at `target_name` now, as the target's listing or a look
  // showed it; null where nothing does.
  const DirectoryEntry* standing = nullptr;
  // The temporary name a replacement is made under (see TemporaryName).
  size_t slot = 0;
  // Set by the first link the target refuses as such (a file system
  // without links, a process without the right): that one says why, once
  // for the run, and later links are not tried, each line ending as failed.
  std::atomic<bool>* refused = nullptr;
};

// What the target needs for one source link.
enum class LinkNeed {
  kNothing,    // a link with the same text stands there
  kNew,        // nothing stands there
  kReplace,    // a link with another text, a file or another entry
  kDirectory,  // a directory stands there, which a rename cannot replace
  kUnreadable  // the source link's text could not be read
};

struct LinkPlan {
  LinkNeed need = LinkNeed::kNothing;
  std::string text;  // the source link's text
  Status failure;    // why kUnreadable
};

// Reads the source link's text and, where a link stands in the target, its
// text too, to tell what the target needs. Changes nothing.
LinkPlan PlanLink(FileSystem& files, const LinkRequest& request);

// Makes what `plan` says is needed (kNew or kReplace; after a directory at
// the name was removed, kReplace too) and completes the file line the
// caller began with the outcome and a line end. A new link is made at its
// name in one call; an existing entry is replaced by a link made under the
// temporary name and renamed over it in one step, so that the name never
// stands empty and an entry that cannot be replaced stays as it was. In a
// list-only run nothing changes: the line ends with what would happen.
// Returns true where the link stands (would stand) as the source has it.
bool TransferLink(const RunContext& run, const LinkRequest& request, const LinkPlan& plan);

}  // namespace ramifexor
