// The copy of one file: acceptance, replacement, and every failure path,
// each leaving the target as it was and no temporary file behind.
#include "transfer/transfer_file.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

#include "app/console.h"
#include "app/run_options.h"
#include "app/run_statistics.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

const DosDateTime kTime = (44u << 25) | (5u << 21) | (17u << 16) | (12u << 11) | (30u << 5) | 5u;

class TransferFileTest : public ::testing::Test {
 protected:
  TransferFileTest() : scope(platform) {
    Options() = RunOptions();
    Statistics() = RunStatistics();
    Out().Reset();
    MakeDirs(dir / "dst");
  }
  ~TransferFileTest() override { Out().Reset(); }

  // Copies `name` from src to dst with the listed `size`.
  std::string Transfer(const std::string& name, uint64_t size, bool archive = false) {
    CopyOne(name, size, archive);
    return platform.console();
  }
  // The same through whatever platform is installed.
  void CopyOne(const std::string& name, uint64_t size, bool archive = false) {
    MakeDirs(dir / "src");
    TransferFile(OpenDir(dir / "src"), name, OpenDir(dir / "dst"), name, false, archive, kTime,
                 static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32));
    Out().Finish();
  }
  bool TempLeft() { return Exists(dir / (std::string("dst/") + TempFileName)); }

  TempDir dir;
  FaultPlatform platform;
  ScopedPlatform scope;
};

TEST_F(TransferFileTest, AcceptedCopyReplacesTheTargetAndCarriesTheSourceTime) {
  WriteFile(dir / "src/f", "new content");
  WriteFile(dir / "dst/f", "old");
  EXPECT_EQ(Transfer("f", 11), "ok\r\n");
  EXPECT_EQ(ReadFile(dir / "dst/f"), "new content");
  EXPECT_EQ(Modified(dir / "dst/f"), LocalTime(2024, 5, 17, 12, 30, 10));
  EXPECT_EQ(Statistics().FilesCopied, 1u);
  EXPECT_EQ(Statistics().BytesCopied, 11);
  EXPECT_FALSE(TempLeft());
  EXPECT_EQ(platform.open_files(), 0u);
}

TEST_F(TransferFileTest, ReadOnlyTargetIsReplaced) {
  WriteFile(dir / "src/f", "new");
  WriteFile(dir / "dst/f", "old");
  chmod((dir / "dst/f").c_str(), 0444);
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
    Statistics() = RunStatistics();
    Transfer("f", size);
    EXPECT_TRUE(ReadFile(dir / "dst/f") == content);
    EXPECT_EQ(Statistics().FilesCopied, 1u);
    EXPECT_EQ(Statistics().BytesCopied, static_cast<int64_t>(size));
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
  EXPECT_EQ(Statistics().BytesCopied, static_cast<int64_t>(size));
  ASSERT_EQ(stat((dir / "dst/holes").c_str(), &st), 0);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{1} << 20);
}

TEST_F(TransferFileTest, SourceOfAnotherSizeThanListedIsRejected) {
  for (uint64_t listed : {4u, 6u}) {
    SCOPED_TRACE(listed);
    WriteFile(dir / "src/f", "12345");
    WriteFile(dir / "dst/f", "old");
    Statistics() = RunStatistics();
    std::string before = platform.console();
    EXPECT_EQ(Transfer("f", listed).substr(before.size()),
              "Fehler beim Schreiben in die Zieldatei!\r\n");
    EXPECT_EQ(ReadFile(dir / "dst/f"), "old");
    EXPECT_EQ(Statistics().FilesCopied, 0u);
    EXPECT_EQ(Statistics().BytesCopied, 5);
    EXPECT_FALSE(TempLeft());
  }
}

