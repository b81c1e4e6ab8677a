#include "transfer/transfer_link.h"

#include "base/failure_report.h"
#include "base/messages.h"
#include "platform/path.h"
#include "transfer/transfer_file.h"
#include "transfer/versions.h"

namespace ramifexor {
namespace {

bool EndLinkLine(const RunContext& run, Message outcome) {
  run.out.Write(Text(outcome) + "\r\n");
  return outcome == Message::kAccepted || outcome == Message::kWouldCopy;
}

bool EndLinkLineFailed(const RunContext& run, Message failure) {
  NoteFailure(run);
  return EndLinkLine(run, failure);
}

// A link the target refused as such: the first says why, for the run.
bool Refused(const RunContext& run, const LinkRequest& request, const std::string& path,
             const Status& made) {
  if (request.refused == nullptr || !request.refused->exchange(true)) {
    ExplainFailure(run, "cannot make the link", path,
                   ReasonOf(run.files, made) +
                       "; the target takes no links from this process, so no other is tried");
  }
  return EndLinkLineFailed(run, Message::kCreateFailed);
}

// Makes the link under the temporary name, removing a leftover there as a
// new temporary file would.
Status MakeTemporaryLink(FileSystem& files, const Directory& dir, const std::string& name,
                         const std::string& text) {
  Status made = files.MakeLink(dir, name, text);
  if (made.kind() == ErrorKind::kExists) {
    files.RemoveFile(dir, name).IgnoreFailure();
    made = files.MakeLink(dir, name, text);
  }
  return made;
}

// Replaces whatever file or link stands at the target name by a link made
// under the temporary name: the old entry stays until the new one is there.
bool ReplaceByLink(const RunContext& run, const LinkRequest& request, const std::string& text) {
  FileSystem& files = run.files;
  const std::string temp = TemporaryName(request.slot);
  const Directory& dir = request.TargetDir;
  if (Status made = MakeTemporaryLink(files, dir, temp, text); !made.ok()) {
    if (made.kind() == ErrorKind::kUnsupported) {
      return Refused(run, request, ChildPath(dir.path(), temp), made);
    }
    ExplainFailure(run, "cannot make the link", ChildPath(dir.path(), temp), made);
    return EndLinkLineFailed(run, Message::kCreateFailed);
  }
  // What stands at the name goes into the versions folder first, never
  // after: at every moment it stands in the one place or the other.
  if (!KeepOldTarget(run, dir, request.target_name).ok()) {
    files.RemoveFile(dir, temp).IgnoreFailure();
    return EndLinkLineFailed(run, Message::kKeepFailed);
  }
  if (Status renamed = files.RenameOver(dir, temp, request.target_name); !renamed.ok()) {
    files.RemoveFile(dir, temp).IgnoreFailure();
    ExplainFailure(run, "cannot replace", ChildPath(dir.path(), request.target_name), renamed);
    return EndLinkLineFailed(run, Message::kReplaceFailed);
  }
  return true;
}

}  // namespace

LinkPlan PlanLink(FileSystem& files, const LinkRequest& request) {
  LinkPlan plan;
  plan.failure = files.ReadLink(request.SourceDir, request.source_name, plan.text);
  if (!plan.failure.ok()) {
    plan.need = LinkNeed::kUnreadable;
    return plan;
  }
  const DirectoryEntry* standing = request.standing;
  if (standing == nullptr) {
    plan.need = LinkNeed::kNew;
  } else if (standing->IsLink) {
    // A link whose text cannot be read is made again.
    std::string text;
    const bool same = files.ReadLink(request.TargetDir, request.target_name, text).ok() &&
                      text == plan.text && standing->Name == request.target_name;
    plan.need = same ? LinkNeed::kNothing : LinkNeed::kReplace;
  } else if (standing->Kind == EntryKind::kDirectory) {
    plan.need = LinkNeed::kDirectory;
  } else {
    plan.need = LinkNeed::kReplace;
  }
  return plan;
}

bool TransferLink(const RunContext& run, const LinkRequest& request, const LinkPlan& plan) {
  if (run.options.ListOnly) {
    ++run.counts.FilesCopied;
    return EndLinkLine(run, Message::kWouldCopy);
  }
  // Left out, not followed: the line stands for the link that is missing.
  if (request.refused != nullptr && request.refused->load()) {
    return EndLinkLineFailed(run, Message::kCreateFailed);
  }
  bool placed = false;
  if (plan.need == LinkNeed::kNew) {
    const Status made = run.files.MakeLink(request.TargetDir, request.target_name, plan.text);
    // Something came to stand at the name since the listing: it is replaced
    // like any old entry.
    if (made.kind() == ErrorKind::kExists) {
      placed = ReplaceByLink(run, request, plan.text);
    } else if (made.kind() == ErrorKind::kUnsupported) {
      return Refused(run, request,
                     ChildPath(request.TargetDir.path(), request.target_name), made);
    } else if (!made.ok()) {
      ExplainFailure(run, "cannot make the link",
                     ChildPath(request.TargetDir.path(), request.target_name), made);
      return EndLinkLineFailed(run, Message::kCreateFailed);
    } else {
      placed = true;
    }
  } else {
    placed = ReplaceByLink(run, request, plan.text);
  }
  if (!placed) return false;
  ++run.counts.FilesCopied;
  return EndLinkLine(run, Message::kAccepted);
}

}  // namespace ramifexor
