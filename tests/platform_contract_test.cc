// What every backend of the platform must do, checked against the system's
// own backend: the same cases on every system. Where systems legitimately
// differ (the separator, which names count as hidden), the case says so.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/path.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

// Each test gets its own backend and its own temporary directory. The tests work through system()
// and mostly check the result with helpers such as ReadFile, Exists and Names, which take plain
// paths, so a backend is not judged by its own word alone.
class PlatformContract : public ::testing::Test {
 protected:
  PlatformContract() : system_(NewSystemPlatform()) {}

  Platform& system() { return *system_; }

  // Writes `content` to the new file `name` of `in` through the platform.
  void Create(const Directory& in, const std::string& name, const std::string& content) {
    // CreateNewFile refuses a name that exists, so a test must not call this twice for one name
    // unless the file was moved away in between.
    FileHandle handle = kNoFile;
    ASSERT_TRUE(system().CreateNewFile(in, name, Access{0644, 0}, handle).ok()) << name;
    // From here on the handle has an owner, so a failing ASSERT below does not leak it.
    OwnedFile file(system(), handle);
    uint32_t written = 0;
    ASSERT_TRUE(system()
                    .Write(file.get(), content.data(), static_cast<uint32_t>(content.size()),
                           written)
                    .ok());
    // A short write counts as a failure here; the helper does not try again with the rest.
    ASSERT_EQ(written, content.size());
    ASSERT_TRUE(file.Close().ok());
  }

  // Any failure comes back as "?", which no test uses as content, so a comparison with the
  // expected text fails instead of passing on a partial read.
  std::string ReadThrough(const Directory& in, const std::string& name) {
    FileHandle handle = kNoFile;
    FileState state;
    if (!system().OpenForReading(in, name, LinkMode::kNoFollow, handle, state).ok()) return "?";
    OwnedFile file(system(), handle);
    std::string content;
    char buffer[7];  // small, so that a read ends in the middle
    for (;;) {
      uint32_t got = 0;
      if (!system().Read(file.get(), buffer, sizeof buffer, got).ok()) return "?";
      // A successful read of zero bytes marks the end of the file. A read shorter than the buffer
      // does not, so the loop goes on after one.
      if (got == 0) return content;
      content.append(buffer, got);
    }
  }

  // Declared before dir_, so the platform is destroyed after the directory. Handles opened in a
  // test body are locals and are released before either of them.
  std::unique_ptr<Platform> system_;
  TempDir dir_;
};

TEST_F(PlatformContract, ListsEntriesWithKindsSizesAndIdentities) {
  WriteFile(dir_ / "file", "12345");
  MakeDirs(dir_ / "sub");
  Directory root = OpenDir(dir_.path(), system());
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(system().ListDirectory(root, ArchiveQuery::kInclude, entries).ok());
  std::map<std::string, DirectoryEntry> by_name;
  for (const DirectoryEntry& entry : entries) {
    // A backend may list the two dot entries or leave them out. Dropping them here lets the count
    // of two hold for both.
    if (entry.Name != "." && entry.Name != "..") by_name[entry.Name] = entry;
  }
  ASSERT_EQ(by_name.size(), 2u);
  EXPECT_EQ(by_name["file"].Kind, EntryKind::kFile);
  EXPECT_EQ(by_name["file"].Size, 5u);
  EXPECT_TRUE(by_name["file"].TimeInRange);
  EXPECT_EQ(by_name["file"].Attributes & kAttributeDirectory, 0u);
  EXPECT_EQ(by_name["sub"].Kind, EntryKind::kDirectory);
  EXPECT_EQ(by_name["sub"].Attributes & kAttributeDirectory, kAttributeDirectory);
  EXPECT_FALSE(by_name["sub"].IsLink);

  // A subdirectory opens as the one the listing named, and a listing again
  // starts from the beginning.
  Directory sub;
  ASSERT_TRUE(system().OpenSubdirectory(root, "sub", LinkMode::kNoFollow, sub).ok());
  // The identity in the listing and that of the opened directory must agree, so that a caller can
  // notice when a name has come to stand for something else.
  EXPECT_EQ(sub.identity(), by_name["sub"].Identity);
  EXPECT_EQ(sub.path(), dir_ / "sub");
  std::vector<DirectoryEntry> again;
  // Skipping the archive query may leave out that one piece of information, but no entries.
  ASSERT_TRUE(system().ListDirectory(root, ArchiveQuery::kSkip, again).ok());
  EXPECT_EQ(again.size(), entries.size());

  DirectoryEntry stat;
  // Asking for a single entry must give the same identity and time as the listing, or the same
  // file would look changed depending on how it was examined.
  ASSERT_TRUE(system().StatEntry(root, "file", LinkMode::kNoFollow, stat).ok());
  EXPECT_EQ(stat.Identity, by_name["file"].Identity);
  EXPECT_EQ(stat.Time, by_name["file"].Time);
  ASSERT_TRUE(system().StatPath(dir_ / "sub", stat).ok());
  EXPECT_EQ(stat.Kind, EntryKind::kDirectory);
  EXPECT_EQ(stat.Identity, sub.identity());
}

