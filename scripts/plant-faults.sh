#!/usr/bin/env bash
# Proves that the test suite bites: plants small deliberate faults in the
# code one at a time, builds, runs the suite and reports which faults it
# let through. Not part of CI (it takes many minutes).
#
#   scripts/plant-faults.sh [--with-scripts] [--windows] [FAULT-NUMBER...]
#
# Works on a copy of the checkout in a scratch directory, so the tree and its
# build directories stay untouched. --with-scripts also runs the labelled
# script tests (race, kill), which the default leaves out for speed.
# --windows plants the faults of the Windows backend instead, in a MinGW-w64
# build whose suite runs under wine (scripts/test-windows.sh installs both).
# CMAKE_BUILD_PARALLEL_LEVEL (default 1) and CTEST_PARALLEL_LEVEL (default 2)
# set how many jobs build and test.
# Exits non-zero when any fault survived.
set -euo pipefail
cd "$(dirname "$0")/.."

with_scripts=0
windows=0
chosen=()
for arg in "$@"; do
  case "$arg" in
    --with-scripts) with_scripts=1 ;;
    --windows) windows=1 ;;
    *) chosen+=("$arg") ;;
  esac
done

names=() files=() olds=() news=()
fault() { names+=("$1"); files+=("$2"); olds+=("$3"); news+=("$4"); }

# The faults: what a careless change could do, each as one exact edit.
fault "/MD5 answers 'identical' for every pair of files" transfer/transfer_file.cc \
  'return read[0] && read[1] && DigestToHex(digests[0]) == DigestToHex(digests[1]);' 'return true;'
fault "a link to a directory in the target is removed under /LD without /LV" sync/orphans.cc \
  'if (!KillDeadBranches || context.HoldsSourceRoot(entry.Identity)) continue;' \
  'if ((!KillDeadBranches && !entry.IsLink) || context.HoldsSourceRoot(entry.Identity)) continue;'
fault "no error line when removing the link of a dead branch fails" sync/orphans.cc \
  $'    WriteDeadBranchFailure(run, ChildPath(dir.path(), name), removed);\n' ''
fault "a source entry that cannot be examined is left out of the listing" \
  platform/posix/posix_platform.cc \
  $'    if (error == ENOENT) {\n      entry = DirectoryEntry();' $'    if (error != 0) {\n      entry = DirectoryEntry();'
fault "the read time of the copy is not measured" transfer/transfer_file.cc \
  '  AddSpan(run.process, statistics.ReadMilliseconds, start);' ''
fault "a vanished entry fails the listing" platform/posix/posix_platform.cc \
  $'    if (error == ENOENT) {\n      entry = DirectoryEntry();\n      return Status();\n    }\n' ''
fault "a failed write still adds its time" transfer/transfer_file.cc \
  $'  if (temp.Write(buffer, to_write, written).ok()) {\n    const uint32_t now = AddSpan(run.process, statistics.WriteMilliseconds, start);' \
  $'  const bool write_ok = temp.Write(buffer, to_write, written).ok();\n  const uint32_t now = AddSpan(run.process, statistics.WriteMilliseconds, start);\n  if (write_ok) {'
fault "a failed copy leaves its temporary file" transfer/transfer_file.cc \
  '    files_.RemoveFile(dir_, name_).IgnoreFailure();' ''
fault "a failed replacement is reported as success" transfer/transfer_file.cc \
  'return EndFileLineFailed(run, Message::kReplaceFailed);' 'EndFileLine(run, Message::kAccepted);'
fault "an unreadable source directory counts as empty" sync/sync_tree.cc \
  $'  if (!listed.ok()) {\n    ReportUnreadable(run, route.SourceDir);\n    ExplainFailure(run, "cannot list", route.SourceDir, listed);\n    return;\n  }' \
  $'  if (!listed.ok()) listing.clear();'
fault "a short copy is put in place" transfer/transfer_file.cc \
  'const bool accepted = unchanged && total == expected;' 'const bool accepted = unchanged;'
fault "a source that cannot be examined after its copy counts as unchanged" \
  transfer/transfer_file.cc \
  'system.Examine(source.get(), after).ok() && Unchanged(before, after);' \
  '(!system.Examine(source.get(), after).ok() || Unchanged(before, after));'
fault "a failed close of the temporary file goes unnoticed" transfer/transfer_file.cc \
  $'    close = placement.closed;\n' $'    close = Status();\n'
fault "a change of the status time during the copy goes unnoticed" transfer/transfer_file.cc \
  $'before.ModifiedNanoseconds == after.ModifiedNanoseconds &&\n         before.ChangedSeconds == after.ChangedSeconds &&\n         before.ChangedNanoseconds == after.ChangedNanoseconds;' \
  'before.ModifiedNanoseconds == after.ModifiedNanoseconds;'
fault "a protection marker that cannot be examined counts as absent" sync/markers.cc \
  'return MarkerMayExist(files, target, "ramifexor.nodelete", true) ||' \
  'return MarkerMayExist(files, target, "ramifexor.nodelete", false) ||'
fault "read-only files in a dead branch are removed" sync/orphans.cc \
  $'    if (!entry.IsLink && (entry.Attributes & kAttributeReadOnly) != 0) {\n      emptied = false;\n      continue;\n    }' ''
fault "no error line when a dead branch cannot be removed" sync/orphans.cc \
  'return removed.ok() ? BranchOutcome::kGone : failed(removed);' \
  'return BranchOutcome::kGone;'
fault "a target that belongs to the source is written to" sync/sync_tree.cc \
  'if (!target_is_new && context.OnSourcePath(target.identity())) {' \
  'if (false && context.OnSourcePath(target.identity())) {'
fault "the archive mark is cleared although the replacement failed" transfer/transfer_file.cc \
  $'    ExplainFailure(run, "cannot replace", target_path(), placement.renamed);\n' \
  $'    ExplainFailure(run, "cannot replace", target_path(), placement.renamed);\n    if (request.ArchiveMode) system.ClearArchive(SourceDir, source_name, before).IgnoreFailure();\n'
fault "a target older by one unit only is copied" sync/sync_tree.cc \
  'if (target_time < source.Time - 1) return {true, target_time, Message::kFileNewer};' \
  'if (target_time < source.Time) return {true, target_time, Message::kFileNewer};'
fault "the summary shows one digit too many in the file count" app/summary.cc \
  'line(Message::kFilesCopied, {Number(statistics.FilesCopied)});' \
  'line(Message::kFilesCopied, {"1" + Number(statistics.FilesCopied)});'
fault "the second thread's held output is lost at its turn" sync/worker_pool.cc \
  '  job.PassHeld(std::move(held));' ''
