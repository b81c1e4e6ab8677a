#!/usr/bin/env bash
# Proves that the test suite bites: plants small deliberate faults in the
# code one at a time, builds, runs the suite and reports which faults it
# let through. Not part of CI (it takes many minutes).
#
#   scripts/plant-faults.sh [--with-scripts] [FAULT-NUMBER...]
#
# Works on a copy of the checkout in a scratch directory, so the tree and its
# build directories stay untouched. --with-scripts also runs the labelled
# script tests (race, kill), which the default leaves out for speed.
# CMAKE_BUILD_PARALLEL_LEVEL (default 1) and CTEST_PARALLEL_LEVEL (default 2)
# set how many jobs build and test.
# Exits non-zero when any fault survived.
set -euo pipefail
cd "$(dirname "$0")/.."

with_scripts=0
chosen=()
for arg in "$@"; do
  case "$arg" in
    --with-scripts) with_scripts=1 ;;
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
  'if (!run.files.RemoveFile(dir, name).ok()) WriteDeadBranchFailure(run);' \
  'run.files.RemoveFile(dir, name).IgnoreFailure();'
fault "a source entry that cannot be examined is left out of the listing" \
  platform/posix/posix_platform.cc \
  'if (error == ENOENT) return Status();' 'if (error != 0) return Status();'
fault "the read time of the copy is not measured" transfer/transfer_file.cc \
  '  AddSpan(run.process, statistics.ReadMilliseconds, start);' ''
fault "a vanished entry fails the listing" platform/posix/posix_platform.cc \
  'if (error == ENOENT) return Status();' ''
fault "a failed write still adds its time" transfer/transfer_file.cc \
  $'  if (temp.Write(buffer, to_write, written).ok()) {\n    const uint32_t now = AddSpan(run.process, statistics.WriteMilliseconds, start);' \
  $'  const bool write_ok = temp.Write(buffer, to_write, written).ok();\n  const uint32_t now = AddSpan(run.process, statistics.WriteMilliseconds, start);\n  if (write_ok) {'
fault "a failed copy leaves its temporary file" transfer/transfer_file.cc \
  '    files_.RemoveFile(dir_, name_).IgnoreFailure();' ''
fault "a failed replacement is reported as success" transfer/transfer_file.cc \
  'return EndFileLineFailed(run, Message::kReplaceFailed);' 'EndFileLine(run, Message::kAccepted);'
fault "an unreadable source directory counts as empty" sync/sync_tree.cc \
  $'  if (!listed.ok()) {\n    ReportUnreadable(run, route.SourceDir);\n    return;\n  }' \
  $'  if (!listed.ok()) listing.clear();'
fault "a short copy is put in place" transfer/transfer_file.cc \
  'const bool accepted = unchanged && total == expected;' 'const bool accepted = unchanged;'
fault "a source that cannot be examined after its copy counts as unchanged" \
  transfer/transfer_file.cc \
  'system.Examine(source.get(), after).ok() && Unchanged(before, after);' \
  '(!system.Examine(source.get(), after).ok() || Unchanged(before, after));'
fault "a failed close of the temporary file goes unnoticed" transfer/transfer_file.cc \
  'if (!temp.Close().ok() || !source.Close().ok()) {' 'if (!source.Close().ok()) {'
fault "a change of the status time during the copy goes unnoticed" transfer/transfer_file.cc \
  $'before.ModifiedNanoseconds == after.ModifiedNanoseconds &&\n         before.ChangedSeconds == after.ChangedSeconds &&\n         before.ChangedNanoseconds == after.ChangedNanoseconds;' \
  'before.ModifiedNanoseconds == after.ModifiedNanoseconds;'
fault "a protection marker that cannot be examined counts as absent" sync/markers.cc \
  'return MarkerMayExist(files, target, "ramifexor.nodelete", true) ||' \
  'return MarkerMayExist(files, target, "ramifexor.nodelete", false) ||'
fault "read-only files in a dead branch are removed" sync/orphans.cc \
  $'    if (!entry.IsLink && (entry.Attributes & kAttributeReadOnly) != 0) {\n      emptied = false;\n      continue;\n    }' ''
fault "no error line when a dead branch cannot be removed" sync/orphans.cc \
  'return system.RemoveEmptyDirectory(parent, name).ok() || WriteDeadBranchFailure(run);' \
  $'system.RemoveEmptyDirectory(parent, name).IgnoreFailure();\n  return true;'
