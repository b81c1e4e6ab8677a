#include "transfer/versions.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/failure_report.h"
#include "base/messages.h"
#include "platform/path.h"
#include "transfer/transfer_file.h"

namespace ramifexor {
namespace {

// A run that keeps a thousand folders' worth in one second is not plausible;
// beyond that something is wrong with the directory.
constexpr unsigned kMostRunFolders = 1000;
constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t of_era = year - era * 400;
  const int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  return era * 146097 + of_cycle - 719468;
}

int64_t SecondsOf(const LocalTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * kSecondsPerDay + t.hour * 3600 + t.minute * 60 +
         t.second;
}

bool Digits(const std::string& text, size_t from, size_t count, int& value) {
  value = 0;
  for (size_t i = from; i < from + count; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Where a copy into the versions directory writes its lines: nowhere. Its
// reasons still reach standard error, among the run's lines.
class QuietOutput final : public Output {
 public:
  explicit QuietOutput(Output& real) : real_(real) {}
  void Write(std::string_view) override {}
  bool RoomForPassing(size_t) override { return false; }
  void ShowPassing(std::string_view) override {}
  void TakeBackPassing() override {}
  void WriteError(std::string_view line) override { real_.WriteError(line); }

 private:
  Output& real_;
};

// Removes the directory `name` of `parent`, known as `identity`, with all
// that is in it; links go as links. The first failure is the result.
Status RemoveWhole(FileSystem& files, const Directory& parent, const std::string& name,
                   FileIdentity identity) {
  Directory dir;
  Status opened = files.OpenSubdirectory(parent, name, LinkMode::kNoFollow, dir);
  if (!opened.ok()) return opened;
  if (dir.identity() != identity) return Status::Error(ErrorKind::kChanged);
  std::vector<DirectoryEntry> listing;
  if (Status listed = files.ListDirectory(dir, ArchiveQuery::kSkip, listing); !listed.ok()) {
    return listed;
  }
  Status result;
  for (const DirectoryEntry& entry : listing) {
    if (entry.Name == "." || entry.Name == "..") continue;
    const Status removed = !entry.IsLink && entry.Kind == EntryKind::kDirectory
                               ? RemoveWhole(files, dir, entry.Name, entry.Identity)
                               : files.RemoveFile(dir, entry.Name);
    if (result.ok() && !removed.ok()) result = removed;
  }
  if (!result.ok()) return result;
  // Some systems remove no directory that is open.
  dir = Directory();
  return files.RemoveEmptyDirectory(parent, name);
}

}  // namespace

std::string RunFolderName(const LocalTime& started, unsigned number) {
  char name[64];
  std::snprintf(name, sizeof name, "%04d-%02d-%02d_%02d%02d%02d", started.year, started.month,
                started.day, started.hour, started.minute, started.second);
  std::string result = name;
  if (number > 1) {
    result += '_';
    result += std::to_string(number);
  }
  return result;
}

bool ParseRunFolderName(const std::string& name, LocalTime& started) {
  constexpr size_t kBase = 17;  // YYYY-MM-DD_HHMMSS
  if (name.size() < kBase || name[4] != '-' || name[7] != '-' || name[10] != '_') return false;
  LocalTime t;
  if (!Digits(name, 0, 4, t.year) || !Digits(name, 5, 2, t.month) || !Digits(name, 8, 2, t.day) ||
      !Digits(name, 11, 2, t.hour) || !Digits(name, 13, 2, t.minute) ||
      !Digits(name, 15, 2, t.second)) {
    return false;
  }
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
      t.second > 60) {
    return false;
  }
  if (name.size() > kBase) {
    // "_N" with N from 2 on, as RunFolderName writes it: no leading zero.
    const size_t digits = name.size() - kBase - 1;
    int number = 0;
    if (name[kBase] != '_' || digits == 0 || digits > 4 || name[kBase + 1] == '0' ||
        !Digits(name, kBase + 1, digits, number) || number < 2) {
      return false;
    }
  }
  started = t;
  return true;
}

int64_t SecondsBetween(const LocalTime& earlier, const LocalTime& later) {
  return SecondsOf(later) - SecondsOf(earlier);
}

VersionKeeper::VersionKeeper(FileSystem& files, Directory versions, Status why_closed,
                             std::string TargetRoot, LocalTime started)
    : files_(files),
      versions_(std::move(versions)),
      why_closed_(why_closed),
      TargetRoot_(std::move(TargetRoot)),
      started_(started) {}

Status VersionKeeper::OpenRunFolder(const Access& like) {
  FileSystem& files = files_;
  if (run_folder_.is_open()) return Status();
  for (unsigned number = 1; number <= kMostRunFolders; ++number) {
    const std::string name = RunFolderName(started_, number);
    FileIdentity created;
    Status made = files.MakeDirectory(versions_, name, like, created);
    // Another run that began in the same second, or an earlier one of a
    // clock set back: each keeps its own folder.
    if (made.kind() == ErrorKind::kExists) continue;
    if (!made.ok()) return made;
    Status opened = files.OpenSubdirectory(versions_, name, LinkMode::kNoFollow, run_folder_);
    if (opened.ok() && run_folder_.identity() != created) {
      run_folder_ = Directory();
      return Status::Error(ErrorKind::kChanged);
    }
    return opened;
  }
  return Status::Error(ErrorKind::kExists);
}

// The names from the target root down to `dir` are those of the folders
// below the run's: found by the path the walk gave `dir`, made as needed.
Status VersionKeeper::OpenKeptDirectory(const Directory& dir) {
  FileSystem& files = files_;
  if (kept_dir_.is_open() && kept_for_ == dir.path()) return Status();
  kept_dir_ = Directory();
  kept_for_.clear();
  std::vector<std::string> names;
  for (std::string path = dir.path(); path != TargetRoot_; path = ParentPath(path)) {
    if (path.size() <= TargetRoot_.size()) return Status::Error(ErrorKind::kOther);
    names.push_back(path.substr(DirectoryPart(path).size()));
  }
  Directory current;
  const Directory* parent = &run_folder_;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    Directory next;
    Status opened = files.OpenSubdirectory(*parent, *name, LinkMode::kNoFollow, next);
    if (opened.IsNotFound()) {
      FileIdentity created;
      if (Status made = files.MakeDirectory(*parent, *name, dir.permissions(), created);
          !made.ok()) {
        return made;
      }
      opened = files.OpenSubdirectory(*parent, *name, LinkMode::kNoFollow, next);
      if (opened.ok() && next.identity() != created) opened = Status::Error(ErrorKind::kChanged);
    }
    if (!opened.ok()) return opened;
    current = std::move(next);
    parent = &current;
  }
  // The target root's own entries go straight into the run's folder, and
  // `current` stays closed.
  kept_dir_ = std::move(current);
  kept_for_ = dir.path();
  return Status();
}

