// Source names that a target directory folds into one entry.
//
// Drives that fold letter case (and some that fold Unicode forms) make
// "a.txt" and "A.txt" one file. Whether a target directory does so is learnt
// from the directory itself, never from the platform or the file system's
// type: a name the target's listing lacks that still resolves to an entry,
// or two source names that resolve to one entry, show it. Names the listing
// holds exactly cost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace ramifexor {

struct IdentityHash {
  size_t operator()(const FileIdentity& identity) const {
    return std::hash<uint64_t>()(identity.inode * 0x9E3779B97F4A7C15ull ^ identity.device);
  }
};

// A key under which names that a folding target may take for one collide:
// upper case, by the rules of `files` where the name is not plain ASCII.
std::string FoldKey(FileSystem& files, const std::string& name);

// What a plan's counterpart is where nothing was found: an entry of no kind.
const DirectoryEntry& NothingFound();

// One source entry of a directory pair and what it meets in the target.
// Small, since a directory may hold hundreds of thousands: what the target
// shows of an entry stays in the target's listing and is referred to.
struct PlannedEntry {
  const DirectoryEntry* source = nullptr;
  std::string target_name;
  // A directory, or a file the pass may copy; others are left out here.
  bool considered = false;
  // Something stands at the target name, in whatever spelling the target
  // takes it: `counterpart` describes it. A directory the walk did not look
  // up counts as not found.
  bool found = false;
  // The target shows the entry under this very name.
  bool exact = false;
  // What was found may be this source's up-to-date copy: it stands under
  // the source's own spelling, or the target does not show spellings as
  // they were made (then only the same size and time tell). A file found
  // under another spelling is another file's, or an old spelling of this
  // one: it is replaced, and the target takes the source's spelling.
  bool may_be_own_copy = false;
  // `resolved` is the likeliest of several entries the name may reach: the
  // target did not tell which (a file system that shows another spelling's
  // stale state). Such an entry is never mirrored in a sibling's place.
  bool resolved_by_guess = false;
  // What stands there: an entry of the target's listing, `looked_up`, or
  // NothingFound(). Never null.
  const DirectoryEntry* counterpart = &NothingFound();
  // The entry a look-up found where the listing lacks the name.
  std::unique_ptr<DirectoryEntry> looked_up;
  // The identity of the target entry it stands for.
  FileIdentity resolved;
  // An earlier entry of the pair, new in the target like this one, that may
  // fold alike: once it is there, this name must be looked up again.
  const PlannedEntry* fold_partner = nullptr;
  // The entry that is mirrored in this one's place: the target takes both
  // names for one entry. Null for an entry that is mirrored itself.
  const PlannedEntry* mirrored_instead = nullptr;
};

// How a source entry stands towards the siblings a folding target may take
// for one with it, by their source names; empty where nothing folds.
struct Folding {
  std::string mirrored_instead;  // the sibling mirrored in its place
  std::string partner;           // a new sibling before it: look again at its turn
};
Folding FoldingOf(const PlannedEntry& entry);

// A mirrored source entry's name, and the name it has in the target.
struct MirroredName {
  std::string_view source_name;
  std::string_view target_name;
};

// Target entries that mirrored source names stand for, by identity, in the
// order they were noted. A pair may mirror hundreds of thousands of names:
// they are kept in one block, with a small record for each and a table of
// record numbers to find one by identity, not a heap object for each.
class MirroredIdentities {
 public:
  // Notes what `identity` stands for, unless something is noted for it
  // already (the first stays).
  void emplace(FileIdentity identity, const MirroredName& names);
  // What is noted for `identity`; the views hold until the next emplace.
  std::optional<MirroredName> find(FileIdentity identity) const;
  // Makes room for `more` records at once, where that many are coming.
  void reserve_more(size_t more) { records_.reserve(records_.size() + more); }
  size_t size() const { return records_.size(); }
  FileIdentity identity(size_t i) const { return records_[i].identity; }
  MirroredName names(size_t i) const;

 private:
  struct Record {
    FileIdentity identity;
    uint32_t source_at, source_size, target_at, target_size;
  };
  // The slot of `identity` in `slots_`: where it is, or the empty one
  // where it would go.
  size_t SlotOf(FileIdentity identity) const;
  uint32_t Keep(std::string_view name);
  void Grow();

  std::string text_;
  std::vector<Record> records_;
  // Open addressing: a record's number plus one, 0 for an empty slot; the
  // size is a power of two, at most half used.
  std::vector<uint32_t> slots_;
};

// Plans the source entries of one pair, `plans` in listing order with
// their target names, against the pair's target directory `target`.
// `listed` is the target's listing, made beforehand; null where it could
// not be made, and then whatever is found counts as it is shown. With a
// listing, a file found only under another spelling is no up-to-date copy
// of its source (`may_be_own_copy`). `target_is_new` says that the
// directory was just made, so holds nothing.
// Considered files the listing lacks are looked up (a copy needs their time
// anyway); directories only where a listing shows that they are not there
// under their own name. Of two entries that the target takes for one, the
// one whose copy the target holds is mirrored, else the one it shows under
// its own name, else the first listed. `mirrored` receives what the mirrored
// entries found. The look-ups are spread with `fanout`, where given.
void PlanEntries(FileSystem& files, std::vector<PlannedEntry>& plans, const Directory& target,
                 bool target_is_new, const std::vector<DirectoryEntry>* listed,
                 MirroredIdentities& mirrored, Fanout* fanout = nullptr);

// The source name of the sibling that the target takes the entry
// `source_name` (`target_name` there) for, or an empty string. A partner is
// looked for once it has arrived: where the name now resolves to what a
// mirrored name stands for, that one; otherwise, since nothing stood there
// when the pair began, the partner (some file systems number one file
// differently under each name).
std::string FoldedInto(FileSystem& files, const Directory& target, const std::string& target_name,
                       const std::string& source_name, const Folding& folding,
                       const MirroredIdentities& mirrored);

}  // namespace ramifexor
