/*
 * Holds a whole tree of files, directories, links and volumes in memory behind the platform
 * interface, so that a run can be made and inspected without a disk. Paths become names through
 * Components, names become nodes through Find and Follow, and calls on an open directory or file
 * reach their node through tables keyed by handle number. Attach, Detach, Rename and NoteTouched
 * post what happened to the watches, while Record keeps the log; set-up calls such as AddFile post
 * notes but log nothing. One mutex guards the state: public calls take it, the private helpers
 * expect it held, so code that holds it must not call a public method. Time moves only when
 * something waits, and queued steps run inside those waits.
 */
#include "tests/memory_file_system.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <utility>

#include "platform/backend_support.h"
#include "platform/change_watch.h"
#include "platform/path.h"
#include "platform/utf8.h"

namespace ramifexor::testing {
namespace {

// The time new files get: a fixed "now", so that runs repeat exactly.
constexpr DosDateTime kNow = (46u << 25) | (1u << 21) | (1u << 16) | (12u << 11);
// Links followed in a row before a path counts as looping.
constexpr int kMostLinks = 40;

// Maps every code point of the UTF-8 text `name` through `map`; bytes that
// are no UTF-8 stay as they are.
template <typename Map>
std::string MapCodePoints(const std::string& name, Map map) {
  // Decodes one code point at a time, maps it and encodes it again. For "ä", the bytes C3 A4: the
  // lead gives length 2 and code 3, the next byte makes 3 << 6 | 0x24 = 0xE4, DriveUpper turns
  // that into 0xC4, and C3 84 is written.
  std::string out;
  out.reserve(name.size());
  size_t i = 0;
  while (i < name.size()) {
    // Unsigned, because a plain char may be negative from 0x80 on, and the shifts below would then
    // match no lead byte.
    const unsigned char lead = static_cast<unsigned char>(name[i]);
    size_t length = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead >> 5) == 6) {
      length = 2;
      code = lead & 0x1Fu;
    } else if ((lead >> 4) == 14) {
      length = 3;
      code = lead & 0x0Fu;
    } else if ((lead >> 3) == 30) {
      length = 4;
      code = lead & 0x07u;
    }
    // Length 0 marks a byte that cannot start a code point. The size test comes before the loop,
    // so a sequence cut off at the end of the name is never read past it.
    bool valid = length > 0 && i + length <= name.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(name[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3Fu);
    }
    if (!valid) {
      // Only the one byte is passed over, so decoding picks up again right behind it: in C3
      // followed by "a", C3 stays as it is and "a" is still mapped.
      out += name[i++];
      continue;
    }
    code = map(code);
    AppendUtf8(static_cast<char32_t>(code), out);
    // Advances by the length read, not the length written, for the two may differ: dotless i takes
    // two bytes, the "I" LibraryUpper makes of it only one.
    i += length;
  }
  return out;
}

// The upper case of a drive's own table: Latin-1, Latin Extended-A, the
// plain Greek and Cyrillic letters. Dotless i (U+0131), the micro sign
// (U+00B5), final sigma and long s have no capital of their own there.
uint32_t DriveUpper(uint32_t c) {
  // Takes the ranges in turn and returns c itself where none applies, so capitals, digits and
  // unknown code points come through unchanged.
  if (c >= 'a' && c <= 'z') return c - 32;
  // The small letters lie 32 above their capitals (0xE4 to 0xC4). 0xF7 is the division sign in the
  // middle of the range, no letter.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  // The capital of this one lies outside Latin-1, so no fixed distance reaches it.
  if (c == 0xFF) return 0x178;
  // Here capitals are even and the small letter is the next odd number: clearing the lowest bit
  // takes 0x101 to 0x100 and leaves 0x100 alone. The gaps between the ranges keep out 0x130, 0x131
  // and 0x138, which do not pair this way.
  const bool even_upper = (c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) ||
                          (c >= 0x14A && c <= 0x177);
  if (even_upper) return c & ~1u;
  // In these ranges the pairs start on odd numbers, so an even c is the small letter: 0x13A
  // becomes 0x139.
  const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if (odd_upper && c % 2 == 0) return c - 1;
  // 0x3C2 is the final sigma; 32 below it, at 0x3A2, there is no letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  // This row lies 80 from its capitals, not 32: 0x451 becomes 0x401.
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

// The lower case of the same table.
uint32_t DriveLower(uint32_t c) {
  // Mirrors DriveUpper range by range, so that a pair folded there is folded here too; change the
  // two together.
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c == 0x178) return 0xFF;
  const bool even_upper = (c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) ||
                          (c >= 0x14A && c <= 0x177);
  // Setting the lowest bit takes the even capital to its small letter, 0x100 to 0x101, and leaves
  // a small letter as it is.
  if (even_upper) return c | 1u;
  const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if (odd_upper && c % 2 == 1) return c + 1;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

// A C library's table folds more than a drive's does.
uint32_t LibraryUpper(uint32_t c) {
  // These four are what DriveUpper leaves alone. With them, U+00B5 and the Greek small mu (0x3BC)
  // both become 0x39C, and final sigma meets the ordinary one at 0x3A3, so names a drive keeps
  // apart fall together here.
  switch (c) {
    case 0x131:
      return 'I';
    case 0xB5:
      return 0x39C;
    case 0x3C2:
      return 0x3A3;
    case 0x17F:
      return 'S';
    default:
      return DriveUpper(c);
  }
}

bool IsSeparatorChar(char c) { return c == '/' || c == '\\'; }

// The names along an absolute path of the memory: separators of either
// kind, a drive letter dropped, "." and ".." resolved as text.
std::vector<std::string> Components(const std::string& path) {
  // Cuts at separators and keeps the names in order: "C:\a\.\b\..\c" gives "a", "c". As ".." just
  // drops the name before it, a link in front of it is not looked at.
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&] {
    // Empty parts come from leading, doubled or trailing separators and mean nothing, so the
    // branch has no body.
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // ".." at the root stays at the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!(parts.empty() && part.size() == 2 && part[1] == ':')) {
      // A two-character part ending in a colon gets here only when a name already stands before
      // it; as the first one it is taken for a drive letter and left out.
      parts.push_back(part);
    }
    part.clear();
  };
  for (char c : path) {
    if (IsSeparatorChar(c)) {
      flush();
    } else {
      part += c;
    }
  }
  // The last name has no separator behind it, so the loop alone would lose it.
  flush();
  return parts;
}

// Calls that take a directory and a name check this first, so that the name can only mean an entry
// of that very directory and cannot lead up or further down.
bool IsBareName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         std::none_of(name.begin(), name.end(), IsSeparatorChar);
}

}  // namespace

// kCustom falls into the default and comes back unchanged, since the function to fold with is
// known only to the volume; Volume::Key deals with that case before it calls here.
std::string FoldedName(NameFolding folding, const std::string& name) {
  switch (folding) {
    case NameFolding::kAscii:
      return AsciiUpperCase(name);
    case NameFolding::kUnicode:
      return MapCodePoints(name, DriveUpper);
    default:
      return name;
  }
}

// GoogleTest finds this by its name and signature when a comparison of trees fails. The link is
// tested first because links are stored with kind kOther and would print as "other". The stream
// goes back to decimal at the end, as it is shared with what prints next.
void PrintTo(const MemoryEntry& entry, std::ostream* out) {
  if (entry.link) {
    *out << "link -> " << entry.content;
  } else if (entry.kind == EntryKind::kDirectory) {
    *out << "dir";
  } else if (entry.kind == EntryKind::kOther) {
    *out << "other";
  } else {
    *out << "\"" << entry.content << "\" @" << std::hex << entry.time << std::dec;
  }
}

// Folds as a C library would, so it joins some names that NameFolding::kUnicode keeps apart.
std::string LibraryUpperCase(const std::string& name) { return MapCodePoints(name, LibraryUpper); }

// Goes through the drive's lower-case table; only the upper case has a library variant.
std::string LibraryLowerCase(const std::string& name) { return MapCodePoints(name, DriveLower); }

// The rules and numbers shared by the nodes that lie in one volume. Nodes point to it without
// owning it, so it has to outlive them: volumes_ only ever gains entries here, also when a
// volume's root is taken out of the tree.
struct MemoryPlatform::Volume {
  VolumeOptions options;
  // The first half of each identity in this volume. 1 is the root's volume; MakeVolume numbers the
  // others.
  uint64_t device = 1;
  // The numbers other spellings got, by the entry's own number.
  std::map<std::pair<uint64_t, std::string>, uint64_t> spellings;
  // What other spellings were first seen as, by the entry's own number.
  std::map<std::pair<uint64_t, std::string>, DirectoryEntry> first_seen;

  // A name as listings show it.
  std::string Shown(const std::string& name) const {
    // Changes only what is shown: the node keeps the name it was made with, and lookups go by
    // that.
    return options.lists_lower_case ? MapCodePoints(name, DriveLower) : name;
  }
  // Two names mean the same entry when their keys are equal: under kAscii, "a" and "A" both give
  // "A". With kCustom but no function set, names compare byte by byte.
  std::string Key(const std::string& name) const {
    if (options.folding == NameFolding::kCustom) return options.fold ? options.fold(name) : name;
    return FoldedName(options.folding, name);
  }
};

