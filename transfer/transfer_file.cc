#include "transfer/transfer_file.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "base/console.h"
#include "base/failure_report.h"
#include "base/interrupt.h"
#include "base/messages.h"
#include "base/run_context.h"
#include "platform/file.h"
#include "platform/path.h"
#include "transfer/md5.h"
#include "transfer/metadata.h"
#include "transfer/progress.h"
#include "transfer/scramble.h"
#include "transfer/versions.h"

namespace ramifexor {
namespace {

// The outcome that ends the file line the walk began.
void EndFileLine(const RunContext& run, Message outcome) { run.out.Write(Text(outcome) + "\r\n"); }
// A failure that ends the file line.
bool EndFileLineFailed(const RunContext& run, Message failure) {
  NoteFailure(run);
  EndFileLine(run, failure);
  return false;
}
// A copy that fell short: the system's reason where a write failed, and
// otherwise the source ended early.
void ExplainWriteFailure(const RunContext& run, const std::string& temp_path,
                         const Status& failure) {
  if (failure.ok()) {
    ExplainFailure(run, "cannot copy into", temp_path, "the source ended before its listed size");
  } else {
    ExplainFailure(run, "cannot write", temp_path, failure);
  }
}
// A failure that stands on a line of its own below the file line.
bool ReportOnOwnLine(const RunContext& run, Message failure) {
  NoteFailure(run);
  run.out.Write("\r\n" + Text(failure) + "\r\n");
  return false;
}

// Equal only when both files were read completely and their digests agree:
// a missing or unreadable file is never identical to anything, and neither is
// a link in the target, which the copy replaces rather than reads through.
// Both digests show as one piece of work, of `source_size` and the target's.
// Where `spread` finds an idle thread, the two files are digested at once.
bool ContentIsIdentical(const RunContext& run, const Directory& SourceDir,
                        const std::string& source_name, const Directory& TargetDir,
                        const std::string& target_name, uint64_t source_size, Fanout* spread) {
  DirectoryEntry target;
  if (!run.files.StatEntry(TargetDir, target_name, LinkMode::kNoFollow, target).ok() ||
      target.IsLink || target.Kind != EntryKind::kFile) {
    return false;
  }
  Progress progress(run, source_size + target.Size);
  uint8_t digests[2][16];
  bool read[2] = {false, false};
  auto digest = [&](size_t begin, size_t end) {
    for (size_t side = begin; side < end; ++side) {
      read[side] = side == 0 ? DigestFile(run.files, run.process, SourceDir, source_name,
                                          LinkMode::kFollow, digests[0], &progress)
                             : DigestFile(run.files, run.process, TargetDir, target_name,
                                          LinkMode::kNoFollow, digests[1], &progress);
    }
  };
  if (spread != nullptr) {
    spread->Run(2, digest);
  } else {
    digest(0, 2);
  }
  return read[0] && read[1] && DigestToHex(digests[0]) == DigestToHex(digests[1]);
}

// Gives the identical target the source's time and ends the file line; a
// list-only run only says so. Returns false: no copy stands there.
bool SetTimeOfIdentical(const RunContext& run, const TransferRequest& request) {
  if (!run.options.ListOnly) {
    const Status set =
        run.files.SetLastWriteTimeOf(request.TargetDir, request.target_name, request.Time);
    if (!set.ok()) {
      ExplainFailure(run, "cannot set the time of",
                     ChildPath(request.TargetDir.path(), request.target_name), set);
      EndFileLineFailed(run, Message::kIdentical);
      return false;
    }
  }
  EndFileLine(run, Message::kTimeSet);
  return false;
}

// Whether the source is still what it was when the copy began. Any change of
// size, content time or status time (a write that kept both, a truncation
// and regrowth) means the copy may mix old and new content.
bool Unchanged(const FileState& before, const FileState& after) {
  return before.Size == after.Size && before.ModifiedSeconds == after.ModifiedSeconds &&
         before.ModifiedNanoseconds == after.ModifiedNanoseconds &&
         before.ChangedSeconds == after.ChangedSeconds &&
         before.ChangedNanoseconds == after.ChangedNanoseconds;
}

// Whether `look`, made at `name` in `dir`, finds the copy this run made as
// `identity` (not another file, not a link put there).
bool LookAtCopy(FileSystem& files, const Directory& dir, const std::string& name,
                FileIdentity identity, DirectoryEntry& look) {
  return files.StatEntry(dir, name, LinkMode::kNoFollow, look).ok() && !look.IsLink &&
         look.Identity == identity;
}

// Whether the temporary name in `dir` still names the file this run created
// as `identity`: another run working in the same directory without a lock
// (a file system that keeps none) may have replaced it.
bool TemporaryNameIsOurs(FileSystem& files, const Directory& dir, const std::string& name,
                         FileIdentity identity) {
  DirectoryEntry standing;
  return LookAtCopy(files, dir, name, identity, standing);
}

// Gives the copy its source's last-write time, and makes sure that the
// drive holds it. Some drives (FUSE drivers built on the older library) take
// a call that sets the last-write time alone for one that sets nothing; one
// of them (fusefat) also loses a time set on the temporary file when that
// file replaces the target, though for a moment it still shows the time. A
// copy that keeps the time of its making would never be copied again after
// an older source, and would be copied in every run after a later one. Such
// drives are given the access time too (the moment of the copy, as a fresh
// file has), and the last of them the time again once the copy is in place.
// What a drive does is learnt from the first copy onto it, by looks at the
// drive itself; a copy onto a drive whose ways are known is looked at no
// more than it was anyway.
class CopyTime {
 public:
  // `source` is the source as it was opened, `made` the copy as it was
  // created.
  CopyTime(const RunContext& run, FileHandle file, DosDateTime time, uint64_t device,
           const FileState& source, const FileState& made)
      : run_(run),
        file_(file),
        time_(time),
        device_(device),
        // A copy whose own time falls into the two-second unit of its
        // source's shows that time whether the drive took the call or not:
        // only a source older than the copy by a whole unit tells. The
        // copy's own time only grows from its creation on.
        telling_(source.ModifiedSeconds + 2 <= made.ModifiedSeconds) {}

