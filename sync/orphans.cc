#include "sync/orphans.h"

#include <string_view>
#include <unordered_map>

#include "app/console.h"
#include "app/interrupt.h"
#include "app/messages.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "sync/markers.h"

namespace ramifexor {
namespace {

void WriteDeadBranchLine(const std::string& BranchDir) {
  // A bare carriage return: the line of progress dots is overwritten.
  Out().Write("\r" + Text(Message::kDeadBranchRemoved, {BranchDir}) + "\r\n");
}

void WriteDeadBranchFailure() { Out().Write(Text(Message::kDeadBranchFailed) + "\r\n"); }

// A link that stands for a dead branch goes as the link itself: nothing
// behind it belongs to the target tree.
void RemoveDeadBranchLink(const Directory& dir, const std::string& name) {
  WriteDeadBranchLine(ChildPath(dir.path(), name));
  if (!System().RemoveFile(dir, name).ok()) WriteDeadBranchFailure();
}

// Removes what `branch` holds: subdirectories first, then files and links.
// Read-only files stay untouched, and so does the directory around them.
void EmptyDeadBranch(const WalkContext& context, const Directory& branch) {
  Platform& system = System();
  std::vector<DirectoryEntry> listing;
  // A listing that fails leaves the directory's content alone.
  if (!system.ListDirectory(branch, ArchiveQuery::kSkip, listing).ok()) return;
  for (const DirectoryEntry& entry : listing) {
    if (IsDotEntry(entry.Name) || entry.IsLink || entry.Kind != EntryKind::kDirectory) continue;
    if (context.HoldsSourceRoot(entry.Identity)) continue;
    StopIfInterrupted();
    RemoveDeadBranch(context, branch, entry.Name, entry.Identity);
  }
  for (const DirectoryEntry& entry : listing) {
    if (IsDotEntry(entry.Name)) continue;
    if (!entry.IsLink && entry.Kind == EntryKind::kDirectory) continue;
    if (!entry.IsLink && (entry.Attributes & kAttributeReadOnly) != 0) continue;
    system.RemoveFile(branch, entry.Name).IgnoreFailure();
  }
}

}  // namespace

std::vector<bool> MatchNames(const std::vector<std::string>& source_names,
                             const std::vector<std::string>& target_names) {
  std::vector<bool> matched(target_names.size(), false);
  std::unordered_map<std::string_view, size_t> exact;
  exact.reserve(source_names.size());
  for (const std::string& name : source_names) ++exact[name];

  size_t left = 0;
  for (size_t i = 0; i < target_names.size(); ++i) {
    auto it = exact.find(target_names[i]);
    if (it != exact.end() && it->second > 0) {
      --it->second;
      matched[i] = true;
    } else {
      ++left;
    }
  }
  if (left == 0) return matched;

  // Only names that found no exact partner are compared regardless of case,
  // so a mirror on a case-sensitive file system settles on the exact names.
  Platform& system = System();
  std::unordered_map<std::string, size_t> folded;
  for (const auto& [name, count] : exact) {
    if (count > 0) folded[system.UpperCase(std::string(name))] += count;
  }
  for (size_t i = 0; i < target_names.size(); ++i) {
    if (matched[i]) continue;
    auto it = folded.find(system.UpperCase(target_names[i]));
    if (it != folded.end() && it->second > 0) {
      --it->second;
      matched[i] = true;
    }
  }
  return matched;
}

void RemoveOrphans(const WalkContext& context, const std::string& SourceDir,
                   const Directory& target, const NameList& Names, bool KillDeadBranches,
                   bool& HeaderPrinted) {
  if (Names.Full()) {
    Out().Write("\r\n" + Text(Message::kTooManyNames) + "\r\n");
    return;
  }
  Platform& system = System();
  std::vector<DirectoryEntry> listing;
  if (!system.ListDirectory(target, ArchiveQuery::kSkip, listing).ok()) return;

  std::vector<std::string> target_names;
  target_names.reserve(listing.size());
  for (const DirectoryEntry& entry : listing) target_names.push_back(entry.Name);
  const std::vector<bool> matched = MatchNames(Names.names(), target_names);

  for (size_t i = 0; i < listing.size(); ++i) {
    const DirectoryEntry& entry = listing[i];
    if (matched[i] || IsDotEntry(entry.Name)) continue;
    StopIfInterrupted();
    WriteHeaderOnce(SourceDir, target.path(), HeaderPrinted);
    if (entry.Kind == EntryKind::kDirectory) {
      if (!KillDeadBranches || context.HoldsSourceRoot(entry.Identity)) continue;
      if (entry.IsLink) {
        RemoveDeadBranchLink(target, entry.Name);
      } else {
        RemoveDeadBranch(context, target, entry.Name, entry.Identity);
      }
      continue;
    }
    // One unlink: the file's bits and extended attributes stay as they are,
    // which matters when it is another name of a file elsewhere.
    Out().Write(Text(Message::kOrphanRemoved, {entry.Name}) + "\r\n");
    system.RemoveFile(target, entry.Name).IgnoreFailure();
  }
}

void RemoveDeadBranch(const WalkContext& context, const Directory& parent,
                      const std::string& name, FileIdentity identity) {
  Platform& system = System();
  Directory branch;
  Status opened = system.OpenSubdirectory(parent, name, LinkMode::kNoFollow, branch);
  if (opened.ok() && branch.identity() != identity) opened = Status::Error(ErrorKind::kChanged);
  // A directory that does not open as the one listed is left alone; its
  // removal then fails unless it is empty, and says so.
  if (opened.ok()) {
    // A directory the user marked to keep stays with all its content, also
    // inside a branch that is otherwise dead.
    if (HasProtectionMarker(branch)) {
      WriteProtectionFound(branch.path());
      return;
    }
    EmptyDeadBranch(context, branch);
  }
  WriteDeadBranchLine(ChildPath(parent.path(), name));
  if (!system.RemoveEmptyDirectory(parent, name).ok()) WriteDeadBranchFailure();
}

}  // namespace ramifexor