// One entry of the tree. The parent's `children` own it, and each open handle shares it, so a
// removed file can still be read through a handle opened before. `parent` is a plain pointer,
// which keeps owners from forming a cycle.
struct MemoryPlatform::Node {
  EntryKind kind = EntryKind::kFile;
  bool link = false;
  std::string content;  // a file's bytes; a link's target
  DosDateTime time = kNow;
  // False where the time was given as kNoDosDateTime.
  bool time_in_range = true;
  // Drawn from one counter for all volumes. An entry made anew at an old name gets a new number,
  // which is how a replaced file is told from a changed one.
  uint64_t inode = 0;
  Volume* volume = nullptr;  // the one it lies in (its own, for a volume's root)
  uint64_t version = 1;      // counts every change of content or time
  // Set on a new node and again by Write and SetSize; ClearArchive takes it away.
  bool archive = true;
  // Cleared by DenyReading. ListDirectory and OpenForReading then answer kAccessDenied, while the
  // entry can still be found and described.
  bool readable = true;
  Access access{0644, 0};
  std::map<std::string, std::string> attributes;
  ExactTime exact_time;  // a directory's, as /M keeps it
  Node* parent = nullptr;  // null once removed, and for an unnamed file
  std::string name;        // as the parent keeps it
  // The listing's order: where each was made, or on a volume that reuses
  // freed slots, the first slot free then. Null: a freed slot.
  std::vector<std::shared_ptr<Node>> children;

  // Entries held open outside the tree lose their parent with it.
  ~Node() {
    // A child that a handle still holds would otherwise point to a parent that is gone. Null
    // children are freed slots.
    for (const std::shared_ptr<Node>& child : children) {
      if (child != nullptr) child->parent = nullptr;
    }
  }
  // On a volume that reuses slots, removed entries leave nulls behind, so the size of the vector
  // does not tell whether anything is left.
  bool Empty() const {
    return std::all_of(children.begin(), children.end(),
                       [](const std::shared_ptr<Node>& child) { return child == nullptr; });
  }
};

// `identity` is the one the directory was opened by, which may depend on the spelling used;
// LockDirectory keys its locks by it.
struct MemoryPlatform::OpenDir {
  std::shared_ptr<Node> node;
  FileIdentity identity;
};

// `path` serves the log, and NameFile replaces it. `position` belongs to the handle, so two
// handles on one file read and write independently.
struct MemoryPlatform::OpenFile {
  std::shared_ptr<Node> node;
  std::string path;
  FileIdentity identity;
  uint64_t position = 0;
};

// `index` counts only while `node` is set, and only until the directory's children next change,
// since Detach may shift them.
struct MemoryPlatform::Found {
  size_t index = 0;
  std::shared_ptr<Node> node;  // null: nothing under any spelling
};

// The volume comes first because the root points to it. The root has no parent and no name;
// elsewhere a directory without a parent counts as removed, which is why those checks name root_
// as the exception.
MemoryPlatform::MemoryPlatform() {
  volumes_.push_back(std::make_unique<Volume>());
  root_ = std::make_shared<Node>();
  root_->kind = EntryKind::kDirectory;
  root_->access = {0755, 0};
  root_->inode = next_inode_++;
  root_->volume = volumes_.front().get();
}

MemoryPlatform::~MemoryPlatform() = default;

// Runs the text through Components before joining it, so "a//b/../c" and "a/c" give the same path.
std::string MemoryPlatform::Path(const std::string& relative) {
  std::string path = "/";
  for (const std::string& part : Components(relative)) path = ChildPath(path, part);
  return path;
}

// --- Looking up --------------------------------------------------------

MemoryPlatform::Found MemoryPlatform::Find(const Node& dir, const std::string& name) const {
  // Gives nothing for a link or a file, so callers follow a link before they look below it. Names
  // are compared by the rules of the volume `dir` lies in; a volume's own root is therefore found
  // by the rules of the tree it hangs in.
  Found found;
  if (dir.kind != EntryKind::kDirectory || dir.link) return found;
  const std::string key = dir.volume->Key(name);
  for (size_t i = 0; i < dir.children.size(); ++i) {
    const std::shared_ptr<Node>& child = dir.children[i];
    // A freed slot holds no entry.
    if (child == nullptr) continue;
    if (child->name == name || dir.volume->Key(child->name) == key) {
      found.index = i;
      found.node = child;
      return found;
    }
  }
  return found;
}

std::shared_ptr<MemoryPlatform::Node> MemoryPlatform::Follow(std::shared_ptr<Node> node,
                                                             int depth) const {
  // A node that is no link is returned as it is, null included. Null for a link means that it
  // leads nowhere or runs in circles.
  if (node == nullptr || !node->link) return node;
  return Target(*node, depth);
}

// A link's target is an absolute path of the memory.
std::shared_ptr<MemoryPlatform::Node> MemoryPlatform::Target(const Node& link, int depth) const {
  // The depth grows with each link resolved inside another. A link /src/loop with the text
  // "/src/loop" asks for itself again at depth 1, 2 and so on, until depth 40 gives null; without
  // the limit the recursion would not end.
  if (depth >= kMostLinks) return nullptr;
  std::shared_ptr<Node> at = root_;
  // The walk starts at the root whatever directory the link lies in.
  for (const std::string& part : Components(link.content)) {
    // Links in the middle of the path are resolved here, as Find does not look below one.
    at = Follow(at, depth + 1);
    if (at == nullptr) return nullptr;
    at = Find(*at, part).node;
    if (at == nullptr) return nullptr;
  }
  return Follow(at, depth + 1);
}

std::shared_ptr<MemoryPlatform::Node> MemoryPlatform::NodeAt(const std::string& path,
                                                             bool follow_last) const {
  // With `follow_last` false a link at the end is returned itself, which removing, renaming and
  // describing it need. Links before the last name are followed either way, and a path without
  // names gives the root.
  std::shared_ptr<Node> at = root_;
  for (const std::string& part : Components(path)) {
    at = Follow(at);
    if (at == nullptr) return nullptr;
    at = Find(*at, part).node;
    if (at == nullptr) return nullptr;
  }
  return follow_last ? Follow(at) : at;
}

FileIdentity MemoryPlatform::IdentityOf(const Node& node, const std::string& spelling) const {
  // Normally an entry has one identity. With identity_per_spelling a name other than the stored
  // one gets a number of its own: a file kept as "a" with inode 5 may answer to "A" with 9, and
  // with 9 again each time "A" is asked for.
  FileIdentity identity{node.volume->device, node.inode};
  if (!node.volume->options.identity_per_spelling || spelling == node.name) return identity;
  // The 0 only holds the place: a number is drawn just for a spelling not seen before, so that
  // asking again does not change the answer.
  auto [it, added] = node.volume->spellings.try_emplace({node.inode, spelling}, 0);
  if (added) it->second = next_inode_++;
  identity.inode = it->second;
  return identity;
}

void MemoryPlatform::Describe(const Node& entry, const std::string& spelling, LinkMode mode,
                              DirectoryEntry& out) const {
  // Name and IsLink come from the entry itself; kind, size, time and access come from what it
  // leads to when a link is followed.
  out.Name = spelling;
  out.IsLink = entry.link;
  const Node* described = &entry;
  std::shared_ptr<Node> target;
  if (entry.link && mode == LinkMode::kFollow) {
    target = Target(entry, 0);
    if (target == nullptr) {
      // A link that leads nowhere still has an identity, its own.
      out.Identity = IdentityOf(entry, spelling);
      DescribeBrokenLink(out);
      return;
    }
    described = target.get();
  }
  // Under kNoFollow a link is reported as kOther with size 0, so its text length does not pass for
  // a file size.
  const bool as_link = entry.link && mode == LinkMode::kNoFollow;
  out.Kind = as_link ? EntryKind::kOther : described->kind;
  out.Attributes = out.Kind == EntryKind::kDirectory ? uint32_t{kAttributeDirectory} : 0u;
  out.Size = out.Kind == EntryKind::kFile ? described->content.size() : 0;
  out.Time = described->time;
  out.TimeInRange = described->time_in_range;
  // The spelling asked for belongs to the entry, not to a link's target. The target goes by its
  // stored name, so links of different names leading to it show one identity.
  out.Identity = IdentityOf(*described, described == &entry ? spelling : described->name);
  out.Permissions = described->access;
}

// --- Set-up and inspection ---------------------------------------------

