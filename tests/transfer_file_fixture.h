// The copy of one file between the directories src and dst of a fresh
// temporary directory, through a FaultPlatform.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/run_options.h"
#include "base/run_statistics.h"
#include "transfer/transfer_file.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {

// 17 May 2024, 12:30:10.
inline constexpr DosDateTime kTime =
    (44u << 25) | (5u << 21) | (17u << 16) | (12u << 11) | (30u << 5) | 5u;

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

}  // namespace ramifexor::testing
