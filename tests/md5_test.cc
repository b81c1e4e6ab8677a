#include "transfer/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/fault_platform.h"
#include "tests/md5_fixture.h"

namespace ramifexor {
namespace {

namespace fs = std::filesystem;
using namespace md5_testing;

// RFC 1321, appendix A.5: the reference test suite.
TEST(Md5Test, ReferenceSuite) {
  const struct {
    const char* message;
    const char* digest;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Md5Hex(Bytes(c.message)), c.digest) << '"' << c.message << '"';
  }
}

// However the message is cut into pieces, the digest is the same.
TEST(Md5Test, PiecewiseEqualsOneShot) {
  const std::vector<uint8_t> data = PseudoRandom(300);
  const std::string whole = Md5Hex(data);

  for (size_t piece : {1, 3, 55, 56, 63, 64, 65, 127, 128, 129}) {
    EXPECT_EQ(Md5Hex(data, piece), whole) << "pieces of " << piece;
  }

  // Every single split point, with empty pieces at both ends.
  for (size_t split = 0; split <= data.size(); ++split) {
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, data.data(), static_cast<uint32_t>(split));
    MD5Update(&context, nullptr, 0);
    MD5Update(&context, data.data() + split, static_cast<uint32_t>(data.size() - split));
    uint8_t digest[16];
    MD5Final(digest, &context);
    EXPECT_EQ(DigestToHex(digest), whole) << "split at " << split;
  }
}

// The bit count is 64 bits wide in two words; the low word wraps after
// 512 MiB, which no other test here feeds in memory.
TEST(Md5Test, BitCountCarriesIntoHighWord) {
  MD5_CTX context;
  MD5Init(&context);
  context.count[0] = 0xFFFFFFF8u;  // one byte short of the wrap
  const uint8_t byte = 'x';
  MD5Update(&context, &byte, 1);
  EXPECT_EQ(context.count[0], 0u);
  EXPECT_EQ(context.count[1], 1u);
  MD5Update(&context, &byte, 1);
  EXPECT_EQ(context.count[0], 8u);
  EXPECT_EQ(context.count[1], 1u);
}

TEST(Md5Test, FinalWipesContext) {
  MD5_CTX context;
  MD5Init(&context);
  const std::vector<uint8_t> data = PseudoRandom(100);
  MD5Update(&context, data.data(), static_cast<uint32_t>(data.size()));
  uint8_t digest[16];
  MD5Final(digest, &context);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&context);
  for (size_t i = 0; i < sizeof context; ++i) ASSERT_EQ(raw[i], 0) << "byte " << i;
}

TEST(Md5Test, DigestToHex) {
  const struct {
    uint8_t digest[16];
    std::string hex;
  } kCases[] = {
      {{0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF},
       "0a" + std::string(30, 'f')},
      // Each nibble value once per half, to pin the order and the lower case.
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32,
        0x10},
       "0123456789abcdeffedcba9876543210"},
      {{}, std::string(32, '0')},
  };
  for (const auto& c : kCases) EXPECT_EQ(DigestToHex(c.digest), c.hex);
}

// DigestFile runs through a FaultPlatform so that every test also checks
// that no handle is left open.
class DigestFileTest : public Md5FileTest {
 protected:
  // DigestFile's result and hex digest.
  std::pair<bool, std::string> Digest(const fs::path& path) { return Digest(path, platform_); }
  std::pair<bool, std::string> Digest(const fs::path& path, testing::FaultPlatform& platform) {
    uint8_t digest[16];
    // Garbage that every outcome must overwrite.
    std::fill(std::begin(digest), std::end(digest), 0x5A);
    bool ok = false;
    {
      // A directory that does not open leaves a closed one, through which
      // nothing can be read: as unreadable as a missing file.
      Directory dir;
      platform.OpenDirectory(testing::PathText(path.parent_path()), dir).IgnoreFailure();
      ok = DigestFile(platform, platform, dir, testing::PathText(path.filename()),
                      LinkMode::kFollow, digest);
    }
    EXPECT_EQ(platform.open_directories(), 0u);
    EXPECT_EQ(platform.open_files(), 0u);
    return {ok, DigestToHex(digest)};
  }
  static std::pair<bool, std::string> Failed() { return {false, kEmptyDigest}; }
  // Whether the file at `path` takes (almost) no room on disk, as the
  // platform sees it.
  static bool KeptSparse(const fs::path& path) {
    std::unique_ptr<Platform> system = NewSystemPlatform();
    Directory dir;
    FileHandle file = kNoFile;
    FileState state;
    if (!system->OpenDirectory(testing::PathText(path.parent_path()), dir).ok() ||
        !system->OpenForReading(dir, testing::PathText(path.filename()), LinkMode::kFollow, file,
                                state)
             .ok()) {
      return false;
    }
    system->CloseFile(file).IgnoreFailure();
    return state.Allocated <= (uint64_t{1} << 20);
  }

