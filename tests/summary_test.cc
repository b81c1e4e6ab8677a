#include "app/summary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/run_statistics.h"
#include "tests/fault_platform.h"
#include "tests/memory_file_system.h"
#include "tests/test_tree.h"
#include "transfer/transfer_file.h"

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

// A memory drive whose clock stands still but while the system copies a
// piece: each such copy takes `step` milliseconds of the thread that makes
// it, so that workers copying at once still time their own copies alone.
class TimedSystemCopies : public testing::MemoryPlatform {
 public:
  explicit TimedSystemCopies(uint32_t step) : step_(step) {}
  uint32_t MonotonicMilliseconds() override { return clock_; }
  Status CopyRange(FileHandle from, FileHandle to, uint32_t count,
                   uint32_t& transferred) override {
    ++copies_;
    clock_ += step_;
    return MemoryPlatform::CopyRange(from, to, count, transferred);
  }
  uint32_t copies() const { return copies_; }

 private:
  static thread_local uint32_t clock_;
  const uint32_t step_;
  std::atomic<uint32_t> copies_{0};
};
thread_local uint32_t TimedSystemCopies::clock_ = 0;

// A copy the system makes reads and writes at once: its whole time is
// reading time and writing time, so that both speeds are the drives' own,
// and the seconds take it once, on one thread and from workers alike. Three
// pieces of a file over two blocks, and four small files, which workers
// copy where the target answers through another process; with a step of one
// millisecond, half of each span would have been no reading time at all.
TEST(PrintSummary, SystemCopiesCountAsReadingAndWritingAtOnce) {
  using testing::MemoryPlatform;
  const std::string large(2 * uint64_t{CopyBlockSize} + 1, 'x');
  constexpr DosDateTime kTime = testing::Dos(2020, 1, 1, 10, 0);
  struct Case {
    uint32_t step;
    const char* shown;
  };
  const Case cases[] = {
      {250,
       "16.777.257 Byte in 2 Sekunden kopiert.\r\nGemessene Geschwindigkeiten:\r\n"
       "    Lesen: 9.582 kByte/s\r\nSchreiben: 9.582 kByte/s\r\n\r\n"},
      {1,
       "16.777.257 Byte in 0 Sekunden kopiert.\r\nGemessene Geschwindigkeiten:\r\n"
       "    Lesen: 2.097.157 kByte/s\r\nSchreiben: 2.097.157 kByte/s\r\n\r\n"},
  };
  for (const Case& c : cases) {
    for (const char* workers : {"1", "4"}) {
      SCOPED_TRACE(std::to_string(c.step) + " ms, /J " + workers);
      TimedSystemCopies memory(c.step);
      // A target that answers through another process: workers take the
      // copies, each counting apart until its turn.
      testing::VolumeOptions remote;
      remote.round_trips = true;
      memory.MakeVolume(MemoryPlatform::Path("dst"), remote);
      memory.AddFile(MemoryPlatform::Path("src/large"), large, kTime);
      for (const char* small : {"src/s1", "src/s2", "src/s3", "src/s4"}) {
        memory.AddFile(MemoryPlatform::Path(small), "0123456789", kTime);
      }
      const std::vector<std::string> parameters = {MemoryPlatform::Path("src"),
                                                   MemoryPlatform::Path("dst"), "/J", workers};
      ASSERT_EQ(testing::RunInProcess(memory, parameters), 0) << memory.console();
      EXPECT_EQ(memory.copies(), 7u);
      const std::string& console = memory.console();
      const size_t at = console.find("16.777.257 Byte");
      ASSERT_NE(at, std::string::npos) << console;
      EXPECT_EQ(console.substr(at), c.shown);
    }
  }
}

}  // namespace
}  // namespace ramifexor