  // Sets the time on the open copy, the way the drive is known to take it.
  void Set() {
    if (run_.drives != nullptr) habit_ = run_.drives->TimeHabitOf(device_);
    FileSystem& files = run_.files;
    if (habit_ == TimeHabit::kUnknown || habit_ == TimeHabit::kWriteTimeAlone) {
      files.SetLastWriteTime(file_, time_).IgnoreFailure();
    } else {
      files.SetLastWriteTimeWithAccess(file_, time_).IgnoreFailure();
    }
  }

  // After Set, before the replace: `look` at the temporary file, made since,
  // tells whether the call was taken; where not, the access time goes with it.
  void BeforeReplace(const Directory& dir, const std::string& name, FileIdentity identity,
                     const DirectoryEntry& look) {
    if (Holds(look) || habit_ == TimeHabit::kWithAccessTime ||
        habit_ == TimeHabit::kAfterReplace) {
      return;
    }
    run_.files.SetLastWriteTimeWithAccess(file_, time_).IgnoreFailure();
    DirectoryEntry again;
    if (habit_ == TimeHabit::kUnknown && LookAtCopy(run_.files, dir, name, identity, again) &&
        Holds(again)) {
      taken_with_ = TimeHabit::kWithAccessTime;
    }
  }

  // Once the copy stands at `name` in `dir` as `identity`: sets the time
  // again where the drive loses it on the way, and learns the drive's ways.
  void AfterReplace(const Directory& dir, const std::string& name, FileIdentity identity) {
    FileSystem& files = run_.files;
    if (habit_ == TimeHabit::kAfterReplace) {
      files.SetLastWriteTimeOf(dir, name, time_).IgnoreFailure();
      return;
    }
    DirectoryEntry look;
    if (habit_ != TimeHabit::kUnknown || !LookAfresh(dir, name, identity, look)) return;
    if (Holds(look)) {
      if (telling_) Learn(taken_with_);
      return;
    }
    files.SetLastWriteTimeOf(dir, name, time_).IgnoreFailure();
    // Learnt only from a look that shows it worked: a time this drive cannot
    // hold says nothing about its ways.
    if (LookAfresh(dir, name, identity, look) && Holds(look)) Learn(TimeHabit::kAfterReplace);
  }