std::shared_ptr<MemoryPlatform::Node> MemoryPlatform::MakeParents(const std::string& path,
                                                                  std::string& name) {
  // Walks down to the directory that is to hold the last name, making missing ones on the way, and
  // hands that name back in `name`. Null means there is no such place: the path is the root, or a
  // file or broken link stands where a directory is needed.
  std::vector<std::string> parts = Components(path);
  if (parts.empty()) return nullptr;
  name = parts.back();
  parts.pop_back();
  std::shared_ptr<Node> at = root_;
  for (const std::string& part : parts) {
    Found found = Find(*at, part);
    if (found.node == nullptr) {
      auto dir = std::make_shared<Node>();
      dir->kind = EntryKind::kDirectory;
      dir->access = {0755, 0};
      dir->inode = next_inode_++;
      // Lies in the volume of the directory above it, so whatever is planted below a volume's root
      // belongs to that volume.
      dir->volume = at->volume;
      Attach(*at, part, dir);
      found.node = dir;
    }
    // A path through a link continues in the directory it leads to, so what is planted there lands
    // in the target.
    at = Follow(found.node);
    if (at == nullptr || at->kind != EntryKind::kDirectory) return nullptr;
  }
  return at;
}

// Does not check the name: the caller must have made sure that Find gives nothing for it, or two
// entries would answer to one name.
void MemoryPlatform::Attach(Node& dir, const std::string& name, std::shared_ptr<Node> child) {
  NoteChange(dir, *child, name, Change::kArrived);
  child->parent = &dir;
  child->name = name;
  // Only a volume with reuses_freed_slots has empty slots; elsewhere this finds none and the entry
  // goes to the end. With a, b, c listed and b removed, a new d is listed as a, d, c on such a
  // volume and as a, c, d on others.
  auto free_slot = std::find(dir.children.begin(), dir.children.end(), nullptr);
  if (free_slot != dir.children.end()) {
    *free_slot = std::move(child);
  } else {
    dir.children.push_back(std::move(child));
  }
}

void MemoryPlatform::Detach(Node& dir, size_t index) {
  // The note goes out first: watches hold their directories weakly, and once the slot lets go the
  // node may be gone, so that nobody could tell that a watched root left with it.
  NoteChange(dir, *dir.children[index], dir.children[index]->name, Change::kLeft);
  dir.children[index]->parent = nullptr;
  if (dir.volume->options.reuses_freed_slots) {
    // The slot stays, so the entries behind it keep their place in the listing.
    dir.children[index] = nullptr;
  } else {
    dir.children.erase(dir.children.begin() + static_cast<std::ptrdiff_t>(index));
  }
}

// Hangs an empty directory with its own rules and device number into the tree. If something
// already stands at the path nothing happens, so a volume has to be made before anything is
// planted in it.
void MemoryPlatform::MakeVolume(const std::string& path, VolumeOptions options) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string name;
  std::shared_ptr<Node> parent = MakeParents(path, name);
  if (parent == nullptr || Find(*parent, name).node != nullptr) return;
  auto volume = std::make_unique<Volume>();
  volume->options = std::move(options);
  // The new volume is not in the list yet, so the first one made gets 2, next to the root's 1.
  volume->device = volumes_.size() + 1;
  auto dir = std::make_shared<Node>();
  dir->kind = EntryKind::kDirectory;
  dir->access = {0755, 0};
  dir->inode = next_inode_++;
  dir->volume = volume.get();
  volumes_.push_back(std::move(volume));
  Attach(*parent, name, dir);
}

// Puts a new file in place of whatever stands at the name, a directory or link included. It is a
// new node with a new inode, so handles open on the old one keep the old content.
void MemoryPlatform::AddFile(const std::string& path, const std::string& content,
                             DosDateTime time) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string name;
  std::shared_ptr<Node> parent = MakeParents(path, name);
  if (parent == nullptr) return;
  Found found = Find(*parent, name);
  if (found.node != nullptr) Detach(*parent, found.index);
  auto file = std::make_shared<Node>();
  file->content = content;
  // A time that DOS format cannot hold is kept as the earliest one with the flag off, so that
  // `time` itself is a proper value.
  file->time_in_range = time != kNoDosDateTime;
  file->time = file->time_in_range ? time : kEarliestDosDateTime;
  file->inode = next_inode_++;
  file->volume = parent->volume;
  Attach(*parent, name, file);
}

void MemoryPlatform::AddDirectory(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The parents of a name below it are the directory and its own.
  std::string name;
  // MakeParents only returns the last name and does not create it, so no "x" appears. A directory
  // that is already there stays with its content.
  MakeParents(path + "/x", name);
}

// Does nothing if the name is taken. The volume's `links` option is not asked, unlike in MakeLink,
// so a link can be planted even where a run could not make one.
void MemoryPlatform::AddLink(const std::string& path, const std::string& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string name;
  std::shared_ptr<Node> parent = MakeParents(path, name);
  if (parent == nullptr || Find(*parent, name).node != nullptr) return;
  auto link = std::make_shared<Node>();
  link->link = true;
  link->kind = EntryKind::kOther;
  link->content = target;
  link->inode = next_inode_++;
  link->volume = parent->volume;
  Attach(*parent, name, link);
}

// Plants an entry that is neither file, directory nor link; OpenForReading refuses it with kOther.
void MemoryPlatform::AddOther(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string name;
  std::shared_ptr<Node> parent = MakeParents(path, name);
  if (parent == nullptr || Find(*parent, name).node != nullptr) return;
  auto other = std::make_shared<Node>();
  other->kind = EntryKind::kOther;
  other->inode = next_inode_++;
  other->volume = parent->volume;
  Attach(*parent, name, other);
}

// Renames as somebody outside the run would: what stands at the new name is removed without a look
// at its kind or content. No check that RenameOver makes applies here.
void MemoryPlatform::RenameEntry(const std::string& path, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node = NodeAt(path, false);
  if (node == nullptr || node->parent == nullptr) return;
  Node& parent = *node->parent;
  Found standing = Find(parent, name);
  // Where only the case changes on a folding volume, Find returns the node itself, which must not
  // be removed.
  if (standing.node != nullptr && standing.node != node) Detach(parent, standing.index);
  Rename(*node, name);
}

void MemoryPlatform::Remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node = NodeAt(path, false);
  if (node == nullptr || node->parent == nullptr) return;
  Node& parent = *node->parent;
  // The whole tree below goes with it. The stored name finds the entry's own slot; the root has no
  // parent and was turned away above.
  Detach(parent, Find(parent, node->name).index);
}

// Follows a link at the end, so it is the target that can no longer be read.
void MemoryPlatform::DenyReading(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node = NodeAt(path, true);
  if (node == nullptr) return;
  node->readable = false;
  NoteTouched(*node);
}

// Flattens the tree into paths relative to `path`, such as "real/inside". A path that is missing
// or no directory gives an empty map, just as an empty directory does.
std::map<std::string, MemoryEntry> MemoryPlatform::Tree(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::string, MemoryEntry> tree;
  std::shared_ptr<Node> top = NodeAt(path, true);
  if (top == nullptr || top->kind != EntryKind::kDirectory) return tree;
  std::function<void(const Node&, const std::string&)> walk = [&](const Node& dir,
                                                                  const std::string& prefix) {
    for (const std::shared_ptr<Node>& child : dir.children) {
      if (child == nullptr) continue;
      const std::string relative = prefix + dir.volume->Shown(child->name);
      MemoryEntry entry;
      entry.kind = child->kind;
      entry.link = child->link;
      if (child->kind == EntryKind::kFile || child->link) entry.content = child->content;
      // Only files carry a time here, so two trees compare equal whatever times their directories
      // and links have.
      if (child->kind == EntryKind::kFile) entry.time = child->time;
      tree[relative] = entry;
      // Links are listed but not entered; one that leads to a directory above it would keep the
      // walk going round.
      if (!child->link && child->kind == EntryKind::kDirectory) walk(*child, relative + "/");
    }
  };
  walk(*top, "");
  return tree;
}

ChangeLog MemoryPlatform::changes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return changes_;
}

void MemoryPlatform::ClearChanges() {
  std::lock_guard<std::mutex> lock(mutex_);
  changes_.clear();
}

// 0 stands for no limit. Handles already open stay open, even if there are more of them than the
// new limit allows.
void MemoryPlatform::LimitOpenHandles(size_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_limit_ = limit;
}

size_t MemoryPlatform::open_handles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dirs_.size() + files_.size();
}

size_t MemoryPlatform::HandlesAvailable() {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t open = dirs_.size() + files_.size();
  if (open_limit_ == 0) return SIZE_MAX;
  // More may be open than a limit set later allows; the comparison keeps the unsigned difference
  // from wrapping round.
  return open < open_limit_ ? open_limit_ - open : 0;
}

size_t MemoryPlatform::most_open_handles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return most_open_;
}

// Called once a change has gone through, so refused calls leave no line. Write and SetSize do not
// call it: content written shows in the tree, not in the log.
void MemoryPlatform::Record(const std::string& change) { changes_.push_back(change); }

// Asked before a new entry is attached, so that a create refused for want of handles leaves no
// file behind.
Status MemoryPlatform::StartOpen() const {
  if (open_limit_ != 0 && dirs_.size() + files_.size() >= open_limit_) {
    return Status::Error(ErrorKind::kTooManyOpen);
  }
  return Status();
}