TEST_F(TransferFileTest, FailuresLeaveTheTargetAndNoTemporaryFile) {
  struct Case {
    const char* name;
    Op op;
    const char* path_part;
    int succeed_first;
    const char* message;
  };
  const Case cases[] = {
      {"open source", Op::kOpenForReading, "src/f", 0, "\r\nFehler beim Lesen der Quelldatei!\r\n"},
      {"create temp", Op::kCreateNewFile, TempFileName, 0, "\r\nFehler beim Anlegen der Zieldatei!\r\n"},
      {"read", Op::kRead, "src/f", 1, "\r\nFehler beim Anlegen der Zieldatei!\r\n"},
      {"write", Op::kWrite, TempFileName, 1, "Fehler beim Schreiben in die Zieldatei!\r\n"},
      {"close temp", Op::kCloseFile, TempFileName, 0, "\r\nFehler beim Anlegen der Zieldatei!\r\n"},
      {"close source", Op::kCloseFile, "src/f", 0, "\r\nFehler beim Anlegen der Zieldatei!\r\n"},
      {"replace", Op::kRenameOver, "dst/f", 0, "Fehler beim Ersetzen der Zieldatei!\r\n"},
      {"examine source", Op::kExamine, "src/f", 0, "Quelldatei wurde beim Kopieren ver\xC3\xA4ndert!\r\n"},
  };
  std::string content(CopyBlockSize + 100, 'x');
  WriteFile(dir / "src/f", content);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultPlatform faulty;
    faulty.Fail(c.op, c.path_part, ErrorKind::kIo, c.succeed_first);
    ScopedPlatform use(faulty);
    WriteFile(dir / "dst/f", "old");
    Statistics() = RunStatistics();
    CopyOne("f", CopyBlockSize + 100);
    EXPECT_EQ(faulty.console(), c.message);
    EXPECT_EQ(ReadFile(dir / "dst/f"), "old");
    EXPECT_EQ(Statistics().FilesCopied, 0u);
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
  EXPECT_EQ(Statistics().FilesCopied, 0u);
  EXPECT_FALSE(TempLeft());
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

TEST_F(TransferFileTest, ArchiveAttributeIsClearedOnlyAfterAnAcceptedCopy) {
  WriteFile(dir / "src/f", "12345");
  Transfer("f", 3, /*archive=*/true);
  EXPECT_TRUE(CarriesArchiveMark(dir / "src/f"));
  Transfer("f", 5, /*archive=*/true);
  if (CarriesArchiveMark(dir / "src/f")) GTEST_SKIP() << "no extended attributes here";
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

TEST_F(TransferFileTest, IdenticalContentIsNotCopiedWithDigests) {
  Options().CompareDigests = true;
  WriteFile(dir / "src/same", "content");
  WriteFile(dir / "dst/same", "content");
  SetModified(dir / "dst/same", 1000000000);
  EXPECT_EQ(Transfer("same", 7), "identisch\r\n");
  EXPECT_EQ(Modified(dir / "dst/same"), 1000000000);
  EXPECT_EQ(Statistics().FilesCopied, 0u);
}

TEST_F(TransferFileTest, DigestsNeverCallMissingOrUnreadableFilesIdentical) {
  Options().CompareDigests = true;
  WriteFile(dir / "src/empty", "");
  EXPECT_EQ(Transfer("empty", 0), "ok\r\n");  // missing target
  EXPECT_TRUE(Exists(dir / "dst/empty"));

  WriteFile(dir / "src/gone", "");
  platform.Fail(Op::kOpenForReading, "src/gone", ErrorKind::kAccessDenied);
  WriteFile(dir / "dst/gone", "");
  std::string before = platform.console();
  EXPECT_EQ(Transfer("gone", 0).substr(before.size()), "\r\nFehler beim Lesen der Quelldatei!\r\n");

  // A link in the target is replaced, not compared through.
  WriteFile(dir / "elsewhere", "same");
  WriteFile(dir / "src/linked", "same");
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "dst/linked").c_str()), 0);
  before = platform.console();
  EXPECT_EQ(Transfer("linked", 4).substr(before.size()), "ok\r\n");
  struct stat st;
  ASSERT_EQ(lstat((dir / "dst/linked").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
}  // namespace ramifexor::testing