fault "the second thread's counts never reach the summary" sync/worker_pool.cc \
  $'  AddCounts(job.starter_->counts, std::exchange(job.counts_, PartOfRun()));\n' ''
fault "the second thread holds output without limit" sync/worker_pool.cc \
  'if (held_.size() + text.size() <= kHoldLimit) {' 'if (true) {'
fault "the second thread writes to the console before its turn" sync/worker_pool.cc \
  '    work_(starter_->CountingInto(counts_, *this));' '    work_(*starter_);'
fault "an interrupt hides what the workers copied" sync/walk_workers.h \
  'if (on_workers_[i] != nullptr) context_.pool->Settle(on_workers_[i]->job);' ''
fault "pairs are done ahead at any depth, each holding its directories open" sync/walk_workers.cc \
  'context.source_chain.size() > kDeepestOnWorkers) return false;' \
  'context.source_chain.size() > 100000) return false;'
fault "a large file is let go of the cache before its write-back could land" \
  transfer/transfer_file.cc \
  'const uint64_t lag = 2 * uint64_t{CopyBlockSize};' 'const uint64_t lag = 0;'
fault "a failing write-behind hint fails the copy" transfer/transfer_file.cc \
  $'    Status status = Noted(files_.Write(file_, buffer, count, written));\n    Behind(written);' \
  $'    Status status = Noted(files_.Write(file_, buffer, count, written));\n    if (behind_ && !files_.StartWriting(file_, 0, written).ok()) return Status::Error(ErrorKind::kIo, 5);\n    Behind(written);'
fault "released bytes stay in the cache" platform/posix/posix_platform.cc \
  'posix_fadvise(fd, start, count, POSIX_FADV_DONTNEED);' \
  'posix_fadvise(fd, start, count, POSIX_FADV_NORMAL);'
fault "the system copies scrambled content unscrambled" transfer/transfer_file.cc \
  'bool in_kernel = scrambler == nullptr;' 'bool in_kernel = true;'
fault "the system copy's time is not counted" transfer/transfer_file.cc \
  $'  statistics.ReadMilliseconds += span / 2;\n  statistics.WriteMilliseconds += span - span / 2;\n' ''
fault "a failed system copy fails the file instead of handing over" transfer/transfer_file.cc \
  $'    in_kernel = false;\n' $'    if (in_kernel) return CopyOutcome::kReadFailed;\n'
fault "a scrambled piece restarts the keystream" transfer/transfer_file.cc \
  'scrambler->Apply(buffer, to_write, static_cast<uint32_t>(total % CopyBlockSize));' \
  'scrambler->Apply(buffer, to_write, 0);'
fault "a copy writes past the listed size of a growing source" transfer/transfer_file.cc \
  'std::min<uint64_t>(read, room)' 'read'
fault "the system copy chases a growing source past its listed size" transfer/transfer_file.cc \
  'static_cast<uint32_t>(std::min<uint64_t>(piece, room))' 'piece'
fault "a system copy that brought more than asked for goes on copying" transfer/transfer_file.cc \
  $'      if (total > expected) return CopyOutcome::kGrew;\n' ''
fault "a system copy that arrived at the listed size takes the source for ended" \
  transfer/transfer_file.cc \
  'return read == 0 ? CopyOutcome::kComplete : CopyOutcome::kGrew;' 'return CopyOutcome::kComplete;'
fault "the temporary file is put in place whoever's it is" transfer/transfer_file.cc \
  'const bool placing = close.ok() && accepted && renamed && named.ok() && ours;' \
  'const bool placing = close.ok() && accepted && renamed && named.ok();'
fault "a copy is put in place although the close of its source failed" transfer/transfer_file.cc \
  'const bool placing = close.ok() && accepted && renamed && named.ok() && ours;' \
  'const bool placing = accepted && renamed && named.ok() && ours;'
fault "a link in the target that an open follows is walked into" sync/sync_tree.cc \
  'if (status.ok() && route.target_link == target.identity()) {' 'if (false) {'
fault "with one worker the links of a target directory are not listed" sync/sync_tree.cc \
  '  if (target_entries == nullptr && !target_is_new && target.is_open() &&' \
  '  if (false && target_entries == nullptr && !target_is_new && target.is_open() &&'
# The Windows backend's faults: planted with --windows alone, which builds
# with MinGW-w64 and runs the suite under wine.
fault "two runs on Windows work in one directory at once" platform/win32/win32_platform.cc \
  'if (error == ERROR_ALREADY_EXISTS) {' 'if (false) {'
fault "a claim on a directory outlives the directory's handle on Windows" \
  platform/win32/win32_platform.cc \
  $'    ReleaseLock(dir);\n    CloseHandle(Native(dir));' '    CloseHandle(Native(dir));'
fault "a FIFO that wine lists as an empty file is copied" platform/win32/win32_platform.cc \
  'examined.Special = IsSpecialEntryTag(tag) || IsListedSpecialFile(dir, entry.Name, examined);' \
  'examined.Special = IsSpecialEntryTag(tag);'
fault "the copy on Windows is renamed by its name after its close" \
  platform/win32/win32_platform.cc \
  $'  Placement PlaceFile(FileHandle file, const Directory& dir, const std::string&,\n                      const std::string& to) override {' \
  $'  Placement PlaceFile(FileHandle file, const Directory& dir, const std::string& from,\n                      const std::string& to) override {\n    if (!to.empty()) return FileSystem::PlaceFile(file, dir, from, to);'
fault "the temporary file on Windows lets others remove or rename it" \
  platform/win32/win32_platform.cc \
  '                                FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,' \
  '                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,'
fault "copies of one directory on workers come out in another order" sync/sync_tree.cc \
  $'      std::unique_ptr<CopyOnWorker> copy = std::move(in_flight_.front());\n      in_flight_.pop_front();' \
  $'      std::unique_ptr<CopyOnWorker> copy = std::move(in_flight_.back());\n      in_flight_.pop_back();'
fault "the orphan pass begins before the last copy of its directory ended" sync/sync_tree.cc \
  $'  copies.FinishAll();\n  if (switches.KillOrphans && !target_is_new) {' \
  $'  if (switches.KillOrphans && !target_is_new) {'
fault "an interrupt leaves the temporary files of copies on workers" transfer/transfer_file.cc \
  '    if (kept_) return;' '    if (kept_ || name_ != TempFileName) return;'
fault "copies into one directory at once share one temporary name" sync/sync_tree.cc \
  $'    size_t slot = 0;\n    while (slot < slots_.size() && slots_[slot]) ++slot;' \
  $'    size_t slot = 0;'
fault "a worker's read time is not merged into the summary" base/run_statistics.h \
  $'  total.ReadMilliseconds += part.ReadMilliseconds;\n' ''
fault "a worker's write time is not merged into the summary" base/run_statistics.h \
  $'  total.WriteMilliseconds += part.WriteMilliseconds;\n' ''
