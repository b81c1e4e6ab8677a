// The memory file system behaves as the drives it stands for: what a test
// of the walk on it proves must hold there too. The folding rules are those
// an exFAT image mounted through exfat-fuse showed: one entry for all
// spellings, the name kept as it was made, a rename (also over another
// spelling, also of the case alone) leaving the spelling it gave, and each
// spelling looked up bearing its own inode number.
#include "tests/memory_file_system.h"

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/change_watch.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

using Tree = std::map<std::string, MemoryEntry>;

// Builds the entry a test expects of a regular file; a caller that names no time gets the earliest
// DOS time.
MemoryEntry File(const std::string& content, DosDateTime time = kEarliestDosDateTime) {
  return {EntryKind::kFile, false, content, time};
}

// Googletest makes a new fixture object for each test, so volumes, open handles, limits and the
// change log of one test never reach the next.
class MemoryFileSystemTest : public ::testing::Test {
 protected:
  // Uses EXPECT because ASSERT cannot stand in a function that returns a value; if the open fails,
  // the path is reported and the test goes on with a Directory that was never opened.
  Directory Open(const std::string& relative) {
    Directory dir;
    EXPECT_TRUE(memory.OpenDirectory(MemoryPlatform::Path(relative), dir).ok()) << relative;
    return dir;
  }
  // Writes `content` to the new file `name` of `dir`.
  Status Create(const Directory& dir, const std::string& name, const std::string& content) {
    FileHandle handle = kNoFile;
    // Creating is refused where the volume takes `name` for an entry it already has. The tests
    // read that refusal (kExists) from the returned status to learn whether two spellings are one
    // name.
    Status created = memory.CreateNewFile(dir, name, Access{0644, 0}, handle);
    if (!created.ok()) return created;
    OwnedFile file(memory, handle);
    uint32_t written = 0;
    EXPECT_TRUE(memory.Write(file.get(), content.data(), static_cast<uint32_t>(content.size()),
                             written)
                    .ok());
    // Closed by hand so that a failure to close reaches the caller as the result.
    return file.Close();
  }

  MemoryPlatform memory;
};

TEST_F(MemoryFileSystemTest, FoldingVolumeKeepsOneEntryUnderTheSpellingItWasGiven) {
  struct Case {
    NameFolding folding;
    const char* made;
    const char* other;  // another spelling
    bool folds;
  };
  // The rows that do not fold mark the limits: ASCII folding leaves the bytes of UTF-8 letters
  // alone, and kUnicode keeps the micro sign and dotless i apart although common upper-casing
  // tables map them to Μ and I.
  const Case cases[] = {
      {NameFolding::kNone, "a.txt", "A.txt", false},
      {NameFolding::kAscii, "a.txt", "A.TXT", true},
      {NameFolding::kAscii, "z", "Z", true},
      {NameFolding::kAscii, "\xC3\xA4", "\xC3\x84", false},  // ä, Ä
      {NameFolding::kUnicode, "\xC3\xA4", "\xC3\x84", true},
      {NameFolding::kUnicode, "\xCE\xBC", "\xCE\x9C", true},  // μ, Μ
      {NameFolding::kUnicode, "\xC2\xB5", "\xCE\x9C", false},  // micro sign, Μ
      {NameFolding::kUnicode, "\xC4\xB1", "I", false},         // dotless i
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a volume of its own, v0 to v7, so that names left by one case cannot clash
    // with those of the next.
    const std::string volume = "v" + std::to_string(n++);
    SCOPED_TRACE(volume + " " + c.made + " " + c.other);
    memory.MakeVolume(MemoryPlatform::Path(volume), Folds(c.folding));
    Directory dir = Open(volume);
    ASSERT_TRUE(Create(dir, c.made, "first").ok());
    DirectoryEntry entry;
    // Must come before the second Create: where names do not fold, that call makes an entry called
    // `other`, and this lookup would then succeed in every case.
    EXPECT_EQ(memory.StatEntry(dir, c.other, LinkMode::kNoFollow, entry).ok(), c.folds);
    EXPECT_EQ(Create(dir, c.other, "second").kind(),
              c.folds ? ErrorKind::kExists : ErrorKind::kNone);
    EXPECT_EQ(memory.Tree(MemoryPlatform::Path(volume)).size(), c.folds ? 1u : 2u);
    // The tree is sorted by bytes, so its first key is the lesser name. With "a.txt" and "A.txt"
    // kept apart that is "A.txt"; where they fold, both arguments are `made`, the one spelling
    // left. The explicit std::string makes std::min compare text and not pointers.
    EXPECT_EQ(memory.Tree(MemoryPlatform::Path(volume)).begin()->first,
              std::min<std::string>(c.made, c.folds ? c.made : c.other));
  }
}