// A fan-out that runs the pieces on threads of its own, in an order of its
// own: a listing spread over it must be the listing made on one thread.
class ThreadFanout final : public Fanout {
 public:
  // The range is cut into half-open pieces of seven, the last one shorter: a count of 300 gives 42
  // full pieces and one of six, from 294 to 300. With a count of zero no thread starts.
  void Run(size_t count, const std::function<void(size_t, size_t)>& piece) override {
    ++runs;
    std::vector<std::thread> threads;
    constexpr size_t kPiece = 7;
    for (size_t begin = 0; begin < count; begin += kPiece) threads.emplace_back(piece, begin, std::min(count, begin + kPiece));
    // All threads have to be joined before the vector goes, since destroying a joinable thread
    // ends the program. It also means that every piece is finished when Run returns, as the caller
    // needs.
    for (auto it = threads.rbegin(); it != threads.rend(); ++it) it->join();
  }
  int runs = 0;
};

TEST_F(PlatformContract, AListingSpreadOverThreadsIsTheSameListing) {
  // Six of the 300 entries are directories, at 0, 50 and so on up to 250. Each file is as many
  // bytes long as its number, so a size that ends up at the wrong entry is noticed.
  for (int i = 0; i < 300; ++i) {
    if (i % 50 == 0) {
      MakeDirs(dir_ / ("sub" + std::to_string(i)));
    } else {
      WriteFile(dir_ / ("f" + std::to_string(i)), std::string(static_cast<size_t>(i), 'x'));
    }
  }
  Directory dir = OpenDir(dir_.path(), system());
  std::vector<DirectoryEntry> alone;
  ASSERT_TRUE(system().ListDirectory(dir, ArchiveQuery::kInclude, alone).ok());
  ThreadFanout fanout;
  std::vector<DirectoryEntry> spread;
  ASSERT_TRUE(system().ListDirectory(dir, ArchiveQuery::kInclude, spread, &fanout).ok());
  // The lengths must agree before the loop below may index both lists. The comparison goes by
  // position, so the order has to be the same too, whichever thread finished first.
  ASSERT_EQ(spread.size(), alone.size());
  for (size_t i = 0; i < alone.size(); ++i) {
    EXPECT_EQ(spread[i].Name, alone[i].Name);
    EXPECT_EQ(spread[i].Kind, alone[i].Kind);
    EXPECT_EQ(spread[i].Size, alone[i].Size);
    EXPECT_EQ(spread[i].Attributes, alone[i].Attributes);
    EXPECT_TRUE(spread[i].Identity == alone[i].Identity) << alone[i].Name;
  }
}