  testing::FaultPlatform platform_;
};

// A file that grows while it is digested (a log being written) is read to
// the size it had at the open and one byte more: the digest gives up rather
// than chase it.
TEST_F(DigestFileTest, GrowingFileIsNotChased) {
  const fs::path path = dir_ / "log";
  testing::WriteFile(testing::PathText(path), std::string((3 << 20) + 7, 'x'));
  int reads = 0;
  platform_.BeforeCall([&](testing::Op op, const std::string& where) {
    if (op != testing::Op::kRead || !where.ends_with("log")) return;
    ++reads;
    testing::AppendToFile(testing::PathText(path), std::string(1 << 20, 'y'));
  });
  EXPECT_EQ(Digest(path), Failed());
  EXPECT_LE(reads, 5);
}

// Sizes around the 1 MiB read size, so the end of file falls both inside a
// read and right after a full one.
TEST_F(DigestFileTest, DigestsWholeContent) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{1} << 20, (size_t{1} << 20) + 1,
                      (size_t{3} << 20) + 12345}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> data = PseudoRandom(size, static_cast<uint32_t>(size));
    const fs::path path = dir_ / "file";
    WriteFile(path, data);
    EXPECT_EQ(Digest(path), std::make_pair(true, Md5Hex(data)));
  }
}

TEST_F(DigestFileTest, UnreadablePathsGiveEmptyDigest) {
  fs::create_directory(dir_ / "subdir");
  for (const fs::path& path : {dir_ / "missing", dir_ / "subdir", dir_ / "missing" / "file"}) {
    EXPECT_EQ(Digest(path), Failed()) << path;
  }
}

TEST_F(DigestFileTest, OpenFailureGivesEmptyDigest) {
  WriteFile(dir_ / "locked", PseudoRandom(10));
  platform_.Fail(testing::Op::kOpenForReading, "locked", ErrorKind::kAccessDenied);
  EXPECT_EQ(Digest(dir_ / "locked"), Failed());
}

// A failed read anywhere, even the last one that would have reported the
// end, means the content is unknown: no partial digest leaks out.
TEST_F(DigestFileTest, ReadFailureGivesEmptyDigest) {
  const struct {
    size_t size;
    int succeed_first;
  } kCases[] = {
      {100, 0},                  // the first read
      {1u << 20, 1},             // the read after a full one, which finds the end
      {(3u << 20) + 12345, 1},   // in the middle of a large file
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes, fail after " << c.succeed_first);
    WriteFile(dir_ / "flaky", PseudoRandom(c.size));
    testing::FaultPlatform platform;
    platform.Fail(testing::Op::kRead, "flaky", ErrorKind::kIo, c.succeed_first);
    EXPECT_EQ(Digest(dir_ / "flaky", platform), Failed());
  }
}

// A file past 4 GiB: its size no longer fits 32 bits, so anything that kept
// it in one would digest only the tail. The file is sparse, so it costs
// reading time (some seconds of zeros), not disk space.
TEST_F(DigestFileTest, FileLargerThanFourGiB) {
  const fs::path path = dir_ / "huge";
  const uintmax_t size = (uintmax_t{4} << 30) + 16;
  {
    std::ofstream create(path, std::ios::binary);
  }
  std::error_code error;
  fs::resize_file(path, size, error);
  if (error) GTEST_SKIP() << "cannot make a " << size << "-byte file: " << error.message();
  if (!KeptSparse(path)) GTEST_SKIP() << "the file system does not keep files sparse";
  {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(size - 1));
    out.put('\x01');
    ASSERT_TRUE(out.good());
  }
  // 4 GiB + 15 zero bytes, then 0x01, as coreutils md5sum digests it.
  EXPECT_EQ(Digest(path), std::make_pair(true, std::string("7fadd1589d0cea8f66dced25a2fecad8")));
}

}  // namespace
}  // namespace ramifexor