TEST_F(MemoryFileSystemTest, AGivenFoldDecidesWhatIsOneName) {
  // A drive that takes the composed and the decomposed form of a letter
  // for one name.
  VolumeOptions composing = Folds(NameFolding::kCustom);
  // Maps a name to the key it is compared by; names with equal keys are one entry. The six bytes
  // of "cafe\xCC\x81" become the five of "caf\xC3\xA9". Each round removes one match and the
  // replacement holds no "e", so the loop ends.
  composing.fold = [](const std::string& name) {
    std::string key = name;
    for (size_t at = key.find("e\xCC\x81"); at != std::string::npos; at = key.find("e\xCC\x81")) {
      key.replace(at, 3, "\xC3\xA9");
    }
    return key;
  };
  memory.MakeVolume(MemoryPlatform::Path("n"), composing);
  Directory dir = Open("n");
  ASSERT_TRUE(Create(dir, "caf\xC3\xA9", "composed").ok());
  EXPECT_EQ(Create(dir, "cafe\xCC\x81", "decomposed").kind(), ErrorKind::kExists);
  // The given fold is all that counts: it leaves letter case alone, so the capitals make a second
  // entry.
  EXPECT_TRUE(Create(dir, "CAF\xC3\xA9", "upper case is apart").ok());
  EXPECT_EQ(memory.Tree(MemoryPlatform::Path("n")).size(), 2u);
}

TEST_F(MemoryFileSystemTest, RenamesLeaveTheSpellingTheyGaveAsOnExfat) {
  memory.MakeVolume(MemoryPlatform::Path("t"), Folds(NameFolding::kAscii));
  Directory dir = Open("t");
  ASSERT_TRUE(Create(dir, "a", "one").ok());
  ASSERT_TRUE(Create(dir, "b", "two").ok());
  ASSERT_TRUE(Create(dir, "tmp", "three").ok());
  // On this volume both names reach the same entry, so the rename must not clear its destination
  // away first: "one" has to survive.
  ASSERT_TRUE(memory.RenameOver(dir, "a", "A").ok());    // the case alone
  ASSERT_TRUE(memory.RenameOver(dir, "tmp", "B").ok());  // over "b"
  const Tree tree = memory.Tree(MemoryPlatform::Path("t"));
  // Has to be fatal, as begin() and rbegin() of an empty map must not be dereferenced. With two
  // entries "A" sorts first and "B" last.
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree.begin()->first + tree.begin()->second.content, "Aone");
  EXPECT_EQ(tree.rbegin()->first + tree.rbegin()->second.content, "Bthree");
  // The log bears the paths as the calls spelled them, in order: the last rename names "t/B", not
  // the "t/b" it replaced. Opening the directory, writing and closing leave no line.
  EXPECT_EQ(memory.changes(), (ChangeLog{"CreateNewFile " + MemoryPlatform::Path("t/a"),
                                         "CreateNewFile " + MemoryPlatform::Path("t/b"),
                                         "CreateNewFile " + MemoryPlatform::Path("t/tmp"),
                                         "RenameOver " + MemoryPlatform::Path("t/a") + " -> " +
                                             MemoryPlatform::Path("t/A"),
                                         "RenameOver " + MemoryPlatform::Path("t/tmp") + " -> " +
                                             MemoryPlatform::Path("t/B")}));
}

TEST_F(MemoryFileSystemTest, AVolumeThatListsLowerCaseShowsNoCapital) {
  memory.MakeVolume(MemoryPlatform::Path("ntfs"), NtfsIgnoringCase());
  Directory dir = Open("ntfs");
  ASSERT_TRUE(Create(dir, "Foto.JPG", "x").ok());
  // Shows that the lower-casing of the listing reaches beyond ASCII: \xCE\x9C is listed as
  // \xCE\xBC.
  ASSERT_TRUE(Create(dir, "\xCE\x9C.txt", "MU").ok());  // capital mu
  std::vector<DirectoryEntry> listed;
  ASSERT_TRUE(memory.ListDirectory(dir, ArchiveQuery::kSkip, listed).ok());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].Name, "foto.jpg");
  EXPECT_EQ(listed[1].Name, "\xCE\xBC.txt");
  DirectoryEntry made;
  DirectoryEntry other;
  ASSERT_TRUE(memory.StatEntry(dir, "Foto.JPG", LinkMode::kNoFollow, made).ok());
  ASSERT_TRUE(memory.StatEntry(dir, "FOTO.jpg", LinkMode::kNoFollow, other).ok());
  // On this volume the number does not depend on the spelling, so a listed "foto.jpg" can be
  // matched to the "Foto.JPG" that was created, though the names differ.
  EXPECT_EQ(made.Identity, other.Identity);
  EXPECT_EQ(made.Identity, listed[0].Identity);
  bool remote = false;
  // Neither "none" nor "deeper" exists; the question is still answered, by the volume the path
  // lies on.
  ASSERT_TRUE(memory.IsRemoteStorage(MemoryPlatform::Path("ntfs/none/deeper"), remote).ok());
  EXPECT_TRUE(remote);
  // `remote` is still true from the question before, so the call has to write false and not merely
  // leave the variable alone.
  ASSERT_TRUE(memory.IsRemoteStorage(MemoryPlatform::Path("elsewhere"), remote).ok());
  EXPECT_FALSE(remote);
}

