#include "sync/sync_tree.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/console.h"
#include "base/failure_report.h"
#include "base/interrupt.h"
#include "base/messages.h"
#include "base/run_context.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "sync/folded_names.h"
#include "sync/format.h"
#include "sync/handle_gate.h"
#include "sync/hard_links.h"
#include "sync/markers.h"
#include "sync/orphans.h"
#include "sync/pair_work.h"
#include "sync/removal_budget.h"
#include "sync/source_watch.h"
#include "sync/walk_context.h"
#include "sync/walk_workers.h"
#include "sync/worker_pool.h"
#include "transfer/scramble.h"
#include "transfer/metadata.h"
#include "transfer/transfer_file.h"
#include "transfer/transfer_link.h"
#include "transfer/versions.h"

namespace ramifexor {
namespace {

bool IsExistingDirectory(FileSystem& files, const std::string& path) {
  if (path.empty()) return false;
  DirectoryEntry entry;
  return files.StatPath(path, entry).ok() && entry.Kind == EntryKind::kDirectory;
}

// Whether MakeDirectories would succeed: the nearest existing directory on
// the way up is one, and no file stands in the way. Otherwise why not.
Status CouldMakeDirectories(FileSystem& files, const std::string& path) {
  for (std::string dir = path; !dir.empty(); dir = ParentPath(dir)) {
    if (IsFileSystemRoot(dir)) return Status();
    DirectoryEntry entry;
    Status status = files.StatPath(dir, entry);
    if (status.ok()) {
      return entry.Kind == EntryKind::kDirectory ? Status()
                                                 : Status::Error(ErrorKind::kNotADirectory);
    }
    if (!status.IsNotFound()) return status;
  }
  return Status::Error(ErrorKind::kNotFound);
}

// The target root and its missing parents, outermost first. Only the root is
// made by path: everything below it is made inside an open directory.
Status MakeDirectories(FileSystem& files, const std::string& path) {
  if (path.empty()) return Status::Error(ErrorKind::kNotFound);
  if (IsFileSystemRoot(path) || IsExistingDirectory(files, path)) return Status();
  std::string parent = ParentPath(path);
  if (!parent.empty() && parent != path) {
    if (Status made = MakeDirectories(files, parent); !made.ok()) return made;
  }
  Status made = files.MakeDirectoryPath(path);
  return made.ok() || IsExistingDirectory(files, path) ? Status() : made;
}

// The one directory of `listing` that folds alike with `name` where the
// listing lacks `name` itself; empty where there is none or more than one.
std::string ListedAlike(FileSystem& files, const std::string& name,
                        const std::vector<DirectoryEntry>& listing) {
  const std::string key = FoldKey(files, name);
  std::string spelt;
  int alike = 0;
  for (const DirectoryEntry& entry : listing) {
    if (entry.Name == name) return std::string();
    if (entry.Kind == EntryKind::kDirectory && !entry.IsLink && !IsDotEntry(entry.Name) &&
        FoldKey(files, entry.Name) == key) {
      spelt = entry.Name;
      ++alike;
    }
  }
  return alike == 1 ? spelt : std::string();
}

// The existing directory `path` with each part spelt as the directory that
// holds it lists it, where a file system that folds letter case took
// another spelling. Some drivers (exFAT through FUSE) give each spelling of
// one directory an object of its own, with its own locks, so that a run
// that came through "BACKUP" would not see the claims of one that came
// through "Backup", nor of anything below it; through the listed spelling
// every run reaches the same objects. A part the listing shows as given,
// one that no listed directory folds alike with or more than one does, and
// everything above "." or ".." stay as they are.
std::string ListedSpelling(FileSystem& files, const std::string& path) {
  if (path.empty() || IsFileSystemRoot(path)) return path;
  const std::string parent = ParentPath(path);
  if (parent == path) return path;
  const std::string name = path.substr(DirectoryPart(path).size());
  if (name.empty() || name == "." || name == "..") return path;
  // A relative path begins in the current directory.
  const std::string listed_parent = parent.empty() ? parent : ListedSpelling(files, parent);
  Directory dir;
  std::vector<DirectoryEntry> listing;
  std::string spelt;
  if (files.OpenDirectory(parent.empty() ? "." : listed_parent, dir).ok() &&
      files.ListDirectory(dir, ArchiveQuery::kSkip, listing).ok()) {
    spelt = ListedAlike(files, name, listing);
  }
  if (spelt.empty()) spelt = name;
  return parent.empty() ? spelt : ChildPath(listed_parent, spelt);
}

// Opens the existing root directory `path`, with `as_listed` through its
// listed spelling; it keeps the path it was given for everything the
// console shows.
Status OpenRoot(FileSystem& files, const std::string& path, bool as_listed, Directory& dir) {
  if (!as_listed) return files.OpenDirectory(path, dir);
  Status status = files.OpenDirectory(ListedSpelling(files, path), dir);
  if (status.ok()) dir.ShowAs(path);
  return status;
}

// The last-write time of the file that stands at `name` itself, or
// kNoDosDateTime for nothing, a directory, a link or a time out of range.
DosDateTime TargetFileTime(const DirectoryEntry& target) {
  if (target.IsLink || target.Kind != EntryKind::kFile || !target.TimeInRange) {
    return kNoDosDateTime;
  }
  return target.Time;
}

// Whether a file is copied, and what its line says of why.
struct Due {
  bool copy = false;
  // The target's time; kNoDosDateTime where the line shows the copy as new.
  DosDateTime target_time = kNoDosDateTime;
  // kFileNew, kFileNewer, kFileOlder or kFileChanged.
  Message why = Message::kFileNew;
};

// Which target files are due for a copy besides missing ones.
enum class DueRule {
  // Older by more than one two-second unit: a target that is not older may
  // hold later work of its own.
  kNewer,
  // An exact mirror (/U): also newer by more than that unit, or of the same
  // time and another size, so that a source restored to an older version,
  // or changed with its time kept, is mirrored too.
  kExact,
  // A file a watch saw change: copied whatever its time. A change within
  // the two-second unit of the one copied before, or one unit later, would
  // otherwise keep the earlier content in the target for good.
  kNoted,
};

Due FileDue(const DirectoryEntry& source, DosDateTime target_time, uint64_t target_size,
            DueRule rule) {
  if (target_time == kNoDosDateTime) return {true, kNoDosDateTime, Message::kFileNew};
  if (rule == DueRule::kNoted) {
    if (target_time < source.Time) return {true, target_time, Message::kFileNewer};
    if (target_time > source.Time) return {true, target_time, Message::kFileOlder};
    return {true, target_time, Message::kFileChanged};
  }
  if (target_time < source.Time - 1) return {true, target_time, Message::kFileNewer};
  if (rule == DueRule::kNewer) return {};
  if (target_time > source.Time + 1) return {true, target_time, Message::kFileOlder};
  if (target_size != source.Size) return {true, target_time, Message::kFileChanged};
  return {};
}

// The rule for the file `name` of the pair at `below_root`.
DueRule RuleFor(const RunContext& run, const WalkContext& context, std::string_view below_root,
                const std::string& name) {
  if (context.scope != nullptr && context.scope->Noted(below_root, name)) return DueRule::kNoted;
  return run.options.ExactMirror ? DueRule::kExact : DueRule::kNewer;
}

// A message about `dir` on a line of its own.
void Report(const RunContext& run, Message message, const std::string& dir) {
  run.out.Write("\r\n" + Text(message, {dir}) + "\r\n");
}
// The same for a failure, which the exit status remembers.
void ReportFailure(const RunContext& run, Message message, const std::string& dir) {
  NoteFailure(run);
  Report(run, message, dir);
}
void ReportMissing(const RunContext& run, const std::string& dir) {
  ReportFailure(run, Message::kSourceMissing, dir);
}
void ReportUnreadable(const RunContext& run, const std::string& dir) {
  ReportFailure(run, Message::kSourceUnreadable, dir);
}
void ReportNotCreated(const RunContext& run, const std::string& dir) {
  ReportFailure(run, Message::kTargetNotCreated, dir);
}
void ReportBelongsToSource(const RunContext& run, const std::string& dir) {
  ReportFailure(run, Message::kTargetBelongsToSource, dir);
}
// A source entry that the target takes for `mirrored`, another entry of the
// same directory. It stays out of the target until it is renamed.
std::string SameNameLine(const std::string& source_path, const std::string& mirrored) {
  return Text(Message::kSameTargetName, {source_path, mirrored}) + "\r\n";
}
void ExplainClash(const RunContext& run, const std::string& source_path,
                  const std::string& mirrored) {
  ExplainFailure(run, "cannot mirror", source_path,
                 "the target holds one name for it and \"" + VisibleText(mirrored) + "\"");
}

// A directory known from its parent's listing; opening it must find that
// very directory, not whatever was put at its name since.
Status OpenKnownSubdirectory(FileSystem& files, const Directory& parent, const std::string& name,
                             LinkMode mode, FileIdentity known, Directory& dir) {
  Status status = files.OpenSubdirectory(parent, name, mode, dir);
  if (status.ok() && dir.identity() != known) {
    dir = Directory();
    return Status::Error(ErrorKind::kChanged);
  }
  return status;
}

// Opens the source directory of the pair.
Status OpenSource(const RunContext& run, const PairRoute& route, Directory& source) {
  if (route.source_parent == nullptr) {
    return route.SourceDir.empty()
               ? Status::Error(ErrorKind::kNotFound)
               : OpenRoot(run.files, route.SourceDir, route.source_as_listed, source);
  }
  return OpenKnownSubdirectory(run.files, *route.source_parent, route.source_name,
                               LinkMode::kFollow, route.source_identity, source);
}

// Says why the source directory of the pair did not open.
void ReportSourceNotOpened(const RunContext& run, const PairRoute& route, Status status) {
  if (status.kind() == ErrorKind::kNotFound || status.kind() == ErrorKind::kNotADirectory) {
    ReportMissing(run, route.SourceDir);
  } else {
    ReportUnreadable(run, route.SourceDir);
  }
  ExplainFailure(run, "cannot open", route.SourceDir, status);
}

// Opens `dir` again where the walk let go of it (Directory::Release), by
// its name in `parent` (null at the roots: by its path), and makes sure it
// is the very directory it was.
Status Reopen(FileSystem& files, const Directory* parent, const std::string& name, LinkMode mode,
              Directory& dir) {
  if (!dir.released()) return Status();
  Directory fresh;
  Status status = parent == nullptr ? files.OpenDirectory(dir.path(), fresh)
                                    : files.OpenSubdirectory(*parent, name, mode, fresh);
  if (status.ok() && fresh.identity() != dir.identity()) {
    status = Status::Error(ErrorKind::kChanged);
  }
  if (status.ok()) dir = std::move(fresh);
  return status;
}

// A directory a list-only run would make: closed, with the path it would have.
Directory WouldBeMade(const std::string& path) { return Directory(nullptr, kNoDir, path, {}, {}); }

// Where links are kept as links, a link in the target stands for a source
// link, never for a directory: where the source has a directory instead,
// the link itself goes (never what it leads to) so that the directory can be
// made. kNotFound where the name is free now, as if the link had not been
// there; a list-only run only pretends so. Anything but a link stays, with
// kNotADirectory.
Status RemoveLinkInTheWay(const RunContext& run, const Directory& parent, const PairRoute& route) {
  DirectoryEntry standing;
  Status looked = run.files.StatEntry(parent, route.target_name, LinkMode::kNoFollow, standing);
  if (!looked.ok()) return looked;
  if (!standing.IsLink) return Status::Error(ErrorKind::kNotADirectory);
  if (!run.options.ListOnly) {
    if (Removal removed = RemoveKeeping(run, parent, route.target_name); !removed.ok()) {
      return removed.removed;
    }
  }
  return Status::Error(ErrorKind::kNotFound);
}

// Opens the target directory of the pair, making it where it is missing.
// Below the root a link never counts as a directory of ours, and a directory
// just made must be the one that opens. A list-only run makes nothing: where
// the directory would be made, `target` stays closed and stands for an empty
// directory. `made` tells that the directory is new, so empty.
Status OpenOrMakeTarget(const RunContext& run, const PairRoute& route, const Directory& source,
                        Directory& target, bool& made) {
  made = false;
  FileSystem& system = run.files;
  const bool list_only = run.options.ListOnly;
  if (route.target_parent == nullptr) {
    if (!IsExistingDirectory(system, route.TargetDir)) {
      if (list_only) {
        if (Status could = CouldMakeDirectories(system, route.TargetDir); !could.ok()) {
          return could;
        }
        target = WouldBeMade(route.TargetDir);
        made = true;
        return Status();
      }
      if (Status made_all = MakeDirectories(system, route.TargetDir); !made_all.ok()) {
        return made_all;
      }
    }
    return OpenRoot(system, route.TargetDir, route.target_as_listed, target);
  }
  const Directory& parent = *route.target_parent;
  const bool as_listed = !route.listed_name.empty();
  const std::string& name = as_listed ? route.listed_name : route.target_name;
  Status status = parent.is_open()
                      ? system.OpenSubdirectory(parent, name, LinkMode::kNoFollow, target)
                      : Status::Error(ErrorKind::kNotFound);
  // What opened through a link the parent's listing shows at the name (in
  // the target's spelling) is never walked into, whatever an open that must
  // not follow links did: some systems follow them all the same, and the
  // copies would land outside the target.
  if (status.ok() && route.target_link == target.identity()) {
    target = Directory();
    return Status::Error(ErrorKind::kNotADirectory);
  }
  if (status.ok() && as_listed) target.ShowAs(route.TargetDir);
  if (!status.ok() && !status.IsNotFound() && run.options.KeepLinks) {
    status = RemoveLinkInTheWay(run, parent, route);
  }
  if (!status.IsNotFound()) return status;
  if (list_only) {
    target = WouldBeMade(route.TargetDir);
    made = true;
    return Status();
  }
  FileIdentity created;
  status = system.MakeDirectory(parent, route.target_name, source.permissions(), created);
  // Made meanwhile by someone else (another run): it is opened like one
  // that stood there, never followed through a link.
  if (status.kind() == ErrorKind::kExists) {
    return system.OpenSubdirectory(parent, route.target_name, LinkMode::kNoFollow, target);
  }
  if (!status.ok()) return status;
  status = OpenKnownSubdirectory(system, parent, route.target_name, LinkMode::kNoFollow, created,
                                 target);
  if (!status.ok()) return status;
  system.SettleDirectoryAccess(target, source.permissions()).IgnoreFailure();
  made = true;
  return Status();
}

// With /MD5, source and target are digested at once from this size on, or
// where calls wait for round trips: below it the digests take less than
// handing one of them to another thread.
constexpr uint64_t kDigestsAtOnceFrom = 1 << 20;

// Writes the start of a file line and copies the file through the
// temporary name of `slot`; `fanout` (if any) digests both sides at once.
// `target_is_new`: this run made `target`. True when the copy is in place
// (or, in a list-only run, would be).
// The "why" part of a file line: new, newer or older by an age, changed.
std::string DueText(const DirectoryEntry& entry, const Due& due) {
  switch (due.why) {
    case Message::kFileNewer:
      return FormatAge(entry.Time, due.target_time) + Text(Message::kFileNewer);
    case Message::kFileOlder:
      return FormatAge(due.target_time, entry.Time) + Text(Message::kFileOlder);
    default:
      return Text(due.why);
  }
}

bool CopyEntry(const RunContext& run, const Directory& source, const Directory& target,
               bool target_is_new, const DirectoryEntry& entry, const std::string& target_name,
               const Due& due, const Switches& switches, size_t slot, Fanout* fanout,
               FileIdentity& placed) {
  run.out.Write(
      Text(Message::kFileLine, {entry.Name, FormatThousands(static_cast<int64_t>(entry.Size))}));
  run.out.Write(DueText(entry, due));
  return TransferFile(run, {.SourceDir = source,
                            .source_name = entry.Name,
                            .TargetDir = target,
                            .target_name = target_name,
                            .Time = entry.Time,
                            .SizeLow = static_cast<uint32_t>(entry.Size),
                            .SizeHigh = static_cast<uint32_t>(entry.Size >> 32),
                            .ScrambleData = switches.ScrambleData,
                            .ArchiveMode = switches.ArchiveMode,
                            .TimeIfIdentical = run.options.ExactMirror,
                            .placed = &placed,
                            .slot = slot,
                            .spread = fanout,
                            .into_new_directory = target_is_new,
                            .keep_metadata = run.options.KeepMetadata});
}

// The pair's source entries with their target names, in listing order;
// "." and ".." and names that would be the temporary file's are left out,
// and so is what the exclude patterns leave out of `below_root` (the
// directory's path below the root): it is not copied and not entered. Its
// target name goes to `left_out`: whatever spelling a target that folds
// names holds it under, that entry is no orphan.
std::vector<PlannedEntry> ListPlans(const RunContext& run,
                                    const std::vector<DirectoryEntry>& listing,
                                    const Switches& switches, std::string_view below_root,
                                    std::vector<std::string>& left_out) {
  std::vector<PlannedEntry> plans;
  plans.reserve(listing.size());
  for (const DirectoryEntry& entry : listing) {
    if (IsDotEntry(entry.Name)) continue;
    if (LeftOut(run.excludes, below_root, entry.Name, entry.Kind)) {
      left_out.push_back(ScrambleName(entry.Name, run.options.ScrambleNames));
      continue;
    }
    PlannedEntry plan;
    plan.source = &entry;
    plan.target_name = ScrambleName(entry.Name, run.options.ScrambleNames);
    // Such an entry would be overwritten by the next copy into that
    // directory, and then removed.
    if (IsTemporaryName(run.files, plan.target_name)) continue;
    // Only regular files are copied: opening a FIFO or a device would hang
    // or read forever.
    plan.considered = entry.Kind == EntryKind::kDirectory ||
                      (entry.Kind == EntryKind::kFile &&
                       (!switches.ArchiveMode || (entry.Attributes & kAttributeArchive) != 0));
    // A link kept as a link is mirrored whatever it leads to; it carries no
    // archive mark of its own.
    if (run.options.KeepLinks && entry.IsLink) plan.considered = true;
    plans.push_back(std::move(plan));
  }
  return plans;
}

bool HasDirectory(const std::vector<PlannedEntry>& plans) {
  return std::any_of(plans.begin(), plans.end(), [](const PlannedEntry& plan) {
    return plan.source->Kind == EntryKind::kDirectory;
  });
}

// The links in a pair's target directory, by the key under which the target
// may take a name for theirs, with what each leads to. Only a listing tells
// them on every system (an open or a look that should not follow a link
// may follow it).
class TargetLinks {
 public:
  TargetLinks(FileSystem& files, const Directory& target, bool target_is_new,
              const std::vector<DirectoryEntry>* listed, const std::vector<PlannedEntry>& plans)
      : files_(files) {
    if (target_is_new || !target.is_open() || listed == nullptr || !HasDirectory(plans)) return;
    for (const DirectoryEntry& entry : *listed) {
      if (entry.IsLink) leads_to_.emplace(FoldKey(files, entry.Name), entry.Identity);
    }
  }
  // What a link the target may take `name` for leads to, if there is one.
  std::optional<FileIdentity> At(const std::string& name) const {
    if (leads_to_.empty()) return std::nullopt;
    auto it = leads_to_.find(FoldKey(files_, name));
    if (it == leads_to_.end()) return std::nullopt;
    return it->second;
  }

