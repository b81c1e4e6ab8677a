// Runs of the tool over trees built to trip the walk up, each checked for
// the same promises: the run ends, no handle stays open, and nothing outside
// the target changes.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_tree.h"

namespace ramifexor::testing {

struct Roots {
  std::string base, src, dst, outside;
};

struct HostileCase {
  const char* name;
  std::function<void(Roots&)> setup;  // may move the roots
  std::vector<std::string> switches;
  std::function<void(const Roots&, const std::string& console)> expect;
};

// Each case in a fresh directory, with a directory "outside" beside the
// roots that must stay as it was, as must the source (but for a target
// inside it).
inline void RunHostileCases(std::span<const HostileCase> cases) {
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Roots roots{dir.path(), dir / "src", dir / "dst", dir / "outside"};
    WriteFile(roots.outside / "file", "outside");
    WriteFile(roots.outside / "inner/deep", "outside too");
    MakeDirs(roots.src);
    c.setup(roots);
    if (!Exists(roots.dst)) MakeDirs(roots.dst);
    const auto outside_before = Snapshot(roots.outside);
    const auto source_before = Snapshot(roots.src, roots.dst);

    FaultPlatform platform;
    std::vector<std::string> parameters = {roots.src, roots.dst};
    parameters.insert(parameters.end(), c.switches.begin(), c.switches.end());
    EXPECT_EQ(RunInProcess(platform, parameters), 0);
    EXPECT_NE(platform.console().find("\r\nFertig.\r\n"), std::string::npos) << platform.console();
    EXPECT_EQ(platform.open_files(), 0u);
    EXPECT_EQ(platform.open_directories(), 0u);
    EXPECT_EQ(Snapshot(roots.outside), outside_before);
    EXPECT_EQ(Snapshot(roots.src, roots.dst), source_before);
    if (c.expect) c.expect(roots, platform.console());
  }
}

}  // namespace ramifexor::testing