fault "a target that belongs to the source is written to" sync/sync_tree.cc \
  'if (!target_is_new && context.OnSourcePath(target.identity())) {' \
  'if (false && context.OnSourcePath(target.identity())) {'
fault "the archive mark is cleared although the replacement failed" transfer/transfer_file.cc \
  $'  if (!ours || !system.RenameOver(TargetDir, temp_file_name, target_name).ok()) {\n' \
  $'  if (!ours || !system.RenameOver(TargetDir, temp_file_name, target_name).ok()) {\n    if (ArchiveMode) system.ClearArchive(SourceDir, source_name, before).IgnoreFailure();\n'
fault "a target older by one unit only is copied" sync/sync_tree.cc \
  'return target == kNoDosDateTime || target < source - 1;' \
  'return target == kNoDosDateTime || target < source;'
fault "the summary shows one digit too many in the file count" app/summary.cc \
  'line(Message::kFilesCopied, {Number(statistics.FilesCopied)});' \
  'line(Message::kFilesCopied, {"1" + Number(statistics.FilesCopied)});'
fault "the second thread's held output is lost at its turn" sync/work_ahead.cc \
  '  if (!held.empty()) job.outer_->Write(held);' ''
fault "the second thread's counts never reach the summary" sync/work_ahead.cc \
  $'  AddCounts(job.starter_->counts, std::exchange(job.counts_, PartOfRun()));\n' ''
fault "the second thread holds output without limit" sync/work_ahead.cc \
  'if (held_.size() + text.size() <= kHoldLimit) {' 'if (true) {'
fault "the second thread writes to the console before its turn" sync/work_ahead.cc \
  '    work_(starter_->CountingInto(counts_, *this));' '    work_(*starter_);'
fault "an interrupt hides what the lanes copied" sync/sync_tree.cc \
  'if (ahead_[i] != nullptr) context_.ahead->Settle(ahead_[i]->job);' ''
fault "pairs are done ahead at any depth, each holding its directories open" sync/sync_tree.cc \
  'context.source_chain.size() > kDeepestAhead) return false;' \
  'context.source_chain.size() > 100000) return false;'
fault "a large file is let go of the cache before its write-back could land" \
  transfer/transfer_file.cc \
  'const uint64_t lag = 2 * uint64_t{CopyBlockSize};' 'const uint64_t lag = 0;'
fault "a failing write-behind hint fails the copy" transfer/transfer_file.cc \
  $'    Status status = files_.Write(file_, buffer, count, written);\n    Behind(written);' \
  $'    Status status = files_.Write(file_, buffer, count, written);\n    if (behind_ && !files_.StartWriting(file_, 0, written).ok()) return Status::Error(ErrorKind::kIo, 5);\n    Behind(written);'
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
fault "the temporary file is put in place whoever's it is" transfer/transfer_file.cc \
  $'const bool ours =\n      !accepted || TemporaryNameIsOurs(system, TargetDir, temp_file_name, temp_name.identity());' \
  'const bool ours = true;'
fault "copies of one directory on lanes come out in another order" sync/sync_tree.cc \
  $'      std::unique_ptr<CopyAhead> copy = std::move(in_flight_.front());\n      in_flight_.pop_front();' \
  $'      std::unique_ptr<CopyAhead> copy = std::move(in_flight_.back());\n      in_flight_.pop_back();'
fault "the orphan pass begins before the last copy of its directory ended" sync/sync_tree.cc \
  $'  copies.FinishAll();\n  if (switches.KillOrphans && !target_is_new) {' \
  $'  if (switches.KillOrphans && !target_is_new) {'
fault "an interrupt leaves the temporary files of copies on lanes" transfer/transfer_file.cc \
  '    if (kept_) return;' '    if (kept_ || name_ != TempFileName) return;'
fault "copies into one directory at once share one temporary name" sync/sync_tree.cc \
  $'    size_t slot = 0;\n    while (slot < slots_.size() && slots_[slot]) ++slot;' \
  $'    size_t slot = 0;'
# The first shows only in the race tests (--with-scripts), the next two in
# the mounts, which need root.
fault "a directory another run holds is worked in all the same" platform/posix/posix_platform.cc \
  'if (error == EWOULDBLOCK) return ErrorStatus(error);' 'if (error == EWOULDBLOCK) return Status();'
