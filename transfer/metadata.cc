/*
 * Compares the metadata of a source with that of its copy and sets only what differs, in steps
 * that depend on each other. CarryMetadata settles the owner first. That result decides in
 * CarryAttributes whether access lists take part, and afterwards whether the mode is touched at
 * all. CarryAttributes reports back when it changed an access list, which forces the mode to be
 * set again. Failures go through SayNotKept and the work continues, while CarryDirectoryTime
 * stands apart and is called on its own.
 */
#include "transfer/metadata.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/failure_report.h"

namespace ramifexor {
namespace {

// Linux shows POSIX ACLs as extended attributes under these two names; the default list belongs to
// directories and is inherited by entries made in them.
constexpr char kAccessList[] = "system.posix_acl_access";
constexpr char kDefaultAccessList[] = "system.posix_acl_default";

bool IsAccessList(const std::string& name) {
  return name == kAccessList || name == kDefaultAccessList;
}

// Says once per kind what could not be kept; no failure of the run.
void SayNotKept(const RunContext& run, LimitKind kind, const char* what, const std::string& path,
                const Status& status) {
  // Without run.limits there is no memory of what was said, so every failure is reported.
  if (run.limits != nullptr && !run.limits->FirstOf(kind)) return;
  ExplainFailure(run, std::string("cannot keep ") + what + " of", path,
                 ReasonOf(run.files, status) + " (said once for the whole run)");
}

// Access lists have a kind of their own, so a report about one does not silence the first about
// the other. AttributeWords must split the names the same way.
LimitKind AttributeKind(const std::string& name) {
  return IsAccessList(name) ? LimitKind::kAccessLists : LimitKind::kAttributes;
}
const char* AttributeWords(const std::string& name) {
  return IsAccessList(name) ? "the access lists" : "the extended attributes";
}

// The carried attributes of `object`; false where they cannot be listed.
bool CarriedNames(const RunContext& run, const ObjectRef& object, bool owner_kept,
                  std::vector<std::string>& names) {
  if (!run.files.ListAttributes(object, names).ok()) return false;
  names.erase(std::remove_if(names.begin(), names.end(),
                             [&](const std::string& name) {
                               return !CarriesAttribute(name, owner_kept);
                             }),
              names.end());
  // CarryAttributes searches this list with binary_search, which needs it sorted.
  std::sort(names.begin(), names.end());
  return true;
}

// Makes the carried attributes of the copy those of the source. Returns
// whether anything differed; `wrote` tells whether an access list was set.
bool CarryAttributes(const RunContext& run, const MetadataRequest& request, bool owner_kept,
                     bool& wrote_access_list) {
  FileSystem& files = run.files;
  std::vector<std::string> wanted;
  if (Status listed = files.ListAttributes(request.source, wanted); !listed.ok()) {
    // Stopping here matters: going on with an empty `wanted` would strip the copy of its
    // attributes.
    SayNotKept(run, LimitKind::kAttributes, "the extended attributes", request.copy_path, listed);
    return false;
  }
  wanted.erase(std::remove_if(wanted.begin(), wanted.end(),
                              [&](const std::string& name) {
                                return !CarriesAttribute(name, owner_kept);
                              }),
               wanted.end());
  std::vector<std::string> present;
  // A copy whose attributes cannot be listed is given all of them.
  (void)CarriedNames(run, request.copy, owner_kept, present);
  bool differed = false;
  for (const std::string& name : wanted) {
    std::string value;
    if (Status read = files.ReadAttribute(request.source, name, value); !read.ok()) {
      // Gone since the listing is no loss; anything else is one.
      if (!read.IsNotFound()) {
        SayNotKept(run, AttributeKind(name), AttributeWords(name), request.copy_path, read);
      }
      // The name stays in `wanted`, so the removal loop below leaves the copy's own value alone.
      continue;
    }
    if (std::binary_search(present.begin(), present.end(), name)) {
      std::string standing;
      // A value of the copy that cannot be read counts as different and is written again.
      if (files.ReadAttribute(request.copy, name, standing).ok() && standing == value) continue;
    }
    if (request.look_only) {
      differed = true;
    } else if (Status written = files.WriteAttribute(request.copy, name, value); !written.ok()) {
      SayNotKept(run, AttributeKind(name), AttributeWords(name), request.copy_path, written);
    } else {
      differed = true;
      wrote_access_list = wrote_access_list || IsAccessList(name);
    }
  }
  // The first loop needed no order; the search below does.
  std::sort(wanted.begin(), wanted.end());
  // With user.a wanted and user.a and user.b present, only user.b goes. Without owner_kept neither
  // list holds access lists, so those on the copy stay untouched.
  for (const std::string& name : present) {
    if (std::binary_search(wanted.begin(), wanted.end(), name)) continue;
    if (request.look_only) {
      differed = true;
    } else if (Status removed = files.RemoveAttribute(request.copy, name); !removed.ok()) {
      SayNotKept(run, AttributeKind(name), AttributeWords(name), request.copy_path, removed);
    } else {
      differed = true;
      wrote_access_list = wrote_access_list || IsAccessList(name);
    }
  }
  return differed;
}

}  // namespace

bool CarriesAttribute(const std::string& name, bool owner_kept) {
  // Must come before the prefix test, which would turn down both access lists, as their names
  // begin with "system.".
  if (IsAccessList(name)) return owner_kept;
  return name.starts_with("user.") || name.starts_with("security.") ||
         name.starts_with("trusted.");
}

MetadataOutcome CarryMetadata(const RunContext& run, const MetadataRequest& request) {
  FileSystem& files = run.files;
  const Access& source = request.source_access;
  const Access& copy = request.copy_access;
  MetadataOutcome outcome;
  outcome.owner_kept = source.owner == copy.owner && source.group == copy.group;
  if (!outcome.owner_kept) {
    if (request.look_only) {
      // A look cannot know whether the change would be permitted; it assumes so and goes on to
      // compare attributes and mode.
      outcome.owner_kept = true;
      outcome.differed = true;
    } else if (Status owned = files.SetOwner(request.copy, source.owner, source.group);
               owned.ok()) {
      outcome.owner_kept = true;
      outcome.differed = true;
    } else {
      SayNotKept(run, LimitKind::kOwner, "the owner", request.copy_path, owned);
    }
  }
  bool wrote_access_list = false;
  // Taken from the request, because owner_kept is also true after a successful change. It stays
  // true when SetOwner failed, so the attributes are then still carried, without access lists.
  const bool owner_changed = source.owner != copy.owner || source.group != copy.group;
  if ((request.compare_attributes || owner_changed) &&
      CarryAttributes(run, request, outcome.owner_kept, wrote_access_list)) {
    outcome.differed = true;
  }
  if (!outcome.owner_kept) return outcome;
  // A change of owner clears set-id bits, and an access list sets the group
  // bits: the mode is set after both.
  const bool mode_differs = (source.bits & 07777) != (copy.bits & 07777);
  if (request.look_only) {
    outcome.differed = outcome.differed || mode_differs;
    return outcome;
  }
  // Equal bits are not enough to skip this: with 04755 on both sides, a change of owner can leave
  // the copy at 0755, while copy_access still says 04755.
  if (mode_differs || owner_changed || wrote_access_list) {
    if (Status moded = files.SetMode(request.copy, source.bits); !moded.ok()) {
      SayNotKept(run, LimitKind::kMode, "the mode", request.copy_path, moded);
    } else {
      // Setting the mode again after an owner or access list change adds nothing here; that change
      // was already counted.
      outcome.differed = outcome.differed || mode_differs;
    }
  }
  return outcome;
}

void CarryDirectoryTime(const RunContext& run, const Directory& source, const Directory& copy) {
  FileSystem& files = run.files;
  ExactTime wanted;
  ExactTime standing;
  if (Status read = files.DirectoryTime(source, wanted); !read.ok()) {
    SayNotKept(run, LimitKind::kDirectoryTimes, "the time", copy.path(), read);
    return;
  }
  // Equal times save the write; a copy whose time cannot be read is simply given the source's.
  if (files.DirectoryTime(copy, standing).ok() && standing == wanted) return;
  if (Status set = files.SetDirectoryTime(copy, wanted); !set.ok()) {
    SayNotKept(run, LimitKind::kDirectoryTimes, "the time", copy.path(), set);
  }
}

}  // namespace ramifexor
