// Progress of a long copy or digest on a terminal: the share and the speed
// appear after the file line once a second has passed, change at most four
// times a second, and are taken back before the outcome, so that the line
// reads as it always did; a file, a pipe or held output never sees them.
// The clock is the FaultPlatform's, which advances by a fixed step on every
// reading, so that the copy seems slow whatever the machine.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/console.h"
#include "tests/transfer_file_fixture.h"

namespace ramifexor::testing {
namespace {

constexpr char kLine[] = "big (25.165.824 Byte, neu) ";
// Three blocks: the first two can show, the last completes the file.
const std::string kThreeBlocks(3 * CopyBlockSize, 'z');

std::string Back(size_t columns) {
  return std::string(columns, '\b');
}
// What takes a passing text of `columns` back.
std::string TakeBack(size_t columns) {
  return Back(columns) + std::string(columns, ' ') + Back(columns);
}

class ProgressTest : public TransferFileTest {
 protected:
  ProgressTest() {
    platform.SetConsoleIsTerminal(true);
    // 300 ms a reading: the copy reads the clock four times a block.
    platform.SetClockStep(300);
    WriteFile(dir / "src/big", kThreeBlocks);
  }
  // The console after the file line's beginning and the copy.
  std::string Copy() {
    test.console.Write(kLine);
    CopyOne("big", kThreeBlocks.size());
    return platform.console();
  }
};

TEST_F(ProgressTest, LongCopyShowsShareAndSpeedThenEndsWithTodaysLine) {
  const std::string first = " 33 % 5,6 MByte/s";
  const std::string second = " 66 % 7,0 MByte/s";
  EXPECT_EQ(Copy(), kLine + first + Back(first.size()) + second + TakeBack(second.size()) +
                        "ok\r\n");
  EXPECT_EQ(Screen(platform.console()), std::vector<std::string>({kLine + std::string("ok"), ""}));
  EXPECT_EQ(ReadFile(dir / "dst/big"), kThreeBlocks);
}

TEST_F(ProgressTest, FailureOnTheWayTakesTheProgressBackBeforeItsLine) {
  platform.Fail(Op::kRead, "big", ErrorKind::kIo, /*succeed_first=*/2);
  const std::string shown = Copy();
  EXPECT_NE(shown.find(" 33 % "), std::string::npos);
  EXPECT_EQ(Screen(shown), std::vector<std::string>(
                               {"big (25.165.824 Byte, neu)", "Fehler beim Anlegen der Zieldatei!", ""}));
}

// Held output is covered with the work held (tests/worker_pool_test.cc).
TEST_F(ProgressTest, FileOrPipeGetsTodaysBytesAlone) {
  // Redirected.
  platform.SetConsoleIsTerminal(false);
  EXPECT_EQ(Copy(), kLine + std::string("ok\r\n"));
  // Digests that find the content identical do not even read the clock.
  test.options.CompareDigests = true;
  const uint32_t clock = platform.MonotonicMilliseconds();
  const size_t start = platform.console().size();
  CopyOne("big", kThreeBlocks.size());
  EXPECT_EQ(platform.console().substr(start), "identisch\r\n");
  EXPECT_EQ(platform.MonotonicMilliseconds(), clock + 300);
}

// Both digests count as one piece of work; a copy that follows starts with
// the line as it was.
TEST_F(ProgressTest, DigestsShowTheirProgressAndTakeItBackBeforeTheOutcomeOrTheCopy) {
  test.options.CompareDigests = true;
  // 400 ms a reading, one a MiB read.
  platform.SetClockStep(400);
  const std::string content(2 * 1024 * 1024, 'd');
  const std::string digests = " 75 % 2,6 MByte/s";
  const std::string line = "same (2.097.152 Byte, 3 Tage aktueller) ";
  struct Case {
    const char* name;
    std::string target;
    std::string outcome;
  };
  for (const Case& c : {Case{"identical", content, "identisch\r\n"},
                        Case{"different", std::string(content.size(), 'e'), "ok\r\n"}}) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "src/same", content);
    WriteFile(dir / "dst/same", c.target);
    const size_t start = platform.console().size();
    std::string at_copy;
    platform.BeforeCall([&](Op op, const std::string&) {
      if (op == Op::kCreateNewFile) at_copy = platform.console().substr(start);
    });
    test.console.Write(line);
    CopyOne("same", content.size());
    EXPECT_EQ(platform.console().substr(start),
              line + digests + TakeBack(digests.size()) + c.outcome);
    if (c.target != content) {
      EXPECT_EQ(Screen(at_copy).back(), "same (2.097.152 Byte, 3 Tage aktueller)");
    }
    EXPECT_EQ(ReadFile(dir / "dst/same"), content);
  }
}

// The digests read the clock once a MiB, here 100 ms: the first second
// shows nothing, then a quarter of a second passes between two showings.
TEST_F(ProgressTest, NothingInTheFirstSecondThenAtMostFourTimesASecond) {
  test.options.CompareDigests = true;
  platform.SetClockStep(100);
  const std::string content(8 * 1024 * 1024, 'd');
  WriteFile(dir / "src/same", content);
  WriteFile(dir / "dst/same", content);
  const std::string line = "same (8.388.608 Byte, 3 Tage aktueller) ";
  const std::string first = " 62 % 10,5 MByte/s";
  const std::string second = " 81 % 10,5 MByte/s";
  test.console.Write(line);
  CopyOne("same", content.size());
  EXPECT_EQ(platform.console(),
            line + first + Back(first.size()) + second + TakeBack(second.size()) + "identisch\r\n");
}

}  // namespace
}  // namespace ramifexor::testing
