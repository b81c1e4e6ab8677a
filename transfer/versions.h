// The versions folder (/V): what a run replaces or removes in the target is
// kept there instead of lost, one folder per run.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "base/run_context.h"
#include "platform/platform.h"

namespace ramifexor {

// The name of the folder a run that began at `started` keeps its entries
// in: "YYYY-MM-DD_HHMMSS", with "_N" from 2 on where that one exists.
std::string RunFolderName(const LocalTime& started, unsigned number = 1);
// Whether `name` has exactly the form RunFolderName gives, and if so, when
// that run began.
bool ParseRunFolderName(const std::string& name, LocalTime& started);
// Seconds from `earlier` to `later` on the local calendar.
int64_t SecondsBetween(const LocalTime& earlier, const LocalTime& later);

// Keeps the old entries of one run. Each goes into the run's folder under
// its path below the target root, with its name, content and last-write
// time: where the versions directory shares the target's file system in
// one rename, elsewhere as a copy through a temporary file, as a file is
// copied into the target. The run's folder is made at the first entry
// kept. Calls may come from several threads; they take turns.
class VersionKeeper {
 public:
  // `versions` is the open versions directory (not open: every keep fails
  // with `why_closed`), opened through `files`, which the keeper calls
  // for all it does: its directories outlive any walk's wrapper.
  // `TargetRoot` is the target root's path as the walk names its
  // directories; `started` the run's local start time.
  VersionKeeper(FileSystem& files, Directory versions, Status why_closed, std::string TargetRoot,
                LocalTime started);
  VersionKeeper(const VersionKeeper&) = delete;
  VersionKeeper& operator=(const VersionKeeper&) = delete;

  // The versions directory itself, which no walk enters and no removal
  // touches.
  FileIdentity identity() const { return versions_.identity(); }
  bool is_open() const { return versions_.is_open(); }
  const Directory& directory() const { return versions_; }

  enum class Kept { kMoved, kCopied };
  // Keeps the entry `name` of the target directory `dir` before it is
  // replaced or removed. kMoved: it stands at `name` no more. kCopied: a
  // copy of it stands in the run's folder and `name` as it was; the caller
  // replaces or removes it. A failure leaves `name` as it was and has
  // explained itself on standard error; the caller writes its own line.
  // kNotFound where nothing stands at `name`.
  Status Keep(const RunContext& run, const Directory& dir, const std::string& name, Kept& how);

 private:
  Status OpenRunFolder(const Access& like);
  Status OpenKeptDirectory(const Directory& dir);
  Status CopyInto(const RunContext& run, const Directory& dir, const std::string& name,
                  const DirectoryEntry& entry);

  std::mutex mutex_;
  FileSystem& files_;
  Directory versions_;
  Status why_closed_;
  std::string TargetRoot_;
  LocalTime started_;
  Directory run_folder_;
  // The folder below the run's that holds what the last keep came from, and
  // the path of that target directory: the entries of one directory are
  // kept one after the other.
  Directory kept_dir_;
  std::string kept_for_;
};

// Keeps what stands at `name` of the target directory `dir` before a new
// entry replaces it, where the run keeps versions. Nothing standing there
// is nothing to keep; a failure has been explained on standard error, and
// the caller must then leave `name` as it is.
Status KeepOldTarget(const RunContext& run, const Directory& dir, const std::string& name);

// Removes the file or link `name` of the target directory `dir`; where the
// run keeps versions, keeps it first. Where that fails, `name` stays: the
// console line and the reason are written, a failure is counted, and
// `not_kept` tells the caller so.
struct Removal {
  Status removed;
  bool not_kept = false;
  bool ok() const { return removed.ok(); }
};
Removal RemoveKeeping(const RunContext& run, const Directory& dir, const std::string& name);

// Removes the run folders in `versions` whose names say their run began
// more than `days` days before `now`, each whole; nothing else in it, and
// nothing through a link. Failures are counted and explained.
void PruneRunFolders(const RunContext& run, const Directory& versions, unsigned days,
                     const LocalTime& now);

}  // namespace ramifexor