 private:
  bool Holds(const DirectoryEntry& look) const { return look.TimeInRange && look.Time == time_; }
  bool LookAfresh(const Directory& dir, const std::string& name, FileIdentity identity,
                  DirectoryEntry& look) {
    return run_.files.StatEntryAfresh(dir, name, look).ok() && !look.IsLink &&
           look.Identity == identity;
  }
  void Learn(TimeHabit habit) {
    if (run_.drives != nullptr) run_.drives->LearnTimeHabit(device_, habit);
  }

  const RunContext& run_;
  FileHandle file_;
  DosDateTime time_;
  uint64_t device_;
  bool telling_;
  TimeHabit habit_ = TimeHabit::kUnknown;
  // How the open copy took its time, where it did.
  TimeHabit taken_with_ = TimeHabit::kWriteTimeAlone;
};

// Removes the temporary file when it goes, unless the file was put in place:
// on every failure, and when an interrupt unwinds the copy. Only this run's
// own file goes, never one another run has put at that name meanwhile.
class TemporaryFile {
 public:
  // `named` false: the file has no name (yet), so nothing is removed.
  TemporaryFile(FileSystem& files, const Directory& dir, const std::string& name, bool named)
      : files_(files), dir_(dir), name_(name), kept_(!named) {}
  ~TemporaryFile() {
    if (kept_) return;
    // A file just created under this name that could not even be examined
    // is taken for ours: it goes rather than stay behind.
    if (known_ && !TemporaryNameIsOurs(files_, dir_, name_, identity_)) return;
    files_.RemoveFile(dir_, name_).IgnoreFailure();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // The identity of the file this run created.
  void Created(FileIdentity identity) {
    identity_ = identity;
    known_ = true;
  }
  // The unnamed file `identity` now bears the temporary name.
  void Named(FileIdentity identity) {
    Created(identity);
    kept_ = false;
  }
  FileIdentity identity() const { return identity_; }
  void Keep() { kept_ = true; }

 private:
  FileSystem& files_;
  const Directory& dir_;
  const std::string& name_;
  FileIdentity identity_;
  bool known_ = false;
  bool kept_;
};

// Creates the temporary file `name` in `dir`. A leftover of an earlier run,
// or a link someone put there, is removed rather than written through.
Status CreateTemporaryFile(FileSystem& system, const Directory& dir, const std::string& name,
                           const Access& like, FileHandle& handle) {
  Status created = system.CreateNewFile(dir, name, like, handle);
  if (created.kind() == ErrorKind::kExists) {
    system.RemoveFile(dir, name).IgnoreFailure();
    created = system.CreateNewFile(dir, name, like, handle);
  }
  return created;
}

// Gives the unnamed `file` the temporary name `name` in `dir`, removing a
// leftover there as a new temporary file would.
Status NameTemporaryFile(FileSystem& system, FileHandle file, const Directory& dir,
                         const std::string& name) {
  Status named = system.NameFile(file, dir, name);
  if (named.kind() == ErrorKind::kExists) {
    system.RemoveFile(dir, name).IgnoreFailure();
    named = system.NameFile(file, dir, name);
  }
  return named;
}

// Pre-sizing pays from this size on.
constexpr uint64_t kPresizeFrom = 1 << 20;
// Below this size a copy into a directory this run made is written without
// a name: for a small file the calls around the temporary name (its
// creation, the check that it is still ours, the rename) cost more than the
// data. A larger copy takes its time under the temporary name, where it
// can be seen.
constexpr uint64_t kUnnamedBelow = kPresizeFrom;

// Milliseconds between `start` and now, added to a counter that wraps.
// Returns now.
uint32_t AddSpan(ProcessServices& clock, uint32_t& counter, uint32_t start) {
  const uint32_t now = clock.MonotonicMilliseconds();
  counter += now - start;
  return now;
}

// Files from this size on are written behind; below it the cache takes a
// whole file at little cost, and the hints would only add calls.
constexpr uint64_t kWriteBehindFrom = 4 * uint64_t{CopyBlockSize};

// Writes the temporary file. One written from start to end can be written
// behind: each block goes to the device as soon as it is written, and is let
// go of the cache once two more have followed it. The copy then reuses a few
// megabytes of cache instead of filling memory with data nobody is about to
// read, and write-back never piles up behind it.
class TargetWriter {
 public:
  TargetWriter(FileSystem& files, FileHandle file, bool behind)
      : files_(files), file_(file), behind_(behind) {}
  FileHandle file() const { return file_; }