 private:
  FileSystem& files_;
  std::unordered_map<std::string, FileIdentity> leads_to_;
};

// A copy done on a worker ahead of its turn, with its outcome for the walk.
struct CopyOnWorker {
  CopyOnWorker(const Directory& source, const Directory& target, bool target_is_new,
            const PlannedEntry& plan, Due due, const Switches& switches, size_t slot,
            Fanout* fanout)
      : plan(plan),
        slot(slot),
        job([this, &source, &target, target_is_new, due, switches,
             fanout](const RunContext& run) {
          in_place = CopyEntry(run, source, target, target_is_new, *this->plan.source,
                               this->plan.target_name, due, switches, this->slot, fanout, placed);
          handles.Return();
        }) {}
  const PlannedEntry& plan;
  const size_t slot;
  bool in_place = false;
  FileIdentity placed;
  HandleReservation handles;  // for its two files
  PoolJob job;  // last: the worker is done before the rest goes
};

// Files up to this size are copied on workers ahead of their turn: for them
// the calls around the copy cost more than the data, and a call that waits
// for a network leaves the processor free for another. Larger ones are
// copied by the pair's own thread, where a terminal shows their progress.
constexpr uint64_t kCopyAheadUpTo = 1 << 20;

// The copies of one pair: on the pair's own thread, or, while workers are
// idle, on workers, each through a temporary name of its own, in the order of
// the listing as far as anything can tell: what they write and count comes
// out in that order, and so does what each leaves for the pair.
class PairCopies {
 public:
  PairCopies(const RunContext& run, const WalkContext& context, const Directory& source,
             const Directory& target, bool target_is_new, const Switches& switches,
             MirroredIdentities& mirrored, std::vector<std::string>* arriving)
      : run_(run),
        workers_(context.round_trips() ? context.pool : nullptr),
        handles_(context.handles),
        fanout_(context.fanout),
        round_trips_(context.round_trips()),
        source_(source),
        target_(target),
        target_is_new_(target_is_new),
        switches_(switches),
        mirrored_(mirrored),
        arriving_(arriving),
        slots_(workers_ != nullptr ? workers_->workers() + 1 : 1, false) {}
  // What workers did is shown before the pair's work ends, however it ends.
  ~PairCopies() {
    while (!in_flight_.empty()) {
      workers_->Settle(in_flight_.front()->job);
      in_flight_.pop_front();
    }
  }
  PairCopies(const PairCopies&) = delete;
  PairCopies& operator=(const PairCopies&) = delete;