Status VersionKeeper::CopyInto(const RunContext& run, const Directory& dir,
                               const std::string& name, const DirectoryEntry& entry) {
  RunOptions plain = run.options;
  plain.CompareDigests = false;
  plain.ListOnly = false;
  RunStatistics scratch;
  QuietOutput quiet(run.out);
  const RunContext copying{files_, run.process, plain, scratch, quiet, run.drives};
  const Directory& into = kept_dir_.is_open() ? kept_dir_ : run_folder_;
  TransferRequest request{dir, name, into, name, entry.Time};
  request.SizeLow = static_cast<uint32_t>(entry.Size);
  request.SizeHigh = static_cast<uint32_t>(entry.Size >> 32);
  if (TransferFile(copying, request)) return Status();
  return Status::Error(ErrorKind::kOther);
}

Status VersionKeeper::Keep(const RunContext& run, const Directory& dir, const std::string& name,
                           Kept& how) {
  std::lock_guard<std::mutex> lock(mutex_);
  FileSystem& files = files_;
  // kNotFound says that nothing stands at `name`, which the caller takes
  // for nothing to keep: no other failure may say so.
  auto explain = [&](const Status& why) {
    ExplainFailure(run, "cannot keep", ChildPath(dir.path(), name), why);
    return why.IsNotFound() ? Status::Error(ErrorKind::kOther, why.code()) : why;
  };
  if (!versions_.is_open()) return explain(why_closed_);
  DirectoryEntry entry;
  if (Status looked = files.StatEntry(dir, name, LinkMode::kNoFollow, entry); !looked.ok()) {
    return looked.IsNotFound() ? looked : explain(looked);
  }
  if (Status opened = OpenRunFolder(versions_.permissions()); !opened.ok()) {
    return explain(opened);
  }
  if (Status opened = OpenKeptDirectory(dir); !opened.ok()) return explain(opened);
  const Directory& into = kept_dir_.is_open() ? kept_dir_ : run_folder_;
  bool same = false;
  if (Status shared = files.ShareFileSystem(dir, into, same); !shared.ok()) return explain(shared);
  if (same) {
    Status moved = files.MoveEntry(dir, name, into, name);
    if (moved.ok()) {
      how = Kept::kMoved;
      return moved;
    }
    DirectoryEntry still;
    if (moved.IsNotFound() && files.StatEntry(dir, name, LinkMode::kNoFollow, still).IsNotFound()) {
      return moved;  // gone meanwhile: nothing left to keep
    }
    if (moved.IsNotFound()) return explain(moved);
    // Something stands there already: nothing is put over it.
    if (moved.kind() == ErrorKind::kExists) return explain(moved);
    // A file system that cannot move it there gets a copy instead.
  }
  if (entry.IsLink || entry.Kind != EntryKind::kFile) {
    ExplainFailure(run, "cannot keep", ChildPath(dir.path(), name),
                   "only files can be copied into a versions folder on another file system");
    return Status::Error(ErrorKind::kOther);
  }
  // The copy explains its own failures.
  if (Status copied = CopyInto(run, dir, name, entry); !copied.ok()) {
    return Status::Error(ErrorKind::kOther);
  }
  how = Kept::kCopied;
  return Status();
}