// Callers decide by the kind of an error and not by the system's own code, so each backend has to
// translate its codes to the same kinds.
TEST_F(PlatformContract, ReportsWhatIsWrongWithAnOpen) {
  WriteFile(dir_ / "file", "x");
  MakeDirs(dir_ / "sub");
  Directory root = OpenDir(dir_.path(), system());
  Directory opened;
  EXPECT_EQ(system().OpenDirectory(dir_ / "missing", opened).kind(), ErrorKind::kNotFound);
  EXPECT_EQ(system().OpenDirectory(dir_ / "file", opened).kind(), ErrorKind::kNotADirectory);
  // A file in place of a directory must be told apart from a missing name, also when it is opened
  // relative to its parent.
  EXPECT_EQ(system().OpenSubdirectory(root, "file", LinkMode::kNoFollow, opened).kind(),
            ErrorKind::kNotADirectory);
  FileHandle handle = kNoFile;
  FileState state;
  EXPECT_EQ(system().OpenForReading(root, "missing", LinkMode::kNoFollow, handle, state).kind(),
            ErrorKind::kNotFound);
  EXPECT_EQ(system().OpenForReading(root, "sub", LinkMode::kNoFollow, handle, state).kind(),
            ErrorKind::kIsADirectory);
  DirectoryEntry entry;
  EXPECT_TRUE(system().StatEntry(root, "missing", LinkMode::kFollow, entry).IsNotFound());
  // The handle keeps its initial value after both failed opens, so there is nothing for the caller
  // to close.
  EXPECT_EQ(handle, kNoFile);
}

TEST_F(PlatformContract, CreatesAndRemovesFilesAndDirectories) {
  Directory root = OpenDir(dir_.path(), system());
  Create(root, "new", "content");
  FileHandle handle = kNoFile;
  // Creation is exclusive: an existing name is an error, and the next line checks that the old
  // content was not cut off by the attempt.
  EXPECT_EQ(system().CreateNewFile(root, "new", Access{0644, 0}, handle).kind(), ErrorKind::kExists);
  EXPECT_EQ(ReadFile(dir_ / "new"), "content");

  FileIdentity made;
  ASSERT_TRUE(system().MakeDirectory(root, "made", Access{0755, 0}, made).ok());
  EXPECT_EQ(system().MakeDirectory(root, "made", Access{0755, 0}, made).kind(), ErrorKind::kExists);
  Directory opened;
  ASSERT_TRUE(system().OpenSubdirectory(root, "made", LinkMode::kNoFollow, opened).ok());
  // The identity reported on creation is that of the directory found under the name afterwards, so
  // a caller can recognise what it made itself.
  EXPECT_EQ(opened.identity(), made);
  // The open directory is let go before its removal further down, because on some systems an open
  // handle stands in the way. The same goes for made_dir below.
  opened = Directory();

  WriteFile(ChildPath(dir_ / "made", "inside"), "x");
  // A directory with content must be refused and left untouched. The removal of dead branches
  // relies on this to keep directories that still hold something.
  EXPECT_EQ(system().RemoveEmptyDirectory(root, "made").kind(), ErrorKind::kNotEmpty);
  EXPECT_TRUE(Exists(ChildPath(dir_ / "made", "inside")));

  // A read-only file goes all the same.
  std::filesystem::permissions(std::filesystem::path(ChildPath(dir_ / "made", "inside")),
                               std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  Directory made_dir = OpenDir(dir_ / "made", system());
  ASSERT_TRUE(system().RemoveFile(made_dir, "inside").ok());
  made_dir = Directory();
  EXPECT_TRUE(system().RemoveEmptyDirectory(root, "made").ok());
  EXPECT_FALSE(Exists(dir_ / "made"));
  // Removing a name that does not exist is reported as not found, not as success.
  EXPECT_TRUE(system().RemoveFile(root, "gone").IsNotFound());

  EXPECT_TRUE(system().MakeDirectoryPath(dir_ / "by-path").ok());
  EXPECT_EQ(system().MakeDirectoryPath(dir_ / "by-path").kind(), ErrorKind::kExists);
}

// A file without a name shows nowhere until it gets one, never takes a name
// that is taken, and vanishes when closed without one.
TEST_F(PlatformContract, AnUnnamedFileShowsOnlyOnceNamed) {
  Directory root = OpenDir(dir_.path(), system());
  Create(root, "taken", "old");
  FileHandle handle = kNoFile;
  // Not every file system offers unnamed files. The case is skipped there, since callers are told
  // by the failed call.
  if (!system().CreateUnnamedFile(root, Access{0644, 0}, handle).ok()) {
    GTEST_SKIP() << "no unnamed files here";
  }
  {
    OwnedFile file(system(), handle);
    uint32_t written = 0;
    ASSERT_TRUE(system().Write(file.get(), "content", 7, written).ok());
    EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"taken"});
    // The refused name must leave both sides usable: the old file keeps its content, and the same
    // open file can still be given another name below.
    EXPECT_EQ(system().NameFile(file.get(), root, "taken").kind(), ErrorKind::kExists);
    EXPECT_EQ(ReadFile(dir_ / "taken"), "old");
    ASSERT_TRUE(system().NameFile(file.get(), root, "named").ok());
    ASSERT_TRUE(file.Close().ok());
  }
  EXPECT_EQ(ReadFile(dir_ / "named"), "content");
  ASSERT_TRUE(system().CreateUnnamedFile(root, Access{0644, 0}, handle).ok());
  {
    // No name is given this time. The owner closes the handle at the end of the block, and the
    // listing afterwards must not show any trace of the file.
    OwnedFile file(system(), handle);
    uint32_t written = 0;
    ASSERT_TRUE(system().Write(file.get(), "lost", 4, written).ok());
  }
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"named", "taken"}));
}