  // Copies `plan`'s file. The caller has written the pair's header.
  void Copy(const PlannedEntry& plan, const Due& due) {
    if (workers_ != nullptr && plan.source->Size <= kCopyAheadUpTo && !run_.options.ListOnly) {
      const size_t slot = FreeSlot();
      if (slot < slots_.size()) {
        auto copy = std::make_unique<CopyOnWorker>(source_, target_, target_is_new_, plan, due,
                                                switches_, slot, DigestFanout(plan));
        // Short of handles, a copy ahead leaves the walker what it needs.
        if (copy->handles.Take(handles_, kCopyHandles) && workers_->TryStart(copy->job, run_)) {
          slots_[slot] = true;
          in_flight_.push_back(std::move(copy));
          return;
        }
      }
    }
    // Written by this thread: everything before it must be out first.
    FinishAll();
    FileIdentity placed;
    const bool in_place =
        CopyEntry(run_, source_, target_, target_is_new_, *plan.source, plan.target_name, due,
                  switches_, 0, DigestFanout(plan), placed);
    Arrived(plan, in_place, placed);
  }

  // Waits for every copy on a worker and takes in what each left, in order.
  void FinishAll() {
    while (!in_flight_.empty()) {
      std::unique_ptr<CopyOnWorker> copy = std::move(in_flight_.front());
      in_flight_.pop_front();
      slots_[copy->slot] = false;
      workers_->Finish(copy->job);
      Arrived(copy->plan, copy->in_place, copy->placed);
    }
  }