// Keeps the highest count reached, directories and files together; closing does not lower it.
void MemoryPlatform::NoteOpen() { most_open_ = std::max(most_open_, dirs_.size() + files_.size()); }

// Null for a handle that is closed or was never given out; callers answer that with kOther. The
// pointer holds until the handle is closed, as each OpenDir is allocated on its own.
MemoryPlatform::OpenDir* MemoryPlatform::DirOf(DirHandle handle) const {
  auto it = dirs_.find(static_cast<intptr_t>(handle));
  return it == dirs_.end() ? nullptr : it->second.get();
}

MemoryPlatform::OpenFile* MemoryPlatform::FileOf(FileHandle handle) const {
  auto it = files_.find(static_cast<intptr_t>(handle));
  return it == files_.end() ? nullptr : it->second.get();
}

DirHandle MemoryPlatform::AddDirHandle(std::shared_ptr<Node> node, FileIdentity identity) {
  // Directories and files draw from one counter that only rises, so a stale handle does not come
  // to mean something opened later.
  const intptr_t handle = next_handle_++;
  dirs_.emplace(handle, std::make_unique<OpenDir>(OpenDir{std::move(node), identity}));
  NoteOpen();
  return DirHandle{handle};
}

FileHandle MemoryPlatform::AddFileHandle(std::shared_ptr<Node> node, std::string path,
                                         FileIdentity identity) {
  const intptr_t handle = next_handle_++;
  files_.emplace(handle,
                 std::make_unique<OpenFile>(OpenFile{std::move(node), std::move(path), identity}));
  NoteOpen();
  return FileHandle{handle};
}

// --- Directories ---------------------------------------------------------

Status MemoryPlatform::OpenDirectory(const std::string& path, Directory& dir) {
  // A unique_lock, because it has to be let go before the function ends. The handle limit is
  // checked last, so a bad path is reported as such even when no handle is left.
  std::unique_lock<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node = NodeAt(path, true);
  if (node == nullptr) return Status::Error(ErrorKind::kNotFound);
  if (node->kind != EntryKind::kDirectory) return Status::Error(ErrorKind::kNotADirectory);
  if (Status status = StartOpen(); !status.ok()) return status;
  const std::vector<std::string> parts = Components(path);
  const FileIdentity identity = IdentityOf(*node, parts.empty() ? node->name : parts.back());
  Directory opened(this, AddDirHandle(node, identity), path, identity, node->access);
  // An open directory `dir` held closes through CloseDirectory, which locks.
  lock.unlock();
  dir = std::move(opened);
  return Status();
}

Status MemoryPlatform::OpenSubdirectory(const Directory& parent, const std::string& name,
                                        LinkMode mode, Directory& dir) {
  std::unique_lock<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(parent.handle());
  if (open == nullptr || !IsBareName(name)) return Status::Error(ErrorKind::kOther);
  Found found = Find(*open->node, name);
  if (found.node == nullptr) return Status::Error(ErrorKind::kNotFound);
  // Under kNoFollow a link to a directory counts as no directory.
  if (found.node->link && mode == LinkMode::kNoFollow) {
    return Status::Error(ErrorKind::kNotADirectory);
  }
  std::shared_ptr<Node> node = Follow(found.node);
  if (node == nullptr) return Status::Error(ErrorKind::kNotFound);
  if (node->kind != EntryKind::kDirectory) return Status::Error(ErrorKind::kNotADirectory);
  if (Status status = StartOpen(); !status.ok()) return status;
  // The caller's spelling applies only if the name is the directory itself; behind a link the
  // target goes by its stored name.
  const FileIdentity identity = IdentityOf(*node, node == found.node ? name : node->name);
  Directory opened(this, AddDirHandle(node, identity), ChildPath(parent.path(), name), identity,
                   node->access);
  // Unlocked before the assignment for the same reason as in OpenDirectory. `opened` is complete
  // by then and `parent` is not used again, so both arguments may be the same object.
  lock.unlock();
  dir = std::move(opened);
  return Status();
}

Status MemoryPlatform::OpenParent(const Directory& dir, Directory& parent) {
  std::unique_lock<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(dir.handle());
  if (open == nullptr) return Status::Error(ErrorKind::kOther);
  Node* up = open->node->parent;
  // The root has nothing above it, and a directory removed since it was opened has lost its
  // parent; both give kNotFound.
  if (up == nullptr) return Status::Error(ErrorKind::kNotFound);
  if (Status status = StartOpen(); !status.ok()) return status;
  // The entry in the grandparent owns the parent.
  std::shared_ptr<Node> owner = up == root_.get()       ? root_
                                : up->parent == nullptr ? nullptr
                                                        : Find(*up->parent, up->name).node;
  // The directory above was itself removed while this one was held open.
  if (owner == nullptr) return Status::Error(ErrorKind::kNotFound);
  const FileIdentity identity = IdentityOf(*owner, owner->name);
  Directory opened(this, AddDirHandle(owner, identity), ParentPath(dir.path()), identity,
                   owner->access);
  lock.unlock();
  parent = std::move(opened);
  return Status();
}

void MemoryPlatform::CloseDirectory(DirHandle dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(dir);
  if (open == nullptr) return;
  // A lock ends with the handle that took it. Another handle may hold the lock for the same
  // identity, hence the comparison before it is erased.
  auto held = locks_.find({open->identity.device, open->identity.inode});
  if (held != locks_.end() && held->second == static_cast<intptr_t>(dir)) locks_.erase(held);
  dirs_.erase(static_cast<intptr_t>(dir));
}

Status MemoryPlatform::ListDirectory(const Directory& dir, ArchiveQuery archive,
                                     std::vector<DirectoryEntry>& entries, Fanout*) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(dir.handle());
  if (open == nullptr) return Status::Error(ErrorKind::kOther);
  if (!open->node->readable) return Status::Error(ErrorKind::kAccessDenied);
  // Cleared only after the checks, so a call that fails leaves the caller's list as it was.
  entries.clear();
  for (const std::shared_ptr<Node>& child : open->node->children) {
    if (child == nullptr) continue;
    DirectoryEntry entry;
    // Links are described by what they lead to, with IsLink set, and a broken one is listed too.
    // The stored name goes in so that the identity is the entry's main one; the next line then
    // puts in the name as the volume shows it.
    Describe(*child, child->name, LinkMode::kFollow, entry);
    entry.Name = open->node->volume->Shown(child->name);
    if (archive == ArchiveQuery::kInclude && entry.Kind == EntryKind::kFile) {
      // The archive mark is that of the file a link leads to, in keeping with the size and time
      // above.
      std::shared_ptr<Node> file = Follow(child);
      if (file != nullptr && file->archive) entry.Attributes |= kAttributeArchive;
    }
    entries.push_back(std::move(entry));
  }
  return Status();
}

Status MemoryPlatform::StatEntry(const Directory& dir, const std::string& name, LinkMode mode,
                                 DirectoryEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(dir.handle());
  if (open == nullptr || !IsBareName(name)) return Status::Error(ErrorKind::kOther);
  Found found = Find(*open->node, name);
  if (found.node == nullptr) return Status::Error(ErrorKind::kNotFound);
  entry = DirectoryEntry();
  // The entry bears the name as asked, not as stored; the stored spelling is to be had from
  // ListDirectory.
  Describe(*found.node, name, mode, entry);
  Volume& volume = *found.node->volume;
  // Imitates a drive that caches by spelling. If "A" is asked for while the file "a" has 5 bytes
  // and "a" then grows to 9, "a" shows 9 but "A" still 5. Only size and time are old, the rest is
  // current; a file replaced by a new one starts afresh, as the key holds its inode.
  if (volume.options.stale_other_spellings && name != found.node->name) {
    auto [seen, first] = volume.first_seen.try_emplace({found.node->inode, name}, entry);
    if (!first) {
      entry.Size = seen->second.Size;
      entry.Time = seen->second.Time;
      entry.TimeInRange = seen->second.TimeInRange;
    }
  }
  return Status();
}

Status MemoryPlatform::StatPath(const std::string& path, DirectoryEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The last link is left to Describe, which marks the entry as a link and then describes its
  // target. A broken link is therefore a success here, not kNotFound.
  std::shared_ptr<Node> node = NodeAt(path, false);
  if (node == nullptr) return Status::Error(ErrorKind::kNotFound);
  const std::vector<std::string> parts = Components(path);
  entry = DirectoryEntry();
  Describe(*node, parts.empty() ? node->name : parts.back(), LinkMode::kFollow, entry);
  return Status();
}