TEST_F(MemoryFileSystemTest, EachSpellingItsOwnNumberWhereTheVolumeSaysSo) {
  VolumeOptions per_spelling = Folds(NameFolding::kAscii);
  per_spelling.identity_per_spelling = true;
  memory.MakeVolume(MemoryPlatform::Path("fuse"), per_spelling);
  // Differs from "fuse" in identity_per_spelling only, so that any difference found below comes
  // from that option.
  memory.MakeVolume(MemoryPlatform::Path("plain"), Folds(NameFolding::kAscii));
  memory.AddDirectory(MemoryPlatform::Path("fuse/Backup"));
  memory.AddDirectory(MemoryPlatform::Path("plain/Backup"));
  for (const char* volume : {"fuse", "plain"}) {
    SCOPED_TRACE(volume);
    const bool apart = std::string(volume) == "fuse";
    // Both spellings open the one directory on either volume; only the number they report may
    // differ.
    Directory made = Open(std::string(volume) + "/Backup");
    Directory other = Open(std::string(volume) + "/BACKUP");
    EXPECT_EQ(made.identity() != other.identity(), apart);
    // The same spelling twice is the same number, and the listing gives the
    // entry's own.
    EXPECT_EQ(Open(std::string(volume) + "/BACKUP").identity(), other.identity());
    std::vector<DirectoryEntry> listed;
    ASSERT_TRUE(memory.ListDirectory(Open(volume), ArchiveQuery::kSkip, listed).ok());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].Identity, made.identity());
    // A lock goes by the number: two spellings, two locks, as on the driver.
    ASSERT_TRUE(memory.LockDirectory(made).ok());
    // On "plain" the second spelling has the number already locked and is refused; on "fuse" it
    // has another number and gets a lock of its own.
    EXPECT_EQ(memory.LockDirectory(other).ok(), apart);
    // A newly opened Directory under the first spelling is refused on both volumes: the lock
    // belongs to the number, not to the object that took it.
    EXPECT_EQ(memory.LockDirectory(Open(std::string(volume) + "/Backup")).kind(),
              ErrorKind::kBusy);
  }
}

TEST_F(MemoryFileSystemTest, OpensBeyondTheLimitFailAsTooManyOpen) {
  memory.AddFile(MemoryPlatform::Path("d/f"), "x");
  // Directories and files count alike: `dir` and `file` use up the two, and the next open of
  // either sort is refused.
  memory.LimitOpenHandles(2);
  Directory dir = Open("d");
  FileHandle handle = kNoFile;
  FileState state;
  ASSERT_TRUE(memory.OpenForReading(dir, "f", LinkMode::kFollow, handle, state).ok());
  OwnedFile file(memory, handle);
  Directory third;
  EXPECT_EQ(memory.OpenDirectory(MemoryPlatform::Path("d"), third).kind(),
            ErrorKind::kTooManyOpen);
  EXPECT_EQ(memory.OpenForReading(dir, "f", LinkMode::kFollow, handle, state).kind(),
            ErrorKind::kTooManyOpen);
  ASSERT_TRUE(file.Close().ok());
  EXPECT_TRUE(memory.OpenDirectory(MemoryPlatform::Path("d"), third).ok());
  // This is the peak, not the present count. Closing the file made room for `third`, so two were
  // open again, and the refused opens did not raise it.
  EXPECT_EQ(memory.most_open_handles(), 2u);
}