 private:
  Fanout* DigestFanout(const PlannedEntry& plan) const {
    return round_trips_ || plan.source->Size >= kDigestsAtOnceFrom ? fanout_ : nullptr;
  }
  size_t FreeSlot() const {
    size_t slot = 0;
    while (slot < slots_.size() && slots_[slot]) ++slot;
    return slot;
  }
  void Arrived(const PlannedEntry& plan, bool in_place, FileIdentity placed) {
    if (!in_place) return;
    // A name that later ones of the pair may fold into.
    if (!run_.options.ListOnly) {
      mirrored_.emplace(placed, MirroredName{plan.source->Name, plan.target_name});
    }
    if (!plan.found && arriving_ != nullptr) arriving_->push_back(plan.target_name);
  }

  const RunContext& run_;
  // A copy holds its source, its temporary file and the holder that keeps
  // the temporary file's identity until it is in place.
  static constexpr size_t kCopyHandles = 3;

  WorkerPool* workers_;  // null where copies stay on the pair's thread
  HandleGate* handles_;
  Fanout* fanout_;
  bool round_trips_;
  const Directory& source_;
  const Directory& target_;
  const bool target_is_new_;
  const Switches& switches_;
  MirroredIdentities& mirrored_;
  std::vector<std::string>* arriving_;  // null where nobody reads them
  std::vector<bool> slots_;  // temporary names in use by copies on workers
  std::deque<std::unique_ptr<CopyOnWorker>> in_flight_;
};

// One pair's two directories, for the links among its entries.
struct LinkPair {
  const Directory& source;
  const Directory& target;
  bool target_is_new;
  const Switches& switches;
  // The pair's path below the root, for the exclude patterns.
  std::string_view below_root;
};

// With /M a link made or kept as a link carries its source's owner and
// group (where the process may give them) and its time, set on the link
// itself; what cannot be set is no failure, as for files. The listings show
// what a link leads to, so the link itself is looked at. A link left as it
// was (`made` false) is touched only where its time differs.
void CarryLinkMetadata(const RunContext& run, const LinkPair& pair, const std::string& source_name,
                       const std::string& target_name, bool made) {
  if (!run.options.KeepMetadata || run.options.ListOnly || !pair.target.is_open()) return;
  DirectoryEntry source;
  if (!run.files.StatEntry(pair.source, source_name, LinkMode::kNoFollow, source).ok()) return;
  if (!made) {
    DirectoryEntry standing;
    if (!run.files.StatEntry(pair.target, target_name, LinkMode::kNoFollow, standing).ok() ||
        (standing.Time + 1 >= source.Time && source.Time + 1 >= standing.Time)) {
      return;
    }
  }
  run.files.SetOwner({.dir = &pair.target, .name = &target_name}, source.Permissions.owner,
                     source.Permissions.group)
      .IgnoreFailure();
  run.files.SetLastWriteTimeOf(pair.target, target_name, source.Time).IgnoreFailure();
}

// Mirrors the source link of `plan` as a link with the same text; a link
// already right is not touched and writes nothing. A directory standing at
// its name goes only where /LD /LV would remove it as a dead branch anyway
// (the source has no directory there); otherwise it stays whole and the
// link is not made. `changed` is set where the target directory was
// changed, or would have been. Whether the link stands as the source has it.
bool MirrorLink(const RunContext& run, const WalkContext& context, const LinkPair& pair,
                const PlannedEntry& plan, bool& HeaderPrinted, bool& changed) {
  const DirectoryEntry& entry = *plan.source;
  const LinkRequest request{.SourceDir = pair.source,
                            .source_name = entry.Name,
                            .TargetDir = pair.target,
                            .target_name = plan.target_name,
                            .standing = plan.found ? plan.counterpart : nullptr,
                            .refused = context.links_refused};
  LinkPlan link = PlanLink(run.files, request);
  if (link.need == LinkNeed::kNothing) {
    // With /M a link that is right otherwise still takes its source's time.
    CarryLinkMetadata(run, pair, entry.Name, plan.target_name, false);
    return true;
  }
  WriteHeaderOnce(run, pair.source.path(), pair.target.path(), HeaderPrinted);
  const std::string source_path = ChildPath(pair.source.path(), entry.Name);
  if (link.need == LinkNeed::kUnreadable) {
    NoteFailure(run);
    run.out.Write("\r\n" + Text(Message::kReadFailed) + "\r\n");
    ExplainFailure(run, "cannot read the link", source_path, link.failure);
    return false;
  }
  changed = true;
  if (link.need == LinkNeed::kDirectory) {
    const bool dead_branch = pair.switches.KillOrphans && pair.switches.KillDeadBranches;
    if (!dead_branch) {
      NoteFailure(run);
      run.out.Write(Text(Message::kFileLine,
                         {entry.Name, FormatThousands(static_cast<int64_t>(link.text.size()))}) +
                    Text(Message::kFileChanged) + Text(Message::kReplaceFailed) + "\r\n");
      ExplainFailure(run, "cannot replace", ChildPath(pair.target.path(), plan.target_name),
                     "a directory stands where the link belongs; /LD /LV remove it");
      return false;
    }
    const std::string branch_below_root =
        run.excludes != nullptr ? BelowRoot(pair.below_root, entry.Name) : std::string();
    if (!MayRemoveDeadBranch(run, context, pair.target, *plan.counterpart, pair.below_root) ||
        !RemoveDeadBranch(run, context, pair.target, plan.target_name, plan.counterpart->Identity,
                          branch_below_root)) {
      return false;
    }
    link.need = LinkNeed::kReplace;
  }
  run.out.Write(
      Text(Message::kFileLine, {entry.Name, FormatThousands(static_cast<int64_t>(link.text.size()))}) +
      Text(link.need == LinkNeed::kNew ? Message::kFileNew : Message::kFileChanged));
  if (!TransferLink(run, request, link)) return false;
  CarryLinkMetadata(run, pair, entry.Name, plan.target_name, true);
  return true;
}

// /M for a file whose content is up to date: gives the copy the source's
// owner, group, mode and attributes where they differ, with a line for it
// (in a list-only run: where they would be given). True where the copy's
// owner and group are the source's now, so that its mode needs no further
// narrowing. A link on either side is left to the copy rules.
bool CorrectedMetadata(const RunContext& run, const Directory& source, const Directory& target,
                       const DirectoryEntry& entry, const std::string& target_name,
                       const DirectoryEntry& counterpart, PairCopies* copies,
                       bool& header_printed) {
  if (entry.IsLink || counterpart.IsLink || !target.is_open()) return false;
  const MetadataOutcome outcome =
      CarryMetadata(run, {.source = {.dir = &source, .name = &entry.Name},
                          .source_access = entry.Permissions,
                          .copy = {.dir = &target, .name = &target_name},
                          .copy_access = counterpart.Permissions,
                          .copy_path = ChildPath(target.path(), target_name),
                          .look_only = run.options.ListOnly,
                          .compare_attributes =
                              RunsAttributeCheck(entry.Changed, counterpart.Changed)});
  if (outcome.differed) {
    // After the lines of the copies before it, whatever thread made them.
    if (copies != nullptr) copies->FinishAll();
    WriteHeaderOnce(run, source.path(), target.path(), header_printed);
    run.out.Write(Text(Message::kMetadataLine, {entry.Name}) +
                  Text(run.options.ListOnly ? Message::kWouldCorrect : Message::kAccepted) +
                  "\r\n");
  }
  return outcome.owner_kept;
}

// The spelling under which the target lists the directory `plan` found,
// where the target found it under the source's spelling though its listing
// lacks that (it folds names); empty otherwise.
std::string ListedSpellingOf(FileSystem& files, const PlannedEntry& plan,
                             const std::vector<DirectoryEntry>* listed) {
  if (listed == nullptr || !plan.found || plan.exact || plan.counterpart->IsLink ||
      plan.counterpart->Kind != EntryKind::kDirectory) {
    return std::string();
  }
  return ListedAlike(files, plan.target_name, *listed);
}

// How far the walk goes into the subdirectory `name` of the pair at
// `route`; `in_target` tells whether the target has something at its name.
// Where the pair does its own work, a subdirectory the target lacks is
// walked whole, whatever the watch saw: it was made, or moved in, and
// everything in it is new to the target.
PairReach ChildReach(const WalkContext& context, const PairRoute& route, const std::string& name,
                     bool in_target) {
  // Below a pair walked whole no path needs looking up.
  if (context.scope == nullptr || route.reach == PairReach::kWhole) return PairReach::kWhole;
  const PairReach reach = context.scope->Reach(route.reach, BelowRoot(route.below_root, name));
  if (route.reach == PairReach::kOwn && !in_target) return PairReach::kWhole;
  return reach;
}

// Pass 1 (files) and pass 2 (orphans) of one open pair. Returns the
// subdirectories to walk; `mirrored` keeps what the pair's mirrored names
// stand for in the target, for the walk below.
std::vector<Subdirectory> SyncFiles(const RunContext& run, const WalkContext& context,
                                    const Directory& source, const Directory& target,
                                    bool target_is_new,
                                    const std::vector<DirectoryEntry>* target_entries,
                                    const std::vector<DirectoryEntry>& listing,
                                    const Switches& switches, const PairRoute& route,
                                    MirroredIdentities& mirrored, SetAside& aside) {
  const std::string_view below_root = route.below_root;
  // On the way to the pairs a watch saw change, only the subdirectories
  // that lead there matter.
  const bool passage = route.reach == PairReach::kPassage;
  FileSystem& system = run.files;
  const bool list_only = run.options.ListOnly;
  bool HeaderPrinted = false;
  std::vector<Subdirectory> subdirectories;
  NameList names;
  // Names copied to where nothing stood: only the orphan pass of a list-only
  // run reads them, and a first copy of a huge directory must not keep every
  // name a second time.
  std::vector<std::string> arriving;
  std::vector<std::string>* const arrivals =
      list_only && switches.KillOrphans && !target_is_new ? &arriving : nullptr;
  bool copy_tried = false;
  std::vector<std::string> left_out;
  std::vector<PlannedEntry> plans = ListPlans(run, listing, switches, below_root, left_out);
  if (switches.KillOrphans) {
    for (const std::string& name : left_out) names.Add(name);
  }
  // Whether a file found there is its source's copy depends on the spelling
  // the target shows it under, and only a listing tells a link from a
  // directory on every system: without a listing made beforehand, the
  // target is listed now. That costs about what looking up each source name
  // would, and the names it holds need no look-up.
  std::vector<DirectoryEntry> listed_now;
  if (target_entries == nullptr && !target_is_new && target.is_open() &&
      system.ListDirectory(target, ArchiveQuery::kSkip, listed_now, context.TargetFanout()).ok()) {
    target_entries = &listed_now;
  }
  const TargetLinks links(system, target, target_is_new, target_entries, plans);
  PlanEntries(system, plans, target, target_is_new, target_entries, mirrored,
              context.TargetFanout());
  PairCopies copies(run, context, source, target, target_is_new, switches, mirrored, arrivals);
  for (PlannedEntry& plan : plans) {
    StopIfInterrupted(run.process);
    const DirectoryEntry& entry = *plan.source;
    const std::string& target_name = plan.target_name;
    if (switches.KillOrphans) names.Add(target_name);
    const bool as_link = run.options.KeepLinks && entry.IsLink;
    if (entry.Kind == EntryKind::kDirectory && !as_link) {
      // With /XM a directory on another device (a mount point, or what a
      // link leads to) is left out; its name still keeps its counterpart in
      // the target, which a run that does not cross made.
      if (run.options.OneFileSystem && entry.Identity.device != source.identity().device) continue;
      const PairReach reach = ChildReach(context, route, entry.Name, plan.found);
      if (reach == PairReach::kNone) continue;
      subdirectories.push_back({entry.Name, entry.Identity, FoldingOf(plan), links.At(target_name),
                                entry.IsLink,
                                context.target_round_trips
                                    ? ListedSpellingOf(system, plan, target_entries)
                                    : std::string(),
                                reach});
      continue;
    }
    if (passage) continue;
    if (!plan.considered) continue;
    // Whether the target takes this name for another depends on what the
    // copies before it placed.
    const Folding folding = FoldingOf(plan);
    if (!folding.mirrored_instead.empty() || !folding.partner.empty()) copies.FinishAll();
    const std::string folds_into =
        FoldedInto(system, target, target_name, entry.Name, folding, mirrored);
    if (!folds_into.empty()) {
      NoteFailure(run);
      copies.FinishAll();
      WriteHeaderOnce(run, source.path(), target.path(), HeaderPrinted);
      run.out.Write(SameNameLine(ChildPath(source.path(), entry.Name), folds_into));
      ExplainClash(run, ChildPath(source.path(), entry.Name), folds_into);
      continue;
    }
    // /H: a file of several names waits for the walker (sync/hard_links.h).
    // A link kept as a link is never one of them: it is no file to share.
    if (run.options.KeepHardLinks && entry.Links > 1 && !as_link) {
      const bool newer_target = plan.found && !plan.counterpart->IsLink &&
                                plan.counterpart->Kind == EntryKind::kFile &&
                                !run.options.ExactMirror &&
                                TargetFileTime(*plan.counterpart) > entry.Time + 1;
      aside.names.push_back(
          {entry, target_name, plan.found, plan.may_be_own_copy, *plan.counterpart, newer_target});
      continue;
    }
    if (as_link) {
      // Its line is written by this thread: the copies before it first.
      copies.FinishAll();
      const LinkPair pair{source, target, target_is_new, switches, below_root};
      if (MirrorLink(run, context, pair, plan, HeaderPrinted, copy_tried) && !plan.found) {
        arriving.push_back(target_name);
      }
      continue;
    }
    const DosDateTime target_time =
        plan.found ? TargetFileTime(*plan.counterpart) : kNoDosDateTime;
    const Due due = FileDue(entry, target_time, plan.counterpart->Size,
                            RuleFor(run, context, below_root, entry.Name));
    if (due.copy || !plan.may_be_own_copy) {
      copy_tried = true;
      WriteHeaderOnce(run, source.path(), target.path(), HeaderPrinted);
      // A file under another spelling that is not due is no copy of this
      // one to be newer than: the line shows the copy as new.
      copies.Copy(plan, due.copy ? due : Due{true, kNoDosDateTime, Message::kFileNew});
    } else if (target_time != kNoDosDateTime &&
               !(run.options.KeepMetadata &&
                 CorrectedMetadata(run, source, target, entry, target_name, *plan.counterpart,
                                   &copies, HeaderPrinted)) &&
               !list_only) {
      // Up to date: it still must not grant more than its source does.
      system.NarrowAccess(target, target_name, plan.counterpart->Permissions, entry.Permissions)
          .IgnoreFailure();
    }
  }
  // The orphan pass begins when every copy of the pair has ended.
  copies.FinishAll();
  if (switches.KillOrphans && !target_is_new && !passage) {
    // The listing made beforehand still holds where no copy touched the
    // directory (a copy may have removed a leftover temporary file).
    const bool listing_holds = target_entries != nullptr && !copy_tried;
    RemoveOrphans(run, context, source.path(), target, names, arriving,
                  listing_holds ? target_entries : nullptr, switches.KillDeadBranches,
                  HeaderPrinted, OrphanGuard{&mirrored, &plans, below_root});
  }
  aside.header_printed = HeaderPrinted;
  return subdirectories;
}

}  // namespace

bool RestorePair(const RunContext& run, const PairRoute& route, PairState& state) {
  Status status =
      Reopen(run.files, route.source_parent, route.source_name, LinkMode::kFollow, state.source);
  if (!status.ok()) {
    ReportSourceNotOpened(run, route, status);
    return false;
  }
  status =
      Reopen(run.files, route.target_parent, route.target_name, LinkMode::kNoFollow, state.target);
  if (!status.ok()) {
    ReportNotCreated(run, route.TargetDir);
    return false;
  }
  return true;
}

namespace {

// Whether the pair, done ahead of its turn, gives itself back because
// opening one of its directories found no handle free.
bool GivesBack(const WalkContext& context, const Status& opened, PairState& state) {
  state.given_back = context.may_give_back && opened.kind() == ErrorKind::kTooManyOpen;
  return state.given_back;
}

// Whether the source root, listed as `listing`, has no entry while the
// target root has some: a source drive that was not mounted, a wrong path.
// Its orphan pass would make an empty copy of the backup, so a run removes
// nothing then; whoever wants an empty target empties it by hand.
bool EmptySourceWouldEmptyTarget(const RunContext& run, const std::vector<DirectoryEntry>& listing,
                                 const Directory& target, bool target_is_new,
                                 const std::optional<TargetListing>& known) {
  auto has_entries = [](const std::vector<DirectoryEntry>& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [](const DirectoryEntry& entry) { return !IsDotEntry(entry.Name); });
  };
  if (has_entries(listing) || target_is_new) return false;
  if (known && known->ok) return has_entries(known->entries);
  std::vector<DirectoryEntry> target_entries;
  // A target that cannot be listed has no orphan pass anyway.
  return target.is_open() &&
         run.files.ListDirectory(target, ArchiveQuery::kSkip, target_entries).ok() &&
         has_entries(target_entries);
}

}  // namespace

