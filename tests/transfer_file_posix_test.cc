// The copy of one file on Linux: holes, a link at the temporary name, a
// file without a name until it is whole, and a full disk.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/path.h"
#include "tests/transfer_file_fixture.h"

namespace ramifexor::testing {
namespace {

// A drive that gives a file a new number once nobody holds it open, as
// exfat-fuse does with a file whose rename it refused: looked at by name
// after its last handle is closed, the file bears another identity.
class RenumbersClosedFiles : public FaultPlatform {
 public:
  Status CreateNewFile(const Directory& dir, const std::string& name, const Access& like,
                       FileHandle& file) override {
    Status created = FaultPlatform::CreateNewFile(dir, name, like, file);
    if (created.ok()) open_[file] = ChildPath(dir.path(), name);
    return created;
  }
  Status HoldIdentity(FileHandle file, FileHandle& holder) override {
    Status held = FaultPlatform::HoldIdentity(file, holder);
    if (holder != kNoFile) open_[holder] = open_[file];
    return held;
  }
  Status CloseFile(FileHandle file) override {
    if (auto it = open_.find(file); it != open_.end()) {
      const std::string path = it->second;
      open_.erase(it);
      const bool still_held = std::any_of(open_.begin(), open_.end(),
                                          [&](const auto& other) { return other.second == path; });
      if (!still_held) ++numbering_[path];
    }
    return FaultPlatform::CloseFile(file);
  }
  Status StatEntry(const Directory& dir, const std::string& name, LinkMode mode,
                   DirectoryEntry& entry) override {
    Status status = FaultPlatform::StatEntry(dir, name, mode, entry);
    entry.Identity.inode += kStep * numbering_[ChildPath(dir.path(), name)];
    return status;
  }
  Status Examine(FileHandle file, FileState& state) override {
    Status status = FaultPlatform::Examine(file, state);
    if (auto it = open_.find(file); it != open_.end()) {
      state.Identity.inode += kStep * numbering_[it->second];
    }
    return status;
  }