# These show only in the race and kill tests (--with-scripts); the last is a
# fault of the race test's own helper, which would leave it racing nothing.
fault "the busy line names the source directory" sync/sync_tree.cc \
  'ReportFailure(run, Message::kTargetBusy, route.TargetDir);' \
  'ReportFailure(run, Message::kTargetBusy, route.SourceDir);'
fault "a target as new as its source is copied again" sync/sync_tree.cc \
  'if (target_time < source.Time - 1) return {true, target_time, Message::kFileNewer};' \
  'if (target_time < source.Time + 1) return {true, target_time, Message::kFileNewer};'
fault "the race's exchanger never swaps" tests/race/exchange.cc \
  'RENAME_EXCHANGE) == 0' 'RENAME_NOREPLACE) == 0'
# The first shows only in the race tests (--with-scripts), the next three in
# the mounts, which need root.
fault "a directory another run holds is worked in all the same" platform/posix/posix_platform.cc \
  'if (error == EWOULDBLOCK) return ErrorStatus(error);' 'if (error == EWOULDBLOCK) return Status();'
fault "a file the target takes for a sibling gives no reason" sync/sync_tree.cc \
  $'      ExplainClash(run, ChildPath(source.path(), entry.Name), folds_into);\n' ''
fault "two source names the target takes for one are both mirrored" sync/folded_names.cc \
  'plans[i].mirrored_instead = &plans[chosen];' '(void)chosen;'
fault "a new name is not looked at again once its fold partner arrived" sync/folded_names.cc \
  '  if (folding.partner.empty() || !target.is_open()) return std::string();' \
  '  if (true) return std::string();'
fault "progress stays on the line, and the outcome follows it" base/console.cc \
  $'void Console::Write(std::string_view text) {\n  AppendTakeBack();\n' \
  $'void Console::Write(std::string_view text) {\n'
fault "progress reaches a file or a pipe" base/console.cc \
  'return IsTerminal() && column_ + width < kTerminalColumns;' \
  'return column_ + width < kTerminalColumns;'
fault "progress is held and shown at the turn of the work done ahead" sync/worker_pool.h \
  'bool RoomForPassing(size_t width) override { return live_ && outer_->RoomForPassing(width); }' \
  'bool RoomForPassing(size_t width) override { return outer_->RoomForPassing(width); }'
fault "a job counts straight into its starter's counters" sync/worker_pool.cc \
  '    work_(starter_->CountingInto(counts_, *this));' \
  '    work_(starter_->CountingInto(starter_->counts, *this));'
fault "runs in one process share their counters" app/command_line.cc \
  $'    RunStatistics counts;\n' $'    static RunStatistics counts;\n    counts = RunStatistics();\n'
fault "runs in one process share their options" app/command_line.cc \
  $'  RunOptions options;\n' $'  static RunOptions options;\n  options = RunOptions();\n'
fault "a job before its turn takes the walk's passing text back" sync/worker_pool.h \
  '    if (live_) outer_->TakeBackPassing();' '    outer_->TakeBackPassing();'
fault "progress changes with every block" transfer/progress.cc \
  'wait_ = kEveryMilliseconds;' 'wait_ = 1;'
fault "a cold local disk keeps two workers" sync/walk_workers.cc \
  '  if (pacing_ && ListingWaitedForDisk(root))' '  if (pacing_ && ListingWaitedForDisk(root) && false)'
fault "a warm local disk keeps two workers whatever the processors" sync/walk_workers.cc \
  'std::clamp(process.UsableProcessors(), kFewestLocalWorkers, kMostLocalWorkers)' \
  'kFewestLocalWorkers'
fault "local workers have no ceiling" sync/walk_workers.cc \
  'kFewestLocalWorkers, kMostLocalWorkers)' 'kFewestLocalWorkers, 64u)'
fault "a single processor gets a single worker" sync/walk_workers.cc \
  'process.UsableProcessors(), kFewestLocalWorkers,' 'process.UsableProcessors(), 1u,'
fault "the processors counted are the machine's, not the affinity's" \
  platform/posix/posix_platform.cc \
  'if (sched_getaffinity(0, sizeof usable, &usable) == 0) {' 'if (false) {'
fault "a file found only under another spelling counts as its source's copy" sync/sync_tree.cc \
  'if (due.copy || !plan.may_be_own_copy) {' 'if (due.copy) {'
fault "of names a table folds alike, the lower case does not tell which one another reaches" \
  sync/folded_names.cc '(files.LowerCase(candidate->Name) == lower ? 1 : 0);' '0;'
fault "the ASCII fold key leaves 'z' in lower case" sync/folded_names.cc \
  "if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');" \
  "if (c >= 'a' && c < 'z') c = static_cast<char>(c - 'a' + 'A');"
fault "a source file that folds into a sibling is reported but not counted for /E" \
  sync/sync_tree.cc \
  $'    if (!folds_into.empty()) {\n      NoteFailure(run);\n' $'    if (!folds_into.empty()) {\n'
fault "the clash line of a directory names its target path" sync/sync_tree.cc \
  'run.out.Write("\r\n" + SameNameLine(route.SourceDir, folds_into));' \
  'run.out.Write("\r\n" + SameNameLine(route.TargetDir, folds_into));'
fault "one source name matches any number of case variants in the orphan pass" sync/orphans.cc \
  'if (it != folded.end() && it->second > 0) {' 'if (it != folded.end()) {'
fault "a copy's time is set once, whether the drive took it or not" transfer/transfer_file.cc \
  'if (Holds(look) || habit_ == TimeHabit::kWithAccessTime ||' 'if (true || Holds(look) ||'
fault "the access time goes with the last-write time on every drive" transfer/transfer_file.cc \
  'if (habit_ == TimeHabit::kUnknown || habit_ == TimeHabit::kWriteTimeAlone) {' 'if (false) {'
fault "a drive that takes the write time alone is looked at again in every copy" \
  transfer/transfer_file.cc \
  'if (habit_ != TimeHabit::kUnknown || !LookAfresh(dir, name, identity, look)) return;' \
  'if (!LookAfresh(dir, name, identity, look)) return;'
fault "the look after the replace believes what the system remembers" transfer/transfer_file.cc \
  'return run_.files.StatEntryAfresh(dir, name, look).ok() && !look.IsLink &&' \
  'return run_.files.StatEntry(dir, name, LinkMode::kNoFollow, look).ok() && !look.IsLink &&'
fault "a time lost on the replace is not set again" transfer/transfer_file.cc \
  $'  if (habit_ == TimeHabit::kAfterReplace) {\n      files.SetLastWriteTimeOf(dir, name, time_).IgnoreFailure();' \
  $'  if (habit_ == TimeHabit::kAfterReplace) {'
