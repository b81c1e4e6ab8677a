#include "sync/folded_names.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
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

// The target's entries by name, from a listing made beforehand: a table of
// entry numbers with open addressing, one word for each slot, where a hash
// table of nodes would hold a heap object for every entry.
class KnownTarget {
 public:
  explicit KnownTarget(const std::vector<DirectoryEntry>* entries) : entries_(entries) {
    if (entries == nullptr || entries->empty()) return;
    size_t size = 16;
    while (size < entries->size() * 2) size *= 2;
    slots_.assign(size, 0);
    for (size_t i = 0; i < entries->size(); ++i) {
      uint32_t& slot = slots_[SlotOf((*entries)[i].Name)];
      // Of two entries listed under one name the first stays.
      if (slot == 0) slot = static_cast<uint32_t>(i + 1);
    }
  }
  // The entry `name` itself; null when the listing does not have it.
  const DirectoryEntry* Find(const std::string& name) const {
    if (slots_.empty()) return nullptr;
    const uint32_t number = slots_[SlotOf(name)];
    return number == 0 ? nullptr : &(*entries_)[number - 1];
  }

 private:
  // Where `name` is, or the empty slot where it would go.
  size_t SlotOf(const std::string& name) const {
    const size_t mask = slots_.size() - 1;
    for (size_t slot = std::hash<std::string>()(name) & mask;; slot = (slot + 1) & mask) {
      if (slots_[slot] == 0 || (*entries_)[slots_[slot] - 1].Name == name) return slot;
    }
  }

  const std::vector<DirectoryEntry>* entries_;
  // An entry's number plus one, 0 for an empty slot.
  std::vector<uint32_t> slots_;
};