TEST_F(MemoryFileSystemTest, LinksAreFollowedOrNotAsAsked) {
  memory.AddFile(MemoryPlatform::Path("d/f"), "data", kLatestDosDateTime);
  memory.AddLink(MemoryPlatform::Path("d/to_f"), MemoryPlatform::Path("d/f"));
  memory.AddLink(MemoryPlatform::Path("d/broken"), MemoryPlatform::Path("d/none"));
  // A link to itself, which would never end if followed without a bound.
  memory.AddLink(MemoryPlatform::Path("d/loop"), MemoryPlatform::Path("d/loop"));
  memory.AddOther(MemoryPlatform::Path("d/fifo"));
  Directory dir = Open("d");
  DirectoryEntry entry;
  ASSERT_TRUE(memory.StatEntry(dir, "to_f", LinkMode::kFollow, entry).ok());
  // Following fills in the kind, size and time of the file linked to (4 bytes for "data"), yet
  // IsLink still tells that the name is a link.
  EXPECT_TRUE(entry.IsLink);
  EXPECT_EQ(entry.Kind, EntryKind::kFile);
  EXPECT_EQ(entry.Size, 4u);
  EXPECT_EQ(entry.Time, kLatestDosDateTime);
  ASSERT_TRUE(memory.StatEntry(dir, "to_f", LinkMode::kNoFollow, entry).ok());
  EXPECT_EQ(entry.Kind, EntryKind::kOther);
  // Followed links that lead nowhere or in a circle are no error for StatEntry: it succeeds and
  // calls them kOther, as it does the fifo.
  for (const char* odd : {"broken", "loop", "fifo"}) {
    ASSERT_TRUE(memory.StatEntry(dir, odd, LinkMode::kFollow, entry).ok());
    EXPECT_EQ(entry.Kind, EntryKind::kOther) << odd;
  }
  FileHandle handle = kNoFile;
  FileState state;
  // The kind is kNotADirectory even though the link leads to a file; callers that open with
  // kNoFollow have to expect it.
  EXPECT_EQ(memory.OpenForReading(dir, "to_f", LinkMode::kNoFollow, handle, state).kind(),
            ErrorKind::kNotADirectory);
  ASSERT_TRUE(memory.OpenForReading(dir, "to_f", LinkMode::kFollow, handle, state).ok());
  EXPECT_TRUE(memory.CloseFile(handle).ok());
}

TEST_F(MemoryFileSystemTest, ARunMirrorsATreeAndTheNextCopiesNothing) {
  // The packed DOS form keeps the years since 1980 from bit 25 up, so this adds one year. A time
  // other than the default of File() shows that the run carried it over.
  const DosDateTime time = kEarliestDosDateTime + (1u << 25);  // 1981
  memory.AddFile(MemoryPlatform::Path("src/a.txt"), "hello", time);
  memory.AddFile(MemoryPlatform::Path("src/sub/b"), "", time);
  memory.MakeVolume(MemoryPlatform::Path("dst"), Folds(NameFolding::kAscii));
  EXPECT_EQ(RunInProcess(memory, {MemoryPlatform::Path("src"), MemoryPlatform::Path("dst")}), 0);
  // A directory appears in the tree with kNoDosDateTime, so only the times of files are compared.
  EXPECT_EQ(memory.Tree(MemoryPlatform::Path("dst")),
            (Tree{{"a.txt", File("hello", time)},
                  {"sub", MemoryEntry{EntryKind::kDirectory, false, "", kNoDosDateTime}},
                  {"sub/b", File("", time)}}));
  EXPECT_EQ(memory.open_handles(), 0u);
  // Without this the log would still hold the copies of the first run, and the check for an empty
  // one would fail.
  memory.ClearChanges();
  EXPECT_EQ(RunInProcess(memory, {MemoryPlatform::Path("src"), MemoryPlatform::Path("dst")}), 0);
  EXPECT_EQ(memory.changes(), ChangeLog());
}

// --- The change watch ---------------------------------------------------

std::vector<std::string> Shown(const std::vector<ChangeNote>& notes) {
  // Indexed by the number of the note's kind, so the order must follow that enum and a new kind
  // needs a word here. A note reads "changed sub:new.txt"; for the root the part before the colon
  // is empty, as in "arrived :made".
  static const char* const kKinds[] = {"changed", "arrived", "left", "lost", "root gone"};
  std::vector<std::string> shown;
  for (const ChangeNote& note : notes) {
    shown.push_back(std::string(kKinds[static_cast<int>(note.kind)]) + " " + note.directory +
                    ":" + note.name);
  }
  return shown;
}