fault "a copy as young as its source teaches the run the drive's ways" transfer/transfer_file.cc \
  'telling_(source.ModifiedSeconds + 2 <= made.ModifiedSeconds)' \
  'telling_(source.ModifiedSeconds + 2 <= made.ModifiedSeconds || true)'
fault "the temporary file is not held open past its close" transfer/transfer_file.cc \
  'if (system.HoldIdentity(temp.get(), held).ok() && held != kNoFile) {' 'if (false) {'
fault "the system's holder is let go of at once" platform/posix/posix_platform.cc \
  'holder = static_cast<FileHandle>(copy);' 'close(copy);'
fault "control characters of a name reach the console raw" base/messages.cc \
  'filled += VisibleText(*value++);' 'filled += *value++;'
fault "a reason is written to standard output" base/console.cc \
  'static_cast<void>(streams_.WriteStandardError(errors.data(), errors.size()));' 'Append(errors);'
fault "a reason leaves in the middle of its console line" base/console.cc \
  '  if (!line_open_) PassErrors();' '  PassErrors();'
fault "a reason waiting at the end of the output is lost" base/console.cc \
  '  if (!waiting_errors_.empty()) PassErrors();' ''
fault "the reasons held by work done ahead come before its console lines" sync/worker_pool.cc \
  'held_errors_.emplace_back(held_.size(), std::string(line));' \
  'held_errors_.emplace_back(0, std::string(line));'
fault "the reason leaves out the system's own words" base/failure_report.cc \
  'std::string words = status.code() != 0 ? files.ErrorText(status.code()) : std::string();' \
  'std::string words = status.code() != 0 ? std::string() : files.ErrorText(0);'
fault "a failed write gives no reason of the system's" transfer/transfer_file.cc \
  '    if (!status.ok() && failure_.ok()) failure_ = status;' ''
fault "a failed orphan removal gives no reason" sync/orphans.cc \
  $'      ExplainFailure(run, "cannot remove", ChildPath(target.path(), entry.Name), removed);\n' ''
fault "an orphan pass turned off for too many names names no directory" sync/orphans.cc \
  'ExplainFailure(run, "not removing orphans in", target.path(),' \
  'ExplainFailure(run, "not removing orphans in", std::string_view(),'
fault "an unreadable source directory gives no reason" sync/sync_tree.cc \
  $'    ExplainFailure(run, "cannot list", route.SourceDir, listed);\n' ''
fault "a wrong command line names nothing it could not take" app/command_line.cc \
  '    out.WriteError(FailureLine(options.SyntaxError ? options.SyntaxProblem' \
  '    if (false) out.WriteError(FailureLine(options.SyntaxError ? options.SyntaxProblem'
fault "a lower-case switch gets no word that switches are upper case" app/command_line.cc \
  'if (upper == known || takes_number)' 'if (parameter == known || (takes_number && parameter == known))'
fault "a directory that may not be read gives EBADF for its reason" platform/posix/posix_platform.cc \
  'if (got < 0 && errno == EBADF) return Status::Error(ErrorKind::kAccessDenied, EACCES);' ''
fault "a source link into the target is walked as source" sync/sync_tree.cc \
  '    if (dir.identity() == target_root) return true;' \
  '    if (dir.identity() == target_root) return false;'
fault "a link within a source that lies inside the target is not walked" sync/sync_tree.cc \
  '    if (dir.identity() == source_root) return false;' \
  '    if (dir.identity() == source_root && false) return false;'
fault "a run stopped by a failing console says nothing on standard error" app/command_line.cc \
  '    static_cast<void>(system.WriteStandardError(reason.data(), reason.size()));' ''
fault "with one worker a pair's target stays claimed after its pair" sync/walk_workers.h \
  '    run_.files.UnlockDirectory(*dir_);' '    if (pool_ != nullptr) run_.files.UnlockDirectory(*dir_);'
fault "a dead branch that another run holds is removed" sync/orphans.cc \
  'if (opened.ok() && !ClaimBranch(run, branch)) {' 'if (opened.ok() && false && !ClaimBranch(run, branch)) {'
fault "a dead branch is let go before it is emptied" sync/orphans.cc \
  "  // A listing that fails leaves the directory's content alone." \
  $'  run.files.UnlockDirectory(branch);\n  // A listing that fails leaves the directory\'s content alone.'
fault "an emptied dead branch is let go before it is removed" sync/orphans.cc \
  '  Status removed = system.RemoveEmptyDirectory(parent, name);' \
  $'  branch = Directory();\n  Status removed = system.RemoveEmptyDirectory(parent, name);'
fault "a dead branch the system keeps while open is never removed" sync/orphans.cc \
  'if (refused_while_open) removed' 'if (refused_while_open && false) removed'
fault "a target root spelt otherwise than listed is claimed under that spelling (race)" \
  sync/sync_tree.cc \
  '  roots.target_as_listed = context.target_round_trips;' '  roots.target_as_listed = false;'
fault "a source root spelt otherwise than listed is not known inside its target (race)" \
  sync/sync_tree.cc '  roots.source_as_listed = context.source_round_trips;' \
  '  roots.source_as_listed = false;'
fault "a target directory spelt otherwise than listed is claimed under its source's spelling (race)" \
  sync/sync_tree.cc '    child.listed_name = subdirectory.listed_name;' ''
fault "short of handles, the walker never lets go of the directories it holds" sync/sync_tree.cc \
  'gate.BeginWalk([&held] { return held.Relieve(); });' 'gate.BeginWalk([] { return false; });'
fault "an open short of handles fails at once instead of waiting for one" sync/handle_gate.cc \
  'return changes_.load() != seen || !OthersMayClose();' 'return true;'
fault "a pair ahead that finds no handle reports its directory instead of giving itself back" \
  sync/sync_tree.cc \
  'opened.kind() == ErrorKind::kTooManyOpen;' 'opened.kind() == ErrorKind::kChanged;'
fault "work ahead takes handles whatever the walker needs" sync/handle_gate.cc \
  'if (capacity != kUnknown && open_.load()' 'if (capacity == 0 && open_.load()'
fault "a directory opened again is not checked to be the one let go of" sync/sync_tree.cc \
  'if (status.ok() && fresh.identity() != dir.identity()) {' 'if (false) {'
fault "a level whose siblings run ahead is let go of while they open in it" sync/walk_workers.h \
  'if (level->uses > 0 || level->siblings.AnyRunning()) continue;' 'if (level->uses > 0) continue;'
fault "the level the walker works in is let go of" sync/sync_tree.cc \
  'HeldDirectories::InUse in_use(&level);' 'HeldDirectories::InUse in_use(nullptr);'