// Makes the last directory only: a missing one above it gives kNotFound, and an existing entry of
// any kind at the name gives kExists.
Status MemoryPlatform::MakeDirectoryPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> parts = Components(path);
  if (parts.empty()) return Status::Error(ErrorKind::kExists);
  const std::string name = parts.back();
  parts.pop_back();
  std::shared_ptr<Node> parent = root_;
  for (const std::string& part : parts) {
    parent = Follow(parent);
    if (parent == nullptr) return Status::Error(ErrorKind::kNotFound);
    parent = Find(*parent, part).node;
    if (parent == nullptr) return Status::Error(ErrorKind::kNotFound);
  }
  parent = Follow(parent);
  if (parent == nullptr) return Status::Error(ErrorKind::kNotFound);
  // Tells a file as the direct parent from a missing one. A file further up has already ended the
  // walk with kNotFound, because Find gives nothing below it.
  if (parent->kind != EntryKind::kDirectory) return Status::Error(ErrorKind::kNotADirectory);
  if (Find(*parent, name).node != nullptr) return Status::Error(ErrorKind::kExists);
  auto made = std::make_shared<Node>();
  made->kind = EntryKind::kDirectory;
  made->access = {0755, 0};
  made->inode = next_inode_++;
  made->volume = parent->volume;
  Attach(*parent, name, made);
  Record("MakeDirectoryPath " + path);
  return Status();
}

Status MemoryPlatform::MakeDirectory(const Directory& parent, const std::string& name,
                                     const Access& like, FileIdentity& created) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(parent.handle());
  if (open == nullptr || !IsBareName(name)) return Status::Error(ErrorKind::kOther);
  if (open->node->parent == nullptr && open->node != root_) {
    return Status::Error(ErrorKind::kNotFound);  // removed meanwhile
  }
  if (Find(*open->node, name).node != nullptr) return Status::Error(ErrorKind::kExists);
  auto made = std::make_shared<Node>();
  made->kind = EntryKind::kDirectory;
  // Takes the permission bits and the group of `like`, but not the bits above 0777: 02755 becomes
  // 0755. The owner is not taken over.
  made->access = {like.bits & 0777u, like.group};
  made->inode = next_inode_++;
  made->volume = open->node->volume;
  Attach(*open->node, name, made);
  created = IdentityOf(*made, name);
  Record("MakeDirectory " + ChildPath(parent.path(), name));
  return Status();
}

Status MemoryPlatform::ReadLink(const Directory& dir, const std::string& name,
                                std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(dir.handle());
  if (open == nullptr || !IsBareName(name)) return Status::Error(ErrorKind::kOther);
  Found found = Find(*open->node, name);
  if (found.node == nullptr) return Status::Error(ErrorKind::kNotFound);
  if (!found.node->link) return Status::Error(ErrorKind::kOther);
  // The text comes back as it was stored, without a look at whether it leads anywhere.
  text = found.node->content;
  return Status();
}

Status MemoryPlatform::MakeLink(const Directory& dir, const std::string& name,
                                const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(dir.handle());
  if (open == nullptr || !IsBareName(name)) return Status::Error(ErrorKind::kOther);
  if (open->node->parent == nullptr && open->node != root_) {
    return Status::Error(ErrorKind::kNotFound);  // removed meanwhile
  }
  // Asked before the name is looked up, so a volume without links answers kUnsupported whether or
  // not the name is taken.
  if (!open->node->volume->options.links) return Status::Error(ErrorKind::kUnsupported);
  if (Find(*open->node, name).node != nullptr) return Status::Error(ErrorKind::kExists);
  auto link = std::make_shared<Node>();
  link->link = true;
  link->kind = EntryKind::kOther;
  link->content = text;
  link->inode = next_inode_++;
  link->volume = open->node->volume;
  Attach(*open->node, name, link);
  Record("MakeLink " + ChildPath(dir.path(), name));
  return Status();
}

// Only checks the handle: MakeDirectory has already stored the bits and the group it was given.
Status MemoryPlatform::SettleDirectoryAccess(const Directory& dir, const Access&) {
  std::lock_guard<std::mutex> lock(mutex_);
  return DirOf(dir.handle()) == nullptr ? Status::Error(ErrorKind::kOther) : Status();
}

Status MemoryPlatform::RemoveEmptyDirectory(const Directory& parent, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(parent.handle());
  if (open == nullptr || !IsBareName(name)) return Status::Error(ErrorKind::kOther);
  Found found = Find(*open->node, name);
  if (found.node == nullptr) return Status::Error(ErrorKind::kNotFound);
  // A link to a directory is no directory here, so what it leads to cannot be removed through it.
  if (found.node->link || found.node->kind != EntryKind::kDirectory) {
    return Status::Error(ErrorKind::kNotADirectory);
  }
  if (!found.node->Empty()) return Status::Error(ErrorKind::kNotEmpty);
  Detach(*open->node, found.index);
  Record("RemoveEmptyDirectory " + ChildPath(parent.path(), name));
  return Status();
}

Status MemoryPlatform::RemoveFile(const Directory& dir, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(dir.handle());
  if (open == nullptr || !IsBareName(name)) return Status::Error(ErrorKind::kOther);
  Found found = Find(*open->node, name);
  if (found.node == nullptr) return Status::Error(ErrorKind::kNotFound);
  // Links pass whatever they lead to, and it is the link that goes; only a real directory is
  // refused.
  if (!found.node->link && found.node->kind == EntryKind::kDirectory) {
    return Status::Error(ErrorKind::kIsADirectory);
  }
  Detach(*open->node, found.index);
  Record("RemoveFile " + ChildPath(dir.path(), name));
  return Status();
}

// As exFAT does: a rename onto a name that folds into an existing entry
// replaces that entry, and the entry then bears the spelling the rename
// gave, also where only the case changed.
Status MemoryPlatform::RenameOver(const Directory& dir, const std::string& from,
                                  const std::string& to) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(dir.handle());
  if (open == nullptr || !IsBareName(from) || !IsBareName(to)) {
    return Status::Error(ErrorKind::kOther);
  }
  Node& parent = *open->node;
  Found moving = Find(parent, from);
  if (moving.node == nullptr) return Status::Error(ErrorKind::kNotFound);
  Found standing = Find(parent, to);
  // On a folding volume "a" to "A" finds the same node twice. That is a mere change of spelling,
  // with nothing to replace.
  if (standing.node != nullptr && standing.node != moving.node) {
    const bool moving_dir = !moving.node->link && moving.node->kind == EntryKind::kDirectory;
    const bool standing_dir =
        !standing.node->link && standing.node->kind == EntryKind::kDirectory;
    // A directory may only replace an empty directory, and anything else may only replace what is
    // no directory. All of this is checked before Detach, so a refused rename leaves both entries
    // in place.
    if (standing_dir && !moving_dir) return Status::Error(ErrorKind::kIsADirectory);
    if (moving_dir && !standing_dir) return Status::Error(ErrorKind::kNotADirectory);
    if (standing_dir && !standing.node->Empty()) {
      return Status::Error(ErrorKind::kNotEmpty);
    }
    Detach(parent, standing.index);
  }
  // Goes by the node, since moving.index may have shifted when the replaced entry left.
  Rename(*moving.node, to);
  Record("RenameOver " + ChildPath(dir.path(), from) + " -> " + ChildPath(dir.path(), to));
  return Status();
}

// Moves a file or link between directories of one volume and keeps its node, so inode, content and
// open handles go with it. Unlike RenameOver it replaces nothing: a name already taken gives
// kExists.
Status MemoryPlatform::MoveEntry(const Directory& dir, const std::string& from,
                                 const Directory& into, const std::string& to) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* source = DirOf(dir.handle());
  OpenDir* destination = DirOf(into.handle());
  if (source == nullptr || destination == nullptr || !IsBareName(from) || !IsBareName(to)) {
    return Status::Error(ErrorKind::kOther);
  }
  Found moving = Find(*source->node, from);
  if (moving.node == nullptr) return Status::Error(ErrorKind::kNotFound);
  if (!moving.node->link && moving.node->kind == EntryKind::kDirectory) {
    return Status::Error(ErrorKind::kIsADirectory);
  }
  // The node stays in its volume, so a move may not cross into another; the caller has to copy
  // instead.
  if (source->node->volume != destination->node->volume) return Status::Error(ErrorKind::kOther);
  if (Find(*destination->node, to).node != nullptr) return Status::Error(ErrorKind::kExists);
  std::shared_ptr<Node> node = moving.node;
  Detach(*source->node, moving.index);
  Attach(*destination->node, to, std::move(node));
  Record("MoveEntry " + ChildPath(dir.path(), from) + " -> " + ChildPath(into.path(), to));
  return Status();
}

Status MemoryPlatform::ShareFileSystem(const Directory& a, const Directory& b, bool& same) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* first = DirOf(a.handle());
  OpenDir* second = DirOf(b.handle());
  if (first == nullptr || second == nullptr) return Status::Error(ErrorKind::kOther);
  same = first->node->volume == second->node->volume;
  return Status();
}

// Stands still until SetLocalNow changes it, whatever time the waits let pass.
LocalTime MemoryPlatform::LocalNow() {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void MemoryPlatform::SetLocalNow(const LocalTime& now) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = now;
}