  // As Platform::Write and Platform::CopyRange; the hints cannot make them
  // fail.
  Status Write(const uint8_t* buffer, uint32_t count, uint32_t& written) {
    Status status = Noted(files_.Write(file_, buffer, count, written));
    Behind(written);
    return status;
  }
  // Keeps the first failure of the copy, of a read or a write, for the
  // report of why it failed.
  Status Noted(Status status) {
    if (!status.ok() && failure_.ok()) failure_ = status;
    return status;
  }
  const Status& failure() const { return failure_; }
  Status CopyFrom(FileHandle source, uint32_t count, uint32_t& copied) {
    Status status = files_.CopyRange(source, file_, count, copied);
    Behind(copied);
    return status;
  }

 private:
  void Behind(uint32_t written) {
    if (!behind_ || written == 0) return;
    FileSystem& system = files_;
    position_ += written;
    if (position_ - started_ >= CopyBlockSize) {
      system.StartWriting(file_, started_, position_ - started_).IgnoreFailure();
      started_ = position_;
    }
    const uint64_t lag = 2 * uint64_t{CopyBlockSize};
    if (position_ > released_ + lag) {
      const uint64_t until = position_ - lag;
      system.ReleaseWritten(file_, released_, until - released_).IgnoreFailure();
      released_ = until;
    }
  }