TEST_F(PlatformContract, ReadsWritesPresizesAndSizes) {
  Directory root = OpenDir(dir_.path(), system());
  FileHandle handle = kNoFile;
  ASSERT_TRUE(system().CreateNewFile(root, "data", Access{0644, 0}, handle).ok());
  OwnedFile file(system(), handle);
  // 3 << 20 is 3145728 bytes, far more than is written, so a reservation that stays in the size
  // would be noticed.
  const uint64_t reserved = 3 << 20;
  ASSERT_TRUE(system().Presize(file.get(), reserved).ok());
  const std::string block(1000, 'b');
  uint32_t written = 0;
  ASSERT_TRUE(system().Write(file.get(), block.data(), 1000, written).ok());
  ASSERT_EQ(written, 1000u);
  // Whatever the reservation did to the size, SetSize decides it.
  ASSERT_TRUE(system().SetSize(file.get(), 1000).ok());
  FileState state;
  // The size must be the 1000 bytes set and not the reserved amount. One link means that the file
  // has just this one name.
  ASSERT_TRUE(system().Examine(file.get(), state).ok());
  EXPECT_EQ(state.Size, 1000u);
  EXPECT_EQ(state.Links, 1u);
  // The bytes of a stretch written after a seek, with zeros between.
  ASSERT_TRUE(system().SeekTo(file.get(), 2000).ok());
  ASSERT_TRUE(system().Write(file.get(), "end", 3, written).ok());
  ASSERT_TRUE(file.Close().ok());

  const std::string expected = block + std::string(1000, '\0') + "end";
  EXPECT_EQ(ReadThrough(root, "data"), expected);
  FileState read_state;
  FileHandle reading = kNoFile;
  ASSERT_TRUE(system().OpenForReading(root, "data", LinkMode::kFollow, reading, read_state).ok());
  OwnedFile reader(system(), reading);
  EXPECT_EQ(read_state.Size, expected.size());
  // Every byte lies in some stretch of data; past the end there is none.
  uint64_t covered = 0;
  // Each round continues at the end of the stretch just found. The two ASSERTs make sure that it
  // moves forward; a stretch of no length would keep the loop running forever.
  for (uint64_t from = 0; from < expected.size();) {
    uint64_t start = 0;
    uint64_t end = 0;
    ASSERT_TRUE(system().FindData(reader.get(), from, start, end).ok());
    ASSERT_GE(start, from);
    ASSERT_GT(end, start);
    covered += end - start;
    from = end;
  }
  // Only an upper bound is checked, because systems differ in what they report: one may leave out
  // the gap, another may call the whole file data. Both are correct, and neither may claim more
  // than the 2003 bytes there are.
  EXPECT_LE(covered, expected.size());
  uint64_t start = 0;
  uint64_t end = 0;
  // Asked from the very end, the call succeeds and returns an empty stretch at the size, so a copy
  // loop can tell the end from an error.
  ASSERT_TRUE(system().FindData(reader.get(), expected.size(), start, end).ok());
  EXPECT_EQ(start, expected.size());
  EXPECT_EQ(end, expected.size());
}