// Keyed by the identity the directory was opened with: where each spelling
// has its own number, each spelling has its own lock too, as on a drive
// whose locks go by that number.
Status MemoryPlatform::LockDirectory(const Directory& dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(dir.handle());
  if (open == nullptr) return Status::Error(ErrorKind::kOther);
  const intptr_t handle = static_cast<intptr_t>(dir.handle());
  // Locking again through the same handle succeeds. A second handle with the same identity gets
  // kBusy until the first unlocks or is closed.
  auto [it, added] = locks_.try_emplace({open->identity.device, open->identity.inode}, handle);
  if (!added && it->second != handle) return Status::Error(ErrorKind::kBusy);
  return Status();
}

void MemoryPlatform::UnlockDirectory(const Directory& dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(dir.handle());
  if (open == nullptr) return;
  auto it = locks_.find({open->identity.device, open->identity.inode});
  // Only the handle that took the lock can release it.
  if (it != locks_.end() && it->second == static_cast<intptr_t>(dir.handle())) locks_.erase(it);
}

Status MemoryPlatform::NarrowAccess(const Directory& dir, const std::string& name,
                                    const Access& current, const Access& like) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(dir.handle());
  if (open == nullptr || !IsBareName(name)) return Status::Error(ErrorKind::kOther);
  Found found = Find(*open->node, name);
  if (found.node == nullptr) return Status::Error(ErrorKind::kNotFound);
  if (found.node->link) return Status::Error(ErrorKind::kNotADirectory);
  // Keeps the bits that both sides have: 0664 and 0640 give 0640. The result is built from
  // `current` as the caller saw it, not from what the entry has now.
  const uint32_t narrowed = current.bits & like.bits;
  // Nothing to narrow, so neither note nor log line: a run repeated on a settled tree stays
  // without changes.
  if (narrowed == found.node->access.bits) return Status();
  found.node->access.bits = narrowed;
  NoteTouched(*found.node);
  Record("NarrowAccess " + ChildPath(dir.path(), name));
  return Status();
}

// --- Files -----------------------------------------------------------------

Status MemoryPlatform::OpenForReading(const Directory& dir, const std::string& name,
                                      LinkMode mode, FileHandle& file, FileState& state) {
  // Declared outside the block because the lock ends there: Examine takes the mutex itself and
  // would block if it were still held.
  std::shared_ptr<Node> node;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    OpenDir* open = DirOf(dir.handle());
    if (open == nullptr || !IsBareName(name)) return Status::Error(ErrorKind::kOther);
    Found found = Find(*open->node, name);
    if (found.node == nullptr) return Status::Error(ErrorKind::kNotFound);
    if (found.node->link && mode == LinkMode::kNoFollow) {
      return Status::Error(ErrorKind::kNotADirectory);
    }
    node = Follow(found.node);
    if (node == nullptr) return Status::Error(ErrorKind::kNotFound);
    if (node->kind == EntryKind::kDirectory) return Status::Error(ErrorKind::kIsADirectory);
    if (node->kind != EntryKind::kFile) return Status::Error(ErrorKind::kOther);
    if (!node->readable) return Status::Error(ErrorKind::kAccessDenied);
    if (Status status = StartOpen(); !status.ok()) return status;
    const FileIdentity identity = IdentityOf(*node, node == found.node ? name : node->name);
    file = AddFileHandle(node, ChildPath(dir.path(), name), identity);
  }
  return Examine(file, state);
}

Status MemoryPlatform::CreateNewFile(const Directory& dir, const std::string& name,
                                     const Access& like, FileHandle& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(dir.handle());
  if (open == nullptr || !IsBareName(name)) return Status::Error(ErrorKind::kOther);
  if (open->node->parent == nullptr && open->node != root_) {
    return Status::Error(ErrorKind::kNotFound);
  }
  if (Find(*open->node, name).node != nullptr) return Status::Error(ErrorKind::kExists);
  if (Status status = StartOpen(); !status.ok()) return status;
  auto made = std::make_shared<Node>();
  // A new file gets no execute bit at first: 0755 becomes 0644. SetMode can add it later.
  made->access = {like.bits & 0666u, like.group};
  made->inode = next_inode_++;
  made->volume = open->node->volume;
  Attach(*open->node, name, made);
  const std::string path = ChildPath(dir.path(), name);
  file = AddFileHandle(made, path, IdentityOf(*made, name));
  Record("CreateNewFile " + path);
  return Status();
}

Status MemoryPlatform::CreateUnnamedFile(const Directory& dir, const Access& like,
                                         FileHandle& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(dir.handle());
  if (open == nullptr) return Status::Error(ErrorKind::kOther);
  if (!open->node->volume->options.unnamed_files) return Status::Error(ErrorKind::kOther);
  if (Status status = StartOpen(); !status.ok()) return status;
  // The node hangs in no directory; only the handle keeps it alive. Closing the handle drops it,
  // unless NameFile has put it into the tree before.
  auto made = std::make_shared<Node>();
  made->access = {like.bits & 0666u, like.group};
  made->inode = next_inode_++;
  made->volume = open->node->volume;
  file = AddFileHandle(made, dir.path(), IdentityOf(*made, made->name));
  Record("CreateUnnamedFile " + dir.path());
  return Status();
}

Status MemoryPlatform::NameFile(FileHandle file, const Directory& dir, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenFile* handle = FileOf(file);
  OpenDir* open = DirOf(dir.handle());
  if (handle == nullptr || open == nullptr || !IsBareName(name)) {
    return Status::Error(ErrorKind::kOther);
  }
  // Has a name already: a node can lie in one directory only.
  if (handle->node->parent != nullptr) return Status::Error(ErrorKind::kExists);
  if (Find(*open->node, name).node != nullptr) return Status::Error(ErrorKind::kExists);
  // The handle and the directory now share the node, so what was written before shows under the
  // name at once and writing can go on.
  Attach(*open->node, name, handle->node);
  handle->path = ChildPath(dir.path(), name);
  handle->identity = IdentityOf(*handle->node, name);
  Record("NameFile " + handle->path);
  return Status();
}

Status MemoryPlatform::Examine(FileHandle file, FileState& state) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenFile* open = FileOf(file);
  if (open == nullptr) return Status::Error(ErrorKind::kOther);
  const Node& node = *open->node;
  state = FileState();
  state.Size = node.content.size();
  // The version stands in for the clock: each write, change of size or change of time raises it by
  // one, so two states of a file differ even if no time passed between them. ClearArchive relies
  // on this.
  state.ModifiedSeconds = static_cast<int64_t>(node.version);
  state.ChangedSeconds = static_cast<int64_t>(node.version);
  // 0 for a file not yet named or already removed, as an unlinked file has on POSIX.
  state.Links = node.parent == nullptr ? 0 : 1;
  state.Allocated = node.content.size();
  state.Identity = open->identity;
  state.Permissions = node.access;
  return Status();
}

Status MemoryPlatform::Presize(FileHandle file, uint64_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  return FileOf(file) == nullptr ? Status::Error(ErrorKind::kOther) : Status();
}

Status MemoryPlatform::FindData(FileHandle file, uint64_t from, uint64_t& start, uint64_t& end) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenFile* open = FileOf(file);
  if (open == nullptr) return Status::Error(ErrorKind::kOther);
  // No holes: all of the file is data.
  end = open->node->content.size();
  // From the end on, start equals end: an empty range, so nothing is left to copy.
  start = std::min(from, end);
  return Status();
}

Status MemoryPlatform::SeekTo(FileHandle file, uint64_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenFile* open = FileOf(file);
  if (open == nullptr) return Status::Error(ErrorKind::kOther);
  // May lie past the end: Read then gives 0 bytes, and Write fills the gap with zeros.
  open->position = offset;
  return Status();
}

Status MemoryPlatform::SetSize(FileHandle file, uint64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenFile* open = FileOf(file);
  if (open == nullptr) return Status::Error(ErrorKind::kOther);
  // Cuts the content or pads it with zeros. Handle positions stay, even beyond the new end.
  open->node->content.resize(static_cast<size_t>(size), '\0');
  ++open->node->version;
  open->node->archive = true;
  NoteTouched(*open->node);
  return Status();
}

Status MemoryPlatform::Read(FileHandle file, void* buffer, uint32_t count,
                            uint32_t& transferred) {
  std::lock_guard<std::mutex> lock(mutex_);
  transferred = 0;
  OpenFile* open = FileOf(file);
  if (open == nullptr) return Status::Error(ErrorKind::kOther);
  const std::string& content = open->node->content;
  // The test also keeps the subtraction from wrapping when the position lies past the end. With 10
  // bytes, position 8 and count 4, 2 are given; at the end it is 0 with success.
  if (open->position < content.size()) {
    transferred = static_cast<uint32_t>(
        std::min<uint64_t>(count, content.size() - open->position));
    std::memcpy(buffer, content.data() + open->position, transferred);
    open->position += transferred;
  }
  return Status();
}