  FileSystem& files_;
  FileHandle file_;
  bool behind_;
  uint64_t position_ = 0;
  uint64_t released_ = 0;
  uint64_t started_ = 0;
  Status failure_;
};

// kGrew: the source had more than its listed size; nothing past that size
// was asked for.
enum class CopyOutcome { kComplete, kReadFailed, kGrew };


// Reads up to `count` bytes into `buffer`, scrambles them if asked and writes
// at most `room` of them to `temp`, timing the read and the write. False when
// the read failed; a failed write counts as nothing written. Bytes read past
// `room` are never written: they show that the source grew.
bool CopyOneBlock(const RunContext& run, FileHandle source, TargetWriter& temp, uint8_t* buffer,
                  uint32_t count, uint64_t room, const Scrambler* scrambler, Progress& progress,
                  uint64_t& total, uint32_t& read, uint32_t& written) {
  RunStatistics& statistics = run.counts;
  StopIfInterrupted(run.process);
  read = 0;
  uint32_t start = run.process.MonotonicMilliseconds();
  Status read_status = temp.Noted(run.files.Read(source, buffer, count, read));
  AddSpan(run.process, statistics.ReadMilliseconds, start);
  if (!read_status.ok()) return false;
  const uint32_t to_write = static_cast<uint32_t>(std::min<uint64_t>(read, room));

  // The keystream starts afresh at every CopyBlockSize bytes of the file.
  if (scrambler != nullptr) {
    scrambler->Apply(buffer, to_write, static_cast<uint32_t>(total % CopyBlockSize));
  }

  written = 0;
  start = run.process.MonotonicMilliseconds();
  if (temp.Write(buffer, to_write, written).ok()) {
    const uint32_t now = AddSpan(run.process, statistics.WriteMilliseconds, start);
    total += written;
    progress.Add(written);
    progress.Update(now);
  } else {
    written = 0;
  }
  return true;
}

// Lets the system copy up to `count` bytes from `source` to `temp` in one
// call, which reads and writes at once: its whole time counts as reading and
// as writing, so that each speed is one the drives made. Half to each would
// leave a copy of a millisecond no reading time at all, and a speed no drive
// reaches. False when it copied nothing, as it cannot, failed or met
// the end of the source; a read and a write then tell which, and report a
// failure as always.
bool CopyInKernel(const RunContext& run, FileHandle source, TargetWriter& temp, uint32_t count,
                  Progress& progress, uint64_t& total, uint32_t& copied) {
  StopIfInterrupted(run.process);
  copied = 0;
  const uint32_t start = run.process.MonotonicMilliseconds();
  if (!temp.CopyFrom(source, count, copied).ok() || copied == 0) return false;
  const uint32_t now = run.process.MonotonicMilliseconds();
  const uint32_t span = now - start;
  RunStatistics& statistics = run.counts;
  statistics.ReadMilliseconds += span;
  statistics.WriteMilliseconds += span;
  statistics.BothMilliseconds += span;
  total += copied;
  progress.Add(copied);
  progress.Update(now);
  return true;
}

// Whether `source`, copied up to its listed size, ends there: one byte asked
// for into `buffer`, timed as every read, and never written. A system copy
// that arrived at the listed size cannot tell a source that ended from one
// that goes on, whatever the size; this read can, also where the
// examination after the copy cannot (a file system that reports the size it
// cached).
CopyOutcome ReadPastTheEnd(const RunContext& run, FileHandle source, uint8_t* buffer) {
  uint32_t read = 0;
  const uint32_t start = run.process.MonotonicMilliseconds();
  const Status status = run.files.Read(source, buffer, 1, read);
  AddSpan(run.process, run.counts.ReadMilliseconds, start);
  if (!status.ok()) return CopyOutcome::kReadFailed;
  return read == 0 ? CopyOutcome::kComplete : CopyOutcome::kGrew;
}

// Copies blocks until the listed size arrived, the source ends or a write
// falls short. Adds the bytes that reached `temp` to `total`. Never reads
// more than one byte past the listed size, and never writes past it: a
// source that grows meanwhile (a log being written) is not chased.
CopyOutcome CopyBlocks(const RunContext& run, FileHandle source, TargetWriter& temp,
                       uint8_t* buffer, const Scrambler* scrambler, Progress& progress,
                       uint64_t expected, uint64_t& total) {
  // Content that stays as it is need not pass through the buffer, until the
  // system once copies nothing.
  bool in_kernel = scrambler == nullptr;
  for (;;) {
    const uint64_t room = expected - total;
    // A piece never reaches past the end of its block, where the keystream
    // starts afresh, even after a short read.
    const uint32_t to_block_end = CopyBlockSize - static_cast<uint32_t>(total % CopyBlockSize);
    const uint32_t piece =
        scrambler != nullptr ? std::min(ScramblePieceSize, to_block_end) : CopyBlockSize;
    uint32_t read = 0;
    uint32_t written = 0;
    if (in_kernel && room > 0 &&
        CopyInKernel(run, source, temp, static_cast<uint32_t>(std::min<uint64_t>(piece, room)),
                     progress, total, read)) {
      // More than was asked for: a system copy that went past the listed
      // size of a source that grew. Going on would chase it.
      if (total > expected) return CopyOutcome::kGrew;
      if (total == expected) return ReadPastTheEnd(run, source, buffer);
      continue;
    }
    in_kernel = false;
    // Asking for one byte more than is left tells a source that grew from
    // one that ended, without a call of its own.
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(piece, room + 1));
    if (!CopyOneBlock(run, source, temp, buffer, count, room, scrambler, progress, total, read,
                      written)) {
      return CopyOutcome::kReadFailed;
    }
    if (read > room) return CopyOutcome::kGrew;
    if (read == 0 || written < read) return CopyOutcome::kComplete;
    if (read < count && total == expected) return CopyOutcome::kComplete;
  }
}

// Copies only the stretches of data of a file with holes, so that its holes
// stay holes in the copy. A hole counts as arrived, as its zeros would have.
CopyOutcome CopyDataStretches(const RunContext& run, FileHandle source, TargetWriter& temp,
                              uint8_t* buffer, Progress& progress, uint64_t expected,
                              uint64_t& total) {
  FileSystem& system = run.files;
  uint64_t position = 0;
  while (position < expected) {
    uint64_t start = 0;
    uint64_t end = 0;
    if (!temp.Noted(system.FindData(source, position, start, end)).ok()) {
      return CopyOutcome::kReadFailed;
    }
    start = std::min(start, expected);
    end = std::min(end, expected);
    total += start - position;
    progress.Add(start - position);
    position = start;
    if (start == end) break;  // no data left: the rest is a hole, or the file shrank
    if (!temp.Noted(system.SeekTo(source, start)).ok() ||
        !temp.Noted(system.SeekTo(temp.file(), start)).ok()) {
      return CopyOutcome::kReadFailed;
    }
    while (position < end) {
      const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(CopyBlockSize, end - position));
      uint32_t read = 0;
      uint32_t written = 0;
      if (!CopyOneBlock(run, source, temp, buffer, count, count, nullptr, progress, total, read,
                        written)) {
        return CopyOutcome::kReadFailed;
      }
      if (read == 0 || written < read) return CopyOutcome::kComplete;
      position += read;
    }
  }
  // A hole at the end has no data to write; the size makes it.
  if (!temp.Noted(system.SetSize(temp.file(), expected)).ok()) return CopyOutcome::kReadFailed;
  return CopyOutcome::kComplete;
}

}  // namespace

