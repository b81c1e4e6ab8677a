#include "sync/sync_tree.h"

#include <algorithm>
#include <vector>

#include "app/console.h"
#include "app/run_statistics.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "sync/format.h"
#include "sync/markers.h"
#include "sync/orphans.h"
#include "sync/walk_context.h"
#include "transfer/scramble.h"
#include "transfer/transfer_file.h"

namespace ramifexor {
namespace {

bool IsExistingDirectory(const std::string& path, LinkMode mode) {
  if (path.empty()) return false;
  DirectoryEntry entry;
  if (!System().Stat(path, mode, entry).ok()) return false;
  return entry.Kind == EntryKind::kDirectory && !(mode == LinkMode::kNoFollow && entry.IsLink);
}

// The root and its missing parents, outermost first.
bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (IsFileSystemRoot(path) || IsExistingDirectory(path, LinkMode::kFollow)) return true;
  std::string parent = ParentPath(path);
  if (!parent.empty() && parent != path && !MakeDirectories(parent)) return false;
  return System().CreateDirectory(path).ok() || IsExistingDirectory(path, LinkMode::kFollow);
}

// The last-write time of the file that stands at `path` itself, or
// kNoDosDateTime for nothing, a directory, a link or a time out of range.
DosDateTime TargetFileTime(const std::string& path) {
  DirectoryEntry entry;
  if (!System().Stat(path, LinkMode::kNoFollow, entry).ok()) return kNoDosDateTime;
  if (entry.IsLink || entry.Kind != EntryKind::kFile || !entry.TimeInRange) return kNoDosDateTime;
  return entry.Time;
}

// Copy when there is no target file, or when it is older by more than one
// two-second unit.
bool SourceIsNewer(DosDateTime source, DosDateTime target) {
  return target == kNoDosDateTime || target < source - 1;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

struct Subdirectory {
  std::string Name;
  FileIdentity Identity;
};

class ChainLink {
 public:
  ChainLink(WalkContext& context, FileIdentity identity) : context_(context) {
    context_.source_chain.push_back(identity);
  }
  ~ChainLink() { context_.source_chain.pop_back(); }
  ChainLink(const ChainLink&) = delete;
  ChainLink& operator=(const ChainLink&) = delete;

 private:
  WalkContext& context_;
};

bool AlreadyWalked(const WalkContext& context, FileIdentity identity) {
  if (context.target_root_known && identity == context.target_root) return true;
  return std::find(context.source_chain.begin(), context.source_chain.end(), identity) !=
         context.source_chain.end();
}

void SyncTreeLevel(WalkContext& context, std::string SourceDir, std::string TargetDir,
                   bool KillOrphans, bool KillDeadBranches, bool ScrambleData, bool ArchiveMode) {
  Platform& system = System();
  const bool is_root = context.source_chain.empty();
  SourceDir = RemoveTrailingSeparator(SourceDir);
  TargetDir = RemoveTrailingSeparator(TargetDir);

  Out().Write(".");
  ++Statistics().DirectoriesScanned;

  DirectoryEntry source_dir;
  if (SourceDir.empty() || !system.Stat(SourceDir, LinkMode::kFollow, source_dir).ok() ||
      source_dir.Kind != EntryKind::kDirectory) {
    Out().Write("\r\nFehler: Verzeichnis " + Quoted(SourceDir) + " existiert nicht.\r\n");
    return;
  }
  ChainLink chain_link(context, source_dir.Identity);

  if (HasIgnoreMarker(SourceDir)) {
    Out().Write("\r\nIgnoriere Verzeichnis " + SourceDir + "\r\n");
    return;
  }

  // Below the root the walk never passes through a link that stands in the
  // target: such a name cannot become a directory of ours.
  const LinkMode target_links = is_root ? LinkMode::kFollow : LinkMode::kNoFollow;
  if (!IsExistingDirectory(TargetDir, target_links)) {
    bool created = is_root ? MakeDirectories(TargetDir) : system.CreateDirectory(TargetDir).ok();
    if (!created) {
      Out().Write("\r\nFehler: Verzeichnis " + Quoted(TargetDir) +
                  " kann nicht angelegt werden.\r\n");
      return;
    }
  }
  if (is_root) {
    DirectoryEntry target_root;
    if (system.Stat(TargetDir, LinkMode::kFollow, target_root).ok()) {
      context.target_root = target_root.Identity;
      context.target_root_known = true;
    }
  }

  if (HasProtectionMarker(TargetDir)) {
    KillOrphans = false;
    KillDeadBranches = false;
    Out().Write("\r\nSchutzdatei gefunden in " + TargetDir + "\r\n");
  }

  // The whole listing is read before anything happens: a directory that
  // cannot be read is not an empty one, and must not make orphans of the
  // target's entries.
  std::vector<DirectoryEntry> listing;
  if (!system.ListDirectory(SourceDir, ArchiveMode ? ArchiveQuery::kInclude : ArchiveQuery::kSkip,
                            listing)
           .ok()) {
    Out().Write("\r\nFehler: Verzeichnis " + Quoted(SourceDir) +
                " kann nicht gelesen werden.\r\n");
    return;
  }

  bool HeaderPrinted = false;
  std::vector<Subdirectory> subdirectories;
  {
    NameList names;
    for (const DirectoryEntry& entry : listing) {
      if (IsDotEntry(entry.Name)) continue;
      const std::string target_name = ScrambleName(entry.Name);
      if (KillOrphans) names.Add(target_name);
      if (entry.Kind == EntryKind::kDirectory) {
        subdirectories.push_back({entry.Name, entry.Identity});
        continue;
      }
      // Only regular files are copied: opening a FIFO or a device would hang
      // or read forever.
      if (entry.Kind != EntryKind::kFile) continue;
      if (ArchiveMode && (entry.Attributes & kAttributeArchive) == 0) continue;
      const std::string target_path = ChildPath(TargetDir, target_name);
      const DosDateTime target_time = TargetFileTime(target_path);
      if (!SourceIsNewer(entry.Time, target_time)) continue;

      WriteHeaderOnce(SourceDir, TargetDir, HeaderPrinted);
      Out().Write(entry.Name + " (" + FormatThousands(static_cast<int64_t>(entry.Size)) +
                  " Byte, ");
      if (target_time == kNoDosDateTime) {
        Out().Write("neu) ");
      } else {
        Out().Write(FormatAge(entry.Time, target_time) + " aktueller) ");
      }
      TransferFile(ChildPath(SourceDir, entry.Name), target_path, ScrambleData, ArchiveMode,
                   entry.Time, static_cast<uint32_t>(entry.Size),
                   static_cast<uint32_t>(entry.Size >> 32));
    }
    listing.clear();
    listing.shrink_to_fit();

    if (KillOrphans) {
      RemoveOrphans(context, SourceDir, TargetDir, names, KillDeadBranches, HeaderPrinted);
    }
  }

  for (const Subdirectory& subdirectory : subdirectories) {
    if (AlreadyWalked(context, subdirectory.Identity)) continue;
    SyncTreeLevel(context, ChildPath(SourceDir, subdirectory.Name),
                  ChildPath(TargetDir, ScrambleName(subdirectory.Name)), KillOrphans,
                  KillDeadBranches, ScrambleData, ArchiveMode);
  }
}

// Identities of `path` and of every directory above it, by its text and by
// its resolved form.
void CollectSourceRootAndParents(const std::string& path, WalkContext& context) {
  for (const std::string& start : {RemoveTrailingSeparator(path), System().ResolvedPath(path)}) {
    std::string dir = start;
    while (!dir.empty()) {
      DirectoryEntry entry;
      if (System().Stat(dir, LinkMode::kFollow, entry).ok()) {
        context.source_root_and_parents.push_back(entry.Identity);
      }
      if (IsFileSystemRoot(dir)) break;
      dir = ParentPath(dir);
    }
  }
}

}  // namespace

void WriteHeaderOnce(const std::string& SourceDir, const std::string& TargetDir,
                     bool& HeaderPrinted) {
  if (HeaderPrinted) return;
  Out().Write(std::string(kLineEnd) + SourceDir + " -> " + TargetDir + std::string(kLineEnd));
  HeaderPrinted = true;
}

void SyncTree(const std::string& SourceDir, const std::string& TargetDir, bool KillOrphans,
              bool KillDeadBranches, bool ScrambleData, bool ArchiveMode) {
  WalkContext context;
  if (KillOrphans) CollectSourceRootAndParents(SourceDir, context);
  SyncTreeLevel(context, SourceDir, TargetDir, KillOrphans, KillDeadBranches, ScrambleData,
                ArchiveMode);
}

}  // namespace ramifexor