 private:
  static constexpr uint64_t kStep = uint64_t{1} << 40;
  std::map<FileHandle, std::string> open_;
  std::map<std::string, uint64_t> numbering_;
};

// A replace the drive refuses (a name it cannot hold) removes the temporary
// file, also where the drive renumbers closed files; a file another run put
// at the temporary name after the close still stays.
TEST_F(TransferFileTest, RefusedReplaceRemovesOnlyItsOwnTemporaryFile) {
  const std::string temp = dir / (std::string("dst/") + TempFileName);
  for (bool theirs : {false, true}) {
    SCOPED_TRACE(theirs ? "another run's file" : "its own file");
    WriteFile(dir / "src/f", "mine");
    RenumbersClosedFiles drive;
    drive.Fail(Op::kRenameOver, ChildPath("dst", "f"), ErrorKind::kOther);
    if (theirs) {
      drive.BeforeCall([&](Op op, const std::string&) {
        if (op != Op::kRenameOver) return;
        RemovePath(temp);
        WriteFile(temp, "theirs");
      });
    }
    TestRun run(drive);
    CopyOne(run, "f", 4);
    EXPECT_EQ(drive.console(), "Fehler beim Ersetzen der Zieldatei!\r\n");
    EXPECT_FALSE(Exists(dir / "dst/f"));
    if (theirs) {
      EXPECT_EQ(ReadFile(temp), "theirs");
      RemovePath(temp);
    } else {
      EXPECT_FALSE(TempLeft());
    }
    EXPECT_EQ(drive.open_files(), 0u);
  }
}

// Holes stay holes: a copy takes no more room than its source.
TEST_F(TransferFileTest, FileWithHolesArrivesWithItsHoles) {
  const uint64_t size = 6 * uint64_t{CopyBlockSize} + 5;
  std::string content(size, '\0');
  content.replace(CopyBlockSize + 3, 4, "data");
  content.replace(4 * uint64_t{CopyBlockSize}, 5, "again");
  {
    // Written at two places only, so that the rest stays unallocated.
    MakeDirs(dir / "src");
    std::FILE* file = std::fopen((dir / "src/holes").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fseek(file, CopyBlockSize + 3, SEEK_SET);
    std::fputs("data", file);
    std::fseek(file, 4 * CopyBlockSize, SEEK_SET);
    std::fputs("again", file);
    std::fclose(file);
    ASSERT_EQ(truncate((dir / "src/holes").c_str(), static_cast<off_t>(size)), 0);
  }
  struct stat st;
  ASSERT_EQ(stat((dir / "src/holes").c_str(), &st), 0);
  if (static_cast<uint64_t>(st.st_blocks) * 512 >= size) GTEST_SKIP() << "no holes here";
  EXPECT_EQ(Transfer("holes", size), "ok\r\n");
  EXPECT_TRUE(ReadFile(dir / "dst/holes") == content);
  EXPECT_EQ(test.counts.BytesCopied, static_cast<int64_t>(size));
  ASSERT_EQ(stat((dir / "dst/holes").c_str(), &st), 0);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{1} << 20);
}

// Content that stays as it is is copied by the system and never passes
// through the program; that copy's time counts as reading and as writing
// both. When the system copy fails, reading and writing take over for the
// rest of the file, and their own failure shows as always.
TEST_F(TransferFileTest, SystemCopyAndItsHandOverToReadingAndWriting) {
  const uint64_t size = 2 * uint64_t{CopyBlockSize} + 100;
  std::string content(size, '\0');
  for (uint64_t i = 0; i < size; i += 1000) content[i] = static_cast<char>(i / 1000);
  WriteFile(dir / "src/f", content);
  struct Case {
    const char* name;
    std::function<void(FaultPlatform&)> faults;
    bool reads_and_writes;
    const char* shown;
  };
  const Case cases[] = {
      {"system copy", [](FaultPlatform&) {}, false, "ok\r\n"},
      {"system copy fails at the second block",
       [](FaultPlatform& p) { p.FailNth(Op::kCopyRange, 2, ErrorKind::kIo); }, true, "ok\r\n"},
      {"system copy and then the write fail",
       [](FaultPlatform& p) {
         p.FailNth(Op::kCopyRange, 1, ErrorKind::kNoSpace);
         p.Fail(Op::kWrite, TempFileName, ErrorKind::kNoSpace);
       },
       true, "Fehler beim Schreiben in die Zieldatei!\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "dst/f", "old");
    FaultPlatform fresh;
    fresh.AllowInKernelCopies();
    fresh.SetClockStep(1000);
    c.faults(fresh);
    TestRun run(fresh);
    CopyOne(run, "f", size);
    EXPECT_EQ(fresh.console(), c.shown);
    const bool accepted = std::string(c.shown) == "ok\r\n";
    EXPECT_TRUE(ReadFile(dir / "dst/f") == (accepted ? content : std::string("old")));
    EXPECT_EQ(fresh.calls(Op::kWrite) > 0, c.reads_and_writes);
    EXPECT_FALSE(TempLeft());
    if (!c.reads_and_writes) {
      // Three copies of one second each (the last one short), on top of the
      // millisecond each counter starts with; reading adds the second of the
      // one byte asked for past the end.
      EXPECT_EQ(run.counts.ReadMilliseconds, 1u + 3 * 1000 + 1000);
      EXPECT_EQ(run.counts.WriteMilliseconds, 1u + 3 * 1000);
      EXPECT_EQ(run.counts.BothMilliseconds, 3u * 1000);
    }
  }
}

// The source "f" holds more data than the size it reports, on opening and
// on examination alike, as a file system that reports a size it cached;
// each system copy brings `extra` bytes more than it was asked for.
class UnderReportedSource : public FaultPlatform {
 public:
  UnderReportedSource(uint64_t reported, uint32_t extra) : reported_(reported), extra_(extra) {}
  Status OpenForReading(const Directory& dir, const std::string& name, LinkMode mode,
                        FileHandle& file, FileState& state) override {
    Status status = FaultPlatform::OpenForReading(dir, name, mode, file, state);
    if (status.ok() && name == "f") {
      source_ = file;
      state.Size = reported_;
    }
    return status;
  }
  Status Examine(FileHandle file, FileState& state) override {
    Status status = FaultPlatform::Examine(file, state);
    if (status.ok() && file == source_) state.Size = reported_;
    return status;
  }
  Status CopyRange(FileHandle from, FileHandle to, uint32_t count,
                   uint32_t& transferred) override {
    return FaultPlatform::CopyRange(from, to, count + extra_, transferred);
  }

 private:
  uint64_t reported_;
  uint32_t extra_;
  FileHandle source_ = kNoFile;
};

// A source that has more than its listed size is never taken for whole,
// whatever the size (one that ends at a block's end included), the copy
// made by the system or by reading and writing, and is never chased: the
// temporary file gets no more than the listed size, or what a system copy
// brought beyond what it was asked for.
TEST_F(TransferFileTest, ASourceWithMoreThanItsListedSizeIsRejectedWhateverTheSize) {
  const struct {
    const char* name;
    bool in_kernel;
    uint32_t extra;
  } ways[] = {
      {"system copy", true, 0},
      {"system copy bringing a byte more than asked", true, 1},
      {"reading and writing", false, 0},
  };
  for (const uint64_t size : {uint64_t{100}, uint64_t{CopyBlockSize},
                              2 * uint64_t{CopyBlockSize}, uint64_t{CopyBlockSize} + 100}) {
    WriteFile(dir / "src/f", std::string(size + (1 << 20), 'g'));
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(way.name) + ", " + std::to_string(size) + " bytes");
      WriteFile(dir / "dst/f", "old");
      UnderReportedSource source(size, way.extra);
      if (way.in_kernel) source.AllowInKernelCopies();
      TestRun run(source);
      CopyOne(run, "f", size);
      EXPECT_EQ(source.console(), "Quelldatei wurde beim Kopieren verändert!\r\n");
      EXPECT_EQ(ReadFile(dir / "dst/f"), "old");
      EXPECT_FALSE(TempLeft());
      EXPECT_LE(run.counts.BytesCopied, static_cast<int64_t>(size + way.extra));
      EXPECT_EQ(source.calls(Op::kCopyRange) > 0, way.in_kernel);
    }
  }
}

// A real file that grows while the system copies it, from a few bytes to
// exact blocks (where the system copy ends at the listed size): the copy is
// rejected, and nothing past the listed size is written.
TEST_F(TransferFileTest, ASourceThatGrowsWhileCopiedIsRejectedWhateverItsSize) {
  for (const uint64_t size : {uint64_t{100}, uint64_t{CopyBlockSize},
                              2 * uint64_t{CopyBlockSize}, uint64_t{CopyBlockSize} + 100}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    WriteFile(dir / "src/f", std::string(size, 's'));
    WriteFile(dir / "dst/f", "old");
    FaultPlatform growing;
    growing.AllowInKernelCopies();
    bool grown = false;
    growing.BeforeCall([&](Op op, const std::string&) {
      if (op != Op::kCopyRange || grown) return;
      grown = true;
      std::ofstream(dir / "src/f", std::ios::binary | std::ios::app) << std::string(1 << 20, 'g');
    });
    TestRun run(growing);
    CopyOne(run, "f", size);
    EXPECT_TRUE(grown);
    EXPECT_EQ(growing.console(), "Quelldatei wurde beim Kopieren verändert!\r\n");
    EXPECT_EQ(ReadFile(dir / "dst/f"), "old");
    EXPECT_FALSE(TempLeft());
    EXPECT_LE(run.counts.BytesCopied, static_cast<int64_t>(size));
  }
}

TEST_F(TransferFileTest, LeftoverTemporaryFileOrLinkIsReplacedNotWrittenThrough) {
  TempDir outside;
  WriteFile(outside / "victim", "untouched");
  WriteFile(dir / "src/f", "x");
  MakeDirs(dir / "dst");
  ASSERT_EQ(symlink((outside / "victim").c_str(), (dir / (std::string("dst/") + TempFileName)).c_str()), 0);
  EXPECT_EQ(Transfer("f", 1), "ok\r\n");
  EXPECT_EQ(ReadFile(outside / "victim"), "untouched");
  EXPECT_EQ(ReadFile(dir / "dst/f"), "x");
}

// Into a directory the run made, a small file is written without a name and
// takes its name only once it is whole: whatever goes wrong, nothing but the
// whole copy ever stands at the name, and no temporary file stays behind.
TEST_F(TransferFileTest, CopyIntoANewDirectoryTakesItsNameOnlyWhenWhole) {
  const std::string target = dir / "dst/f";
  const std::string temp = dir / (std::string("dst/") + TempFileName);
  struct Case {
    const char* name;
    std::function<void(FaultPlatform&)> arrange;
    const char* shown;
    const char* left;  // at the target name afterwards; nullptr: nothing
  };
  const Case cases[] = {
      {"whole", [](FaultPlatform&) {}, "ok\r\n", "new"},
      // Someone put a file and a temporary file there meanwhile: the copy
      // replaces the file as any old target, through the temporary name.
      {"name taken meanwhile",
       [&](FaultPlatform& p) {
         p.BeforeCall([&](Op op, const std::string&) {
           if (op != Op::kNameFile || Exists(target)) return;
           WriteFile(target, "someone's");
           WriteFile(temp, "leftover");
         });
       },
       "ok\r\n", "new"},
      {"naming fails",
       [](FaultPlatform& p) { p.FailNth(Op::kNameFile, 1, ErrorKind::kAccessDenied); },
       "Fehler beim Ersetzen der Zieldatei!\r\n", nullptr},
      // Named already, but whether all was written is not known.
      {"closing fails",
       [](FaultPlatform& p) { p.Fail(Op::kCloseFile, TempFileName, ErrorKind::kIo); },
       "\r\nFehler beim Anlegen der Zieldatei!\r\n", nullptr},
  };
  WriteFile(dir / "src/f", "new");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(FsPath(dir / "dst"));
    MakeDirs(dir / "dst");
    FaultPlatform faulty;
    TestRun run(faulty);
    c.arrange(faulty);
    CopyOne(run, "f", 3, false, true);
    EXPECT_EQ(faulty.console(), c.shown);
    if (c.left == nullptr) {
      EXPECT_FALSE(Exists(target));
    } else {
      EXPECT_EQ(ReadFile(target), c.left);
      EXPECT_EQ(Modified(target), LocalTime(2024, 5, 17, 12, 30, 10));
    }
    EXPECT_FALSE(Exists(temp));
    const std::vector<std::string>& changes = faulty.changes();
    ASSERT_FALSE(changes.empty());
    if (changes.front().rfind("CreateUnnamedFile ", 0) != 0) {
      GTEST_SKIP() << "no unnamed files here: " << changes.front();
    }
  }
}