// The system copies between two open files or says it cannot, having moved
// nothing: either way reading and writing carry on where the copy left off.
TEST_F(PlatformContract, CopiesBetweenOpenFilesOrLeavesItToReadingAndWriting) {
  WriteFile(dir_ / "from", "0123456789");
  Directory root = OpenDir(dir_.path(), system());
  FileHandle handle = kNoFile;
  FileState state;
  ASSERT_TRUE(system().OpenForReading(root, "from", LinkMode::kFollow, handle, state).ok());
  OwnedFile from(system(), handle);
  ASSERT_TRUE(system().CreateNewFile(root, "to", Access{0644, 0}, handle).ok());
  OwnedFile to(system(), handle);
  char buffer[16];
  uint32_t read = 0;
  // Reading four bytes first moves the source to offset 4, so the copy has to start at the current
  // position and not at the beginning.
  ASSERT_TRUE(system().Read(from.get(), buffer, 4, read).ok());
  ASSERT_EQ(read, 4u);
  // The odd starting value shows whether CopyRange sets the count itself, also when it fails.
  uint32_t copied = 99;
  const Status status = system().CopyRange(from.get(), to.get(), 4, copied);
  EXPECT_EQ(copied, status.ok() ? 4u : 0u);
  // If the copy worked, the source stands at 8 and this reads "89"; if not, it stands at 4 and
  // this reads "456789". Written after what was copied, both give "456789", which is what the last
  // line expects.
  ASSERT_TRUE(system().Read(from.get(), buffer, sizeof buffer, read).ok());
  uint32_t written = 0;
  ASSERT_TRUE(system().Write(to.get(), buffer, read, written).ok());
  ASSERT_TRUE(to.Close().ok());
  EXPECT_EQ(ReadFile(dir_ / "to"), "456789");
}

TEST_F(PlatformContract, RenameReplacesTargetsInOneStepAlsoReadOnlyOnes) {
  Directory root = OpenDir(dir_.path(), system());
  struct Case {
    const char* name;
    bool read_only;
  };
  for (const Case& target : {Case{"plain", false}, Case{"protected", true}}) {
    WriteFile(dir_ / target.name, "old");
    // Replacing a read-only target must work as well, or a protected file in the target could
    // never be updated.
    if (target.read_only) {
      std::filesystem::permissions(std::filesystem::path(dir_ / target.name),
                                   std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::remove);
    }
    // The rename uses up "temp", so each round creates it anew. The content contains the target's
    // name, which shows that the right file arrived.
    Create(root, "temp", std::string("new ") + target.name);
    ASSERT_TRUE(system().RenameOver(root, "temp", target.name).ok()) << target.name;
    EXPECT_EQ(ReadFile(dir_ / target.name), std::string("new ") + target.name);
    EXPECT_FALSE(Exists(dir_ / "temp"));
  }
  // A missing source must leave the target as it is. A backend that first deleted the target and
  // then renamed would fail the next line.
  EXPECT_TRUE(system().RenameOver(root, "missing", "plain").IsNotFound());
  EXPECT_EQ(ReadFile(dir_ / "plain"), "new plain");
}

// A move into another directory keeps the file whole and never replaces
// what stands at the new name.
TEST_F(PlatformContract, MoveEntryGoesToAnotherDirectoryAndReplacesNothing) {
  MakeDirs(dir_ / "from");
  MakeDirs(dir_ / "into");
  WriteFile(dir_ / "from/file", "moved");
  WriteFile(dir_ / "from/second", "stays");
  WriteFile(dir_ / "into/second", "stood there");
  Directory from = OpenDir(dir_ / "from", system());
  Directory into = OpenDir(dir_ / "into", system());
  bool same = false;
  // A move by renaming works only within one file system, so the two directories, siblings in one
  // temporary directory, are first confirmed to share one.
  ASSERT_TRUE(system().ShareFileSystem(from, into, same).ok());
  EXPECT_TRUE(same);
  const Status first_move = system().MoveEntry(from, "file", into, "file");
  ASSERT_TRUE(first_move.ok()) << system().ErrorText(first_move.code()) << " " << first_move.code();
  EXPECT_FALSE(Exists(dir_ / "from/file"));
  EXPECT_EQ(ReadFile(dir_ / "into/file"), "moved");
  // Unlike RenameOver, MoveEntry refuses a name that is taken, and both files keep their content.
  EXPECT_EQ(system().MoveEntry(from, "second", into, "second").kind(), ErrorKind::kExists);
  EXPECT_EQ(ReadFile(dir_ / "from/second"), "stays");
  EXPECT_EQ(ReadFile(dir_ / "into/second"), "stood there");
  EXPECT_TRUE(system().MoveEntry(from, "missing", into, "missing").IsNotFound());
  // Links cannot be created everywhere, so this part runs only where one could be made. The link
  // itself has to move, not the file it points to.
  if (TryMakeLink(dir_ / "into/file", dir_ / "from/link")) {
    ASSERT_TRUE(system().MoveEntry(from, "link", into, "link").ok());
    DirectoryEntry link;
    ASSERT_TRUE(system().StatEntry(into, "link", LinkMode::kNoFollow, link).ok());
    EXPECT_TRUE(link.IsLink);
  }
}

