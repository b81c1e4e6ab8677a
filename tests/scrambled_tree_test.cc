// Scrambling inside the walk and the copy: block cut, round trip and
// orphans.
#include <gtest/gtest.h>

#include "base/run_options.h"
#include "transfer/scramble.h"
#include "transfer/transfer_file.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

std::string Pattern(size_t size) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 + i / 4093);
  return content;
}

// The keystream runs on through the pieces of a block and starts afresh with
// the next block; the system, allowed to copy, never copies scrambled content.
// The passphrase's period (1,280 bytes) does not divide a piece, so a piece
// that started the keystream afresh would show.
TEST(ScrambledCopy, EveryBlockRestartsTheKeystream) {
  TempDir dir;
  const std::string plain = Pattern(CopyBlockSize + 1);
  WriteFile(dir / "src/f", plain);
  FaultPlatform platform;
  platform.AllowInKernelCopies();
  RunInProcess(platform, {dir / "src", dir / "dst", "/SD", "/P", "pass5"});
  const std::string scrambled = ReadFile(dir / "dst/f");
  ASSERT_EQ(scrambled.size(), plain.size());
  std::string head = plain.substr(0, CopyBlockSize);
  ScrambleBuffer(reinterpret_cast<uint8_t*>(head.data()), CopyBlockSize, "pass5");
  EXPECT_TRUE(scrambled.compare(0, CopyBlockSize, head) == 0);
  uint8_t last = static_cast<uint8_t>(plain.back());
  ScrambleBuffer(&last, 1, "pass5");
  EXPECT_EQ(static_cast<uint8_t>(scrambled.back()), last);
}

TEST(ScrambledCopy, SecondRunWithTheSameSwitchesRestoresContentAndNames) {
  TempDir dir;
  WriteFile(dir / "plain/Report 2024.txt", "quarterly figures");
  WriteFile(dir / "plain/Sub Dir/data-7.bin", Pattern(3 * 1024 * 1024 + 17));
  WriteFile(dir / "plain/Sub Dir/empty", "");
  const std::vector<std::string> switches = {"/SD", "/SN", "/P", "geheim wort"};
  auto run = [&](const std::string& from, const std::string& to) {
    std::vector<std::string> parameters = {from, to};
    parameters.insert(parameters.end(), switches.begin(), switches.end());
    FaultPlatform platform;
    return RunInProcess(platform, parameters);
  };
  run(dir / "plain", dir / "scrambled");
  const std::string sub = ScrambleName("Sub Dir", true);
  const std::string report = ScrambleName("Report 2024.txt", true);
  EXPECT_NE(ReadFile(dir / ("scrambled/" + report)), "quarterly figures");
  EXPECT_TRUE(Exists(dir / ("scrambled/" + sub)));
  EXPECT_FALSE(Exists(dir / "scrambled/Sub Dir"));

  run(dir / "scrambled", dir / "restored");
  EXPECT_TRUE(Snapshot(dir / "restored") == Snapshot(dir / "plain"));
}

TEST(ScrambledCopy, PlainNamedTargetEntryIsAnOrphanUnderScrambledNames) {
  TempDir dir;
  WriteFile(dir / "src/abc", "x");
  const std::string scrambled = ScrambleName("abc", true);
  ASSERT_NE(scrambled, "abc");
  WriteFile(dir / "dst/abc", "plain-named copy from an earlier run");
  FaultPlatform platform;
  RunInProcess(platform, {dir / "src", dir / "dst", "/SN", "/LD"});
  EXPECT_NE(platform.console().find("Entferne Dateileiche: abc\r\n"), std::string::npos)
      << platform.console();
  EXPECT_EQ(Names(dir / "dst"), std::vector<std::string>({scrambled}));
}

}  // namespace
}  // namespace ramifexor::testing
