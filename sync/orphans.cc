#include "sync/orphans.h"

#include <string_view>
#include <unordered_map>

#include "app/console.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "sync/markers.h"

namespace ramifexor {
namespace {

void WriteDeadBranchLine(const std::string& BranchDir) {
  Out().Write("\rEntferne toten Verzeichnisast: " + BranchDir + "\r\n");
}

void WriteDeadBranchFailure() { Out().Write("Fehler: Verzeichnisast kann nicht entfernt werden\r\n"); }

// A link that stands for a dead branch goes as the link itself: nothing
// behind it belongs to the target tree.
void RemoveDeadBranchLink(const std::string& link) {
  WriteDeadBranchLine(link);
  if (!System().DeleteFile(link).ok()) WriteDeadBranchFailure();
}

}  // namespace

std::vector<bool> MatchNames(const std::vector<std::string>& source_names,
                             const std::vector<std::string>& target_names) {
  std::vector<bool> matched(target_names.size(), false);
  std::unordered_map<std::string_view, size_t> exact;
  exact.reserve(source_names.size());
  for (const std::string& name : source_names) ++exact[name];

  size_t left = 0;
  for (size_t i = 0; i < target_names.size(); ++i) {
    auto it = exact.find(target_names[i]);
    if (it != exact.end() && it->second > 0) {
      --it->second;
      matched[i] = true;
    } else {
      ++left;
    }
  }
  if (left == 0) return matched;

  // Only names that found no exact partner are compared regardless of case,
  // so a mirror on a case-sensitive file system settles on the exact names.
  Platform& system = System();
  std::unordered_map<std::string, size_t> folded;
  for (const auto& [name, count] : exact) {
    if (count > 0) folded[system.UpperCase(std::string(name))] += count;
  }
  for (size_t i = 0; i < target_names.size(); ++i) {
    if (matched[i]) continue;
    auto it = folded.find(system.UpperCase(target_names[i]));
    if (it != folded.end() && it->second > 0) {
      --it->second;
      matched[i] = true;
    }
  }
  return matched;
}

void RemoveOrphans(const WalkContext& context, const std::string& SourceDir,
                   const std::string& TargetDir, const NameList& Names, bool KillDeadBranches,
                   bool& HeaderPrinted) {
  if (Names.Full()) {
    Out().Write("\r\nZielverzeichnis enth" + SmallAUmlaut() +
                "lt zu viele Dateien, \"KillOrphans\" wird ignoriert.\r\n");
    return;
  }
  Platform& system = System();
  std::vector<DirectoryEntry> listing;
  if (!system.ListDirectory(TargetDir, ArchiveQuery::kSkip, listing).ok()) return;

  std::vector<std::string> target_names;
  target_names.reserve(listing.size());
  for (const DirectoryEntry& entry : listing) target_names.push_back(entry.Name);
  const std::vector<bool> matched = MatchNames(Names.names(), target_names);

  for (size_t i = 0; i < listing.size(); ++i) {
    const DirectoryEntry& entry = listing[i];
    if (matched[i] || IsDotEntry(entry.Name)) continue;
    WriteHeaderOnce(SourceDir, TargetDir, HeaderPrinted);
    const std::string path = ChildPath(TargetDir, entry.Name);
    if (entry.Kind == EntryKind::kDirectory) {
      if (!KillDeadBranches || context.HoldsSourceRoot(entry.Identity)) continue;
      if (entry.IsLink) {
        RemoveDeadBranchLink(path);
      } else {
        RemoveDeadBranch(context, path);
      }
      continue;
    }
    Out().Write("Entferne Dateileiche: " + entry.Name + "\r\n");
    system.SetAttributes(path, 0);
    system.DeleteFile(path);
  }
}

void RemoveDeadBranch(const WalkContext& context, const std::string& BranchDir) {
  // A directory the user marked to keep stays with all its content, also
  // inside a branch that is otherwise dead.
  if (HasProtectionMarker(BranchDir)) {
    Out().Write("\r\nSchutzdatei gefunden in " + BranchDir + "\r\n");
    return;
  }
  Platform& system = System();
  std::vector<DirectoryEntry> listing;
  // A listing that fails leaves the directory's content alone; its removal
  // then fails and says so.
  if (system.ListDirectory(BranchDir, ArchiveQuery::kSkip, listing).ok()) {
    for (const DirectoryEntry& entry : listing) {
      if (IsDotEntry(entry.Name) || entry.IsLink || entry.Kind != EntryKind::kDirectory) continue;
      if (context.HoldsSourceRoot(entry.Identity)) continue;
      RemoveDeadBranch(context, ChildPath(BranchDir, entry.Name));
    }
    // Links go as links, whatever they point to; read-only files stay.
    for (const DirectoryEntry& entry : listing) {
      if (IsDotEntry(entry.Name)) continue;
      if (entry.IsLink || entry.Kind != EntryKind::kDirectory) {
        system.DeleteFile(ChildPath(BranchDir, entry.Name));
      }
    }
  }
  WriteDeadBranchLine(BranchDir);
  if (!system.RemoveDirectory(BranchDir).ok()) WriteDeadBranchFailure();
}

}  // namespace ramifexor
