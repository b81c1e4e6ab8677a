#include "sync/orphans.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/console.h"
#include "base/failure_report.h"
#include "base/interrupt.h"
#include "base/messages.h"
#include "base/run_options.h"
#include "base/run_statistics.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "sync/markers.h"
#include "transfer/scramble.h"
#include "sync/removal_budget.h"
#include "transfer/transfer_file.h"
#include "transfer/versions.h"

namespace ramifexor {
namespace {

// The run's limit of removals; a walk without one may remove everything.
RemovalBudget& BudgetOf(const WalkContext& context) {
  // Without a limit a budget counts nothing, so one serves every thread.
  static RemovalBudget unlimited;
  return context.removals != nullptr ? *context.removals : unlimited;
}

void WriteDeadBranchLine(const RunContext& run, const std::string& BranchDir) {
  // A bare carriage return: the line of progress dots is overwritten.
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "\r" + text.
  std::string line = "\r";
  line += Text(Message::kDeadBranchRemoved, {BranchDir});
  line += "\r\n";
  run.out.Write(line);
}

// The console line names no directory: the reason on standard error does.
bool WriteDeadBranchFailure(const RunContext& run, const std::string& BranchDir,
                            const Status& why) {
  NoteFailure(run);
  run.out.Write(Text(Message::kDeadBranchFailed) + "\r\n");
  ExplainFailure(run, "cannot remove", BranchDir, why);
  return false;
}

// A link that stands for a dead branch goes as the link itself: nothing
// behind it belongs to the target tree.
void RemoveDeadBranchLink(const RunContext& run, const WalkContext& context, const Directory& dir,
                          const std::string& name) {
  WriteDeadBranchLine(run, ChildPath(dir.path(), name));
  if (!BudgetOf(context).Draw() || run.options.ListOnly) return;
  if (Removal removed = RemoveKeeping(run, dir, name); !removed.ok()) {
    BudgetOf(context).Undo();
    if (!removed.not_kept) WriteDeadBranchFailure(run, ChildPath(dir.path(), name), removed.removed);
  }
}

// Claims the dead branch `branch` against other runs, as a pair claims its
// target directory, for as long as `branch` stays open: a run that begins
// in it meanwhile finds it busy and leaves it, and one that works in it
// already keeps it. False when another run holds it. A list-only run claims
// nothing.
bool ClaimBranch(const RunContext& run, const Directory& branch) {
  if (run.options.ListOnly) return true;
  return run.files.LockDirectory(branch).kind() != ErrorKind::kBusy;
}

// Removes the emptied directory `name` of `parent` while `branch`, its open
// handle, still holds the claim, so that no other run can take the empty
// directory between the two. A system that refuses to remove a directory
// that is open gets it once the handle is let go.
Status RemoveClaimedBranch(FileSystem& system, const Directory& parent, const std::string& name,
                           Directory& branch) {
  Status removed = system.RemoveEmptyDirectory(parent, name);
  const bool refused_while_open = removed.kind() == ErrorKind::kBusy && branch.is_open();
  branch = Directory();
  if (refused_while_open) removed = system.RemoveEmptyDirectory(parent, name);
  return removed;
}

// The plain form of the target name `name`.
std::string PlainName(const RunContext& run, const std::string& name) {
  return ScrambleName(name, run.options.ScrambleNames);
}

// The path below the target root, in plain names, of the directory `name`
// inside the one at `below_root`; empty where no patterns need it.
std::string BelowTargetRoot(const RunContext& run, std::string_view below_root,
                            const std::string& name) {
  if (run.excludes == nullptr) return std::string();
  return BelowRoot(below_root, PlainName(run, name));
}

// How a dead branch ended: gone, kept only because the exclude patterns
// keep something in it (the user's rule, said nowhere), or kept for a
// failure, which was said.
enum class BranchOutcome { kGone, kKept, kFailed };

BranchOutcome ClearBranch(const RunContext& run, const WalkContext& context,
                          const Directory& parent, const std::string& name, FileIdentity identity,
                          std::string_view below_root);

// What emptying a dead branch did.
struct Emptying {
  bool kept = false;     // something the exclude patterns keep stays
  bool failed = false;   // something else stays
  bool removed = false;  // something went (in a list-only run: would go)
};

// Removes what `branch` holds: subdirectories first, then files and links.
// Read-only files stay untouched, and so does the directory around them;
// what the exclude patterns match at `below_root` (the branch's path below
// the target root) stays too.
Emptying EmptyDeadBranch(const RunContext& run, const WalkContext& context,
                         const Directory& branch, std::string_view below_root) {
  FileSystem& system = run.files;
  const bool list_only = run.options.ListOnly;
  std::vector<DirectoryEntry> listing;
  Emptying done;
  // A listing that fails leaves the directory's content alone.
  if (!system.ListDirectory(branch, ArchiveQuery::kSkip, listing).ok()) {
    done.failed = true;
    return done;
  }
  std::erase_if(listing, [&](const DirectoryEntry& entry) {
    const bool kept = !IsDotEntry(entry.Name) && KeptByExcludes(run, below_root, entry);
    if (kept) done.kept = true;
    return kept;
  });
  for (const DirectoryEntry& entry : listing) {
    if (IsDotEntry(entry.Name) || entry.IsLink || entry.Kind != EntryKind::kDirectory) continue;
    StopIfInterrupted(run.process);
    if (context.HoldsSourceRoot(entry.Identity) || context.HoldsVersions(entry.Identity)) {
      done.failed = true;
      continue;
    }
    switch (ClearBranch(run, context, branch, entry.Name, entry.Identity,
                        BelowTargetRoot(run, below_root, entry.Name))) {
      case BranchOutcome::kGone: done.removed = true; break;
      case BranchOutcome::kKept: done.kept = true; break;
      case BranchOutcome::kFailed: done.failed = true; break;
    }
  }
  for (const DirectoryEntry& entry : listing) {
    if (IsDotEntry(entry.Name)) continue;
    if (!entry.IsLink && entry.Kind == EntryKind::kDirectory) continue;
    if (!entry.IsLink && (entry.Attributes & kAttributeReadOnly) != 0) {
      done.failed = true;
      continue;
    }
    // What the branch was counted at when its removal began is all it may
    // remove: one that grew meanwhile keeps what it gained.
    if (!BudgetOf(context).Draw()) {
      done.failed = true;
    } else if (!list_only && !RemoveKeeping(run, branch, entry.Name).ok()) {
      BudgetOf(context).Undo();
      done.failed = true;
    } else {
      done.removed = true;
    }
  }
  return done;
}

// Adds to `count` how many removals RemoveDeadBranch would make of the
// directory `name` of `parent`, known as `identity`, counted before
// anything of it goes: each file and link it would try, and each directory
// that would go, the branch itself too. What it leaves for sure (read-only
// files, protected directories, the source's own, the versions folder, what
// the exclude patterns keep by `below_root`, the branch's path below the
// root) does not count, nor do the directories that stay because they hold
// it; `stays` tells the caller so. Fails where a directory of the branch
// does not open as listed or cannot be listed: what it holds is not known,
// so nothing of the branch may go.
Status CountDeadBranch(const RunContext& run, const WalkContext& context, const Directory& parent,
                       const std::string& name, FileIdentity identity,
                       std::string_view below_root, uint64_t& count, bool& stays) {
  FileSystem& system = run.files;
  Directory branch;
  Status opened = system.OpenSubdirectory(parent, name, LinkMode::kNoFollow, branch);
  if (opened.ok() && branch.identity() != identity) opened = Status::Error(ErrorKind::kChanged);
  if (!opened.ok()) return opened;
  stays = HasProtectionMarker(system, branch);
  if (stays) return Status();
  std::vector<DirectoryEntry> listing;
  if (Status listed = system.ListDirectory(branch, ArchiveQuery::kSkip, listing); !listed.ok()) {
    return listed;
  }
  for (const DirectoryEntry& entry : listing) {
    if (IsDotEntry(entry.Name)) continue;
    StopIfInterrupted(run.process);
    if (KeptByExcludes(run, below_root, entry)) {
      stays = true;
    } else if (!entry.IsLink && entry.Kind == EntryKind::kDirectory) {
      if (context.HoldsSourceRoot(entry.Identity) || context.HoldsVersions(entry.Identity)) {
        stays = true;
        continue;
      }
      bool inner_stays = false;
      Status counted = CountDeadBranch(run, context, branch, entry.Name, entry.Identity,
                                       BelowTargetRoot(run, below_root, entry.Name), count,
                                       inner_stays);
      if (!counted.ok()) return counted;
      stays = stays || inner_stays;
    } else if (entry.IsLink || (entry.Attributes & kAttributeReadOnly) == 0) {
      ++count;
    } else {
      stays = true;
    }
  }
  if (!stays) ++count;
  return Status();
}

// Sets aside what removing `entry` of `target` takes of the run's limit:
// a dead branch goes whole or not at all. `counted` says why a branch could
// not be counted; then nothing is set aside and the branch stays.
RemovalBudget::Verdict ReserveRemoval(const RunContext& run, const WalkContext& context,
                                      const Directory& target, const DirectoryEntry& entry,
                                      std::string_view below_root, Status& counted) {
  RemovalBudget& removals = BudgetOf(context);
  if (!removals.limited()) return RemovalBudget::Verdict::kGoes;
  uint64_t count = 1;
  if (entry.Kind == EntryKind::kDirectory && !entry.IsLink) {
    count = 0;
    bool stays = false;
    counted = CountDeadBranch(run, context, target, entry.Name, entry.Identity,
                              BelowTargetRoot(run, below_root, entry.Name), count, stays);
    if (!counted.ok()) return removals.stopped() ? RemovalBudget::Verdict::kStopped
                                                 : RemovalBudget::Verdict::kGoes;
  }
  return removals.Reserve(count);
}

// The target's entries as the orphan pass of a list-only run must see them:
// as a real run would find them after its copies, with the copied names
// present and the temporary file gone, since a copy removes a leftover one.
// `arriving` are copies to names nothing stood at.
void AddArrivingCopies(FileSystem& files, const std::vector<std::string>& arriving,
                       std::vector<DirectoryEntry>& listing) {
  if (arriving.empty()) return;
  std::erase_if(listing, [&files](const DirectoryEntry& entry) {
    return IsTemporaryName(files, entry.Name);
  });
  std::unordered_set<std::string_view> present;
  present.reserve(listing.size());
  for (const DirectoryEntry& entry : listing) present.insert(entry.Name);
  std::vector<DirectoryEntry> added;
  for (const std::string& name : arriving) {
    if (present.contains(name)) continue;
    DirectoryEntry entry;
    entry.Name = name;
    entry.Kind = EntryKind::kFile;
    added.push_back(std::move(entry));
  }
  for (DirectoryEntry& entry : added) listing.push_back(std::move(entry));
}

// The identities of the entries `guard` keeps, for a pass that has
// something to remove: what mirrored names stand for where the listing does
// not show them under their own name. A name the listing shows exactly
// stands for that entry alone, whatever other names share its identity (hard
// links).
std::unordered_set<FileIdentity, IdentityHash> KeptIdentities(
    FileSystem& files, const Directory& target, const std::vector<DirectoryEntry>& listing,
    const OrphanGuard& guard) {
  std::unordered_set<FileIdentity, IdentityHash> kept;
  std::unordered_set<std::string_view> listed;
  for (const DirectoryEntry& entry : listing) listed.insert(entry.Name);
  if (guard.mirrored != nullptr) {
    for (size_t i = 0; i < guard.mirrored->size(); ++i) {
      if (!listed.contains(guard.mirrored->names(i).target_name)) {
        kept.insert(guard.mirrored->identity(i));
      }
    }
  }
  if (guard.plans == nullptr || !target.is_open()) return kept;
  for (const PlannedEntry& plan : *guard.plans) {
    if (plan.found || plan.mirrored_instead != nullptr) continue;
    if (listed.contains(plan.target_name)) continue;  // matched by its own name
    DirectoryEntry standing;
    if (files.StatEntry(target, plan.target_name, LinkMode::kNoFollow, standing).ok() &&
        !standing.IsLink) {
      kept.insert(standing.Identity);
    }
  }
  return kept;
}

}  // namespace

std::vector<bool> MatchNames(FileSystem& files, const std::vector<std::string>& source_names,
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
  std::unordered_map<std::string, size_t> folded;
  for (const auto& [name, count] : exact) {
    if (count > 0) folded[files.UpperCase(std::string(name))] += count;
  }
  for (size_t i = 0; i < target_names.size(); ++i) {
    if (matched[i]) continue;
    auto it = folded.find(files.UpperCase(target_names[i]));
    if (it != folded.end() && it->second > 0) {
      --it->second;
      matched[i] = true;
    }
  }
  return matched;
}

void RemoveOrphans(const RunContext& run, const WalkContext& context, const std::string& SourceDir,
                   const Directory& target, const NameList& names,
                   const std::vector<std::string>& copied,
                   const std::vector<DirectoryEntry>* listed, bool KillDeadBranches,
                   bool& HeaderPrinted, const OrphanGuard& guard) {
  if (names.Full()) {
    NoteFailure(run);
    run.out.Write("\r\n" + Text(Message::kTooManyNames) + "\r\n");
    ExplainFailure(run, "not removing orphans in", target.path(),
                   "its source directory has " + std::to_string(NameList::kCapacity) +
                       " entries or more");
    return;
  }
  FileSystem& system = run.files;
  const bool list_only = run.options.ListOnly;
  std::vector<DirectoryEntry> listing;
  if (listed != nullptr) {
    listing = *listed;
  } else if (!system.ListDirectory(target, ArchiveQuery::kSkip, listing, context.TargetFanout())
                  .ok()) {
    return;
  }
  if (list_only) AddArrivingCopies(system, copied, listing);

  std::vector<std::string> target_names;
  target_names.reserve(listing.size());
  for (const DirectoryEntry& entry : listing) target_names.push_back(entry.Name);
  const std::vector<bool> matched = MatchNames(system, names.names(), target_names);
  bool any_candidate = false;
  for (size_t i = 0; i < listing.size() && !any_candidate; ++i) {
    any_candidate = !matched[i] && !IsDotEntry(listing[i].Name);
  }
  if (!any_candidate) return;
  const auto kept = KeptIdentities(system, target, listing, guard);

  for (size_t i = 0; i < listing.size(); ++i) {
    const DirectoryEntry& entry = listing[i];
    if (matched[i] || IsDotEntry(entry.Name)) continue;
    // An entry a mirrored name stands for, under another spelling.
    if (!entry.IsLink && kept.contains(entry.Identity)) continue;
    // Left out of the run by the user's patterns, so no orphan of it: a
    // backup keeps what this run does not look at.
    if (KeptByExcludes(run, guard.below_root, entry)) continue;
    // The versions folder inside the target is no orphan of it.
    if (!entry.IsLink && context.HoldsVersions(entry.Identity)) continue;
    StopIfInterrupted(run.process);
    using Verdict = RemovalBudget::Verdict;
    // Where links are kept as links, a link to a directory is an orphan
    // like a file: one unlink of the link itself.
    const bool as_link = run.options.KeepLinks && entry.IsLink;
    const bool directory = entry.Kind == EntryKind::kDirectory && !as_link;
    Status counted;
    const Verdict verdict =
        !directory || (KillDeadBranches && !context.HoldsSourceRoot(entry.Identity))
            ? ReserveRemoval(run, context, target, entry, guard.below_root, counted)
            : Verdict::kGoes;
    // Once the limit stopped a removal, the rest stays without a word.
    if (verdict == Verdict::kStopped) continue;
    WriteHeaderOnce(run, SourceDir, target.path(), HeaderPrinted);
    if (verdict == Verdict::kStopsHere) {
      BudgetOf(context).WriteStop(run);
      continue;
    }
    if (!counted.ok()) {
      WriteDeadBranchLine(run, ChildPath(target.path(), entry.Name));
      WriteDeadBranchFailure(run, ChildPath(target.path(), entry.Name), counted);
      continue;
    }
    if (directory) {
      if (!KillDeadBranches || context.HoldsSourceRoot(entry.Identity)) continue;
      if (entry.IsLink) {
        RemoveDeadBranchLink(run, context, target, entry.Name);
      } else {
        RemoveDeadBranch(run, context, target, entry.Name, entry.Identity,
                         BelowTargetRoot(run, guard.below_root, entry.Name));
      }
      continue;
    }
    // One unlink: the file's bits and extended attributes stay as they are,
    // which matters when it is another name of a file elsewhere.
    run.out.Write(Text(Message::kOrphanRemoved, {entry.Name}) + "\r\n");
    // A failure here has no line of its own, but a script asking for the
    // exit status learns of it.
    if (!BudgetOf(context).Draw() || list_only) continue;
    if (Removal removed = RemoveKeeping(run, target, entry.Name); !removed.ok()) {
      // It removed nothing, so it takes nothing of the limit.
      BudgetOf(context).Undo();
      // One that could not be kept has said so on a line of its own.
      if (removed.not_kept) continue;
      NoteFailure(run);
      ExplainFailure(run, "cannot remove", ChildPath(target.path(), entry.Name), removed.removed);
    }
  }
}

bool KeptByExcludes(const RunContext& run, std::string_view below_root,
                    const DirectoryEntry& entry) {
  if (run.excludes == nullptr) return false;
  return LeftOut(run.excludes, below_root, PlainName(run, entry.Name), entry.Kind);
}

namespace {

BranchOutcome ClearBranch(const RunContext& run, const WalkContext& context,
                          const Directory& parent, const std::string& name, FileIdentity identity,
                          std::string_view below_root) {
  FileSystem& system = run.files;
  Directory branch;
  Status opened = system.OpenSubdirectory(parent, name, LinkMode::kNoFollow, branch);
  if (opened.ok() && branch.identity() != identity) opened = Status::Error(ErrorKind::kChanged);
  // A directory that does not open as the one listed is left alone; its
  // removal then fails unless it is empty, and says so.
  if (opened.ok()) {
    // A directory the user marked to keep stays with all its content, also
    // inside a branch that is otherwise dead.
    if (HasProtectionMarker(system, branch)) {
      WriteProtectionFound(run, branch.path());
      return BranchOutcome::kFailed;
    }
  }
  // Another run working in the branch owns what is in it: nothing of it is
  // touched, and the directories around it stay because it does.
  if (opened.ok() && !ClaimBranch(run, branch)) {
    WriteDeadBranchLine(run, ChildPath(parent.path(), name));
    WriteDeadBranchFailure(run, ChildPath(parent.path(), name), Status::Error(ErrorKind::kBusy));
    return BranchOutcome::kFailed;
  }
  Emptying done;
  if (opened.ok()) {
    done = EmptyDeadBranch(run, context, branch, below_root);
  } else {
    done.failed = true;
  }
  const std::string BranchDir = ChildPath(parent.path(), name);
  // A branch that stays only for what the user's patterns keep in it is no
  // failure; it is named only where something in it went.
  if (done.kept && !done.failed) {
    if (done.removed) WriteDeadBranchLine(run, BranchDir);
    return BranchOutcome::kKept;
  }
  WriteDeadBranchLine(run, BranchDir);
  const auto failed = [&](const Status& why) {
    WriteDeadBranchFailure(run, BranchDir, why);
    return BranchOutcome::kFailed;
  };
  // The directory itself is one removal of the limit too.
  RemovalBudget& removals = BudgetOf(context);
  if (!removals.Draw()) return failed(Status::Error(ErrorKind::kNotEmpty));
  if (run.options.ListOnly) {
    if (!done.failed) return BranchOutcome::kGone;
    removals.Undo();
    return failed(Status::Error(ErrorKind::kNotEmpty));
  }
  Status removed = RemoveClaimedBranch(system, parent, name, branch);
  if (!removed.ok()) removals.Undo();
  return removed.ok() ? BranchOutcome::kGone : failed(removed);
}

}  // namespace

bool RemoveDeadBranch(const RunContext& run, const WalkContext& context, const Directory& parent,
                      const std::string& name, FileIdentity identity, std::string_view below_root) {
  return ClearBranch(run, context, parent, name, identity, below_root) == BranchOutcome::kGone;
}

bool MayRemoveDeadBranch(const RunContext& run, const WalkContext& context,
                         const Directory& parent, const DirectoryEntry& entry,
                         std::string_view below_root) {
  using Verdict = RemovalBudget::Verdict;
  Status counted;
  const Verdict verdict = ReserveRemoval(run, context, parent, entry, below_root, counted);
  if (verdict == Verdict::kStopsHere) BudgetOf(context).WriteStop(run);
  if (verdict != Verdict::kGoes) return false;
  if (!counted.ok()) {
    WriteDeadBranchLine(run, ChildPath(parent.path(), entry.Name));
    WriteDeadBranchFailure(run, ChildPath(parent.path(), entry.Name), counted);
    return false;
  }
  return true;
}

}  // namespace ramifexor