void LookUp(FileSystem& files, const Directory& target, PlannedEntry& entry) {
  // Only what was found is kept: a first copy into an existing directory
  // looks up every name and finds next to nothing.
  DirectoryEntry standing;
  entry.found = files.StatEntry(target, entry.target_name, LinkMode::kNoFollow, standing).ok();
  if (!entry.found) return;
  entry.looked_up = std::make_unique<DirectoryEntry>(std::move(standing));
  entry.counterpart = entry.looked_up.get();
  entry.resolved = entry.counterpart->Identity;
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

std::string AsciiFoldKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// Whether `entry` could be the file `standing` describes: the same kind,
// size and time. Some file systems number one file differently under each
// spelling, and then only such a look tells which entry a spelling reaches.
bool LooksLike(const DirectoryEntry& entry, const DirectoryEntry& standing) {
  return !entry.IsLink && entry.Kind == standing.Kind && entry.Size == standing.Size &&
         entry.Time == standing.Time && entry.TimeInRange == standing.TimeInRange;
}

// Of the `candidates` a folding table groups with `name`, the one that the
// entry `standing`, reached through `name`, most likely is. A table may fold
// more than the target does, so it only narrows the choice: an entry that
// looks like `standing` comes first; then one that differs from `name` in
// ASCII letter case alone, which every folding target folds; then one that
// is `name` in lower case. The last is the table's word alone: where the
// look does not single a candidate out, the choice is marked a guess.
struct Spelling {
  const DirectoryEntry* entry = nullptr;
  bool guessed = false;  // nothing told it from another candidate, or from none
};
Spelling LikeliestSpelling(FileSystem& files, const std::string& name,
                           const DirectoryEntry& standing,
                           const std::vector<const DirectoryEntry*>& candidates) {
  const std::string ascii_key = AsciiFoldKey(name);
  const std::string lower = files.LowerCase(name);
  Spelling best;
  int best_rank = -1;
  bool looks_tied = false;
  for (const DirectoryEntry* candidate : candidates) {
    if (candidate->IsLink || candidate->Name == name) continue;
    const bool looks_alike = LooksLike(*candidate, standing);
    const int rank = (looks_alike ? 4 : 0) +
                     (AsciiFoldKey(candidate->Name) == ascii_key ? 2 : 0) +
                     (files.LowerCase(candidate->Name) == lower ? 1 : 0);
    if (best.entry != nullptr && looks_alike && best_rank >= 4) looks_tied = true;
    if (rank > best_rank) {
      best = Spelling{candidate, !looks_alike};
      best_rank = rank;
    }
  }
  best.guessed = best.guessed || looks_tied;
  return best;
}

// Where a name the listing lacks still resolved, it stands for one of the
// listed entries. Where the file system numbers a file alike under every
// spelling, the identity tells which; where it numbers each spelling anew,
// and may hand a number on once it has forgotten a spelling, the entry's
// look: an identity alone is believed only with the look.
void ResolveToListedNames(FileSystem& files, std::vector<PlannedEntry>& plans,
                          const std::vector<DirectoryEntry>& listed) {
  std::unordered_map<FileIdentity, const DirectoryEntry*, IdentityHash> by_identity;
  std::unordered_map<std::string, std::vector<const DirectoryEntry*>> by_key;
  for (PlannedEntry& plan : plans) {
    if (!plan.found || plan.exact || plan.counterpart->IsLink) continue;
    if (by_identity.empty()) {
      for (const DirectoryEntry& entry : listed) {
        if (entry.IsLink) continue;
        by_identity.emplace(entry.Identity, &entry);
        by_key[FoldKey(files, entry.Name)].push_back(&entry);
      }
    }
    auto same = by_identity.find(plan.counterpart->Identity);
    if (same != by_identity.end() && LooksLike(*same->second, *plan.counterpart)) continue;
    auto it = by_key.find(FoldKey(files, plan.target_name));
    if (it == by_key.end()) continue;
    const Spelling match = LikeliestSpelling(files, plan.target_name, *plan.counterpart, it->second);
    if (match.entry == nullptr) continue;
    plan.resolved = match.entry->Identity;
    plan.resolved_by_guess = match.guessed;
  }
}

// Whether the target entry `plan` found is the copy of its own source: same
// size and time.
bool HoldsOwnCopy(const PlannedEntry& plan) {
  const DirectoryEntry& source = *plan.source;
  const DirectoryEntry& target = *plan.counterpart;
  return source.Kind == EntryKind::kFile && target.Kind == EntryKind::kFile &&
         target.TimeInRange && target.Size == source.Size && target.Time == source.Time;
}

// Whether the names a listing shows are the names entries were made with. A
// file system that shows every name in lower case (NTFS mounted to ignore
// case) or in upper case (short names only) shows no name with both kinds
// of ASCII letters: where neither kind is missing, spellings are kept.
bool ShowsNamesAsMade(const std::vector<DirectoryEntry>& listed) {
  bool upper = false;
  bool lower = false;
  for (const DirectoryEntry& entry : listed) {
    for (char c : entry.Name) {
      upper = upper || (c >= 'A' && c <= 'Z');
      lower = lower || (c >= 'a' && c <= 'z');
    }
    if (upper && lower) return true;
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
    if (plan.found && !plan.counterpart->IsLink) by_identity[plan.resolved].push_back(i);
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
    auto sure = [](const PlannedEntry& p) { return !p.resolved_by_guess; };
    std::optional<size_t> mirrored =
        pick([&](const PlannedEntry& p) { return sure(p) && HoldsOwnCopy(p); });
    if (!mirrored && names_as_made) mirrored = pick([](const PlannedEntry& p) { return p.exact; });
    if (!mirrored) {
      auto first_sure = std::find_if(members.begin(), members.end(),
                                     [&](size_t i) { return sure(plans[i]); });
      if (first_sure != members.end()) mirrored = *first_sure;
    }
    const size_t chosen = mirrored.value_or(members.front());
    for (size_t i : members) {
      if (i == chosen) continue;
      // Two names the listing shows both are two entries.
      if (plans[i].exact && plans[chosen].exact) continue;
      plans[i].mirrored_instead = &plans[chosen];
    }
  }
}

// The source name of the mirrored sibling whose target entry is most
// likely `standing`, reached through `target_name`; none where no mirrored
// name folds alike with it by the table.
std::optional<std::string> ArrivedSiblingLike(FileSystem& files, const Directory& target,
                                              const std::string& target_name,
                                              const std::string& source_name,
                                              const DirectoryEntry& standing,
                                              const MirroredIdentities& mirrored) {
  const std::string key = FoldKey(files, target_name);
  std::vector<DirectoryEntry> looked;
  std::vector<std::string> sources;
  for (size_t i = 0; i < mirrored.size(); ++i) {
    const MirroredName names = mirrored.names(i);
    if (names.source_name == source_name) continue;
    const std::string mirrored_target(names.target_name);
    if (FoldKey(files, mirrored_target) != key) continue;
    DirectoryEntry entry;
    if (!files.StatEntry(target, mirrored_target, LinkMode::kNoFollow, entry).ok()) continue;
    entry.Name = mirrored_target;
    looked.push_back(std::move(entry));
    sources.emplace_back(names.source_name);
  }
  std::vector<const DirectoryEntry*> candidates;
  for (const DirectoryEntry& entry : looked) candidates.push_back(&entry);
  const Spelling match = LikeliestSpelling(files, target_name, standing, candidates);
  if (match.entry == nullptr) return std::nullopt;
  return sources[static_cast<size_t>(match.entry - looked.data())];
}

}  // namespace