Status MemoryPlatform::Write(FileHandle file, const void* buffer, uint32_t count,
                             uint32_t& transferred) {
  std::lock_guard<std::mutex> lock(mutex_);
  transferred = 0;
  OpenFile* open = FileOf(file);
  if (open == nullptr) return Status::Error(ErrorKind::kOther);
  std::string& content = open->node->content;
  // Grows the content only if the write reaches past it. With 3 bytes, position 5 and count 2, end
  // is 7 and bytes 3 and 4 become zeros; a write inside the content changes no size.
  const size_t end = static_cast<size_t>(open->position) + count;
  if (content.size() < end) content.resize(end, '\0');
  std::memcpy(content.data() + open->position, buffer, count);
  open->position = end;
  transferred = count;
  ++open->node->version;
  open->node->archive = true;
  NoteTouched(*open->node);
  return Status();
}

// Goes through Read and Write, each of which locks for itself, so no lock is taken here. Both
// handles move on by what was copied, and at the end of the source `transferred` is 0.
Status MemoryPlatform::CopyRange(FileHandle from, FileHandle to, uint32_t count,
                                 uint32_t& transferred) {
  std::string piece(count, '\0');
  uint32_t read = 0;
  if (Status status = Read(from, piece.data(), count, read); !status.ok()) return status;
  return Write(to, piece.data(), read, transferred);
}

Status MemoryPlatform::SetLastWriteTime(FileHandle file, DosDateTime time) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenFile* open = FileOf(file);
  if (open == nullptr) return Status::Error(ErrorKind::kOther);
  open->node->time = time;
  open->node->time_in_range = time != kNoDosDateTime;
  // A changed time counts as a change of the file, so a state taken by Examine before it no longer
  // matches.
  ++open->node->version;
  Record("SetLastWriteTime " + open->path);
  NoteTouched(*open->node);
  return Status();
}

// An ObjectRef names its object in one of three ways: an open file when `dir` is null, the open
// directory itself when `name` is null, else an entry in that directory. A link gives null, so
// owner, mode and attributes are not changed through one.
std::shared_ptr<MemoryPlatform::Node> MemoryPlatform::NodeOf(const ObjectRef& object) const {
  if (object.dir == nullptr) {
    OpenFile* open = FileOf(object.file);
    return open != nullptr ? open->node : nullptr;
  }
  OpenDir* open = DirOf(object.dir->handle());
  if (open == nullptr) return nullptr;
  if (object.name == nullptr) return open->node;
  if (!IsBareName(*object.name)) return nullptr;
  std::shared_ptr<Node> node = Find(*open->node, *object.name).node;
  return node != nullptr && !node->link ? node : nullptr;
}

Status MemoryPlatform::SetOwner(const ObjectRef& object, uint32_t owner, uint32_t group) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node = NodeOf(object);
  if (node == nullptr) return Status::Error(ErrorKind::kNotFound);
  // Asked after the lookup, so a missing object is still kNotFound where owner changes are denied.
  if (owner_changes_denied_) return Status::Error(ErrorKind::kAccessDenied);
  node->access.owner = owner;
  node->access.group = group;
  NoteTouched(*node);
  Record("SetOwner " + node->name);
  return Status();
}

Status MemoryPlatform::SetMode(const ObjectRef& object, uint32_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node = NodeOf(object);
  if (node == nullptr) return Status::Error(ErrorKind::kNotFound);
  // Here the three bits above 0777 are kept, unlike at creation. The version stays as it is:
  // access is no content, and a state taken before still serves ClearArchive.
  node->access.bits = bits & 07777;
  NoteTouched(*node);
  Record("SetMode " + node->name);
  return Status();
}

// The names come in sorted order, as the map keeps them.
Status MemoryPlatform::ListAttributes(const ObjectRef& object, std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node = NodeOf(object);
  if (node == nullptr) return Status::Error(ErrorKind::kNotFound);
  names.clear();
  for (const auto& [name, value] : node->attributes) names.push_back(name);
  return Status();
}

Status MemoryPlatform::ReadAttribute(const ObjectRef& object, const std::string& name,
                                     std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node = NodeOf(object);
  if (node == nullptr) return Status::Error(ErrorKind::kNotFound);
  auto it = node->attributes.find(name);
  if (it == node->attributes.end()) return Status::Error(ErrorKind::kNotFound);
  value = it->second;
  return Status();
}

Status MemoryPlatform::WriteAttribute(const ObjectRef& object, const std::string& name,
                                      const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node = NodeOf(object);
  if (node == nullptr) return Status::Error(ErrorKind::kNotFound);
  node->attributes[name] = value;
  NoteTouched(*node);
  Record("WriteAttribute " + node->name);
  return Status();
}

Status MemoryPlatform::RemoveAttribute(const ObjectRef& object, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> node = NodeOf(object);
  if (node == nullptr) return Status::Error(ErrorKind::kNotFound);
  // Removing what is not there is an error and leaves neither note nor log line.
  if (node->attributes.erase(name) == 0) return Status::Error(ErrorKind::kNotFound);
  NoteTouched(*node);
  Record("RemoveAttribute " + node->name);
  return Status();
}

// This time is kept apart from the one listings show, and entries coming or going do not move it;
// it changes only through SetDirectoryTime.
Status MemoryPlatform::DirectoryTime(const Directory& dir, ExactTime& time) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(dir.handle());
  if (open == nullptr) return Status::Error(ErrorKind::kOther);
  time = open->node->exact_time;
  return Status();
}

Status MemoryPlatform::SetDirectoryTime(const Directory& dir, const ExactTime& time) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(dir.handle());
  if (open == nullptr) return Status::Error(ErrorKind::kOther);
  open->node->exact_time = time;
  NoteTouched(*open->node);
  Record("SetDirectoryTime " + dir.path());
  return Status();
}

// A node keeps one parent and one name: this file system has no hard links,
// as FAT has none, and a run with /H copies instead.
Status MemoryPlatform::LinkFile(const std::string&, const Directory&, const std::string&) {
  return Status::Error(ErrorKind::kOther);
}

Status MemoryPlatform::SetLastWriteTimeOf(const Directory& dir, const std::string& name,
                                          DosDateTime time) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(dir.handle());
  if (open == nullptr || !IsBareName(name)) return Status::Error(ErrorKind::kOther);
  std::shared_ptr<Node> node = Find(*open->node, name).node;
  if (node == nullptr || node->link) return Status::Error(ErrorKind::kNotFound);
  node->time = time;
  node->time_in_range = time != kNoDosDateTime;
  ++node->version;
  // The same wording as for an open file, so the log reads alike whichever way the time was set.
  Record("SetLastWriteTime " + dir.path() + "/" + name);
  NoteTouched(*node);
  return Status();
}

Status MemoryPlatform::ClearArchive(const Directory& dir, const std::string& name,
                                    const FileState& seen) {
  std::lock_guard<std::mutex> lock(mutex_);
  OpenDir* open = DirOf(dir.handle());
  if (open == nullptr || !IsBareName(name)) return Status::Error(ErrorKind::kOther);
  Found found = Find(*open->node, name);
  // Find may have given nothing; Follow passes the null on, so a missing name and a broken link
  // both end in kNotFound.
  std::shared_ptr<Node> node = Follow(found.node);
  if (node == nullptr) return Status::Error(ErrorKind::kNotFound);
  // A change since `seen`, or another file at the name, keeps the mark.
  if (static_cast<int64_t>(node->version) != seen.ModifiedSeconds ||
      IdentityOf(*node, node == found.node ? name : node->name) != seen.Identity) {
    return Status::Error(ErrorKind::kChanged);
  }
  // The version is not raised: the mark is no part of the content.
  node->archive = false;
  NoteTouched(*node);
  Record("ClearArchive " + ChildPath(dir.path(), name));
  return Status();
}

Status MemoryPlatform::CloseFile(FileHandle file) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Lets go of the handle's share in the node, which ends a file without a name. Closing twice
  // gives kOther.
  if (files_.erase(static_cast<intptr_t>(file)) == 0) return Status::Error(ErrorKind::kOther);
  return Status();
}

// --- Watching for changes ----------------------------------------------

// What one watch follows, and the notes it has not handed out yet.
struct MemoryPlatform::WatchState {
  struct Watched {
    // Held weakly, so that watching does not keep a removed directory alive. The handle it was
    // watched through may be closed meanwhile.
    std::weak_ptr<Node> dir;
    // The directory's path as the caller gave it, handed back in each note; empty for the root.
    std::string below_root;
  };
  std::vector<Watched> watched;
  // The directory watched with an empty `below_root`. Reset once its loss has been noted, so that
  // is said only once.
  std::weak_ptr<Node> root;
  std::vector<ChangeNote> notes;
  // The last wait returned notes: the next one without any finds the tree
  // quiet for as long as it waits, before a further step happens.
  bool delivered = false;
};

namespace {

// Whether `node` is `top` or lies below it.
bool AtOrBelow(const MemoryPlatform::Node* node, const MemoryPlatform::Node& top);

}  // namespace

