#include "app/watch.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/console.h"
#include "base/failure_report.h"
#include "base/interrupt.h"
#include "base/messages.h"
#include "platform/path.h"
#include "sync/change_batch.h"
#include "sync/format.h"
#include "sync/source_watch.h"

namespace ramifexor {
namespace {

// The output of one pass after the first: the progress dots of pairs that
// had nothing to do are held, and what comes first of anything else opens
// the pass with its time line, so that a pass with nothing to say writes
// nothing at all.
class PassOutput final : public Output {
 public:
  PassOutput(Output& out, std::string time_line) : out_(out), time_line_(std::move(time_line)) {}

  void Write(std::string_view text) override {
    if (!started_ && OnlyProgress(text)) {
      held_ += text;
      return;
    }
    Start();
    out_.Write(text);
  }
  bool RoomForPassing(size_t width) override { return started_ && out_.RoomForPassing(width); }
  void ShowPassing(std::string_view text) override {
    if (started_) out_.ShowPassing(text);
  }
  void TakeBackPassing() override {
    if (started_) out_.TakeBackPassing();
  }
  void WriteError(std::string_view line) override {
    Start();
    out_.WriteError(line);
  }

 private:
  static bool OnlyProgress(std::string_view text) {
    const std::string progress = Text(Message::kProgress);
    for (size_t at = 0; at < text.size(); at += progress.size()) {
      if (text.compare(at, progress.size(), progress) != 0) return false;
    }
    return true;
  }
  void Start() {
    if (started_) return;
    started_ = true;
    out_.Write(std::string(kLineEnd) + time_line_ + std::string(kLineEnd) + held_);
    held_.clear();
  }

  Output& out_;
  std::string time_line_;
  std::string held_;
  bool started_ = false;
};

std::string TimeLine(const LocalTime& now) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", now.day, now.month, now.year,
                now.hour, now.minute, now.second);
  return Text(Message::kWatchPass, {text});
}

// One line of its own among the console lines.
void WriteLine(const RunContext& run, const std::string& line) {
  run.out.Write(std::string(kLineEnd) + line + std::string(kLineEnd));
}

class Watcher {
 public:
  explicit Watcher(const WatchRequest& request)
      : request_(request), run_(request.run), process_(request.run.process) {}

  void Run() {
    OpenWatch();
    Pass(nullptr, true);
    last_full_pass_ = process_.MonotonicMilliseconds();
    // A source root that is not there (the first pass said so) has nothing
    // to watch, and nothing to wait for.
    if (open_failure_.IsNotFound() || open_failure_.kind() == ErrorKind::kNotADirectory) {
      EndForRootGone();
      return;
    }
    if (!watching_) FallBack(request_.SourceDir, open_failure_);
    if (watching_ && OnRemoteStorage()) {
      FallBack(request_.SourceDir, "the source lies on a file system that does not report "
                                   "changes made elsewhere");
    }
    TellWatchFailure();
    for (;;) {
      ChangeBatch batch(run_.excludes, sources_ ? &*sources_ : nullptr);
      if (!Gather(batch)) return;
      if (batch.root_gone()) {
        NoteFailure(run_);
        EndForRootGone();
        return;
      }
      if (batch.lost() && !told_lost_) {
        told_lost_ = true;
        WriteLine(run_, Text(Message::kWatchLost));
      }
      if (batch.lost() || FullPassDue()) {
        Pass(nullptr, false);
        last_full_pass_ = process_.MonotonicMilliseconds();
      } else if (!batch.scope().empty()) {
        Pass(&batch.scope(), false);
      }
      TellWatchFailure();
    }
  }

 private:
  void OpenWatch() {
    Directory root;
    Status status = run_.files.OpenDirectory(request_.SourceDir, root);
    if (status.ok()) status = run_.files.OpenChangeWatch(root, watch_);
    if (!status.ok()) {
      watch_.reset();
      open_failure_ = status;
      return;
    }
    sources_.emplace(*watch_);
    watching_ = true;
  }

  void EndForRootGone() {
    WriteLine(run_, Text(Message::kWatchRootGone, {request_.SourceDir}));
    ExplainFailure(run_, "stopped watching", request_.SourceDir,
                   "the source directory was removed, moved away or unmounted");
  }

  bool OnRemoteStorage() {
    bool remote = false;
    return run_.files.IsRemoteStorage(request_.SourceDir, remote).ok() && remote;
  }