fault "the walker keeps the level it works in while the pair copies" sync/sync_tree.cc \
  'if (context.parent_in_use != nullptr) context.parent_in_use->End();' ''
fault "a level is opened again before the levels above it" sync/walk_workers.h \
  'if (parent != nullptr && !Restore(run, *parent)) {' 'if (false) {'
fault "the handles the system leaves free are not told to the walk" platform/posix/posix_platform.cc \
  'return most > open ? most - open : 0;' 'return most > open ? SIZE_MAX : 0;'
# Exclude patterns in the walk, /XM and the target's protection.
fault "an excluded target entry is removed by /LD" sync/orphans.cc \
  $'    if (KeptByExcludes(run, guard.below_root, entry)) continue;\n' ''
fault "an excluded target entry inside a dead branch is removed with it" sync/orphans.cc \
  $'    if (kept) done.kept = true;\n    return kept;' $'    if (kept) done.kept = true;\n    return false;'
fault "an excluded source directory is entered anyway" sync/sync_tree.cc \
  'if (LeftOut(run.excludes, below_root, entry.Name, entry.Kind)) {' \
  'if (entry.Kind != EntryKind::kDirectory && LeftOut(run.excludes, below_root, entry.Name, entry.Kind)) {'
fault "/XM is ignored" sync/sync_tree.cc \
  'if (run.options.OneFileSystem && entry.Identity.device != source.identity().device) continue;' ''
fault "the walk forgets the path above a directory, so anchored patterns match below it" \
  sync/sync_tree.cc \
  'child.below_root = BelowRoot(route.below_root, child.source_name);' \
  'child.below_root = child.source_name;'
fault "with /SN the target's scrambled names are matched as they stand" sync/orphans.cc \
  'return ScrambleName(name, run.options.ScrambleNames);' 'return run.options.ScrambleNames ? name : name;'
fault "an excluded source name no longer keeps its counterpart under another spelling" \
  sync/sync_tree.cc \
  'for (const std::string& name : left_out) names.Add(name);' \
  'for (const std::string& name : left_out) static_cast<void>(name);'
fault "a bad pattern stops the run but reports success" app/command_line.cc \
  $'    // The run asked for did not take place, /E or not.\n    status = kFailedExitStatus;\n' ''

# Exclude patterns.
fault "an unanchored pattern matches only at the top" base/exclude_patterns.cc \
  'if (!pattern.anchored) return MatchSegment(' 'if (!pattern.anchored) return directory.empty() && MatchSegment('
fault "an exception ('!') is ignored" base/exclude_patterns.cc \
  'return best >= 0 && !c.patterns[static_cast<size_t>(best)].negated;' 'return best >= 0;'
fault "'*' as a whole part crosses '/'" base/exclude_patterns.cc \
  'if (parts[i] == "**" && pattern.anchored) {' 'if ((parts[i] == "**" || parts[i] == "*") && pattern.anchored) {'
fault "a trailing '/' also matches files" base/exclude_patterns.cc \
  $'  if (pattern.directories_only && kind != EntryKind::kDirectory) return false;\n' $'  (void)kind;\n'
fault "patterns sharing a name keep only the first in the index" base/exclude_patterns.cc \
  'const_cast<Entry*>(found)->patterns.push_back(pattern);' '(void)found;'
fault "letter case is folded for ASCII only" base/exclude_patterns.cc \
  'if (code < 0xC0 || code > 0x052F) return code;' 'return code;'
fault "'*' gives back single bytes of a character" base/exclude_patterns.cc \
  'star_at += DecodeAt(text, star_at).length;' 'star_at += 1;'
fault "the quick test of a name's first and last byte forgets the capitals" base/exclude_patterns.cc \
  $'    if (ignore_case && c >= \'a\' && c <= \'z\') bytes.Add(static_cast<unsigned char>(c - 32));\n' ''

# Versions folder (/V, /VT)
fault "/V: an orphan is removed before its kept copy exists" transfer/versions.cc \
  $'  VersionKeeper::Kept how = VersionKeeper::Kept::kCopied;\n  Status kept = run.versions->Keep(run, dir, name, how);' \
  $'  VersionKeeper::Kept how = VersionKeeper::Kept::kCopied;\n  run.files.RemoveFile(dir, name).IgnoreFailure();\n  Status kept = run.versions->Keep(run, dir, name, how);'
fault "/V: the old target is replaced before it is kept" transfer/transfer_file.cc \
  $'  const Status kept = placing ? KeepOldTarget(run, TargetDir, target_name) : Status();\n  Placement placement;\n  if (placing && kept.ok()) {' \
  $'  Placement placement;\n  if (placing) placement = system.PlaceFile(temp.Release(), TargetDir, temp_file_name, target_name);\n  const Status kept = placing ? KeepOldTarget(run, TargetDir, target_name) : Status();\n  if (false) {'
fault "/V: a failure to keep the old target is ignored" transfer/versions.cc \
  'return kept.IsNotFound() ? Status() : kept;' 'return kept.IsNotFound() || true ? Status() : kept;'
fault "/V: a versions folder that cannot be opened reads as nothing to keep" transfer/versions.cc \
  'return why.IsNotFound() ? Status::Error(ErrorKind::kOther, why.code()) : why;' 'return why;'
fault "/V: a versions folder inside the target is treated as an orphan" sync/orphans.cc \
  $'    if (!entry.IsLink && context.HoldsVersions(entry.Identity)) continue;\n' ''
fault "/V: a versions folder inside a dead branch is removed with it" sync/orphans.cc \
  $'if (context.HoldsSourceRoot(entry.Identity) || context.HoldsVersions(entry.Identity)) {\n      done.failed = true;' \
  $'if (context.HoldsSourceRoot(entry.Identity)) {\n      done.failed = true;'
fault "/VT: a folder whose name has a suffix not of the run-folder form is removed" transfer/versions.cc \
  'if (name.size() > kBase) {' 'if (false) {'
fault "/VT: a link of the run-folder form is followed" transfer/versions.cc \
  $'    if (entry.IsLink || entry.Kind != EntryKind::kDirectory) continue;\n    if (!ParseRunFolderName' \
  $'    if (entry.Kind != EntryKind::kDirectory) continue;\n    if (!ParseRunFolderName'
fault "/V: a move into the versions folder replaces what stands there" platform/posix/posix_platform.cc \
  'renameat2(from_fd, from.c_str(), to_fd, to.c_str(), RENAME_NOREPLACE)' \
  'renameat2(from_fd, from.c_str(), to_fd, to.c_str(), 0)'
# Metadata (/M).
fault "/M: a copy whose owner was not kept takes the source's mode all the same" \
  transfer/metadata.cc '  if (!outcome.owner_kept) return outcome;' ''
fault "/M: user attributes are dropped" transfer/metadata.cc \
  'return name.starts_with("user.") ||' 'return name.starts_with("user.x") ||'