class MemoryWatchTest : public MemoryFileSystemTest {
 protected:
  // Watches the root and two levels below it but leaves out src/unwatched, for tests that need a
  // directory without a watch. The second argument of Watch is the path its notes will bear. A
  // fatal failure here keeps the test body from running.
  void SetUp() override {
    memory.AddDirectory(MemoryPlatform::Path("src/sub/deep"));
    memory.AddDirectory(MemoryPlatform::Path("src/unwatched"));
    root = Open("src");
    sub = Open("src/sub");
    deep = Open("src/sub/deep");
    ASSERT_TRUE(memory.OpenChangeWatch(root, watch).ok());
    ASSERT_TRUE(watch->Watch(root, "").ok());
    ASSERT_TRUE(watch->Watch(sub, "sub").ok());
    ASSERT_TRUE(watch->Watch(deep, "sub/deep").ok());
  }
  // The notes of one wait.
  std::vector<std::string> Next() {
    std::vector<ChangeNote> notes;
    // An empty result may mean a quiet wait or an interrupt; PendingInterrupt tells which.
    EXPECT_TRUE(watch->Wait(1000, notes).ok());
    return Shown(notes);
  }
  // Members of the derived class are destroyed before those of its base, so the watch and the
  // directories go before `memory`, which they came from.
  Directory root, sub, deep;
  std::unique_ptr<ChangeWatch> watch;
};

TEST_F(MemoryWatchTest, ChangesByTheRunAndByTheTestAreNotedInWatchedDirectoriesOnly) {
  ASSERT_TRUE(Create(sub, "new.txt", "x").ok());
  memory.AddFile(MemoryPlatform::Path("src/unwatched/f"), "x");
  // One Create leaves two equal notes, which are not merged; the file in src/unwatched leaves
  // none.
  EXPECT_EQ(Next(), (std::vector<std::string>{"changed sub:new.txt", "changed sub:new.txt"}));

  // Queued steps do not run here: each waits for a call of Next that finds no notes at hand and is
  // not the quiet one after notes.
  memory.QueueWatchStep([&] { memory.AddDirectory(MemoryPlatform::Path("src/made")); });
  memory.QueueWatchStep([&] { memory.RenameEntry(MemoryPlatform::Path("src/sub"), "moved"); });
  memory.QueueWatchStep([&] {
    memory.AddFile(MemoryPlatform::Path("src/moved/deep/f"), "x");
    memory.Remove(MemoryPlatform::Path("src/moved/new.txt"));
    memory.AddFile(MemoryPlatform::Path("src/g"), "x");
  });
  // After notes, the next wait finds the tree quiet for as long as it
  // waits; only then does the next step happen.
  const std::vector<std::string> quiet;
  EXPECT_EQ(Next(), quiet);
  EXPECT_EQ(Next(), (std::vector<std::string>{"arrived :made"}));
  EXPECT_EQ(Next(), quiet);
  // A rename within the root comes as two notes, the old name leaving and the new one arriving.
  EXPECT_EQ(Next(), (std::vector<std::string>{"left :sub", "arrived :moved"}));
  EXPECT_EQ(Next(), quiet);
  // The directories below the one that moved are watched no longer.
  EXPECT_EQ(Next(), (std::vector<std::string>{"changed :g"}));
  EXPECT_EQ(Next(), quiet);
  // The quiet wait before this has not raised the interrupt, though the queue was already empty by
  // then.
  EXPECT_EQ(memory.PendingInterrupt(), 0);
  // No step left: the wait ends the way an interrupt would.
  EXPECT_EQ(Next(), (std::vector<std::string>{}));
  EXPECT_EQ(memory.PendingInterrupt(), SIGINT);
}

TEST_F(MemoryWatchTest, AnOverflowLosesWhatWasAtHandAndTheLimitRefusesWatches) {
  memory.AddFile(MemoryPlatform::Path("src/f"), "x");
  memory.ForceWatchOverflow();
  // The note for src/f is gone too, and "lost" names no directory, so a reader cannot tell from it
  // what changed.
  EXPECT_EQ(Next(), (std::vector<std::string>{"lost :"}));
  // Three is just what SetUp has taken, so the next new directory is one too many.
  memory.SetWatchLimit(3);
  ASSERT_TRUE(watch->Watch(sub, "sub").ok());  // again: no further watch
  Directory unwatched = Open("src/unwatched");
  EXPECT_EQ(watch->Watch(unwatched, "unwatched").kind(), ErrorKind::kNoSpace);
}

TEST_F(MemoryWatchTest, TheRootRemovedEndsTheWatch) {
  // The watched directories below go with the root, yet a single note reports it all.
  memory.QueueWatchStep([&] { memory.Remove(MemoryPlatform::Path("src")); });
  EXPECT_EQ(Next(), (std::vector<std::string>{"root gone :"}));
}

}  // namespace
}  // namespace ramifexor::testing
