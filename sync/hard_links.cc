#include "sync/hard_links.h"

#include "base/console.h"
#include "base/failure_report.h"
#include "base/messages.h"
#include "platform/path.h"
#include "sync/format.h"
#include "transfer/transfer_file.h"
#include "transfer/versions.h"

namespace ramifexor {
namespace {

// Whether the name already stands for the group's target file.
bool IsThatFile(const LinkedName& name, const HardLinkGroups::Mirrored& mirrored) {
  return name.found && !name.counterpart.IsLink && name.counterpart.Kind == EntryKind::kFile &&
         name.counterpart.Identity == mirrored.identity;
}

enum class Linked { kDone, kFailed, kNotKept, kByRules };

// Puts a further name of `mirrored` at the target name: made under the
// temporary name, checked to be that very file (a path can be swapped on
// the way), and renamed over whatever stood there in one step.
Linked LinkInPlace(const RunContext& run, const Directory& target, const LinkedName& name,
                   const HardLinkGroups::Mirrored& mirrored) {
  FileSystem& files = run.files;
  const std::string temp = TemporaryName(0);
  Status linked = files.LinkFile(mirrored.path, target, temp);
  if (linked.kind() == ErrorKind::kExists) {
    // A leftover of a killed run, or a link someone put there.
    files.RemoveFile(target, temp).IgnoreFailure();
    linked = files.LinkFile(mirrored.path, target, temp);
  }
  if (!linked.ok()) {
    // Copied instead: the names are separate files, which is said once.
    if (run.limits == nullptr || run.limits->FirstOf(LimitKind::kHardLinks)) {
      ExplainFailure(run, "cannot keep the hard links of",
                     ChildPath(target.path(), name.target_name),
                     ReasonOf(files, linked) + " (said once for the whole run)");
    }
    return Linked::kByRules;
  }
  DirectoryEntry look;
  if (!files.StatEntry(target, temp, LinkMode::kNoFollow, look).ok() || look.IsLink ||
      look.Identity != mirrored.identity) {
    files.RemoveFile(target, temp).IgnoreFailure();
    return Linked::kByRules;
  }
  // What stood at the name goes into the versions folder first, never
  // after.
  if (name.found && !KeepOldTarget(run, target, name.target_name).ok()) {
    files.RemoveFile(target, temp).IgnoreFailure();
    return Linked::kNotKept;
  }
  if (Status renamed = files.RenameOver(target, temp, name.target_name); !renamed.ok()) {
    files.RemoveFile(target, temp).IgnoreFailure();
    ExplainFailure(run, "cannot replace", ChildPath(target.path(), name.target_name), renamed);
    return Linked::kFailed;
  }
  return Linked::kDone;
}

void WriteLinkLine(const RunContext& run, const LinkedName& name) {
  run.out.Write(Text(Message::kFileLine, {name.entry.Name,
                                          FormatThousands(static_cast<int64_t>(name.entry.Size))}) +
                Text(Message::kFileHardLink));
}

}  // namespace

void MirrorLinkedNames(const RunContext& run, HardLinkGroups& groups, const Directory& target,
                       const std::vector<LinkedName>& names, const MirrorByRules& by_rules,
                       const std::function<void()>& write_header) {
  for (const LinkedName& name : names) {
    const HardLinkGroups::Mirrored* group = groups.Find(name.entry.Identity);
    // A newer file at the name stays, as the copy rules keep it.
    const HardLinkGroups::Mirrored* mirrored = name.holds_later_work ? nullptr : group;
    if (mirrored != nullptr && IsThatFile(name, *mirrored)) continue;
    if (mirrored != nullptr && run.options.ListOnly) {
      write_header();
      WriteLinkLine(run, name);
      run.out.Write(Text(Message::kWouldLink) + "\r\n");
      continue;
    }
    if (mirrored != nullptr && target.is_open()) {
      const Linked linked = LinkInPlace(run, target, name, *mirrored);
      if (linked != Linked::kByRules) {
        write_header();
        WriteLinkLine(run, name);
        if (linked != Linked::kDone) NoteFailure(run);
        const Message outcome = linked == Linked::kDone      ? Message::kAccepted
                                : linked == Linked::kNotKept ? Message::kKeepFailed
                                                             : Message::kReplaceFailed;
        run.out.Write(Text(outcome) + "\r\n");
        continue;
      }
    }
    FileIdentity placed;
    const bool copied = by_rules(name, placed);
    if (group != nullptr) continue;
    // The first name of its group: what stands for it now is the group's
    // target file, a fresh copy or an up-to-date one.
    const std::string path = ChildPath(target.path(), name.target_name);
    if (copied && !run.options.ListOnly) {
      groups.Note(name.entry.Identity, {path, placed});
    } else if (copied) {
      groups.Note(name.entry.Identity, {path, FileIdentity{}});
    } else if (name.found && !name.holds_later_work && !name.counterpart.IsLink &&
               name.counterpart.Kind == EntryKind::kFile) {
      DirectoryEntry look;
      // Up to date by the rules: it stands for the group, as it is now. A
      // newer one holds other content than the source's and stands for
      // nothing but itself.
      if (target.is_open() &&
          run.files.StatEntry(target, name.target_name, LinkMode::kNoFollow, look).ok() &&
          !look.IsLink && look.Kind == EntryKind::kFile) {
        groups.Note(name.entry.Identity, {path, look.Identity});
      }
    }
  }
}

}  // namespace ramifexor