void SyncPair(const RunContext& run, WalkContext& context, const PairRoute& route,
              Switches switches, PairState& state) {
  FileSystem& system = run.files;
  // A pair only passed through on a watch's way is not one it visits.
  const bool passage = route.reach == PairReach::kPassage;
  if (!passage) {
    run.out.Write(Text(Message::kProgress));
    ++run.counts.DirectoriesScanned;
  }

  Directory& source = state.source;
  const Status source_opened = OpenSource(run, route, source);
  if (GivesBack(context, source_opened, state)) return;
  if (!source_opened.ok()) {
    ReportSourceNotOpened(run, route, source_opened);
    return;
  }
  ChainLink source_link(context.source_chain, source.identity());

  if (HasIgnoreMarker(system, source)) {
    if (!passage) Report(run, Message::kIgnoring, route.SourceDir);
    // Watched for its marker alone: once that goes, the directory is
    // mirrored.
    if (context.watch != nullptr && !passage) context.watch->AddIgnored(source, route.below_root);
    return;
  }
  // Watched from before its listing on, so that no change after the
  // listing goes unseen.
  if (context.watch != nullptr && !passage) context.watch->Add(source, route.below_root);

  Directory& target = state.target;
  bool target_is_new = false;
  Status opened = OpenOrMakeTarget(run, route, source, target, target_is_new);
  if (GivesBack(context, opened, state)) return;
  if (!opened.ok()) {
    // Without a free handle the pair is merely unreadable: nothing of it is
    // touched, and the next run gets it.
    if (opened.kind() == ErrorKind::kTooManyOpen) {
      ReportUnreadable(run, route.TargetDir);
    } else {
      ReportNotCreated(run, route.TargetDir);
    }
    ExplainFailure(run, "cannot open or create", route.TargetDir, opened);
    return;
  }
  // The pair needs its parents no more.
  if (context.parent_in_use != nullptr) context.parent_in_use->End();
  // Writing into a directory of the source, or removing from it, would
  // change what is being mirrored, or destroy it.
  if (!target_is_new && context.OnSourcePath(target.identity())) {
    ReportBelongsToSource(run, route.TargetDir);
    ExplainFailure(run, "will not write into", route.TargetDir,
                   "it is a directory of the source being mirrored");
    return;
  }
  if (!target_is_new && context.HoldsVersions(target.identity())) {
    NoteFailure(run);
    ExplainFailure(run, "will not write into", route.TargetDir, "it is the versions folder");
    return;
  }
  // From here until its orphan pass is over the pair works in its target
  // directory, and nobody else may: no other run, no other thread.
  TargetClaim claim(run, context);
  if (!claim.Take(target)) {
    ReportFailure(run, Message::kTargetBusy, route.TargetDir);
    ExplainFailure(run, "cannot work in", route.TargetDir, "another run holds it");
    return;
  }

  if (!target_is_new && HasProtectionMarker(system, target)) {
    switches.KillOrphans = false;
    switches.KillDeadBranches = false;
    if (!passage) WriteProtectionFound(run, route.TargetDir);
  }

  // The whole listing is read before anything happens: a directory that
  // cannot be read is not an empty one, and must not make orphans of the
  // target's entries. The target side is listed meanwhile by the lister's
  // thread, where there is one; what it finds only replaces look-ups, never
  // decides alone.
  std::future<TargetListing> target_side;
  // However this function is left, the lister is done with `target` before
  // it can be closed.
  struct WaitForTargetSide {
    std::future<TargetListing>& side;
    ~WaitForTargetSide() {
      if (side.valid()) side.wait();
    }
  } wait_for_target_side{target_side};
  const uint32_t listing_began = run.process.MonotonicMilliseconds();
  if (!target_is_new && context.target_lister != nullptr) {
    target_side = context.target_lister->Start(target, context.TargetFanout());
  }
  std::vector<DirectoryEntry> listing;
  Status listed = system.ListDirectory(
      source, switches.ArchiveMode ? ArchiveQuery::kInclude : ArchiveQuery::kSkip, listing,
      context.SourceFanout());
  std::optional<TargetListing> known;
  if (target_side.valid()) known = target_side.get();
  state.listing_milliseconds = run.process.MonotonicMilliseconds() - listing_began;
  state.listed_entries = listing.size() + (known ? known->entries.size() : 0);
  if (!listed.ok()) {
    ReportUnreadable(run, route.SourceDir);
    ExplainFailure(run, "cannot list", route.SourceDir, listed);
    return;
  }
  if (route.source_parent == nullptr && switches.KillOrphans && !passage &&
      EmptySourceWouldEmptyTarget(run, listing, target, target_is_new, known)) {
    switches.KillOrphans = false;
    switches.KillDeadBranches = false;
    ReportFailure(run, Message::kSourceEmpty, route.SourceDir);
    ExplainFailure(run, "not removing anything from", route.TargetDir,
                   "the source directory has no entries");
  }
  // A target directory missing on a watch's way lost everything below it:
  // all of it is walked.
  std::optional<PairRoute> whole;
  if (passage && target_is_new) {
    whole.emplace(route);
    whole->reach = PairReach::kWhole;
  }
  state.subdirectories =
      SyncFiles(run, context, source, target, target_is_new,
                known && known->ok ? &known->entries : nullptr, listing, switches,
                whole ? *whole : route, state.mirrored, state.aside);
  // The pair itself and its entries: how fast they go sets the workers.
  NoteFinished(context, 1 + listing.size());
  state.target_is_new = target_is_new;
  state.switches = switches;
  state.descend = true;
}