// A large copy takes its time under the temporary name, where it can be
// seen, also in a directory the run made.
TEST_F(TransferFileTest, LargeCopyIntoANewDirectoryTakesTheTemporaryName) {
  const std::string content((1 << 20) + 1, 'x');
  WriteFile(dir / "src/big", content);
  EXPECT_EQ(Transfer("big", content.size(), false, true), "ok\r\n");
  EXPECT_TRUE(ReadFile(dir / "dst/big") == content);
  ASSERT_FALSE(platform.changes().empty());
  EXPECT_EQ(platform.changes().front(),
            "CreateNewFile " + (dir / (std::string("dst/") + TempFileName)));
}

TEST_F(TransferFileTest, FullDiskRejectsTheCopy) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  MakeDirs(dir / "dst");
  if (mount("tmpfs", (dir / "dst").c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount tmpfs here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir / "dst"};
  WriteFile(dir / "src/f", std::string(1 << 20, 'x'));
  WriteFile(dir / "dst/f", "old");
  EXPECT_EQ(Transfer("f", 1 << 20), "Fehler beim Schreiben in die Zieldatei!\r\n");
  EXPECT_EQ(ReadFile(dir / "dst/f"), "old");
  EXPECT_FALSE(TempLeft());
}

}  // namespace
}  // namespace ramifexor::testing
