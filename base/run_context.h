// What one piece of a run works with, handed to every function that touches
// the system, reads a switch, counts or writes to the console, the way a
// database hands its environment down: nothing of it is process-wide, so a
// test runs the tool on a fake file system in-process, and work done on
// another thread ahead of its turn counts and writes into its own part
// (sync/worker_pool.h) that is brought in when its turn comes.
#pragma once

#include "base/console.h"
#include "base/drive_habits.h"
#include "base/exclude_rules.h"
#include "base/limit_notes.h"
#include "base/run_options.h"
#include "base/run_statistics.h"
#include "platform/platform.h"

namespace ramifexor {

class VersionKeeper;

struct RunContext {
  FileSystem& files;
  ProcessServices& process;  // the clock, interrupts and processors
  const RunOptions& options;
  RunStatistics& counts;
  Output& out;
  // What the run has learnt about the target's drives so far; null where
  // nothing is kept, and each copy then looks for itself.
  DriveHabits* drives = nullptr;
  // What /X and /XF leave out; null where nothing is.
  const ExcludeRules* excludes = nullptr;
  // Where the run keeps what it replaces or removes (/V); null where it
  // keeps nothing.
  VersionKeeper* versions = nullptr;
  // What could not be kept of metadata (/M) and was said; null where every
  // case is said.
  LimitNotes* limits = nullptr;

  // The same run, counting into `part` and writing to `held`.
  RunContext CountingInto(RunStatistics& part, Output& held) const {
    return {files, process, options, part, held, drives, excludes, versions, limits};
  }
};

// Notes one failure of the run.
inline void NoteFailure(const RunContext& run) { ++run.counts.Failures; }

}  // namespace ramifexor
