#include "app/console.h"

#include <gtest/gtest.h>

#include "tests/fault_platform.h"

namespace ramifexor::testing {
namespace {

TEST(Console, RedirectedOutputLeavesInFullBuffersAndAtTheEnd) {
  FaultPlatform platform;
  ScopedPlatform scope(platform);
  Console console;
  console.Write(".");
  console.Write(std::string(200, 'x'));
  EXPECT_EQ(platform.console_writes(), std::vector<std::string>({"." + std::string(127, 'x')}));
  console.Finish();
  EXPECT_EQ(platform.console(), "." + std::string(200, 'x'));
}

TEST(Console, TerminalSeesEveryPieceAtOnce) {
  FaultPlatform platform;
  platform.SetConsoleIsTerminal(true);
  ScopedPlatform scope(platform);
  Console console;
  console.Write(".");
  console.Write("ab\r\n");
  EXPECT_EQ(platform.console_writes(), std::vector<std::string>({".", "ab\r\n"}));
}

TEST(Console, FailedOutputThrows) {
  FaultPlatform platform;
  platform.SetConsoleFails(true);
  ScopedPlatform scope(platform);
  Console console;
  console.Write("short");
  EXPECT_THROW(console.Finish(), ConsoleFailure);
}

}  // namespace
}  // namespace ramifexor::testing
