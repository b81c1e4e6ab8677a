// The copy of one file: acceptance, replacement, and every failure path,
// each leaving the target as it was and no temporary file behind.
#include "transfer/transfer_file.h"

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/path.h"
#include "tests/transfer_file_fixture.h"

namespace ramifexor::testing {
namespace {

TEST_F(TransferFileTest, AcceptedCopyReplacesTheTargetAndCarriesTheSourceTime) {
  WriteFile(dir / "src/f", "new content");
  WriteFile(dir / "dst/f", "old");
  EXPECT_EQ(Transfer("f", 11), "ok\r\n");
  EXPECT_EQ(ReadFile(dir / "dst/f"), "new content");
  EXPECT_EQ(Modified(dir / "dst/f"), LocalTime(2024, 5, 17, 12, 30, 10));
  EXPECT_EQ(test.counts.FilesCopied, 1u);
  EXPECT_EQ(test.counts.BytesCopied, 11);
  EXPECT_FALSE(TempLeft());
  EXPECT_EQ(platform.open_files(), 0u);
}

// A drive that takes a call setting the last-write time alone for one that
// sets nothing, and reports success, as FUSE drivers on the older library do.
class IgnoresWriteTimeAlone : public FaultPlatform {
 public:
  Status SetLastWriteTime(FileHandle, DosDateTime) override { return Status(); }
};

// One that also loses the time of a file that replaces another, as fusefat
// does, while a look that the system answers from its memory still shows
// the time the file had before.
class LosesTimeOnReplace : public IgnoresWriteTimeAlone {
 public:
  Status RenameOver(const Directory& dir, const std::string& from,
                    const std::string& to) override {
    DirectoryEntry before;
    const bool seen = target().StatEntry(dir, from, LinkMode::kNoFollow, before).ok();
    Status renamed = FaultPlatform::RenameOver(dir, from, to);
    if (renamed.ok() && seen) Lose(dir, to, before.Time);
    return renamed;
  }
  Placement PlaceFile(FileHandle file, const Directory& dir, const std::string& from,
                      const std::string& to) override {
    DirectoryEntry before;
    const bool seen = target().StatEntry(dir, from, LinkMode::kNoFollow, before).ok();
    Placement placement = FaultPlatform::PlaceFile(file, dir, from, to);
    if (placement.renamed.ok() && seen) Lose(dir, to, before.Time);
    return placement;
  }
  Status StatEntry(const Directory& dir, const std::string& name, LinkMode mode,
                   DirectoryEntry& entry) override {
    Status status = FaultPlatform::StatEntry(dir, name, mode, entry);
    if (auto it = remembered_.find(ChildPath(dir.path(), name)); it != remembered_.end()) {
      entry.Time = it->second;
      entry.TimeInRange = true;
    }
    return status;
  }
  Status SetLastWriteTimeOf(const Directory& dir, const std::string& name,
                            DosDateTime time) override {
    remembered_.erase(ChildPath(dir.path(), name));
    return FaultPlatform::SetLastWriteTimeOf(dir, name, time);
  }

 private:
  // The file now at `name` shows `shown` to looks from memory, and is dated
  // now on the drive.
  void Lose(const Directory& dir, const std::string& name, DosDateTime shown) {
    const std::string path = ChildPath(dir.path(), name);
    remembered_[path] = shown;
    SetModified(path, std::time(nullptr));
  }