void MirroredIdentities::emplace(FileIdentity identity, const MirroredName& names) {
  if ((records_.size() + 1) * 2 > slots_.size()) Grow();
  const size_t slot = SlotOf(identity);
  if (slots_[slot] != 0) return;
  if (records_.size() >= UINT32_MAX) throw std::length_error("too many mirrored names");
  Record record{identity, Keep(names.source_name), static_cast<uint32_t>(names.source_name.size()),
                0, static_cast<uint32_t>(names.target_name.size())};
  // Without scrambling both names are one.
  record.target_at =
      names.target_name == names.source_name ? record.source_at : Keep(names.target_name);
  records_.push_back(record);
  slots_[slot] = static_cast<uint32_t>(records_.size());
}

std::optional<MirroredName> MirroredIdentities::find(FileIdentity identity) const {
  if (slots_.empty()) return std::nullopt;
  const uint32_t number = slots_[SlotOf(identity)];
  if (number == 0) return std::nullopt;
  return names(number - 1);
}

MirroredName MirroredIdentities::names(size_t i) const {
  const Record& record = records_[i];
  const std::string_view text(text_);
  return {text.substr(record.source_at, record.source_size),
          text.substr(record.target_at, record.target_size)};
}

size_t MirroredIdentities::SlotOf(FileIdentity identity) const {
  const size_t mask = slots_.size() - 1;
  for (size_t slot = IdentityHash()(identity) & mask;; slot = (slot + 1) & mask) {
    if (slots_[slot] == 0 || records_[slots_[slot] - 1].identity == identity) return slot;
  }
}

uint32_t MirroredIdentities::Keep(std::string_view name) {
  if (text_.size() + name.size() > UINT32_MAX) throw std::length_error("mirrored names too long");
  const auto at = static_cast<uint32_t>(text_.size());
  text_.append(name);
  return at;
}

void MirroredIdentities::Grow() {
  std::vector<uint32_t> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, 0);
  for (uint32_t number : old) {
    if (number != 0) slots_[SlotOf(records_[number - 1].identity)] = number;
  }
}

const DirectoryEntry& NothingFound() {
  static const DirectoryEntry nothing;
  return nothing;
}

std::string FoldKey(FileSystem& files, const std::string& name) {
  if (!IsPlainAscii(name)) return files.UpperCase(name);
  return AsciiFoldKey(name);
}

void PlanEntries(FileSystem& files, std::vector<PlannedEntry>& plans, const Directory& target,
                 bool target_is_new, const std::vector<DirectoryEntry>* listed,
                 MirroredIdentities& mirrored, Fanout* fanout) {
  const bool can_look = target.is_open() && !target_is_new;
  const KnownTarget known(listed);
  const std::vector<std::vector<size_t>> may_fold = NamesThatMayFold(files, plans, known);
  std::vector<PlannedEntry*> to_look_up;
  for (PlannedEntry& plan : plans) {
    if (!plan.considered) continue;
    if (const DirectoryEntry* hit = known.Find(plan.target_name)) {
      plan.found = plan.exact = true;
      plan.counterpart = hit;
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
  const bool names_as_made = listed != nullptr && ShowsNamesAsMade(*listed);
  if (listed != nullptr) ResolveToListedNames(files, plans, *listed);
  SettleSharedEntries(plans, names_as_made);
  // A file found under another spelling is its source's copy only where the
  // listing cannot tell spellings apart, and then only with the same size
  // and time. One the listing shows exactly is taken at its word: a drive
  // that shows every name in lower case looks like a case-preserving one
  // whose names happen to be in lower case, where a newer target must stay.
  for (PlannedEntry& plan : plans) {
    plan.may_be_own_copy =
        plan.found && (listed == nullptr || plan.exact || (!names_as_made && HoldsOwnCopy(plan)));
  }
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
  auto mirrors = [](const PlannedEntry& plan) {
    return plan.found && !plan.counterpart->IsLink && plan.mirrored_instead == nullptr;
  };
  mirrored.reserve_more(static_cast<size_t>(std::count_if(plans.begin(), plans.end(), mirrors)));
  for (const PlannedEntry& plan : plans) {
    if (!mirrors(plan)) continue;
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
  if (standing.IsLink) return folding.partner;
  const std::optional<MirroredName> names = mirrored.find(standing.Identity);
  DirectoryEntry known;
  if (names &&
      files.StatEntry(target, std::string(names->target_name), LinkMode::kNoFollow, known).ok() &&
      LooksLike(known, standing)) {
    return names->source_name != source_name ? std::string(names->source_name) : std::string();
  }
  // A file system that numbers one file differently under each spelling:
  // of the siblings in place that a table folds alike, the one that looks
  // like what stands there.
  return ArrivedSiblingLike(files, target, target_name, source_name, standing, mirrored)
      .value_or(folding.partner);
}

}  // namespace ramifexor