TEST_F(PlatformContract, LastWriteTimeReadsBackAsTheDosTimeSet) {
  Directory root = OpenDir(dir_.path(), system());
  // 2024-06-15 13:45:22 local time, and the earliest and latest the format holds.
  const DosDateTime times[] = {
      (44u << 25) | (6u << 21) | (15u << 16) | (13u << 11) | (45u << 5) | 11u,
      0x00210000u,
      0xFF9FBF7Du,
  };
  // Both ways of setting the time must give the same last write time. The access time is not
  // examined.
  for (bool with_access : {false, true}) {
    for (DosDateTime time : times) {
      SCOPED_TRACE(with_access);
      // CreateNewFile refuses an existing name, so the file of the previous round has to go first.
      std::filesystem::remove(std::filesystem::path(dir_ / "timed"));
      FileHandle handle = kNoFile;
      ASSERT_TRUE(system().CreateNewFile(root, "timed", Access{0644, 0}, handle).ok());
      OwnedFile file(system(), handle);
      // In the first value the year is stored as 44 after 1980 and the seconds as 11 pairs, which
      // gives 2024 and 22 seconds. Odd seconds cannot be expressed, so the test uses none.
      ASSERT_TRUE((with_access ? system().SetLastWriteTimeWithAccess(file.get(), time)
                               : system().SetLastWriteTime(file.get(), time))
                      .ok());
      // The time is read back only after the close, because closing must not replace it with the
      // time of the last write.
      ASSERT_TRUE(file.Close().ok());
      DirectoryEntry entry;
      ASSERT_TRUE(system().StatEntry(root, "timed", LinkMode::kNoFollow, entry).ok());
      EXPECT_EQ(entry.Time, time) << std::hex << time;
      EXPECT_TRUE(entry.TimeInRange);
    }
  }
}

// A holder keeps the very file open once the handle that wrote it is closed.
TEST_F(PlatformContract, AHolderKeepsTheFileOpenPastItsClose) {
  Directory root = OpenDir(dir_.path(), system());
  FileHandle handle = kNoFile;
  ASSERT_TRUE(system().CreateNewFile(root, "held", Access{0644, 0}, handle).ok());
  OwnedFile file(system(), handle);
  FileState written;
  ASSERT_TRUE(system().Examine(file.get(), written).ok());
  FileHandle held = kNoFile;
  ASSERT_TRUE(system().HoldIdentity(file.get(), held).ok());
  // A backend may succeed without returning a handle, if an identity cannot be reused merely
  // because a file was closed. There is nothing more to check then.
  if (held == kNoFile) GTEST_SKIP() << "identities outlive a close here";
  OwnedFile holder(system(), held);
  ASSERT_TRUE(file.Close().ok());
  FileState still;
  // The first handle is closed by now, so this works only if the holder is open in its own right.
  // The identity must still be that of the file written.
  ASSERT_TRUE(system().Examine(holder.get(), still).ok());
  EXPECT_EQ(still.Identity, written.Identity);
  EXPECT_TRUE(holder.Close().ok());
}