// A watch whose state the platform fills: NoteChange adds notes to each state in watches_, and
// Wait hands them out. The platform keeps the address of the state, hence no copying, and the
// watch has to be destroyed before the platform it refers to.
class MemoryWatch final : public ChangeWatch {
 public:
  explicit MemoryWatch(MemoryPlatform& memory) : memory_(memory) {
    std::lock_guard<std::mutex> lock(memory_.mutex_);
    memory_.watches_.push_back(&state_);
  }
  ~MemoryWatch() override {
    std::lock_guard<std::mutex> lock(memory_.mutex_);
    std::erase(memory_.watches_, &state_);
  }
  MemoryWatch(const MemoryWatch&) = delete;
  MemoryWatch& operator=(const MemoryWatch&) = delete;

  Status Watch(const Directory& dir, const std::string& below_root) override {
    std::lock_guard<std::mutex> lock(memory_.mutex_);
    MemoryPlatform::OpenDir* open = memory_.DirOf(dir.handle());
    if (open == nullptr) return Status::Error(ErrorKind::kOther);
    // The same directory under the same path is already followed: success, without counting it
    // against the limit again.
    for (const auto& watched : state_.watched) {
      if (watched.dir.lock() == open->node && watched.below_root == below_root) return Status();
    }
    // The limit is shared by all watches of this platform, as the number of watches is on a real
    // system.
    size_t in_use = 0;
    for (const MemoryPlatform::WatchState* state : memory_.watches_) in_use += state->watched.size();
    if (in_use >= memory_.watch_limit_) return Status::Error(ErrorKind::kNoSpace);
    state_.watched.push_back({open->node, below_root});
    if (below_root.empty()) state_.root = open->node;
    return Status();
  }

  // Does not sleep: it either has something to hand out, lets the clock jump by the timeout, or
  // runs the next queued step to make something happen. Notes are added to the caller's list, not
  // put in its place.
  Status Wait(uint32_t timeout_ms, std::vector<ChangeNote>& notes) override {
    std::unique_lock<std::mutex> lock(memory_.mutex_);
    // Lost notes outrank those still waiting, which are dropped as incomplete; the caller is to
    // look at the tree again. The mark is used up by the watch that waits first.
    if (memory_.watch_overflow_) {
      memory_.watch_overflow_ = false;
      state_.notes.clear();
      notes.push_back({ChangeNote::Kind::kLost, {}, {}, false});
      return Status();
    }
    // After notes were handed out, one wait finds the tree quiet, so a caller that lets changes
    // settle gets its pause before the next step.
    if (state_.notes.empty() && memory_.interrupt_ == 0 && state_.delivered) {
      state_.delivered = false;
      memory_.clock_ms_ += timeout_ms;
      return Status();
    }
    if (state_.notes.empty() && memory_.interrupt_ == 0) {
      if (memory_.watch_steps_.empty()) {
        // With no step left nothing more can happen, so the run is ended as by Ctrl+C; otherwise a
        // watching run would wait for ever.
        memory_.interrupt_ = SIGINT;
        return Status();
      }
      std::function<void()> step = std::move(memory_.watch_steps_.front());
      memory_.watch_steps_.pop_front();
      // The step changes the tree through calls that take the mutex.
      lock.unlock();
      step();
      lock.lock();
    }
    // The step may have caused notes, none, or only an overflow. An overflow is reported by the
    // next wait, and the clock stands still for it.
    state_.delivered = !state_.notes.empty();
    // Nothing this watch sees happened: the wait ran out.
    if (!state_.delivered && !memory_.watch_overflow_) memory_.clock_ms_ += timeout_ms;
    notes.insert(notes.end(), state_.notes.begin(), state_.notes.end());
    state_.notes.clear();
    return Status();
  }

 private:
  MemoryPlatform& memory_;
  MemoryPlatform::WatchState state_;
};

namespace {

bool AtOrBelow(const MemoryPlatform::Node* node, const MemoryPlatform::Node& top) {
  for (; node != nullptr; node = node->parent) {
    if (node == &top) return true;
  }
  return false;
}

}  // namespace

// Called before the tree changes, with the name the note is to carry, which in a rename may differ
// from the child's own. Only watches on `dir` itself get the note; a directory above it hears
// nothing.
void MemoryPlatform::NoteChange(const Node& dir, const Node& child, const std::string& name,
                                Change change) {
  const bool is_directory = !child.link && child.kind == EntryKind::kDirectory;
  // A directory that is merely touched, by a new mode for instance, is noted as a changed entry,
  // like a file.
  ChangeNote::Kind kind = ChangeNote::Kind::kEntryChanged;
  if (is_directory && change == Change::kArrived) kind = ChangeNote::Kind::kDirectoryArrived;
  if (is_directory && change == Change::kLeft) kind = ChangeNote::Kind::kDirectoryLeft;
  for (WatchState* state : watches_) {
    for (const WatchState::Watched& watched : state->watched) {
      if (watched.dir.lock().get() == &dir) {
        state->notes.push_back({kind, watched.below_root, name, is_directory});
      }
    }
    if (change != Change::kLeft) continue;
    const std::shared_ptr<Node> root = state->root.lock();
    // The root need not have left by itself: if /a goes while /a/b is the watched root, the climb
    // from b meets a, and the root is gone all the same.
    if (root != nullptr && AtOrBelow(root.get(), child)) {
      state->notes.push_back({ChangeNote::Kind::kRootGone, {}, {}, true});
      state->root.reset();
    }
    // Nothing at or below what left is followed any longer.
    std::erase_if(state->watched, [&](const WatchState::Watched& watched) {
      // A renamed directory leaves and arrives, so its watches end here too; whoever follows it
      // has to watch it again after the note of its arrival.
      const std::shared_ptr<Node> node = watched.dir.lock();
      return node == nullptr || AtOrBelow(node.get(), child);
    });
  }
}

void MemoryPlatform::NoteTouched(const Node& node) {
  // A file without a name, or one already removed, lies in no directory that could be watched.
  if (node.parent != nullptr) NoteChange(*node.parent, node, node.name, Change::kTouched);
}

// Changes the spelling only, and the entry keeps its slot. Callers clear the new name first.
void MemoryPlatform::Rename(Node& node, const std::string& name) {
  if (node.name == name) return;
  if (node.parent != nullptr) {
    // The root itself renamed is gone for its watches as a removed one is.
    NoteChange(*node.parent, node, node.name, Change::kLeft);
    NoteChange(*node.parent, node, name, Change::kArrived);
  }
  // Set last, as the note of leaving above has to carry the old name.
  node.name = name;
}

// Steps run in the order queued, one per wait, from Wait or WaitForInterrupt. They run without the
// mutex, so they may use the public calls.
void MemoryPlatform::QueueWatchStep(std::function<void()> step) {
  std::lock_guard<std::mutex> lock(mutex_);
  watch_steps_.push_back(std::move(step));
}

// Makes the next Wait report that notes were lost.
void MemoryPlatform::ForceWatchOverflow() {
  std::lock_guard<std::mutex> lock(mutex_);
  watch_overflow_ = true;
}

// Counts for later calls of Watch; directories already followed stay so.
void MemoryPlatform::SetWatchLimit(size_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  watch_limit_ = limit;
}

// Lets the clock jump instead of sleeping, then runs one queued step, or raises the interrupt when
// none is left. If an interrupt is already pending, steps stay queued.
void MemoryPlatform::WaitForInterrupt(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  clock_ms_ += milliseconds;
  if (interrupt_ != 0) return;
  if (watch_steps_.empty()) {
    interrupt_ = SIGINT;
    return;
  }
  std::function<void()> step = std::move(watch_steps_.front());
  watch_steps_.pop_front();
  // The step calls public methods, which lock for themselves.
  lock.unlock();
  step();
}

// Moves only by the timeouts of waits, so measured times are the same in each run.
uint32_t MemoryPlatform::MonotonicMilliseconds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return clock_ms_;
}

int MemoryPlatform::PendingInterrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  return interrupt_;
}

Status MemoryPlatform::OpenChangeWatch(const Directory&, std::unique_ptr<ChangeWatch>& watch) {
  // The mutex must not be held here: the constructor takes it to register, and so does the
  // destructor of a watch this one replaces. The watch follows nothing until Watch is called.
  watch = std::make_unique<MemoryWatch>(*this);
  return Status();
}

Status MemoryPlatform::IsRemoteStorage(const std::string& path, bool& remote) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Node> at = root_;
  for (const std::string& part : Components(path)) {
    std::shared_ptr<Node> next = Follow(Find(*at, part).node);
    // Stops at the last directory that exists and asks its volume. A target yet to be made is thus
    // judged by where it will lie: /net/new/x by the volume at /net while "new" is missing.
    if (next == nullptr || next->kind != EntryKind::kDirectory) break;
    at = next;
  }
  remote = at->volume->options.round_trips;
  return Status();
}

std::string MemoryPlatform::FullPath(const std::string& path) {
  // An absolute path stays as written; a relative one is taken from the root, since this platform
  // has no current directory.
  if (!path.empty() && IsSeparatorChar(path.front())) return path;
  return Path(path);
}

bool MemoryPlatform::WriteStandardOutput(const char* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  console_.append(data, size);
  return true;
}

bool MemoryPlatform::WriteStandardError(const char* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.append(data, size);
  return true;
}

}  // namespace ramifexor::testing