fault "two source names the target takes for one are both mirrored" sync/folded_names.cc \
  'plans[i].mirrored_instead = &plans[chosen];' '(void)chosen;'
fault "a new name is not looked at again once its fold partner arrived" sync/folded_names.cc \
  '  return folding.partner;' '  return std::string();'
fault "progress stays on the line, and the outcome follows it" base/console.cc \
  $'  AppendTakeBack();\n  Append(text);' '  Append(text);'
fault "progress reaches a file or a pipe" base/console.cc \
  'return IsTerminal() && column_ + width < kTerminalColumns;' \
  'return column_ + width < kTerminalColumns;'
fault "progress is held and shown at the turn of the work done ahead" sync/work_ahead.h \
  'bool RoomForPassing(size_t width) override { return live_ && outer_->RoomForPassing(width); }' \
  'bool RoomForPassing(size_t width) override { return outer_->RoomForPassing(width); }'
fault "a job counts straight into its starter's counters" sync/work_ahead.cc \
  '    work_(starter_->CountingInto(counts_, *this));' \
  '    work_(starter_->CountingInto(starter_->counts, *this));'
fault "runs in one process share their counters" app/command_line.cc \
  $'    RunStatistics counts;\n' $'    static RunStatistics counts;\n    counts = RunStatistics();\n'
fault "runs in one process share their options" app/command_line.cc \
  $'  RunOptions options;\n' $'  static RunOptions options;\n  options = RunOptions();\n'
fault "a job before its turn takes the walk's passing text back" sync/work_ahead.h \
  '    if (live_) outer_->TakeBackPassing();' '    outer_->TakeBackPassing();'
fault "progress changes with every block" transfer/progress.cc \
  'wait_ = kEveryMilliseconds;' 'wait_ = 1;'
fault "a cold local disk keeps two workers" sync/sync_tree.cc \
  '  if (chosen && ahead && ListingWaitedForDisk(state))' '  if (false && chosen && ahead)'
fault "a run that asks for a number of workers gets more on a cold disk" sync/sync_tree.cc \
  '  if (chosen && ahead && ListingWaitedForDisk(state))' \
  '  if ((chosen || true) && ahead && ListingWaitedForDisk(state))'
fault "a warm local disk keeps two workers whatever the processors" sync/sync_tree.cc \
  'std::clamp(process.UsableProcessors(), kFewestLocalWorkers, kMostLocalWorkers)' \
  'kFewestLocalWorkers'
fault "local workers have no ceiling" sync/sync_tree.cc \
  'kFewestLocalWorkers, kMostLocalWorkers)' 'kFewestLocalWorkers, 64u)'
fault "a single processor gets a single worker" sync/sync_tree.cc \
  'process.UsableProcessors(), kFewestLocalWorkers,' 'process.UsableProcessors(), 1u,'
fault "the processors counted are the machine's, not the affinity's" \
  platform/posix/posix_platform.cc \
  'if (sched_getaffinity(0, sizeof usable, &usable) == 0) {' 'if (false) {'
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
fault "a level whose siblings run ahead is let go of while they open in it" sync/sync_tree.cc \
  'if (level->uses > 0 || level->siblings.AnyRunning()) continue;' 'if (level->uses > 0) continue;'
fault "the level the walker works in is let go of" sync/sync_tree.cc \
  'HeldDirectories::InUse in_use(&level);' 'HeldDirectories::InUse in_use(nullptr);'
fault "the walker keeps the level it works in while the pair copies" sync/sync_tree.cc \
  'if (context.parent_in_use != nullptr) context.parent_in_use->End();' ''
fault "a level is opened again before the levels above it" sync/sync_tree.cc \
  'if (parent != nullptr && !Restore(run, *parent)) {' 'if (false) {'
fault "the handles the system leaves free are not told to the walk" platform/posix/posix_platform.cc \
  'return most > open ? most - open : 0;' 'return most > open ? SIZE_MAX : 0;'

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
tree="$scratch/tree"
build="$scratch/build"
mkdir -p "$tree"
# The tracked files as they are in the working tree, without any build.
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$tree"

echo "Building the unchanged tree once..." >&2
cmake -S "$tree" -B "$build" -G Ninja -DRAMIFEXOR_TESTS=ON > "$scratch/configure.log"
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