TEST_F(PlatformContract, TimesOutsideTheDosRangeAreClampedAndSaySo) {
  using namespace std::chrono;
  // The years lie on either side of the range from 1980 to 2107 that the format can hold.
  struct Case {
    int year;
    DosDateTime expected;
  };
  // Far enough from the edges that no time zone moves them across.
  for (const Case& at : {Case{1975, 0x00210000u}, Case{2150, 0xFF9FBF7Du}}) {
    const std::filesystem::path file(dir_ / "old-or-future");
    WriteFile(file.string(), "x");
    // Noon on the first of June is months away from any turn of the year, so converting to local
    // time cannot change the year.
    const sys_seconds noon = sys_days{year_month_day{year{at.year}, month{6}, day{1}}} + hours{12};
    std::filesystem::last_write_time(file, file_clock::from_sys(noon));
    DirectoryEntry entry;
    ASSERT_TRUE(system().StatPath(file.string(), entry).ok()) << at.year;
    EXPECT_EQ(entry.Time, at.expected) << at.year;
    // The clamped value alone looks like a valid time at the edge of the range. Only this flag
    // tells a caller that the real time is a different one.
    EXPECT_FALSE(entry.TimeInRange) << at.year;
  }
}

TEST_F(PlatformContract, FullPathResolvesAgainstTheCurrentDirectory) {
  const std::string here = std::filesystem::current_path().string();
  // Nothing in this test creates "x", so ".." has to be resolved from the text of the path alone,
  // without asking the file system.
  const std::string up = ChildPath(ChildPath(here, "x"), "..");
  EXPECT_EQ(system().FullPath(ChildPath(up, "y")), ChildPath(here, "y"));
  EXPECT_EQ(system().FullPath(ChildPath(ChildPath(here, "."), "y")), ChildPath(here, "y"));
  // A trailing separator stays, a relative name joins the current directory.
  const std::string with_separator = ChildPath(ChildPath(here, "z"), "");
  // The separator must survive, since it is part of what the user wrote and nothing else records
  // it.
  EXPECT_EQ(system().FullPath(with_separator), with_separator);
  EXPECT_EQ(system().FullPath("rel"), ChildPath(here, "rel"));
  EXPECT_EQ(system().FullPath(""), "");
}

TEST_F(PlatformContract, UsableProcessorsAreAtLeastOneAndNoMoreThanTheMachineHas) {
  // A process may be confined to fewer processors than the machine has, so only bounds can be
  // checked. Zero is ruled out because a caller may size its threads by this figure.
  const unsigned usable = system().UsableProcessors();
  EXPECT_GE(usable, 1u);
  const unsigned machine = std::thread::hardware_concurrency();  // 0: not known
  if (machine != 0) {
    EXPECT_LE(usable, machine);
  }
}

TEST_F(PlatformContract, UpperCaseFoldsLettersBeyondAscii) {
  // The accented letters are written as UTF-8 bytes, so the test does not depend on the encoding
  // of the source file. Digits and punctuation must pass through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"abc.txt", "ABC.TXT"},
      {"\xC3\xA4rger", "\xC3\x84RGER"},            // ärger
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // été
      {"Z9_-", "Z9_-"},
  };
  for (const auto& [name, upper] : cases) EXPECT_EQ(system().UpperCase(name), upper) << name;
}

// Lower case is what tells, of the names a table folds alike, the one that
// is another's plain lower case: Greek capital Mu's is small mu, not the
// micro sign.
TEST_F(PlatformContract, LowerCaseMapsLettersBeyondAscii) {
  // In the third row the capital Mu, CE 9C, becomes the small mu, CE BC. The micro sign in the
  // fourth row, C2 B5, looks alike but is a character of its own and already lower case, so it
  // must come back as the same bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"ABC.txt", "abc.txt"},
      {"\xC3\x84RGER", "\xC3\xA4rger"},  // ÄRGER
      {"\xCE\x9C.txt", "\xCE\xBC.txt"},  // Greek capital Mu
      {"\xC2\xB5.txt", "\xC2\xB5.txt"},  // the micro sign stays
      {"z9_-", "z9_-"},
  };
  for (const auto& [name, lower] : cases) EXPECT_EQ(system().LowerCase(name), lower) << name;
}

}  // namespace
}  // namespace ramifexor::testing
