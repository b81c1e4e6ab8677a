// What a copy carries besides content and time with /M: the owning user and
// group, the mode bits, the extended attributes (POSIX ACLs among them) and,
// for a directory, the last-write time.
#pragma once

#include <string>

#include "base/run_context.h"
#include "platform/platform.h"

namespace ramifexor {

// One entry whose metadata is carried from `source` onto `copy`.
struct MetadataRequest {
  ObjectRef source;
  // What the source's owner, group and mode are.
  Access source_access;
  ObjectRef copy;
  // What the copy's are now.
  Access copy_access;
  // The copy's path, for the reasons on standard error.
  std::string copy_path;
  // Only find out whether anything differs; set nothing.
  bool look_only = false;
  // Compare the extended attributes too. Owner, group and mode are known
  // from the listings; the attributes cost two calls for every file, so an
  // up-to-date file's are compared only where the source changed since its
  // copy did (RunsAttributeCheck). A change of owner always rewrites them:
  // it clears file capabilities.
  bool compare_attributes = true;
};

// Whether an up-to-date copy's attributes are worth comparing with its
// source's: where the source's status time (`source_changed`) is later
// than the copy's, something of it changed since the copy was made or last
// corrected. A change made to the copy alone is not seen this way.
inline bool RunsAttributeCheck(const ExactTime& source_changed, const ExactTime& copy_changed) {
  return copy_changed < source_changed || copy_changed == ExactTime{};
}

// What CarryMetadata did.
struct MetadataOutcome {
  // Something differed and was set (with look_only: differs). What could
  // not be set counts not: a run that may not chown would otherwise show
  // the same files corrected again in every run.
  bool differed = false;
  // Owner and group are the source's now (or would be): only then does the
  // copy take the source's mode bits exactly, and its access lists. Where
  // not, the caller keeps the copy from granting more than the source does
  // to anyone but the source's own user and group, as without /M.
  bool owner_kept = false;
};

// Gives `copy` the source's owner and group where the process may, then the
// extended attributes of the namespaces the process may read and write
// (attributes the source lacks go), then the exact mode bits, set-id bits
// included, where owner and group were kept. The order matters: a change of
// owner clears set-id bits and file capabilities, and an access list sets
// the group bits. What cannot be set is said once per kind on standard
// error (RunContext::limits) and is no failure of the run.
MetadataOutcome CarryMetadata(const RunContext& run, const MetadataRequest& request);

// Whether an extended attribute of this name is carried: `user.*`,
// `security.*`, `trusted.*` and the two POSIX access lists (the others are
// the file system's own). The access lists only with `owner_kept`: they name
// users and groups beside the owner's, whom a copy that belongs to another
// user must not let in.
bool CarriesAttribute(const std::string& name, bool owner_kept);

// Gives the directory `copy` the last-write time of `source`, once its
// content is written: every entry made in it since would have changed it.
void CarryDirectoryTime(const RunContext& run, const Directory& source, const Directory& copy);

}  // namespace ramifexor