Status KeepOldTarget(const RunContext& run, const Directory& dir, const std::string& name) {
  if (run.versions == nullptr) return Status();
  VersionKeeper::Kept how = VersionKeeper::Kept::kCopied;
  Status kept = run.versions->Keep(run, dir, name, how);
  return kept.IsNotFound() ? Status() : kept;
}

Removal RemoveKeeping(const RunContext& run, const Directory& dir, const std::string& name) {
  if (run.versions == nullptr) return {run.files.RemoveFile(dir, name)};
  VersionKeeper::Kept how = VersionKeeper::Kept::kCopied;
  Status kept = run.versions->Keep(run, dir, name, how);
  if (kept.IsNotFound()) return {kept};
  if (!kept.ok()) {
    NoteFailure(run);
    std::string line = "\r";
    line += Text(Message::kNotKept, {ChildPath(dir.path(), name)});
    line += "\r\n";
    run.out.Write(line);
    return {kept, true};
  }
  if (how == VersionKeeper::Kept::kMoved) return {};
  return {run.files.RemoveFile(dir, name)};
}

void PruneRunFolders(const RunContext& run, const Directory& versions, unsigned days,
                     const LocalTime& now) {
  std::vector<DirectoryEntry> listing;
  if (Status listed = run.files.ListDirectory(versions, ArchiveQuery::kSkip, listing);
      !listed.ok()) {
    NoteFailure(run);
    ExplainFailure(run, "cannot list", versions.path(), listed);
    return;
  }
  const int64_t kept_for = static_cast<int64_t>(days) * kSecondsPerDay;
  for (const DirectoryEntry& entry : listing) {
    LocalTime started;
    if (entry.IsLink || entry.Kind != EntryKind::kDirectory) continue;
    if (!ParseRunFolderName(entry.Name, started)) continue;
    if (SecondsBetween(started, now) <= kept_for) continue;
    if (Status removed = RemoveWhole(run.files, versions, entry.Name, entry.Identity);
        !removed.ok()) {
      NoteFailure(run);
      ExplainFailure(run, "cannot remove", ChildPath(versions.path(), entry.Name), removed);
    }
  }
}

}  // namespace ramifexor