namespace {

// Whether the target takes the subdirectory at `route` for a sibling that is
// mirrored instead; says so where the pair would have begun.
bool FoldsIntoSibling(const RunContext& run, const PairState& parent, const PairRoute& route) {
  const std::string folds_into = FoldedInto(run.files, parent.target, route.target_name,
                                            route.source_name, route.folding, parent.mirrored);
  if (folds_into.empty()) return false;
  NoteFailure(run);
  run.out.Write("\r\n" + SameNameLine(route.SourceDir, folds_into));
  ExplainClash(run, route.SourceDir, folds_into);
  return true;
}

// Whether the source subdirectory `sub` of `parent`, reached through a link,
// lies inside the target tree, which is never walked as part of the source:
// its own copies would be mirrored into it again, and its entries counted as
// the source's. Found by going up from the directory itself until the target
// root or the source root turns up: where the source lies inside the target,
// a link that stays within the source leads where it always did. A
// directory that does not open as listed is left to the walk, which reports
// it.
bool LeadsIntoTarget(FileSystem& files, const WalkContext& context, const Directory& parent,
                     const Subdirectory& sub) {
  if (!sub.through_link || context.target_chain.empty()) return false;
  const FileIdentity target_root = context.target_chain.front();
  const FileIdentity source_root = context.source_chain.front();
  Directory dir;
  if (!OpenKnownSubdirectory(files, parent, sub.Name, LinkMode::kFollow, sub.Identity, dir).ok()) {
    return false;
  }
  for (;;) {
    if (dir.identity() == target_root) return true;
    if (dir.identity() == source_root) return false;
    Directory up;
    if (!files.OpenParent(dir, up).ok()) return false;
    dir = std::move(up);
  }
}

// The routes of the subdirectories of a pair whose own work is done. A
// directory met again below itself, one the target lies in, or one inside
// the target reached through a link, is passed by without a word.
std::vector<PairRoute> ChildRoutes(const RunContext& run, const WalkContext& context,
                                   const PairRoute& route, const PairState& state) {
  std::vector<PairRoute> children;
  for (const Subdirectory& subdirectory : state.subdirectories) {
    if (context.OnSourcePath(subdirectory.Identity) ||
        context.OnTargetPath(subdirectory.Identity) ||
        LeadsIntoTarget(run.files, context, state.source, subdirectory)) {
      continue;
    }
    PairRoute child;
    child.source_parent = &state.source;
    child.target_parent = &state.target;
    child.source_name = subdirectory.Name;
    child.target_name = ScrambleName(subdirectory.Name, run.options.ScrambleNames);
    child.source_identity = subdirectory.Identity;
    child.SourceDir = ChildPath(route.SourceDir, child.source_name);
    child.TargetDir = ChildPath(route.TargetDir, child.target_name);
    if (run.excludes != nullptr || context.scope != nullptr || context.watch != nullptr) {
      child.below_root = BelowRoot(route.below_root, child.source_name);
    }
    child.reach = subdirectory.reach;
    child.folding = subdirectory.folding;
    child.target_link = subdirectory.target_link;
    child.listed_name = subdirectory.listed_name;
    children.push_back(std::move(child));
  }
  return children;
}

// /H: the walker mirrors the files of several names a pair set aside, once
// the pair is in turn and its directories are open, holding its target
// directory as the pair's own work does.
void TakeUpLinkedNames(const RunContext& run, WalkContext& context, PairState& state) {
  if (state.aside.names.empty() || context.hard_links == nullptr) return;
  if (!state.source.is_open() || (!state.target.is_open() && !run.options.ListOnly)) return;
  TargetClaim claim(run, context);
  if (!claim.Take(state.target)) {
    ReportFailure(run, Message::kTargetBusy, state.target.path());
    ExplainFailure(run, "cannot work in", state.target.path(), "another run holds it");
    return;
  }
  bool& header = state.aside.header_printed;
  auto write_header = [&] {
    WriteHeaderOnce(run, state.source.path(), state.target.path(), header);
  };
  auto by_rules = [&](const LinkedName& name, FileIdentity& placed) {
    const DosDateTime target_time =
        name.found ? TargetFileTime(name.counterpart) : kNoDosDateTime;
    const Due due = FileDue(name.entry, target_time, name.counterpart.Size,
                            run.options.ExactMirror ? DueRule::kExact : DueRule::kNewer);
    if (due.copy || !name.may_be_own_copy) {
      write_header();
      return CopyEntry(run, state.source, state.target, state.target_is_new, name.entry,
                       name.target_name, due.copy ? due : Due{true, kNoDosDateTime, Message::kFileNew},
                       state.switches, 0, nullptr, placed);
    }
    if (target_time != kNoDosDateTime &&
        !(run.options.KeepMetadata &&
          CorrectedMetadata(run, state.source, state.target, name.entry, name.target_name,
                            name.counterpart, nullptr, header)) &&
        !run.options.ListOnly) {
      run.files
          .NarrowAccess(state.target, name.target_name, name.counterpart.Permissions,
                        name.entry.Permissions)
          .IgnoreFailure();
    }
    return false;
  };
  MirrorLinkedNames(run, *context.hard_links, state.target, state.aside.names, by_rules,
                    write_header);
}

// /M for a directory pair whose content, the subdirectories' included, is
// written: the target directory takes the source's owner, group, mode and
// attributes, and last its time, which every entry made in it before would
// have changed. A list-only run changes nothing and says nothing of them.
void KeepDirectoryMetadata(const RunContext& run, const PairState& state) {
  if (run.options.ListOnly || !state.source.is_open() || !state.target.is_open()) return;
  CarryMetadata(run, {.source = {.dir = &state.source},
                      .source_access = state.source.permissions(),
                      .copy = {.dir = &state.target},
                      .copy_access = state.target.permissions(),
                      .copy_path = state.target.path()});
  CarryDirectoryTime(run, state.source, state.target);
}

// Walks the subdirectories of a pair whose own work is done, depth first.
// Where workers are idle, they do the own work of the siblings that follow
// while this thread does the current one's and walks below it.
void WalkSubdirectories(const RunContext& run, WalkContext& context, const PairRoute& route,
                        PairState& state) {
  ChainLink source_link(context.source_chain, state.source.identity());
  std::optional<ChainLink> target_link;
  if (state.target.is_open()) target_link.emplace(context.target_chain, state.target.identity());

  const std::vector<PairRoute> children = ChildRoutes(run, context, route, state);
  SiblingsOnWorkers siblings(run, context, children, state.switches);
  HeldDirectories::Level level(state, route, siblings);
  std::optional<HeldDirectories::Standing> standing;
  if (context.held != nullptr) standing.emplace(*context.held, level);
  for (size_t i = 0; i < children.size(); ++i) {
    StopIfInterrupted(run.process);
    PairState child;
    {
      // Once the child's directories are open, and below the child, this
      // level's directories may be let go of.
      HeldDirectories::InUse in_use(&level);
      struct ParentInUse {
        WalkContext& context;
        ~ParentInUse() { context.parent_in_use = nullptr; }
      } parent_in_use{context};
      context.parent_in_use = &in_use;
      if (context.held != nullptr && !context.held->Restore(run, level)) break;
      bool in_turn = true;
      if (siblings.Started(i)) {
        child = siblings.Finish(i);
        siblings.StartAfter(i, true);
        in_turn = child.given_back;
        if (in_turn) {
          child = PairState();
        } else if (!RestorePair(run, children[i], child)) {
          continue;
        }
      } else {
        siblings.Pass(i);
        if (FoldsIntoSibling(run, state, children[i])) continue;
        siblings.StartAfter(i, false);
      }
      if (in_turn) {
        // The target side's own thread pays only while the workers idle: with
        // them busy, the cores are too.
        const bool lanes_busy =
            siblings.AnyStarted() || (context.pool != nullptr && !context.pool->Idle());
        WithoutTargetLister alone(context, lanes_busy);
        SyncPair(run, context, children[i], state.switches, child);
      }
      // A sibling that folds into this one finds it by its identity.
      if (child.target.is_open()) {
        state.mirrored.emplace(child.target.identity(),
                               MirroredName{children[i].source_name, children[i].target_name});
      }
      TakeUpLinkedNames(run, context, child);
    }
    if (child.descend) WalkSubdirectories(run, context, children[i], child);
  }
  if (run.options.KeepMetadata && route.reach != PairReach::kPassage) {
    if (context.held != nullptr && !context.held->Restore(run, level)) return;
    KeepDirectoryMetadata(run, state);
  }
}

// Identities of the source root and of every directory above it, found by
// going up from the opened root (through its listed spelling with
// `as_listed`), so that no path text can fool it.
void CollectSourceRootAndParents(FileSystem& files, const std::string& SourceDir, bool as_listed,
                                 WalkContext& context) {
  Directory dir;
  if (SourceDir.empty() || !OpenRoot(files, SourceDir, as_listed, dir).ok()) return;
  context.source_root_and_parents.push_back(dir.identity());
  for (;;) {
    Directory parent;
    if (!files.OpenParent(dir, parent).ok()) return;
    context.source_root_and_parents.push_back(parent.identity());
    dir = std::move(parent);
  }
}

// Whether the nearest existing directory at or above `path` lies on
// storage that answers over a network or through another process.
bool OnRemoteStorage(FileSystem& files, const std::string& path) {
  for (std::string dir = path; !dir.empty(); dir = ParentPath(dir)) {
    bool remote = false;
    Status status = files.IsRemoteStorage(dir, remote);
    if (status.ok()) return remote;
    if (!status.IsNotFound() || IsFileSystemRoot(dir)) return false;
  }
  return false;
}

}  // namespace