fault "/M: an up-to-date file's attributes are never compared" sync/sync_tree.cc \
  '                              RunsAttributeCheck(entry.Changed, counterpart.Changed)});' \
  '                              false});'
fault "/M: an up-to-date copy's owner is set through a link put in its place" \
  platform/posix/posix_platform.cc $'owner, group,\n                       AT_SYMLINK_NOFOLLOW)' 'owner, group, 0)'
fault "/H: the names of a file of several links are copied apart" sync/sync_tree.cc \
  'if (run.options.KeepHardLinks && entry.Links > 1 && !as_link) {' \
  'if (run.options.KeepHardLinks && entry.Links > 100 && !as_link) {'
fault "/M: a directory takes its time before all of its content is written" sync/sync_tree.cc \
  $'    if (child.descend) WalkSubdirectories(run, context, children[i], child);\n  }\n  if (run.options.KeepMetadata) {' \
  $'    if (run.options.KeepMetadata) KeepDirectoryMetadata(run, state);\n    if (child.descend) WalkSubdirectories(run, context, children[i], child);\n  }\n  if (false) {'

# The empty-source rule and the removal limit (/LDMAX).
fault "under a limit pairs are done ahead and remove out of their turn" sync/sync_tree.cc \
  $'  if (context.removals != nullptr && context.removals->limited()) return false;\n' ''
fault "the files of a dead branch are not counted, so it goes in part past the limit" \
  sync/orphans.cc $'      ++count;\n' $'      count += 0;\n'
fault "a dead branch larger than what is left of the limit is let through" \
  sync/removal_budget.cc 'if (used_ + count <= *limit_) {' 'if (used_ < *limit_) {'
fault "removals go on after the limit line" sync/removal_budget.cc \
  $'  if (stopped_) return Verdict::kStopped;\n' ''
fault "the rest stays after the limit line but its pairs still write their headers" \
  sync/orphans.cc 'if (verdict == Verdict::kStopped) continue;' 'if (verdict == Verdict::kStopped && false) continue;'
fault "a removal that failed still takes its share of the limit" sync/orphans.cc \
  $'      BudgetOf(context).Undo();\n      NoteFailure(run);' '      NoteFailure(run);'
fault "a dead branch that grew after its count removes more than it was counted at" \
  sync/removal_budget.cc $'  if (reserved_ == 0) return false;\n' ''
fault "a dead branch that cannot be counted is removed as far as it was counted" \
  sync/orphans.cc $'    if (!counted.ok()) return removals.stopped()' $'    counted = Status();\n    if (!counted.ok()) return removals.stopped()'
fault "the limit line counts no failure" sync/removal_budget.cc \
  $'void RemovalBudget::WriteStop(const RunContext& run) const {\n  NoteFailure(run);' \
  'void RemovalBudget::WriteStop(const RunContext& run) const {'
fault "an empty source root empties the target" sync/sync_tree.cc \
  'if (route.source_parent == nullptr && switches.KillOrphans &&' \
  'if (route.source_parent == nullptr && switches.KillOrphans && false &&'
fault "the entries . and .. make a source root look not empty" sync/sync_tree.cc \
  'if (has_entries(listing) || target_is_new) return false;' \
  'if (!listing.empty() || target_is_new) return false;'
fault "the empty-source line counts no failure" sync/sync_tree.cc \
  'ReportFailure(run, Message::kSourceEmpty, route.SourceDir);' \
  'Report(run, Message::kSourceEmpty, route.SourceDir);'
fault "a source root that cannot be listed is walked with what its listing gave" \
  sync/sync_tree.cc $'  if (!listed.ok()) {\n    ReportUnreadable(run, route.SourceDir);' \
  $'  if (!listed.ok() && route.source_parent != nullptr) {\n    ReportUnreadable(run, route.SourceDir);'
fault "/LDMAX takes a number past 2^32-1" app/command_line.cc \
  'if (limit > std::numeric_limits<uint32_t>::max()) return std::nullopt;' ''

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
tree="$scratch/tree"
build="$scratch/build"
mkdir -p "$tree"
# Links kept as links (/SL) and the exact-mirror rule (/U).
fault "/SL follows a link to a directory instead of keeping it as a link" sync/sync_tree.cc \
  'const bool as_link = run.options.KeepLinks && entry.IsLink;' \
  'const bool as_link = run.options.KeepLinks && entry.IsLink && entry.Kind != EntryKind::kDirectory;'
fault "/SL leaves a link whose text changed as it was" transfer/transfer_link.cc \
  'text == plan.text && standing->Name' 'standing->Name'
fault "/U misses a target newer than its source" sync/sync_tree.cc \
  $'  if (target_time > source.Time + 1) return {true, target_time, Message::kFileOlder};\n' ''
fault "/U misses a file whose size changed with its time kept" sync/sync_tree.cc \
  'if (target_size != source.Size) return' 'if (target_size != source.Size && false) return'
fault "/SL removes a target directory where a link belongs without /LD /LV" sync/sync_tree.cc \
  'const bool dead_branch = pair.switches.KillOrphans && pair.switches.KillDeadBranches;' \
  'const bool dead_branch = true;'
fault "/SL keeps a target link where the source has a directory" sync/sync_tree.cc \
  '!status.IsNotFound() && run.options.KeepLinks' '!status.IsNotFound() && false'
fault "/U /MD5 leaves the time of an identical target as it was" transfer/transfer_file.cc \
  'if (request.TimeIfIdentical) return' 'if (false && request.TimeIfIdentical) return'
fault "/SL removes the old entry before its replacing link is made" transfer/transfer_link.cc \
  $'  if (Status made = MakeTemporaryLink(files, dir, temp, text); !made.ok()) {' \
  $'  files.RemoveFile(dir, request.target_name).IgnoreFailure();\n  if (Status made = MakeTemporaryLink(files, dir, temp, text); !made.ok()) {'
fault "/SL says for every link that the target takes none, not once" transfer/transfer_link.cc \
  '!request.refused->exchange(true)) {' '!request.refused->load()) {'
fault "/SL /LD keeps an orphan link to a directory as if it were a directory" sync/orphans.cc \
  'const bool as_link = run.options.KeepLinks && entry.IsLink;' 'const bool as_link = false;'

# Features meeting one another: a removal limit, excludes, versions, links and hard links.
fault "a dead branch's excluded entries count against the removal limit" sync/orphans.cc \
  $'    if (KeptByExcludes(run, below_root, entry)) {\n      stays = true;\n    } else if' \
  $'    if (false) {\n    } else if'
fault "a dead branch that stays for what it keeps counts against the removal limit" sync/orphans.cc \
  '  if (!stays) ++count;' '  ++count;'