std::string TemporaryName(size_t slot) {
  if (slot == 0) return TempFileName;
  std::string name = TempFileName;
  name[name.size() - 2] = static_cast<char>('0' + slot / 10 % 10);
  name[name.size() - 1] = static_cast<char>('0' + slot % 10);
  return name;
}

bool IsTemporaryName(FileSystem& files, const std::string& name) {
  constexpr size_t size = sizeof TempFileName - 1;
  if (name.size() != size) return false;
  FileSystem& system = files;
  const std::string upper = system.UpperCase(name);
  if (upper == system.UpperCase(TempFileName)) return true;
  const std::string_view prefix(TempFileName, size - 2);
  if (upper.compare(0, prefix.size(), system.UpperCase(std::string(prefix))) != 0) return false;
  const char tens = name[size - 2];
  const char ones = name[size - 1];
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return false;
  const size_t slot = static_cast<size_t>(tens - '0') * 10 + static_cast<size_t>(ones - '0');
  return slot >= 1 && slot < kTemporarySlots;
}

bool TransferFile(const RunContext& run, const TransferRequest& request) {
  const Directory& SourceDir = request.SourceDir;
  const std::string& source_name = request.source_name;
  const Directory& TargetDir = request.TargetDir;
  const std::string& target_name = request.target_name;
  const DosDateTime Time = request.Time;
  Fanout* const spread = request.spread;
  FileSystem& system = run.files;
  const std::string temp_file_name = TemporaryName(request.slot);
  const uint64_t expected = static_cast<uint64_t>(request.SizeHigh) << 32 | request.SizeLow;
  // A directory a list-only run would make holds nothing to compare with.
  if (run.options.CompareDigests && TargetDir.is_open()) {
    if (ContentIsIdentical(run, SourceDir, source_name, TargetDir, target_name, expected, spread)) {
      if (request.TimeIfIdentical) return SetTimeOfIdentical(run, request);
      EndFileLine(run, Message::kIdentical);
      return false;
    }
    // The digests' figures would otherwise stand for the copy's.
    run.out.TakeBackPassing();
  }
  if (run.options.ListOnly) {
    // No failure is foreseen: the copy is shown as it is meant to happen.
    EndFileLine(run, Message::kWouldCopy);
    ++run.counts.FilesCopied;
    run.counts.BytesCopied += static_cast<int64_t>(expected);
    return true;
  }

  FileHandle handle = kNoFile;
  FileState before;
  // The paths a reason names, made only for a failure: a copy that goes
  // well needs none of them.
  auto source_path = [&] { return ChildPath(SourceDir.path(), source_name); };
  auto temp_path = [&] { return ChildPath(TargetDir.path(), temp_file_name); };
  auto target_path = [&] { return ChildPath(TargetDir.path(), target_name); };
  if (Status opened =
          system.OpenForReading(SourceDir, source_name, LinkMode::kFollow, handle, before);
      !opened.ok()) {
    ExplainFailure(run, "cannot open", source_path(), opened);
    return ReportOnOwnLine(run, Message::kReadFailed);
  }
  OwnedFile source(system, handle);
  // Changed since the listing: whatever was read would not be what the
  // listing promised.
  if (before.Size != expected) {
    ExplainFailure(run, "cannot copy", source_path(), "its size changed since it was listed");
    return EndFileLineFailed(run, Message::kSourceChanged);
  }

  // In a directory this run made, where no leftover and no old target can
  // stand, a small file is written without a name and named only once it
  // is whole: nothing half-written ever bears a name, and a killed run
  // leaves nothing behind. Where the system cannot, it takes the temporary
  // name as everywhere else.
  const bool unnamed = request.into_new_directory && expected < kUnnamedBelow &&
                       system.CreateUnnamedFile(TargetDir, before.Permissions, handle).ok();
  if (Status created = unnamed ? Status()
                               : CreateTemporaryFile(system, TargetDir, temp_file_name,
                                                     before.Permissions, handle);
      !created.ok()) {
    ExplainFailure(run, "cannot create", temp_path(), created);
    return ReportOnOwnLine(run, Message::kCreateFailed);
  }
  // Declared in this order so that the file is closed before it is removed,
  // and held open by `holder` until then (see HoldIdentity).
  OwnedFile holder;
  TemporaryFile temp_name(system, TargetDir, temp_file_name, !unnamed);
  OwnedFile temp(system, handle);
  FileState created_state;
  if (Status examined = system.Examine(temp.get(), created_state); !examined.ok()) {
    ExplainFailure(run, "cannot examine", temp_path(), examined);
    return ReportOnOwnLine(run, Message::kCreateFailed);
  }
  temp_name.Created(created_state.Identity);
  // Reserving the space keeps a large file in one piece; for a small file
  // it costs more than it gains, and it would fill a sparse file's holes.
  if (expected >= kPresizeFrom && before.Allocated >= expected) {
    system.Presize(temp.get(), expected).IgnoreFailure();
  }

  // No read asks for more than one byte past the listed size: a small file
  // needs no more buffer than that.
  const size_t buffer_size =
      static_cast<size_t>(std::min<uint64_t>(CopyBlockSize, expected + 1));
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[buffer_size]);
  if (!buffer) {
    ExplainFailure(run, "cannot copy", source_path(), "out of memory");
    return ReportOnOwnLine(run, Message::kCreateFailed);
  }
  uint64_t total = 0;
  // Scrambled content has no holes: every byte of it is scrambled.
  const bool with_holes = !request.ScrambleData && before.Allocated < expected;
  TargetWriter writer(system, temp.get(), !with_holes && expected >= kWriteBehindFrom);
  std::optional<Scrambler> scrambler;
  if (request.ScrambleData) scrambler.emplace(run.options.Passphrase, ScramblePieceSize);
  Progress progress(run, expected);
  const CopyOutcome outcome =
      with_holes
          ? CopyDataStretches(run, source.get(), writer, buffer.get(), progress, expected, total)
          : CopyBlocks(run, source.get(), writer, buffer.get(), scrambler ? &*scrambler : nullptr,
                       progress, expected, total);
  if (outcome == CopyOutcome::kReadFailed) {
    ExplainFailure(run, "cannot copy", source_path(), writer.failure());
    return ReportOnOwnLine(run, Message::kCreateFailed);
  }
  buffer.reset();
  run.counts.BytesCopied += static_cast<int64_t>(total);

  FileState after;
  const bool unchanged = outcome != CopyOutcome::kGrew &&
                         system.Examine(source.get(), after).ok() && Unchanged(before, after);
  const bool accepted = unchanged && total == expected;
  // The temporary file takes the source's time first and then replaces the
  // target in one step: the old target stays whole until the new one is there.
  CopyTime copy_time(run, temp.get(), Time, created_state.Identity.device, before,
                     created_state);
  // Before it can be seen under the target's name, and before its time:
  // attributes change only the status time, but the time comes last anyway.
  if (accepted && request.keep_metadata) {
    CarryMetadata(run, {.source = {.file = source.get()},
                        .source_access = before.Permissions,
                        .copy = {.file = temp.get()},
                        .copy_access = created_state.Permissions,
                        .copy_path = target_path()});
  }
  if (accepted) copy_time.Set();
  // The unnamed file takes the target's name while it is open: closed, it
  // would be gone. Where something has come to stand at that name since the
  // directory was made, it is replaced like any old target, through the
  // temporary name.
  bool renamed = !unnamed;
  Status named;
  if (accepted && unnamed) {
    named = system.NameFile(temp.get(), TargetDir, target_name);
    if (named.kind() == ErrorKind::kExists) {
      named = NameTemporaryFile(system, temp.get(), TargetDir, temp_file_name);
      if (named.ok()) temp_name.Named(temp_name.identity());
      renamed = true;
    }
  }
  if (accepted && !renamed && named.ok()) {
    copy_time.AfterReplace(TargetDir, target_name, temp_name.identity());
  }
  // Only this run's own file is put in place: where another run works in
  // the same directory unseen, the name may stand for its file by now. Looked
  // at while the file is still open, so that its identity cannot have passed
  // to another file meanwhile. The same look tells whether it holds its time.
  bool ours = true;
  if (accepted && renamed && named.ok()) {
    DirectoryEntry look;
    ours = LookAtCopy(system, TargetDir, temp_file_name, temp_name.identity(), look);
    if (ours) copy_time.BeforeReplace(TargetDir, temp_file_name, temp_name.identity(), look);
  }
  // Where the replace fails, the file is removed as this run's own only while
  // it still bears the identity it had: a drive that renumbers closed files
  // would make it look like another run's and leave it behind.
  if (renamed) {
    FileHandle held = kNoFile;
    if (system.HoldIdentity(temp.get(), held).ok() && held != kNoFile) {
      holder = OwnedFile(system, held);
    }
  }
  // The platform closes the file and puts that very file in place, or
  // nothing; the source is closed first, so that nothing is put in place
  // when that fails.
  Status close = source.Close();
  const bool source_closed = close.ok();
  const bool placing = close.ok() && accepted && renamed && named.ok() && ours;
  // The old target is kept before the new copy takes its name, never after:
  // at every moment its content stands in the target or in the versions
  // folder.
  const Status kept = placing ? KeepOldTarget(run, TargetDir, target_name) : Status();
  Placement placement;
  if (placing && kept.ok()) {
    placement = system.PlaceFile(temp.Release(), TargetDir, temp_file_name, target_name);
    close = placement.closed;
  } else {
    Status temp_closed = temp.Close();
    if (close.ok()) close = temp_closed;
  }
  const bool closed = close.ok();
  if (!closed && accepted && !renamed && named.ok()) {
    // Already under the target's name: a file that may not hold what was
    // written must not stay there.
    if (TemporaryNameIsOurs(system, TargetDir, target_name, temp_name.identity())) {
      system.RemoveFile(TargetDir, target_name).IgnoreFailure();
    }
  }
  if (!closed) {
    ExplainFailure(run, "cannot close", source_closed ? temp_path() : source_path(), close);
    return ReportOnOwnLine(run, Message::kCreateFailed);
  }
  if (!kept.ok()) return EndFileLineFailed(run, Message::kKeepFailed);
  if (!unchanged) {
    ExplainFailure(run, "cannot copy", source_path(), "it changed while it was read");
    return EndFileLineFailed(run, Message::kSourceChanged);
  }
  if (!accepted) {
    ExplainWriteFailure(run, temp_path(), writer.failure());
    return EndFileLineFailed(run, Message::kWriteFailed);
  }
  if (!named.ok()) {
    ExplainFailure(run, "cannot name", target_path(), named);
    return EndFileLineFailed(run, Message::kReplaceFailed);
  }
  if (renamed && !ours) {
    ExplainFailure(run, "cannot replace", target_path(),
                   "its temporary file was taken over by another run");
    return EndFileLineFailed(run, Message::kReplaceFailed);
  }
  if (renamed && !placement.renamed.ok()) {
    ExplainFailure(run, "cannot replace", target_path(), placement.renamed);
    return EndFileLineFailed(run, Message::kReplaceFailed);
  }
  temp_name.Keep();
  if (renamed) copy_time.AfterReplace(TargetDir, target_name, temp_name.identity());
  if (request.placed != nullptr) *request.placed = temp_name.identity();
  // The mark is cleared for the file as it was before the first read: a
  // change made since keeps it set.
  if (request.ArchiveMode) system.ClearArchive(SourceDir, source_name, before).IgnoreFailure();
  EndFileLine(run, Message::kAccepted);
  ++run.counts.FilesCopied;
  return true;
}

}  // namespace ramifexor
