// The notes of one batch of changes, gathered into what the pass that
// mirrors them does.
#pragma once

#include "base/exclude_rules.h"
#include "platform/change_watch.h"
#include "sync/pass_scope.h"
#include "sync/source_watch.h"

namespace ramifexor {

class ChangeBatch {
 public:
  // `excludes`: the run's exclude patterns, null for none; what they leave
  // out changes nothing. `sources`: the directories under watch, null for
  // none; in one skipped for its marker only the marker counts.
  ChangeBatch(const ExcludeRules* excludes, SourceWatch* sources)
      : excludes_(excludes), sources_(sources) {}

  void Take(const ChangeNote& note);

  // Whether no note of the batch asks for anything.
  bool empty() const { return scope_.empty() && !lost_ && !root_gone_; }
  // Notes were lost: only a whole pass can tell what changed.
  bool lost() const { return lost_; }
  // The source root went: nothing of it is to be trusted any more.
  bool root_gone() const { return root_gone_; }
  // The pairs the notes ask a pass to visit.
  const PassScope& scope() const { return scope_; }

 private:
  const ExcludeRules* excludes_;
  SourceWatch* sources_;
  PassScope scope_;
  bool lost_ = false;
  bool root_gone_ = false;
};

}  // namespace ramifexor
