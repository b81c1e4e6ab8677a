// The copy of one file between the directories src and dst of a fresh
// temporary directory, through a FaultPlatform.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/test_tree.h"
#include "transfer/transfer_file.h"

namespace ramifexor::testing {

// 17 May 2024, 12:30:10.
inline constexpr DosDateTime kTime =
    (44u << 25) | (5u << 21) | (17u << 16) | (12u << 11) | (30u << 5) | 5u;

class TransferFileTest : public ::testing::Test {
 protected:
  TransferFileTest() : test(platform) { MakeDirs(dir / "dst"); }

  // Copies `name` from src to dst with the listed `size`; `new_directory`
  // says that the run made dst.
  std::string Transfer(const std::string& name, uint64_t size, bool archive = false,
                       bool new_directory = false) {
    CopyOne(test, name, size, archive, new_directory);
    return platform.console();
  }
  void CopyOne(const std::string& name, uint64_t size, bool archive = false) {
    CopyOne(test, name, size, archive);
  }
  // The same as a run of `other`, on its platform.
  void CopyOne(TestRun& other, const std::string& name, uint64_t size, bool archive = false,
               bool new_directory = false) {
    MakeDirs(dir / "src");
    const Directory source = OpenDir(dir / "src", other.run.files);
    const Directory target = OpenDir(dir / "dst", other.run.files);
    TransferFile(other.run, {.SourceDir = source,
                             .source_name = name,
                             .TargetDir = target,
                             .target_name = name,
                             .Time = kTime,
                             .SizeLow = static_cast<uint32_t>(size),
                             .SizeHigh = static_cast<uint32_t>(size >> 32),
                             .ArchiveMode = archive,
                             .into_new_directory = new_directory});
    other.console.Finish();
  }
  bool TempLeft() { return Exists(dir / (std::string("dst/") + TempFileName)); }

  TempDir dir;
  FaultPlatform platform;
  TestRun test;
};

}  // namespace ramifexor::testing
