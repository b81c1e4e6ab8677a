// Removal of target entries that the source no longer has.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_context.h"
#include "platform/platform.h"
#include "sync/folded_names.h"
#include "sync/walk_context.h"

namespace ramifexor {

// The target-form names of one source directory's entries, up to a fixed
// ceiling: a directory with more entries gets no orphan pass at all.
class NameList {
 public:
  static constexpr size_t kCapacity = 20000;

  // Adds one name unless the list is full.
  void Add(const std::string& target_name) {
    if (names_.size() < kCapacity) names_.push_back(target_name);
  }
  bool Full() const { return names_.size() >= kCapacity; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

// For each of `target_names`, whether it has a counterpart among
// `source_names`; each source name serves one target name at most. Names match
// exactly first; the names left on both sides then match regardless of case,
// by the rules of `files`.
std::vector<bool> MatchNames(FileSystem& files, const std::vector<std::string>& source_names,
                             const std::vector<std::string>& target_names);

// What the orphan pass leaves whatever the names say: the target entries
// that mirrored source names stand for. Where the target folds names, one
// may stand there under another spelling than its source's.
struct OrphanGuard {
  // Entries found or placed for mirrored names, by identity.
  const MirroredIdentities* mirrored = nullptr;
  // The pair's source entries: where something is to be removed, those
  // nobody found in the target are looked up first.
  const std::vector<PlannedEntry>* plans = nullptr;
  // The target directory's path below the target root in the source's
  // plain names: a target entry the exclude patterns match there stays.
  std::string_view below_root;
};

// Deletes the entries of `target` that match no name of `names`, and with
// `KillDeadBranches` whole directories too. `SourceDir` serves the header.
// `copied` are the target names this pair's copies put in place; a
// list-only run, which copied nothing, counts them as present. `listed`,
// where given, is the target's listing as it stands; otherwise the target
// is listed here.
void RemoveOrphans(const RunContext& run, const WalkContext& context, const std::string& SourceDir,
                   const Directory& target, const NameList& names,
                   const std::vector<std::string>& copied,
                   const std::vector<DirectoryEntry>* listed, bool KillDeadBranches,
                   bool& HeaderPrinted, const OrphanGuard& guard = {});

// Whether the exclude patterns of `run` match the target entry `entry` of
// the directory at `below_root` (its path below the target root in plain
// names). With /SN the entry's name is taken back to its plain form, the
// form the patterns were written for. Such an entry is never removed, nor
// anything that holds it.
bool KeptByExcludes(const RunContext& run, std::string_view below_root,
                    const DirectoryEntry& entry);

// Whether the dead branch `entry` of `parent` (the directory at
// `below_root` below the root) may go whole within what the run may still
// remove (/LDMAX), which it then sets aside for it; where the limit stops
// it, the limit's line is written once. Always true without a limit.
bool MayRemoveDeadBranch(const RunContext& run, const WalkContext& context,
                         const Directory& parent, const DirectoryEntry& entry,
                         std::string_view below_root);

// Deletes the directory `name` of `parent`, known from a listing as
// `identity`, with everything below it that it may delete. `below_root`:
// its path below the target root in plain names; what the exclude
// patterns match inside it stays, and so does the directory then. Nothing happens
// inside a directory that is not the one listed (swapped meanwhile), nor in
// one that another run holds (see FileSystem::LockDirectory): that one stays
// whole, with the error line of a branch that cannot be removed, and so do
// the directories above it. Returns whether the directory is gone (in a
// list-only run: would be gone).
bool RemoveDeadBranch(const RunContext& run, const WalkContext& context, const Directory& parent,
                      const std::string& name, FileIdentity identity, std::string_view below_root);

}  // namespace ramifexor