  uint32_t FullPassEvery() const { return request_.full_pass_seconds * 1000u; }
  uint32_t SinceFullPass() { return process_.MonotonicMilliseconds() - last_full_pass_; }
  bool FullPassDue() { return SinceFullPass() >= FullPassEvery(); }

  // Waits up to `timeout` for notes into `notes`; false once an interrupt
  // is recorded. Without a watch, it only waits.
  bool Wait(uint32_t timeout, std::vector<ChangeNote>& notes) {
    if (request_.console != nullptr) request_.console->Finish();
    if (process_.PendingInterrupt() != 0) return false;
    if (!watching_) {
      process_.WaitForInterrupt(timeout);
      return process_.PendingInterrupt() == 0;
    }
    const Status waited = watch_->Wait(timeout, notes);
    if (process_.PendingInterrupt() != 0) return false;
    if (!waited.ok()) {
      // A watch that fails can tell nothing any more: whole passes from
      // now on, the first at once.
      FallBack(request_.SourceDir, waited);
      watching_ = false;
      notes.push_back({ChangeNote::Kind::kLost, {}, {}, false});
    }
    return true;
  }

  // The next batch: the notes until the source has been quiet for a while,
  // or none once a whole pass is due. False once an interrupt is recorded.
  bool Gather(ChangeBatch& batch) {
    std::vector<ChangeNote> notes;
    const uint32_t since = SinceFullPass();
    if (!Wait(FullPassEvery() - std::min(since, FullPassEvery()), notes)) return false;
    if (notes.empty()) return true;
    const uint32_t first = process_.MonotonicMilliseconds();
    for (;;) {
      for (const ChangeNote& note : notes) batch.Take(note);
      notes.clear();
      // Nothing to wait for where only a whole pass, or none, will do.
      if (batch.root_gone() || batch.lost()) return true;
      const uint32_t gathering = process_.MonotonicMilliseconds() - first;
      if (gathering >= kLongestBatchMilliseconds) return true;
      if (!Wait(std::min(kQuietMilliseconds, kLongestBatchMilliseconds - gathering), notes)) {
        return false;
      }
      if (notes.empty()) return true;
    }
  }

  // Says once that changes may go unseen, and why.
  void FallBack(const std::string& dir, const Status& why) {
    FallBack(dir, ReasonOf(run_.files, why));
  }
  void FallBack(const std::string& dir, std::string_view why) {
    if (told_fallback_) return;
    told_fallback_ = true;
    WriteLine(run_, Text(Message::kWatchFallback,
                         {dir, FormatThousands(request_.full_pass_seconds)}));
    ExplainFailure(run_, "cannot watch", dir, why);
  }

  void TellWatchFailure() {
    std::string path;
    Status why;
    if (sources_ && sources_->TakeFirstFailure(path, why)) FallBack(path, why);
  }

  // A pass: a whole one where `scope` is null. The first writes what a run
  // without /W would write.
  void Pass(const PassScope* scope, bool first) {
    std::optional<PassOutput> held;
    Output& out = first ? run_.out : held.emplace(run_.out, TimeLine(process_.LocalNow()));
    RunContext pass{.files = run_.files,
                    .process = run_.process,
                    .options = run_.options,
                    .counts = run_.counts,
                    .out = out,
                    .drives = run_.drives,
                    .excludes = run_.excludes,
                    .limits = run_.limits};
    std::unique_ptr<VersionKeeper> versions;
    if (request_.open_versions) versions = request_.open_versions(pass);
    pass.versions = versions.get();
    SyncTree(pass, request_.SourceDir, request_.TargetDir, request_.switches,
             {.scope = scope, .watch = sources_ ? &*sources_ : nullptr});
  }

  const WatchRequest& request_;
  const RunContext& run_;
  ProcessServices& process_;
  std::unique_ptr<ChangeWatch> watch_;
  std::optional<SourceWatch> sources_;
  Status open_failure_;
  uint32_t last_full_pass_ = 0;
  // Whether the watch tells of changes; else only whole passes find them.
  bool watching_ = false;
  bool told_lost_ = false;
  bool told_fallback_ = false;
};

}  // namespace

void WatchAndMirror(const WatchRequest& request) {
  try {
    Watcher(request).Run();
  } catch (const RunInterrupted&) {
    // The pass under way ended with its copy finished or rolled back; the
    // watch ends as asked, and the summary follows.
  }
}

}  // namespace ramifexor