fault "a directory where a link belongs goes past the removal limit" sync/sync_tree.cc \
  $'    if (!MayRemoveDeadBranch(run, context, pair.target, plan.counterpart, pair.below_root) ||\n        !RemoveDeadBranch(' \
  '    if (!RemoveDeadBranch('
fault "/H: a further name replaces a newer file at its name" sync/hard_links.cc \
  'name.holds_later_work ? nullptr : group;' 'group;'
fault "/H: a newer file at the first name stands for its group" sync/hard_links.cc \
  '  } else if (name.found && !name.holds_later_work && !name.counterpart.IsLink &&' \
  '  } else if (name.found && !name.counterpart.IsLink &&'
fault "/H /V: a further name replaces a file without keeping it" sync/hard_links.cc \
  '  if (name.found && !KeepOldTarget(run, target, name.target_name).ok()) {' '  if (false) {'
fault "/SL /V: a link replaces a file without keeping it" transfer/transfer_link.cc \
  '  if (!KeepOldTarget(run, dir, request.target_name).ok()) {' '  if (false) {'
fault "/SL /V: a link that makes way for a directory is removed without being kept" sync/sync_tree.cc \
  '    if (Removal removed = RemoveKeeping(run, parent, route.target_name); !removed.ok()) {' \
  '    if (Removal removed = {run.files.RemoveFile(parent, route.target_name)}; !removed.ok()) {'
fault "/SL /M: a link made takes no time of its own" sync/sync_tree.cc \
  '  CarryLinkMetadata(run, pair, entry.Name, plan.target_name, true);' ''
fault "/SL /M: a link whose time alone differs keeps it" sync/sync_tree.cc \
  '    CarryLinkMetadata(run, pair, entry.Name, plan.target_name, false);' ''
fault "/SL /M: a link takes the time of what it leads to" sync/sync_tree.cc \
  '  if (!run.files.StatEntry(pair.source, source_name, LinkMode::kNoFollow, source).ok()) return;' \
  '  if (!run.files.StatEntry(pair.source, source_name, LinkMode::kFollow, source).ok()) return;'

# The watch over the source's changes.
fault "watch: the watches below a directory that left are kept under their old path" \
  platform/posix/inotify_watch.cc \
  'DropAtOrBelow(Below(directory, name));' '(void)Below(directory, name);'
fault "watch: an overflowed queue gives no note" platform/posix/inotify_watch.cc \
  $'      notes.push_back({ChangeNote::Kind::kLost, {}, {}, false});\n      return;\n    }\n    auto found' \
  $'      return;\n    }\n    auto found'
fault "watch: a wait does not look at the interrupt's wake-up pipe" platform/posix/inotify_watch.cc \
  '{waker_.wake_fd->load(), POLLIN, 0}' '{-1, POLLIN, 0}'
fault "watch: a directory is watched by its path, not through the open handle" \
  platform/posix/inotify_watch.cc 'inotify_add_watch(fd_.get(), through.c_str(), mask)' \
  'inotify_add_watch(fd_.get(), dir.path().c_str(), mask)'
fault "watch: the system's watch limit is reported as some other failure" \
  platform/posix/inotify_watch.cc '      return Status::Error(ErrorKind::kNoSpace, error);' \
  '      return Status::Error(ErrorKind::kOther, error);'
fault "watch (memory): a directory that left keeps the watches below it" tests/memory_file_system.cc \
  '      return node == nullptr || AtOrBelow(node.get(), child);' '      return node == nullptr;'
fault "watch (Windows): changes below the root's own entries are not asked for" \
  platform/win32/directory_watch.cc 'kBufferBytes, TRUE, kChanges' 'kBufferBytes, FALSE, kChanges'
fault "watch (Windows): a root moved away goes unnoticed" platform/win32/directory_watch.cc \
  'if (!there.valid()) {' 'if (!there.valid() && false) {'

# The watch mode (/W, /WT): the passes it makes of what changed.
fault "watch: only the root is watched, no directory below it" sync/sync_tree.cc \
  'if (context.watch != nullptr && !passage) context.watch->Add' \
  'if (context.watch != nullptr && !passage && route.source_parent == nullptr) context.watch->Add'
fault "watch: a subdirectory the target lost is left out of its parent's pass" sync/sync_tree.cc \
  '  if (route.reach == PairReach::kOwn && !in_target) return PairReach::kWhole;' \
  '  if (route.reach == PairReach::kOwn && !in_target) return PairReach::kOwn;'
fault "watch: what changes while a pass runs is lost" app/watch.cc \
  $'             {.scope = scope, .watch = sources_ ? &*sources_ : nullptr});\n' \
  $'             {.scope = scope, .watch = sources_ ? &*sources_ : nullptr});\n    std::vector<ChangeNote> stale;\n    if (watching_) watch_->Wait(0, stale);\n'
fault "watch: an overflow of the queue is taken for nothing" sync/change_batch.cc \
  $'    case Kind::kLost:\n      lost_ = true;\n      return;' $'    case Kind::kLost:\n      return;'
fault "watch: no whole pass finds what the watches miss" app/watch.cc \
  'bool FullPassDue() { return SinceFullPass() >= FullPassEvery(); }' 'bool FullPassDue() { return false; }'
fault "watch: a vanished source root is walked like an empty one" app/watch.cc \
  '      if (batch.root_gone()) {' '      if (false) {'
fault "watch: a file the watch saw change is due by the rule of a run" sync/sync_tree.cc \
  '  if (rule == DueRule::kNoted) {' '  if (false) {'
fault "watch: the pairs passed through on the way count and show as visited" sync/sync_tree.cc \
  $'  if (!passage) {\n    run.out.Write(Text(Message::kProgress));' $'  if (true) {\n    run.out.Write(Text(Message::kProgress));'
fault "watch: a pass with nothing to do still writes its time line" app/watch.cc \
  '    if (!started_ && OnlyProgress(text)) {' '    if (false) {'
fault "watch: a pass visits every pair below a changed one" sync/sync_tree.cc \
  '  if (context.scope == nullptr || route.reach == PairReach::kWhole) return PairReach::kWhole;' \
  '  if (context.scope == nullptr || route.reach != PairReach::kPassage) return PairReach::kWhole;'
fault "watch: an interrupt ends the watch without the summary" app/watch.cc \
  $'  } catch (const RunInterrupted&) {\n' $'  } catch (const RunInterrupted&) {\n    throw;\n'
fault "watch: every change in a directory skipped for its marker makes a pass" sync/change_batch.cc \
  $'    if (note.name != kIgnoreMarker) return;\n' ''
fault "watch: a source root missing at the start is waited for" app/watch.cc \
  '    if (open_failure_.IsNotFound() || open_failure_.kind() == ErrorKind::kNotADirectory) {' \
  '    if (false) {'