void WriteHeaderOnce(const RunContext& run, const std::string& SourceDir,
                     const std::string& TargetDir, bool& HeaderPrinted) {
  if (HeaderPrinted) return;
  run.out.Write("\r\n" + Text(Message::kHeader, {SourceDir, TargetDir}) + "\r\n");
  HeaderPrinted = true;
}

void WriteProtectionFound(const RunContext& run, const std::string& TargetDir) {
  run.out.Write("\r\n" + Text(Message::kProtected, {TargetDir}) + "\r\n");
}

void SyncTree(const RunContext& run, const std::string& SourceDir, const std::string& TargetDir,
              const Switches& switches) {
  SyncTree(run, SourceDir, TargetDir, switches, WatchedWalk{});
}

void SyncTree(const RunContext& outer, const std::string& SourceDir,
              const std::string& TargetDir, const Switches& switches,
              const WatchedWalk& watched) {
  if (watched.scope != nullptr && watched.scope->RootReach() == PairReach::kNone) return;
  // Every open of the walk goes through the gate, which waits for a free
  // handle, or has the walker let go of some, where handles run short.
  HandleGate gate(outer.files, outer.files.HandlesAvailable());
  const RunContext run{.files = gate,
                       .process = outer.process,
                       .options = outer.options,
                       .counts = outer.counts,
                       .out = outer.out,
                       .drives = outer.drives,
                       .excludes = outer.excludes,
                       .versions = outer.versions,
                       .limits = outer.limits};
  HeldDirectories held;
  RemovalBudget removals(run.options.RemovalLimit);
  WalkContext context;
  context.removals = &removals;
  context.handles = &gate;
  context.held = &held;
  context.scope = watched.scope;
  context.watch = watched.watch;
  PairRoute roots;
  if (watched.scope != nullptr) roots.reach = watched.scope->RootReach();
  roots.SourceDir = RemoveTrailingSeparator(SourceDir);
  roots.TargetDir = RemoveTrailingSeparator(TargetDir);
  std::atomic<bool> links_refused{false};
  context.links_refused = &links_refused;
  context.source_round_trips = OnRemoteStorage(run.files, roots.SourceDir);
  context.target_round_trips = OnRemoteStorage(run.files, roots.TargetDir);
  roots.target_as_listed = context.target_round_trips;
  roots.source_as_listed = context.source_round_trips;
  WalkWorkers workers(run, gate, WorkersFor(run, context.round_trips()), context);
  gate.BeginWalk([&held] { return held.Relieve(); });
  // The walk ends, however it ends, before the workers go.
  struct EndOfWalk {
    HandleGate& gate;
    ~EndOfWalk() { gate.EndWalk(); }
  } end_of_walk{gate};
  if (run.versions != nullptr && run.versions->is_open()) {
    context.keeps_versions = true;
    context.versions = run.versions->identity();
  }
  if (switches.KillOrphans) {
    CollectSourceRootAndParents(run.files, roots.SourceDir, roots.source_as_listed, context);
  }
  HardLinkGroups hard_links;
  if (run.options.KeepHardLinks) context.hard_links = &hard_links;
  PairState state;
  SyncPair(run, context, roots, switches, state);
  workers.WidenForColdDisk(state);
  TakeUpLinkedNames(run, context, state);
  if (state.descend) WalkSubdirectories(run, context, roots, state);
}

}  // namespace ramifexor