  std::map<std::string, DosDateTime> remembered_;
};

// Every copy holds its source's time, whatever the drive does with it. The
// first copy onto a drive learns its ways by a look at the drive itself;
// from the second on, a drive that takes the time as it is given is looked
// at no more than before (once, at the temporary name, before the replace)
// and given no other call. Two copies a run, into a directory that was there
// and into one the run made (written without a name where the system can).
TEST_F(TransferFileTest, CopiesHoldTheSourceTimeOnEveryDrive) {
  enum Drive { kTakes, kIgnoresWriteTimeAlone, kLosesTimeOnReplace };
  for (bool new_directory : {false, true}) {
    for (Drive kind : {kTakes, kIgnoresWriteTimeAlone, kLosesTimeOnReplace}) {
      SCOPED_TRACE(std::string(new_directory ? "new directory, drive " : "old directory, drive ") +
                   std::to_string(kind));
      FaultPlatform takes;
      IgnoresWriteTimeAlone ignores;
      LosesTimeOnReplace loses;
      FaultPlatform& drive = kind == kTakes ? takes : kind == kIgnoresWriteTimeAlone
                                                          ? static_cast<FaultPlatform&>(ignores)
                                                          : loses;
      TestRun run(drive);
      for (const char* name : {"first", "second"}) {
        SCOPED_TRACE(name);
        WriteFile(dir / (std::string("src/") + name), "content");
        SetModified(dir / (std::string("src/") + name), LocalTime(2024, 5, 17, 12, 30, 10));
        const int looks = drive.calls(Op::kStatEntry);
        const int fresh_looks = drive.calls(Op::kStatEntryAfresh);
        const int named = drive.calls(Op::kNameFile);
        const int with_access = drive.calls(Op::kSetLastWriteTimeWithAccess);
        const int by_name = drive.calls(Op::kSetLastWriteTimeOf);
        CopyOne(run, name, 7, false, new_directory);
        EXPECT_EQ(Modified(dir / (std::string("dst/") + name)), LocalTime(2024, 5, 17, 12, 30, 10));
        const bool unnamed = drive.calls(Op::kNameFile) > named;
        if (std::string(name) == "second") {
          EXPECT_EQ(drive.calls(Op::kStatEntry) - looks, unnamed ? 0 : 1);
          EXPECT_EQ(drive.calls(Op::kStatEntryAfresh), fresh_looks);
          // A drive that ignores the write time alone takes one call with
          // the access time; one that loses the time on the replace (which a
          // copy without a name cannot tell from it) one more by name.
          EXPECT_EQ(drive.calls(Op::kSetLastWriteTimeWithAccess) - with_access,
                    kind == kTakes ? 0 : 1);
          EXPECT_EQ(drive.calls(Op::kSetLastWriteTimeOf) - by_name,
                    kind == kLosesTimeOnReplace || (kind != kTakes && unnamed) ? 1 : 0);
        }
      }
      EXPECT_EQ(drive.console(), "ok\r\nok\r\n");
      if (kind == kTakes) {
        EXPECT_EQ(drive.calls(Op::kSetLastWriteTime), 2);
        EXPECT_EQ(drive.calls(Op::kSetLastWriteTimeWithAccess), 0);
        EXPECT_EQ(drive.calls(Op::kSetLastWriteTimeOf), 0);
      }
      std::filesystem::remove_all(FsPath(dir / "dst"));
      MakeDirs(dir / "dst");
    }
  }
}

// A copy made within the two-second unit of its source's time shows that
// time whether the drive took the call or not: it must not teach the run
// that the drive takes it, or every later copy onto that drive would keep
// the time of its making.
TEST_F(TransferFileTest, ACopyAsYoungAsItsSourceTeachesNothing) {
  LosesTimeOnReplace drive;
  TestRun run(drive);
  WriteFile(dir / "probe", "");
  Directory dst = OpenDir(dir / "dst", drive);
  DirectoryEntry now;
  ASSERT_TRUE(drive.StatEntry(OpenDir(dir.path(), drive), "probe", LinkMode::kNoFollow, now).ok());
  WriteFile(dir / "src/fresh", "fresh");
  WriteFile(dir / "src/old", "old");
  SetModified(dir / "src/old", LocalTime(2024, 5, 17, 12, 30, 10));
  for (const auto& [name, time] : {std::pair<std::string, DosDateTime>{"fresh", now.Time},
                                   std::pair<std::string, DosDateTime>{"old", kTime}}) {
    const Directory source = OpenDir(dir / "src", drive);
    TransferFile(run.run, {.SourceDir = source,
                           .source_name = name,
                           .TargetDir = dst,
                           .target_name = name,
                           .Time = time,
                           .SizeLow = static_cast<uint32_t>(name.size())});
  }
  run.console.Finish();
  EXPECT_EQ(drive.console(), "ok\r\nok\r\n");
  EXPECT_EQ(Modified(dir / "dst/old"), LocalTime(2024, 5, 17, 12, 30, 10));
}

TEST_F(TransferFileTest, ReadOnlyTargetIsReplaced) {
  if (RunningUnderWine()) {
    GTEST_SKIP() << WineCannotProve("it replaces a read-only target with any rename");
  }
  WriteFile(dir / "src/f", "new");
  WriteFile(dir / "dst/f", "old");
  MakeReadOnly(dir / "dst/f");
  EXPECT_EQ(Transfer("f", 3), "ok\r\n");
  EXPECT_EQ(ReadFile(dir / "dst/f"), "new");
}

TEST_F(TransferFileTest, SizesAroundTheBlockBoundaryArriveWhole) {
  for (uint64_t size : {uint64_t{0}, uint64_t{CopyBlockSize} - 1, uint64_t{CopyBlockSize},
                        uint64_t{CopyBlockSize} + 1, 2 * uint64_t{CopyBlockSize}}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (uint64_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    WriteFile(dir / "src/f", content);
    test.counts = RunStatistics();
    Transfer("f", size);
    EXPECT_TRUE(ReadFile(dir / "dst/f") == content);
    EXPECT_EQ(test.counts.FilesCopied, 1u);
    EXPECT_EQ(test.counts.BytesCopied, static_cast<int64_t>(size));
  }
}

// A large file goes to its device a block at a time while it is written and
// leaves the cache two blocks behind; the hints cannot fail the copy, and a
// smaller file gets none.
TEST_F(TransferFileTest, LargeFileIsWrittenBehindWhateverTheHintsSay) {
  struct Range {
    uint64_t offset, length;
  };
  struct HintRecorder : ForwardingPlatform {
    using ForwardingPlatform::ForwardingPlatform;
    Status StartWriting(FileHandle file, uint64_t offset, uint64_t length) override {
      started.push_back({offset, length});
      return Answer(ForwardingPlatform::StartWriting(file, offset, length));
    }
    Status ReleaseWritten(FileHandle file, uint64_t offset, uint64_t length) override {
      released.push_back({offset, length});
      started_when_released.push_back(started.back().offset + started.back().length);
      return Answer(ForwardingPlatform::ReleaseWritten(file, offset, length));
    }
    Status Answer(Status real) { return failing ? Status::Error(ErrorKind::kIo, 5) : real; }
    bool failing = false;
    std::vector<Range> started, released;
    std::vector<uint64_t> started_when_released;
  };
  // Every range follows the one before it, from 0 up to `end`.
  auto tiles = [](const std::vector<Range>& ranges, uint64_t end) {
    uint64_t position = 0;
    for (const Range& range : ranges) {
      if (range.offset != position || range.length == 0) return false;
      position += range.length;
    }
    return position == end;
  };
  const uint64_t block = CopyBlockSize;
  const struct {
    uint64_t size;
    bool failing;
  } cases[] = {{4 * block - 1, false}, {5 * block + 123, false}, {5 * block + 123, true}};
  for (const auto& [size, failing] : cases) {
    {
      SCOPED_TRACE(::testing::Message() << size << (failing ? " failing" : ""));
      std::string content(size, '\0');
      for (uint64_t i = 0; i < size; i += 4096) content[i] = static_cast<char>(i / 4096);
      WriteFile(dir / "src/f", content);
      HintRecorder hints(platform);
      hints.failing = failing;
      TestRun run(hints);
      CopyOne(run, "f", size);
      EXPECT_TRUE(ReadFile(dir / "dst/f") == content);
      if (size < 4 * block) {
        EXPECT_TRUE(hints.started.empty());
        EXPECT_TRUE(hints.released.empty());
        continue;
      }
      // Started a block at a time; the tail is left to the system.
      EXPECT_TRUE(tiles(hints.started, size / block * block));
      EXPECT_TRUE(tiles(hints.released, size - 2 * block));
      // Nothing is released before it has been on its way for a block.
      for (size_t i = 0; i < hints.released.size(); ++i) {
        const Range& range = hints.released[i];
        EXPECT_GE(hints.started_when_released[i], range.offset + range.length + block);
      }
    }
  }
  EXPECT_EQ(platform.console(), "ok\r\nok\r\nok\r\n");
  EXPECT_FALSE(TempLeft());
}

// A file that grew or shrank since it was listed is not copied at all:
// nothing is read past the listed size, and nothing is written.
TEST_F(TransferFileTest, SourceOfAnotherSizeThanListedIsRejected) {
  for (uint64_t listed : {4u, 6u}) {
    SCOPED_TRACE(listed);
    WriteFile(dir / "src/f", "12345");
    WriteFile(dir / "dst/f", "old");
    test.counts = RunStatistics();
    std::string before = platform.console();
    EXPECT_EQ(Transfer("f", listed).substr(before.size()),
              ConsoleText("Quelldatei wurde beim Kopieren ver\xC3\xA4ndert!") + "\r\n");
    EXPECT_EQ(ReadFile(dir / "dst/f"), "old");
    EXPECT_EQ(test.counts.FilesCopied, 0u);
    EXPECT_EQ(test.counts.BytesCopied, 0);
    EXPECT_FALSE(TempLeft());
  }
}

// Another run that works in the same directory unseen (no locks there) may
// put its own file at the temporary name while this copy is written, or
// once it is closed: that file is neither put in place nor removed, and the
// target holds either what it held or this copy. A system that keeps a file
// open for writing from being removed (Windows) keeps the other run out
// until the copy is in place.
TEST_F(TransferFileTest, OnlyItsOwnTemporaryFileIsPutInPlace) {
  const std::string temp = dir / (std::string("dst/") + TempFileName);
  for (Op moment : {Op::kWrite, Op::kSetLastWriteTime, Op::kCloseFile}) {
    SCOPED_TRACE(OpName(moment));
    WriteFile(dir / "src/f", "mine");
    WriteFile(dir / "dst/f", "old");
    bool tried = false;
    bool swapped = false;
    platform.BeforeCall([&](Op op, const std::string& path) {
      if (op != moment || tried || !path.ends_with(TempFileName)) return;
      tried = true;
      std::error_code refused;
      std::filesystem::remove(FsPath(temp), refused);
      if (refused) return;
      swapped = true;
      WriteFile(temp, "theirs");
    });
    const std::string before = platform.console();
    const std::string outcome = Transfer("f", 4).substr(before.size());
    platform.BeforeCall(nullptr);
    ASSERT_TRUE(tried);
    const std::string placed = ReadFile(dir / "dst/f");
    EXPECT_EQ(outcome, placed == "mine" ? "ok\r\n" : "Fehler beim Ersetzen der Zieldatei!\r\n");
    EXPECT_TRUE(placed == "mine" || placed == "old") << placed;
    // Where no other file came in, nothing stood in the copy's way.
    if (swapped) {
      EXPECT_EQ(ReadFile(temp), "theirs");
    } else {
      EXPECT_EQ(placed, "mine");
    }
    RemovePath(temp);
  }
}

// A source that grows while it is read (a log being written) is read to its
// listed size and one byte more, never chased: the copy is rejected at once
// and the temporary file never holds more than the listed size.
TEST_F(TransferFileTest, GrowingSourceIsNotChased) {
  const std::string source = dir / "src/log";
  const std::string content(3 * ScramblePieceSize + 5, 'x');
  for (bool scramble : {false, true}) {
    SCOPED_TRACE(scramble);
    WriteFile(source, content);
    WriteFile(dir / "dst/log", "old");
    test.counts = RunStatistics();
    int reads = 0;
    platform.BeforeCall([&](Op op, const std::string& path) {
      if (op != Op::kRead || !path.ends_with("log")) return;
      ++reads;
      AppendToFile(source, std::string(CopyBlockSize, 'y'));
    });
    const std::string before = platform.console();
    MakeDirs(dir / "src");
    const Directory source = OpenDir(dir / "src", platform);
    const Directory target = OpenDir(dir / "dst", platform);
    const std::string name = "log";
    TransferFile(test.run, {.SourceDir = source,
                            .source_name = name,
                            .TargetDir = target,
                            .target_name = name,
                            .Time = kTime,
                            .SizeLow = static_cast<uint32_t>(content.size()),
                            .ScrambleData = scramble});
    test.console.Finish();
    platform.BeforeCall(nullptr);
    EXPECT_EQ(platform.console().substr(before.size()),
              ConsoleText("Quelldatei wurde beim Kopieren ver\xC3\xA4ndert!") + "\r\n");
    EXPECT_LE(test.counts.BytesCopied, static_cast<int64_t>(content.size()));
    EXPECT_LE(reads, 8);
    EXPECT_EQ(ReadFile(dir / "dst/log"), "old");
    EXPECT_FALSE(TempLeft());
  }
}

TEST_F(TransferFileTest, FailuresLeaveTheTargetAndNoTemporaryFile) {
  struct Case {
    const char* name;
    Op op;
    std::string path_part;
    int succeed_first;
    std::string message;
  };
  const std::string source = ChildPath("src", "f");
  const std::string target = ChildPath("dst", "f");
  const Case cases[] = {
      {"open source", Op::kOpenForReading, source, 0, "\r\nFehler beim Lesen der Quelldatei!\r\n"},
      {"create temp", Op::kCreateNewFile, TempFileName, 0,
       "\r\nFehler beim Anlegen der Zieldatei!\r\n"},
      {"read", Op::kRead, source, 1, "\r\nFehler beim Anlegen der Zieldatei!\r\n"},
      {"write", Op::kWrite, TempFileName, 1, "Fehler beim Schreiben in die Zieldatei!\r\n"},
      {"close temp", Op::kCloseFile, TempFileName, 0, "\r\nFehler beim Anlegen der Zieldatei!\r\n"},
      {"close source", Op::kCloseFile, source, 0, "\r\nFehler beim Anlegen der Zieldatei!\r\n"},
      {"replace", Op::kRenameOver, target, 0, "Fehler beim Ersetzen der Zieldatei!\r\n"},
      {"examine source", Op::kExamine, source, 0,
       ConsoleText("Quelldatei wurde beim Kopieren ver\xC3\xA4ndert!") + "\r\n"},
  };
  std::string content(CopyBlockSize + 100, 'x');
  WriteFile(dir / "src/f", content);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultPlatform faulty;
    faulty.Fail(c.op, c.path_part, ErrorKind::kIo, c.succeed_first);
    WriteFile(dir / "dst/f", "old");
    TestRun run(faulty);
    CopyOne(run, "f", CopyBlockSize + 100);
    EXPECT_EQ(faulty.console(), c.message);
    EXPECT_EQ(ReadFile(dir / "dst/f"), "old");
    EXPECT_EQ(run.counts.FilesCopied, 0u);
    EXPECT_FALSE(TempLeft());
    EXPECT_EQ(faulty.open_files(), 0u);
    EXPECT_EQ(faulty.open_directories(), 0u);
  }
}

TEST_F(TransferFileTest, DirectoryAtTheTargetNameFailsTheReplacement) {
  WriteFile(dir / "src/f", "x");
  WriteFile(dir / "dst/f/inside", "kept");
  EXPECT_EQ(Transfer("f", 1), "Fehler beim Ersetzen der Zieldatei!\r\n");
  EXPECT_EQ(ReadFile(dir / "dst/f/inside"), "kept");
  EXPECT_EQ(test.counts.FilesCopied, 0u);
  EXPECT_FALSE(TempLeft());
}

TEST_F(TransferFileTest, ArchiveAttributeIsClearedOnlyAfterAnAcceptedCopy) {
  WriteFile(dir / "probe", "p");
  if (!ClearArchiveMark(dir / "probe")) GTEST_SKIP() << WhyArchiveMarkStays();
  WriteFile(dir / "src/f", "12345");
  Transfer("f", 3, /*archive=*/true);
  EXPECT_TRUE(CarriesArchiveMark(dir / "src/f"));
  Transfer("f", 5, /*archive=*/true);
  EXPECT_FALSE(CarriesArchiveMark(dir / "src/f"));
}

TEST_F(TransferFileTest, IdenticalContentIsNotCopiedWithDigests) {
  test.options.CompareDigests = true;
  WriteFile(dir / "src/same", "content");
  WriteFile(dir / "dst/same", "content");
  SetModified(dir / "dst/same", 1000000000);
  EXPECT_EQ(Transfer("same", 7), "identisch\r\n");
  EXPECT_EQ(Modified(dir / "dst/same"), 1000000000);
  EXPECT_EQ(test.counts.FilesCopied, 0u);
}

TEST_F(TransferFileTest, DigestsNeverCallMissingOrUnreadableFilesIdentical) {
  test.options.CompareDigests = true;
  WriteFile(dir / "src/empty", "");
  EXPECT_EQ(Transfer("empty", 0), "ok\r\n");  // missing target
  EXPECT_TRUE(Exists(dir / "dst/empty"));

  WriteFile(dir / "src/gone", "");
  platform.Fail(Op::kOpenForReading, ChildPath("src", "gone"), ErrorKind::kAccessDenied);
  WriteFile(dir / "dst/gone", "");
  std::string before = platform.console();
  EXPECT_EQ(Transfer("gone", 0).substr(before.size()), "\r\nFehler beim Lesen der Quelldatei!\r\n");

  // A link in the target is replaced, not compared through.
  WriteFile(dir / "elsewhere", "same");
  WriteFile(dir / "src/linked", "same");
  if (!TryMakeLink(dir / "elsewhere", dir / "dst/linked")) return;  // no links here
  before = platform.console();
  EXPECT_EQ(Transfer("linked", 4).substr(before.size()), "ok\r\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(
      FsPath(dir / "dst/linked"))));
}

}  // namespace
}  // namespace ramifexor::testing
