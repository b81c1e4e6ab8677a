#include "app/summary.h"

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/run_statistics.h"
#include "tests/fault_platform.h"
#include "tests/test_tree.h"

namespace ramifexor {
namespace {

TEST(DivideRounded, RoundsHalvesToEven) {
  struct Case {
    uint64_t dividend, divisor, quotient;
  };
  const Case cases[] = {
      {2500, 1000, 2}, {3500, 1000, 4}, {1500, 1000, 2}, {2501, 1000, 3}, {500, 1000, 0},
      {5, 2, 2},       {7, 2, 4},       {0, 1, 0},       {10485760, 251, 41776},
      {UINT64_MAX, 1, UINT64_MAX},      {UINT64_MAX, UINT64_MAX - 1, 1}, {9, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DivideRounded(c.dividend, c.divisor), c.quotient) << c.dividend << "/" << c.divisor;
  }
}

std::string Report(const RunStatistics& statistics) {
  testing::FaultPlatform platform;
  testing::TestRun test(platform);
  test.counts = statistics;
  PrintSummary(test.run);
  test.console.Finish();
  return platform.console();
}

TEST(PrintSummary, WorkedExample) {
  EXPECT_EQ(Report({3, 2, 10485760, 251, 501}),
            "\r\nFertig.\r\n"
            "3 Verzeichnisse durchsucht.\r\n"
            "2 Dateien kopiert.\r\n"
            "10.485.760 Byte in 1 Sekunden kopiert.\r\n"
            "Gemessene Geschwindigkeiten:\r\n"
            "    Lesen: 41.776 kByte/s\r\n"
            "Schreiben: 20.930 kByte/s\r\n");
}

TEST(PrintSummary, NothingCopiedAndZeroCountersDoNotFail) {
  EXPECT_EQ(Report({1, 0, 0, 1, 1}),
            "\r\nFertig.\r\n1 Verzeichnisse durchsucht.\r\n0 Dateien kopiert.\r\n"
            "0 Byte in 0 Sekunden kopiert.\r\nGemessene Geschwindigkeiten:\r\n"
            "    Lesen: 0 kByte/s\r\nSchreiben: 0 kByte/s\r\n");
  EXPECT_NE(Report({1, 1, 100, 0, 0}).find("Lesen: 0 kByte/s"), std::string::npos);
  EXPECT_NE(Report({UINT32_MAX, UINT32_MAX, 1, 1, 1}).find("4.294.967.295 Dateien kopiert."),
            std::string::npos);
}

}  // namespace
}  // namespace ramifexor
