// Runs of the tool over trees built to trip the walk up, each checked for
// the same promises: the run ends, no handle stays open, and nothing outside
// the target changes.
#pragma once

#include <functional>
#include <map>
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

// What one run of a case left: exit status, console and target, the case's
// directory written as "<dir>", so that runs in two directories compare.
struct HostileRun {
  int code = 0;
  std::string console;
  std::map<std::string, std::string> target;
};

// Runs `c` in a fresh directory, with a directory "outside" beside the roots
// that must stay as it was, as must the source (but for a target inside
// it). `workers` 0: the fault platform's one thread; otherwise that many
// workers with calls from several threads.
inline HostileRun RunHostileCase(const HostileCase& c, int workers) {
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
  if (workers > 0) {
    // Taken for a share, so that copies and listings of one directory are
    // spread over the workers too.
    platform.AllowConcurrentCalls();
    platform.PretendRemoteStorage();
    parameters.insert(parameters.end(), {"/J", std::to_string(workers)});
  }
  HostileRun run;
  run.code = RunInProcess(platform, parameters);
  EXPECT_EQ(run.code, 0);
  EXPECT_NE(platform.console().find("\r\nFertig.\r\n"), std::string::npos) << platform.console();
  EXPECT_EQ(platform.open_files(), 0u);
  EXPECT_EQ(platform.open_directories(), 0u);
  EXPECT_EQ(Snapshot(roots.outside), outside_before);
  EXPECT_EQ(Snapshot(roots.src, roots.dst), source_before);
  if (c.expect) c.expect(roots, platform.console());
  auto without_dir = [&dir](std::string text) {
    for (size_t at = text.find(dir.path()); at != std::string::npos; at = text.find(dir.path(), at)) {
      text.replace(at, dir.path().size(), "<dir>");
    }
    return text;
  };
  run.console = without_dir(platform.console());
  for (const auto& [path, content] : Snapshot(roots.dst)) run.target[path] = without_dir(content);
  return run;
}

// Each case keeps every promise on one thread and with eight workers, and
// the workers show and leave exactly what the one thread does.
inline void RunHostileCases(std::span<const HostileCase> cases) {
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HostileRun one = RunHostileCase(c, 0);
    SCOPED_TRACE("eight workers");
    const HostileRun many = RunHostileCase(c, 8);
    EXPECT_EQ(many.code, one.code);
    EXPECT_TRUE(many.console == one.console) << many.console << "\n---\n" << one.console;
    EXPECT_EQ(many.target, one.target);
  }
}

}  // namespace ramifexor::testing
