// The list-only switch /L on a real tree of the system.
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/preview_fixture.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

namespace fs = std::filesystem;

// A mirror of a real tree, then hundreds of files changed and removed in
// its source: the preview lists exactly what the run then does.
TEST(ListOnly, PreviewOfARealTreeMatchesTheRun) {
  TempDir dir;
  const std::string src = dir / "src";
  const std::string dst = dir / "dst";
  FaultPlatform setup;
  RunInProcess(setup, {"/usr/include/linux", src});
  FaultPlatform mirror;
  RunInProcess(mirror, {src, dst});
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    ++count;
    if (count % 3 == 0) {
      Old(entry.path(), "changed " + std::to_string(count), time(nullptr) + 100);
    } else if (count % 5 == 0) {
      fs::remove(entry.path());
    }
  }
  ASSERT_GT(count, 300);
  FaultPlatform preview;
  RunInProcess(preview, {src, dst, "/LD", "/LV", "/L"});
  FaultPlatform real;
  RunInProcess(real, {src, dst, "/LD", "/LV"});
  EXPECT_EQ(AsRealTranscript(preview.console()), UpToSummary(real.console()));
  EXPECT_NE(real.console().find("Entferne Dateileiche"), std::string::npos);
}

}  // namespace
}  // namespace ramifexor::testing
