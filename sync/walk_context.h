// What the walk knows about the tree as a whole while it descends.
#pragma once

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "base/exclude_rules.h"
#include "base/run_context.h"
#include "platform/platform.h"
#include "sync/pass_scope.h"

namespace ramifexor {

class HandleGate;
class HeldDirectories;
class RemovalBudget;
class SourceWatch;

// The walker's hold on the directories of the level it works in: a pair
// ends it once its own directories are open.
class LevelInUse {
 public:
  virtual void End() = 0;

 protected:
  ~LevelInUse() = default;
};
class TargetLister;
class HardLinkGroups;
class WorkerPool;
class WorkerPacing;

struct WalkContext {
  // Lists target directories on a second thread, where the platform allows
  // it; null otherwise.
  TargetLister* target_lister = nullptr;
  // Workers that do the own work of the directory pairs that follow, copies
  // and parts of listings, where the run has more than one worker; null
  // otherwise.
  WorkerPool* pool = nullptr;
  // Where the run asks for no number of workers on local disks: told what
  // the walk finishes, it sets how many of the pool's workers take jobs;
  // null otherwise.
  WorkerPacing* pacing = nullptr;
  // Spreads pieces of one piece of work over idle workers; null where there
  // are none.
  Fanout* fanout = nullptr;
  // The file system of the walk as it hands out handles: work ahead of its
  // turn begins only where it leaves the walker enough.
  HandleGate* handles = nullptr;
  // The directories the walker holds for the levels it stands in, which it
  // lets go of when handles run short; null on a worker.
  HeldDirectories* held = nullptr;
  // The walker's hold on the parents of the pair it works on; null on a
  // worker.
  LevelInUse* parent_in_use = nullptr;
  // A pair done ahead of its turn that finds no handle free for its
  // directories gives itself back, and the walker does it in turn.
  bool may_give_back = false;
  // /H: the target files of the source's files of several names met so
  // far; null on a worker, and without /H.
  HardLinkGroups* hard_links = nullptr;
  // What the run may still remove (/LDMAX); null for no limit.
  RemovalBudget* removals = nullptr;
  // A pass of a watch: the pairs it visits, and how far; null for a whole
  // run.
  const PassScope* scope = nullptr;
  // A watching run: every source directory the walk enters is watched from
  // before its listing on; null otherwise.
  SourceWatch* watch = nullptr;
  // Whether every call on the source side, or on the target side, waits
  // for a round trip (a share, a FUSE mount): then the calls of one
  // directory pay for spreading (copies on workers, listings and look-ups
  // spread). On a local disk a call takes microseconds, less than handing
  // it to another thread.
  bool source_round_trips = false;
  bool target_round_trips = false;
  // Set once the target took no link (see LinkRequest::refused).
  std::atomic<bool>* links_refused = nullptr;

  bool round_trips() const { return source_round_trips || target_round_trips; }
  // The fan-out for the calls of one directory on either side, where they
  // pay for it.
  Fanout* SourceFanout() const { return source_round_trips ? fanout : nullptr; }
  Fanout* TargetFanout() const { return target_round_trips ? fanout : nullptr; }
  // The source directories being walked, from the root down to the current
  // one: a directory met again below itself (through a link) is not entered,
  // and a target directory that is one of them belongs to the source.
  std::vector<FileIdentity> source_chain;
  // The target directories being walked, from the target root down to the
  // current one: none of them is ever walked as part of the source.
  std::vector<FileIdentity> target_chain;
  // The source root and every directory above it: removals in the target
  // never touch them, even where the source lies inside the target.
  std::vector<FileIdentity> source_root_and_parents;

  bool HoldsSourceRoot(FileIdentity identity) const {
    return Holds(source_root_and_parents, identity);
  }
  // The versions folder (/V), where the run keeps one: never walked, never
  // removed, wherever it lies.
  bool keeps_versions = false;
  FileIdentity versions;
  bool HoldsVersions(FileIdentity identity) const {
    return keeps_versions && identity == versions;
  }
  bool OnSourcePath(FileIdentity identity) const { return Holds(source_chain, identity); }
  bool OnTargetPath(FileIdentity identity) const { return Holds(target_chain, identity); }

 private:
  static bool Holds(const std::vector<FileIdentity>& chain, FileIdentity identity) {
    return std::find(chain.begin(), chain.end(), identity) != chain.end();
  }
};

// Keeps `identity` on `chain` while the walk is below it.
class ChainLink {
 public:
  ChainLink(std::vector<FileIdentity>& chain, FileIdentity identity) : chain_(chain) {
    chain_.push_back(identity);
  }
  ~ChainLink() { chain_.pop_back(); }
  ChainLink(const ChainLink&) = delete;
  ChainLink& operator=(const ChainLink&) = delete;

 private:
  std::vector<FileIdentity>& chain_;
};

// Whether the exclude patterns of the run (null for none) leave out the
// entry `name` of the directory at `below_root` (its path below the root).
inline bool LeftOut(const ExcludeRules* excludes, std::string_view below_root,
                    std::string_view name, EntryKind kind) {
  if (excludes == nullptr) return false;
  return kind == EntryKind::kDirectory ? excludes->LeavesOutDirectory(below_root, name)
                                       : excludes->LeavesOutFile(below_root, name);
}

// "." and ".." stand for the directory itself and its parent.
inline bool IsDotEntry(const std::string& name) { return name == "." || name == ".."; }

// Says that `TargetDir` holds a protection marker.
void WriteProtectionFound(const RunContext& run, const std::string& TargetDir);

// Writes the header line of a directory pair unless it stands already.
void WriteHeaderOnce(const RunContext& run, const std::string& SourceDir,
                     const std::string& TargetDir, bool& HeaderPrinted);

}  // namespace ramifexor
