// /W: the run stays after its first pass and mirrors what changes in the
// source, pass by pass, until it is interrupted or the source goes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/console.h"
#include "base/run_context.h"
#include "platform/change_watch.h"
#include "sync/sync_tree.h"
#include "transfer/versions.h"

namespace ramifexor {

// How long a batch of changes gathers: until the source has been quiet for
// kQuietMilliseconds, and never longer than kLongestBatchMilliseconds after
// its first change, so that a source that never rests is mirrored all the
// same. A save by an editor or a copy of a few files ends within the quiet
// spell; waiting longer only delays the mirror.
inline constexpr uint32_t kQuietMilliseconds = 100;
inline constexpr uint32_t kLongestBatchMilliseconds = 30000;

struct WatchRequest {
  // The run's context: its counters and its console serve every pass.
  const RunContext& run;
  std::string SourceDir;
  std::string TargetDir;
  Switches switches;
  // A whole pass at least this often, against notes the system lost
  // without a word.
  uint32_t full_pass_seconds = 3600;
  // The versions keeper of one pass (null without /V): each pass keeps
  // what it replaces in a run folder of its own.
  std::function<std::unique_ptr<VersionKeeper>(const RunContext&)> open_versions;
  // The console the run writes to, handed to the system whenever the watch
  // begins to wait, so that a log shows each pass as it ends, not once its
  // buffer is full.
  Console* console = nullptr;
};

// The first pass, a whole one, then a pass for every batch of changes, each
// preceded by a line with the local time, where it has anything to say.
// Returns when an interrupt was recorded (the pass under way ends first,
// its copy finished or rolled back) or when the source root went (said, and
// counted as a failure); the caller writes the summary over all passes.
void WatchAndMirror(const WatchRequest& request);

}  // namespace ramifexor
