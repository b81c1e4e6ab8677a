#include "sync/folded_names.h"

#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace ramifexor {
namespace {

bool IsPlainAscii(const std::string& name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The target's entries by name, from a listing made beforehand.
class KnownTarget {
 public:
  explicit KnownTarget(const std::vector<DirectoryEntry>* entries) {
    if (entries == nullptr) return;
    by_name_.reserve(entries->size());
    for (const DirectoryEntry& entry : *entries) by_name_.emplace(entry.Name, &entry);
  }
  // The entry `name` itself; null when the listing does not have it.
  const DirectoryEntry* Find(const std::string& name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string_view, const DirectoryEntry*> by_name_;
};

void LookUp(FileSystem& files, const Directory& target, PlannedEntry& entry) {
  entry.found =
      files.StatEntry(target, entry.target_name, LinkMode::kNoFollow, entry.counterpart).ok();
  entry.resolved = entry.counterpart.Identity;
}

// Groups the considered entries that the listing, where there is one, does
// not show under their own name, by the key under which a folding target
// takes names for one. Only groups of two or more are kept.
std::vector<std::vector<size_t>> NamesThatMayFold(FileSystem& files,
                                                  const std::vector<PlannedEntry>& plans,
                                                  const KnownTarget& known) {
  std::unordered_map<std::string, std::vector<size_t>> by_key;
  for (size_t i = 0; i < plans.size(); ++i) {
    const PlannedEntry& plan = plans[i];
    if (!plan.considered || known.Find(plan.target_name) != nullptr) continue;
    by_key[FoldKey(files, plan.target_name)].push_back(i);
  }
  std::vector<std::vector<size_t>> groups;
  for (auto& [key, members] : by_key) {
    if (members.size() > 1) groups.push_back(std::move(members));
  }
  return groups;
}

// Where a name the listing lacks still resolved, it stands for the listed
// entry whose name folds alike: that entry's identity is the one to go by,
// since some file systems number one file differently under each name.
void ResolveToListedNames(FileSystem& files, std::vector<PlannedEntry>& plans,
                          const std::vector<DirectoryEntry>& listed) {
  std::unordered_map<std::string, const DirectoryEntry*> by_key;
  for (PlannedEntry& plan : plans) {
    if (!plan.found || plan.exact || plan.counterpart.IsLink) continue;
    if (by_key.empty()) {
      for (const DirectoryEntry& entry : listed) by_key.emplace(FoldKey(files, entry.Name), &entry);
    }
    auto it = by_key.find(FoldKey(files, plan.target_name));
    if (it != by_key.end() && !it->second->IsLink) plan.resolved = it->second->Identity;
  }
}

// Whether the target entry `plan` found is the copy of its own source: same
// size and time.
bool HoldsOwnCopy(const PlannedEntry& plan) {
  const DirectoryEntry& source = *plan.source;
  const DirectoryEntry& target = plan.counterpart;
  return source.Kind == EntryKind::kFile && target.Kind == EntryKind::kFile &&
         target.TimeInRange && target.Size == source.Size && target.Time == source.Time;
}

// Whether the names a listing shows are the names entries were made with:
// a file system that shows every name in lower case (NTFS mounted to ignore
// case) shows none with a capital letter.
bool ShowsNamesAsMade(const std::vector<DirectoryEntry>& listed) {
  for (const DirectoryEntry& entry : listed) {
    for (char c : entry.Name) {
      if (c >= 'A' && c <= 'Z') return true;
    }
  }
  return false;
}

// Entries that resolved to one target entry: one is mirrored, the others
// fold into it. The mirrored one is the entry whose copy the target already
// holds (same size and time), else the one the target shows under its own
// name (where it shows names as they were made), else the first listed, so
// that every run picks the same. Two names the target shows both are two
// entries, whatever their identity (hard links).
void SettleSharedEntries(std::vector<PlannedEntry>& plans, bool names_as_made) {
  std::unordered_map<FileIdentity, std::vector<size_t>, IdentityHash> by_identity;
  for (size_t i = 0; i < plans.size(); ++i) {
    const PlannedEntry& plan = plans[i];
    if (plan.found && !plan.counterpart.IsLink) by_identity[plan.resolved].push_back(i);
  }
  for (auto& shared : by_identity) {
    const std::vector<size_t>& members = shared.second;
    if (members.size() < 2) continue;
    auto pick = [&](auto wanted) -> std::optional<size_t> {
      std::optional<size_t> only;
      for (size_t i : members) {
        if (!wanted(plans[i])) continue;
        if (only) return std::nullopt;
        only = i;
      }
      return only;
    };
    std::optional<size_t> mirrored = pick(HoldsOwnCopy);
    if (!mirrored && names_as_made) mirrored = pick([](const PlannedEntry& p) { return p.exact; });
    const size_t chosen = mirrored.value_or(members.front());
    for (size_t i : members) {
      if (i == chosen) continue;
      // Two names the listing shows both are two entries.
      if (plans[i].exact && plans[chosen].exact) continue;
      plans[i].mirrored_instead = &plans[chosen];
    }
  }
}

// Whether two found entries share an identity: only then does it matter
// which names the target shows.
bool AnyShared(const std::vector<PlannedEntry>& plans) {
  std::unordered_map<FileIdentity, int, IdentityHash> seen;
  for (const PlannedEntry& plan : plans) {
    if (plan.found && !plan.counterpart.IsLink && ++seen[plan.counterpart.Identity] > 1) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string FoldKey(FileSystem& files, const std::string& name) {
  if (!IsPlainAscii(name)) return files.UpperCase(name);
  std::string key = name;
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

void PlanEntries(FileSystem& files, std::vector<PlannedEntry>& plans, const Directory& target,
                 bool target_is_new, const std::vector<DirectoryEntry>* listed,
                 MirroredIdentities& mirrored, Fanout* fanout) {
  const bool can_look = target.is_open() && !target_is_new;
  std::vector<DirectoryEntry> listed_now;
  std::optional<KnownTarget> known(std::in_place, listed);
  std::vector<std::vector<size_t>> may_fold = NamesThatMayFold(files, plans, *known);
  // Which of two names that may fold the target shows decides which one is
  // mirrored: without a listing made beforehand, the target is listed now.
  auto list_now = [&] {
    if (listed != nullptr || !can_look) return;
    if (!files.ListDirectory(target, ArchiveQuery::kSkip, listed_now).ok()) return;
    listed = &listed_now;
    known.emplace(listed);
  };
  if (!may_fold.empty()) list_now();
  std::vector<PlannedEntry*> to_look_up;
  for (PlannedEntry& plan : plans) {
    if (!plan.considered) continue;
    if (const DirectoryEntry* hit = known->Find(plan.target_name)) {
      plan.found = plan.exact = true;
      plan.counterpart = *hit;
      plan.resolved = hit->Identity;
      continue;
    }
    // A file's time is needed anyway. A directory is looked up only where
    // the listing shows that it is missing under its own name: it may stand
    // there under another.
    const bool directory = plan.source->Kind == EntryKind::kDirectory;
    if (can_look && (!directory || listed != nullptr)) to_look_up.push_back(&plan);
  }
  // Each look-up is a call of its own, and where each waits for a round
  // trip, many at once take hardly longer than one.
  auto look_up = [&files, &target, &to_look_up](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) LookUp(files, target, *to_look_up[i]);
  };
  if (fanout != nullptr && to_look_up.size() > 1) {
    fanout->Run(to_look_up.size(), look_up);
  } else {
    look_up(0, to_look_up.size());
  }
  if (listed == nullptr && AnyShared(plans)) {
    list_now();
    for (PlannedEntry& plan : plans) {
      plan.exact = plan.found && known->Find(plan.target_name) != nullptr;
    }
  }
  if (listed != nullptr) ResolveToListedNames(files, plans, *listed);
  SettleSharedEntries(plans, listed != nullptr && ShowsNamesAsMade(*listed));
  // Names new in the target that may fold into each other: the first to
  // arrive is mirrored, each later one is looked up again at its turn.
  for (const std::vector<size_t>& group : may_fold) {
    const PlannedEntry* first_new = nullptr;
    for (size_t i : group) {
      PlannedEntry& plan = plans[i];
      if (plan.found) continue;
      if (first_new == nullptr) {
        first_new = &plan;
      } else {
        plan.fold_partner = first_new;
      }
    }
  }
  for (const PlannedEntry& plan : plans) {
    if (!plan.found || plan.counterpart.IsLink || plan.mirrored_instead != nullptr) continue;
    mirrored.emplace(plan.resolved, MirroredName{plan.source->Name, plan.target_name});
  }
}

Folding FoldingOf(const PlannedEntry& entry) {
  Folding folding;
  if (entry.mirrored_instead != nullptr) folding.mirrored_instead = entry.mirrored_instead->source->Name;
  if (entry.fold_partner != nullptr) folding.partner = entry.fold_partner->source->Name;
  return folding;
}

std::string FoldedInto(FileSystem& files, const Directory& target, const std::string& target_name,
                       const std::string& source_name, const Folding& folding,
                       const MirroredIdentities& mirrored) {
  if (!folding.mirrored_instead.empty()) return folding.mirrored_instead;
  if (folding.partner.empty() || !target.is_open()) return std::string();
  DirectoryEntry standing;
  if (!files.StatEntry(target, target_name, LinkMode::kNoFollow, standing).ok()) {
    return std::string();
  }
  if (!standing.IsLink) {
    auto it = mirrored.find(standing.Identity);
    if (it != mirrored.end() && it->second.source_name != source_name) {
      return it->second.source_name;
    }
  }
  return folding.partner;
}

}  // namespace ramifexor
