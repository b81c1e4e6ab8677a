// Trees built to trip the walk up: overlapping roots, the same directory
// twice, kinds that differ between the sides, and entries that vanish while
// a directory is listed. Every run ends, writes and removes nothing outside
// the target, and loses nothing. The trees that need links, names Windows
// does not allow, descriptor limits or another user are in
// hostile_tree_posix_test.cc.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "transfer/transfer_file.h"
#include "tests/hostile_tree.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

namespace fs = std::filesystem;

TEST(HostileTrees, NothingOutsideTheTargetChangesAndTheRunEnds) {
  const time_t old_time = 1600000000;
  auto old_target = [&](const std::string& path, const std::string& content) {
    WriteFile(path, content);
    SetModified(path, old_time);
  };
  const std::vector<std::string> kill = {"/LD", "/LV"};
  const HostileCase cases[] = {
      {"source inside the target",
       [&](Roots& r) {
         r.src = r.dst / "inner";
         WriteFile(r.src / "f", "new");
       },
       kill, nullptr},
      {"target inside the source",
       [&](Roots& r) {
         WriteFile(r.src / "f", "new");
         r.dst = r.src / "mirror";
         WriteFile(r.dst / "orphan", "o");
       },
       kill,
       [](const Roots& r, const std::string&) { EXPECT_EQ(ReadFile(r.dst / "f"), "new"); }},
      {"the same directory twice",
       [&](Roots& r) {
         WriteFile(r.src / "f", "keep");
         r.dst = r.src;
       },
       kill,
       [](const Roots& r, const std::string&) { EXPECT_EQ(ReadFile(r.src / "f"), "keep"); }},
      {"a file where the source has a directory",
       [&](Roots& r) {
         WriteFile(r.src / "sub/f", "new");
         old_target(r.dst / "sub", "a file");
       },
       kill,
       [](const Roots& r, const std::string&) { EXPECT_EQ(ReadFile(r.dst / "sub"), "a file"); }},
      {"a directory where the source has a file",
       [&](Roots& r) {
         WriteFile(r.src / "f", "new");
         WriteFile(r.dst / "f/inner", "kept");
       },
       kill,
       [](const Roots& r, const std::string& console) {
         EXPECT_EQ(ReadFile(r.dst / "f/inner"), "kept");
         EXPECT_NE(console.find("Fehler beim Ersetzen der Zieldatei!"), std::string::npos);
         EXPECT_FALSE(Exists(r.dst / TempFileName));
       }},
      {"a target root that is a file",
       [&](Roots& r) {
         WriteFile(r.src / "f", "new");
         WriteFile(r.dst, "a file");
       },
       kill,
       [](const Roots& r, const std::string& console) {
         EXPECT_EQ(ReadFile(r.dst), "a file");
         EXPECT_NE(console.find("\r\nFehler: Verzeichnis \"" + r.dst +
                                "\" kann nicht angelegt werden.\r\n"),
                   std::string::npos);
       }},
  };
  RunHostileCases(cases);
}

// Entries that vanish between a listing's reading of names and its look at
// each of them are left out; the listing itself does not fail.
TEST(HostileTrees, EntriesVanishingWhileTheDirectoryIsListed) {
  TempDir dir;
  MakeDirs(dir / "churn");
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    const fs::path churned = FsPath(dir / "churn");
    std::error_code ignored;
    // About 500 files at any time, each soon removed again.
    for (unsigned i = 0; !stop; ++i) {
      std::ofstream(churned / ("f" + std::to_string(i)));
      if (i >= 500) fs::remove(churned / ("f" + std::to_string(i - 500)), ignored);
    }
  });
  std::unique_ptr<Platform> system = NewSystemPlatform();
  int failed = 0;
  for (int i = 0; i < 300; ++i) {
    Directory churned;
    ASSERT_TRUE(system->OpenDirectory(dir / "churn", churned).ok());
    std::vector<DirectoryEntry> entries;
    if (!system->ListDirectory(churned, ArchiveQuery::kSkip, entries).ok()) ++failed;
  }
  stop = true;
  churn.join();
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace ramifexor::testing