fault "watch: a marker gone leaves what the target has below it unwalked" sync/change_batch.cc \
  $'    scope_.AddWhole(note.directory);\n    return;\n  }\n  const bool directory' \
  $'    return;\n  }\n  const bool directory'
# Copies the system makes in one call: their time is reading and writing both.
fault "a system copy's time counts half as reading" transfer/transfer_file.cc \
  '  statistics.ReadMilliseconds += span;' '  statistics.ReadMilliseconds += span / 2;'
fault "the seconds count a system copy's time twice" app/summary.cc \
  $' -\n                                statistics.BothMilliseconds;' ';'
fault "the workers' system copies are counted twice in the seconds" base/run_statistics.h \
  '  total.BothMilliseconds += part.BothMilliseconds;' ''
# The worker count that finds itself without /J.
fault "a narrowed pool starts more jobs than it allows" sync/worker_pool.cc \
  'if (busy_ >= workers || outstanding_ >= 2 * workers) return false;' \
  'if (busy_ == workers || outstanding_ >= 2 * workers) return false;'
fault "the tuner takes a wider count that finishes no more" sync/worker_tuner.cc \
  'return rate * 1000 > than * (1000 + kGainPerMille);' 'return rate >= than;'
fault "the tuner gives up at the first wider step that buys nothing" sync/worker_tuner.cc \
  '} else if (!leapt_ && std::min(limits_.most, current_ * 4) > trying_) {' '} else if (false) {'
fault "the tuner tries more workers before its first measure is long enough" sync/worker_tuner.cc \
  $'  if (phase_ == Phase::kBaseline && pending_.milliseconds < kFirstMilliseconds) return workers();\n' ''
fault "the tuner narrows below where it started" sync/worker_tuner.cc \
  'const unsigned narrower = std::max(limits_.start, current_ / 2);' \
  'const unsigned narrower = std::max(limits_.fewest, current_ / 2);'
fault "the tuner keeps its count when handles run short" sync/worker_tuner.cc \
  'current_ = std::max(limits_.fewest, workers() / 2);' \
  'current_ = std::max(limits_.fewest, workers());'
fault "the pairs' finished entries are not counted" sync/sync_tree.cc \
  $'  NoteFinished(context, 1 + listing.size());\n' ''
fault "a number asked for with /J is tuned too" sync/walk_workers.cc \
  'if (run.options.Workers == 0 && !context.round_trips()) {' 'if (!context.round_trips()) {'
fault "a CPU quota is rounded down" platform/posix/cpu_quota.cc \
  'quota / period + (quota % period != 0 ? 1 : 0)' 'quota / period'
fault "the quotas of the groups above are not read" platform/posix/cpu_quota.h \
  'if (slash == std::string::npos || cgroup == "/") return fewest;' 'return fewest;'
# Small per-entry state in huge directories.
fault "what mirrored names stand for is lost when its table grows" sync/folded_names.cc \
  'if (number != 0) slots_[SlotOf(records_[number - 1].identity)] = number;' \
  'if (number != 0) continue;'
fault "a second note for a mirrored identity replaces the first" sync/folded_names.cc \
  '  if (slots_[slot] != 0) return;' ''
fault "a scrambled target name is taken for the source name" sync/folded_names.cc \
  'names.target_name == names.source_name ? record.source_at : Keep(names.target_name);' \
  'record.source_at;'
fault "a name the listing lacks but a look-up finds counts as nothing found" sync/folded_names.cc \
  '  entry.counterpart = entry.looked_up.get();' ''
fault "a name is taken for whichever target entry shares its slot" sync/folded_names.cc \
  'if (slots_[slot] == 0 || (*entries_)[slots_[slot] - 1].Name == name) return slot;' \
  'if (true) return slot;'

# The tracked files as they are in the working tree, without any build.
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$tree"

echo "Building the unchanged tree once..." >&2
if [ "$windows" -eq 1 ]; then
  cmake -S "$tree" -B "$build" -G Ninja -DRAMIFEXOR_TESTS=ON \
    -DCMAKE_TOOLCHAIN_FILE="$tree/cmake/mingw-w64-x86_64.cmake" > "$scratch/configure.log"
  "$tree/scripts/wine-run.sh" "$build/wineprefix" wineboot --init > /dev/null 2>&1
  WINEPREFIX="$build/wineprefix" wineserver --wait
else
  cmake -S "$tree" -B "$build" -G Ninja -DRAMIFEXOR_TESTS=ON > "$scratch/configure.log"
fi
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-1}" > "$scratch/build.log"
exclude=(-LE 'race|kill')
[ "$with_scripts" -eq 1 ] && exclude=()
ctest --test-dir "$build" "${exclude[@]}" -j "${CTEST_PARALLEL_LEVEL:-2}" > "$scratch/clean.log" ||
  { echo "the unchanged tree fails its own tests:" >&2; tail -20 "$scratch/clean.log" >&2; exit 1; }

survived=0
printf '%-4s %-8s %s\n' "#" "result" "fault" > "$scratch/table"
for i in "${!names[@]}"; do
  number=$((i + 1))
  if [ ${#chosen[@]} -gt 0 ] && [[ " ${chosen[*]} " != *" $number "* ]]; then continue; fi
  # The Windows backend's faults only where it is built, and only they.
  windows_fault=0
  [[ "${files[$i]}" == platform/win32/* ]] && windows_fault=1
  [ "$windows_fault" -eq "$windows" ] || continue
  file="$tree/${files[$i]}"
  original="$(cat "$file"; printf x)"
  original="${original%x}"
  if [[ "$original" != *"${olds[$i]}"* ]]; then
    result="STALE"  # the code changed; the fault must be rewritten
  else
    printf '%s' "${original/"${olds[$i]}"/"${news[$i]}"}" > "$file"
    if ! cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-1}" > "$scratch/fault$number.log" 2>&1; then
      result="NO-BUILD"
    elif ctest --test-dir "$build" "${exclude[@]}" -j "${CTEST_PARALLEL_LEVEL:-2}" >> "$scratch/fault$number.log" 2>&1; then
      result="SURVIVED"
      survived=$((survived + 1))
    else
      result="caught"
    fi
    printf '%s' "$original" > "$file"
  fi
  printf '%-4s %-8s %s\n' "$number" "$result" "${names[$i]}" | tee -a "$scratch/table" >&2
  if [ "$result" = caught ]; then
    grep -E '^\s+[0-9]+ - ' "$scratch/fault$number.log" | sed 's/^/       by /' | head -3 >&2 || true
  fi
done
# Put the unchanged build back, so that a rerun starts clean.
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-1}" > /dev/null
echo >&2
cat "$scratch/table"
[ "$survived" -eq 0 ]
