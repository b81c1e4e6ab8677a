// /W on the memory file system: each change the watch reports is mirrored
// by a pass of the pairs it touched, with the rules of a whole run; lost
// notes, a watch limit and a vanished source root fall back or end the watch
// as they must. The memory's waits pass at once: each queued step is what
// changes while the watch waits, and the watch ends (as after Ctrl-C) once
// no step is left.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/path.h"
#include "tests/memory_file_system.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

using Tree = std::map<std::string, MemoryEntry>;

constexpr DosDateTime kOld = Dos(2020, 1, 1, 10, 0);
constexpr DosDateTime kNew = Dos(2024, 5, 17, 12, 0);

std::string Source(const std::string& relative = "") {
  return MemoryPlatform::Path(relative.empty() ? "src" : "src/" + relative);
}
std::string Target(const std::string& relative = "") {
  return MemoryPlatform::Path(relative.empty() ? "dst" : "dst/" + relative);
}

int Watch(MemoryPlatform& memory, std::vector<std::string> switches) {
  std::vector<std::string> parameters = {Source(), Target(), "/W"};
  parameters.insert(parameters.end(), switches.begin(), switches.end());
  memory.ClearConsole();
  return RunInProcess(memory, parameters);
}

// The memory's frozen local time, as a pass's first line shows it.
constexpr char kPassLine[] = "\r\n--- 18.12.2026 04:05:06 ---\r\n";

void PlantSource(MemoryPlatform& memory) {
  memory.AddFile(Source("a/one"), "1", kOld);
  memory.AddFile(Source("b/two"), "2", kOld);
  memory.AddFile(Source("c/three"), "3", kOld);
  memory.AddFile(Source("top"), "t", kOld);
}

// The source as the target must show it after every pass.
void ExpectMirrored(const MemoryPlatform& memory) {
  EXPECT_EQ(memory.Tree(Target()), memory.Tree(Source())) << memory.console();
}

TEST(Watch, EveryKindOfChangeIsMirroredByAPassOfItsOwn) {
  struct Step {
    const char* name;
    std::function<void(MemoryPlatform&)> change;
  };
  const Step steps[] = {
      {"file made", [](MemoryPlatform& m) { m.AddFile(Source("a/new"), "n", kNew); }},
      {"file rewritten", [](MemoryPlatform& m) { m.AddFile(Source("b/two"), "2b", kNew); }},
      {"file removed", [](MemoryPlatform& m) { m.Remove(Source("c/three")); }},
      {"directories made",
       [](MemoryPlatform& m) { m.AddFile(Source("d/e/f/deep"), "d", kNew); }},
      {"directory renamed", [](MemoryPlatform& m) { m.RenameEntry(Source("a"), "a2"); }},
      {"directory removed", [](MemoryPlatform& m) { m.Remove(Source("b")); }},
      {"file in the root", [](MemoryPlatform& m) { m.AddFile(Source("top"), "t2", kNew); }},
  };
  MemoryPlatform memory;
  PlantSource(memory);
  for (const Step& step : steps) {
    memory.QueueWatchStep([&memory, &step] { step.change(memory); });
  }
  EXPECT_EQ(Watch(memory, {"/LD", "/LV", "/E"}), 0) << memory.console();
  ExpectMirrored(memory);
  // One pass with something to say for each step, the first pass aside.
  EXPECT_EQ(Occurrences(memory.console(), kPassLine), 7) << memory.console();
}

// A pass visits the pair that changed and none other: one progress dot,
// the root passed through in silence, the bytes of a whole run for it.
TEST(Watch, APassWritesWhatAWholeRunWritesForThePairsItVisits) {
  MemoryPlatform memory;
  PlantSource(memory);
  // Unchanged below the pair that changed: not visited.
  memory.AddFile(Source("a/sub/x"), "x", kOld);
  memory.QueueWatchStep([&memory] { memory.AddFile(Source("a/new"), "nn", kNew); });
  EXPECT_EQ(Watch(memory, {"/LD", "/LV"}), 0);
  const std::string pass = std::string(kPassLine) + ".\r\n" + Source("a") + " -> " + Target("a") +
                           "\r\nnew (2 Byte, neu) ok\r\n";
  EXPECT_NE(memory.console().find(pass + "\r\nFertig.\r\n"), std::string::npos)
      << memory.console();
  // Five pairs in the first pass, one in the second.
  EXPECT_NE(memory.console().find("6 Verzeichnisse durchsucht."), std::string::npos)
      << memory.console();
}

// A file changed again right after the change the watch mirrored is
// mirrored again, one time unit later or within the same unit and of the
// same size: a run's rule wants the source newer by two units.
TEST(Watch, AChangeRightAfterTheLastCopyIsMirroredToo) {
  MemoryPlatform memory;
  PlantSource(memory);
  memory.QueueWatchStep([&memory] { memory.AddFile(Source("a/one"), "v1", kNew); });
  memory.QueueWatchStep([&memory] { memory.AddFile(Source("a/one"), "v2", kNew + 1); });
  memory.QueueWatchStep([&memory] { memory.AddFile(Source("a/one"), "v3", kNew + 1); });
  EXPECT_EQ(Watch(memory, {}), 0);
  ExpectMirrored(memory);
}

// A subdirectory the target lost (removed there by hand) is walked whole
// by its parent's next pass, though the watch saw nothing change in it.
TEST(Watch, ASubdirectoryTheTargetLostIsWalkedWhole) {
  MemoryPlatform memory;
  PlantSource(memory);
  memory.AddFile(Source("b/deep/inner"), "i", kOld);
  memory.QueueWatchStep([&memory] {
    memory.Remove(Target("b"));
    memory.AddFile(Source("new"), "n", kNew);
  });
  EXPECT_EQ(Watch(memory, {"/LD", "/LV"}), 0);
  ExpectMirrored(memory);
}

// A directory skipped for its marker: what changes in it writes nothing,
// and once the marker goes, all of it is mirrored.
TEST(Watch, ADirectorySkippedForItsMarkerIsMirroredOnceTheMarkerGoes) {
  MemoryPlatform memory;
  PlantSource(memory);
  memory.AddFile(Source("c/ignore.ramifexor"), "", kOld);
  memory.AddFile(Source("c/inner/kept"), "k", kOld);
  memory.QueueWatchStep([&memory] { memory.AddFile(Source("c/more"), "m", kNew); });
  memory.QueueWatchStep([&memory] { memory.Remove(Source("c/ignore.ramifexor")); });
  EXPECT_EQ(Watch(memory, {"/LD", "/LV"}), 0);
  ExpectMirrored(memory);
  // Said by the first pass; the change inside made no pass of its own.
  EXPECT_EQ(Occurrences(memory.console(), "Ignoriere Verzeichnis"), 1) << memory.console();
  EXPECT_EQ(Occurrences(memory.console(), kPassLine), 1) << memory.console();
}

// A marker put into a mirrored directory keeps what changes below it out;
// once it goes, the subdirectories the target has already are walked too.
TEST(Watch, WhatChangedWhileAMarkerStoodIsMirroredOnceItGoes) {
  MemoryPlatform memory;
  PlantSource(memory);
  memory.AddFile(Source("c/inner/kept"), "k", kOld);
  memory.QueueWatchStep([&memory] {
    memory.AddFile(Source("c/ignore.ramifexor"), "", kNew);
    memory.AddFile(Source("c/inner/kept"), "changed", kNew);
  });
  memory.QueueWatchStep([&memory] {
    EXPECT_EQ(memory.Tree(Target("c/inner")).at("kept").content, "k") << memory.console();
    memory.Remove(Source("c/ignore.ramifexor"));
  });
  EXPECT_EQ(Watch(memory, {"/LD", "/LV"}), 0);
  ExpectMirrored(memory);
}

// A change that asks for nothing (an excluded name, a file made and
// removed again within the quiet spell) writes nothing: no time line, no
// dots.
TEST(Watch, APassWithNothingToDoWritesNothing) {
  MemoryPlatform memory;
  PlantSource(memory);
  memory.QueueWatchStep([&memory] { memory.AddFile(Source("a/scratch.tmp"), "x", kNew); });
  memory.QueueWatchStep([&memory] {
    memory.AddFile(Source("a/.lock"), "x", kNew);
    memory.Remove(Source("a/.lock"));
  });
  EXPECT_EQ(Watch(memory, {"/LD", "/X", "*.tmp"}), 0);
  EXPECT_EQ(memory.console().find("---"), std::string::npos) << memory.console();
  EXPECT_FALSE(memory.Tree(Target()).contains("a/scratch.tmp"));
}

// Notes the system lost: said once, and a whole pass finds what they told.
TEST(Watch, LostNotesBringAWholePass) {
  MemoryPlatform memory;
  PlantSource(memory);
  memory.QueueWatchStep([&memory] {
    memory.ForceWatchOverflow();
    memory.AddFile(Source("c/unseen"), "u", kNew);
  });
  memory.QueueWatchStep([&memory] {
    memory.ForceWatchOverflow();
    memory.AddFile(Source("b/unseen"), "u", kNew);
  });
  EXPECT_EQ(Watch(memory, {"/LD"}), 0);
  ExpectMirrored(memory);
  EXPECT_EQ(Occurrences(memory.console(), "Warnung: Änderungsmeldungen gingen verloren"), 1)
      << memory.console();
}

// Beyond the system's limit of watches: said once, with the interval of the
// whole passes that find what goes unseen.
TEST(Watch, ALimitOfWatchesFallsBackToWholePasses) {
  MemoryPlatform memory;
  PlantSource(memory);
  memory.SetWatchLimit(2);
  // Whichever directories went unwatched, the whole pass due finds it.
  memory.QueueWatchStep([&memory] {
    memory.AddFile(Source("a/later"), "l", kNew);
    memory.AddFile(Source("b/later"), "l", kNew);
    memory.AddFile(Source("c/later"), "l", kNew);
  });
  memory.QueueWatchStep([] {});
  EXPECT_EQ(Watch(memory, {"/WT", "60"}), 0);
  ExpectMirrored(memory);
  EXPECT_EQ(Occurrences(memory.console(), "Warnung: Änderungen in \""), 1) << memory.console();
  EXPECT_NE(memory.console().find("werden nicht gemeldet, die ganze Quelle wird alle 60 Sekunden "
                                  "abgeglichen."),
            std::string::npos)
      << memory.console();
  EXPECT_NE(memory.errors().find("cannot watch"), std::string::npos) << memory.errors();
}

// The source root gone (a drive pulled): the watch ends with its line and
// removes nothing, whatever /LD and /LV ask.
TEST(Watch, AVanishedSourceRootEndsTheWatchAndRemovesNothing) {
  MemoryPlatform memory;
  PlantSource(memory);
  memory.QueueWatchStep([&memory] { memory.Remove(Source()); });
  memory.QueueWatchStep([&memory] { memory.AddDirectory(Source()); });
  EXPECT_EQ(Watch(memory, {"/LD", "/LV", "/E"}), 2);
  EXPECT_EQ(memory.Tree(Target()).size(), 7u) << memory.console();
  EXPECT_NE(memory.console().find("\r\nFehler: Quelle \"" + Source() +
                                  "\" ist verschwunden, die Beobachtung endet.\r\n"),
            std::string::npos)
      << memory.console();
  EXPECT_NE(memory.console().find("Fertig."), std::string::npos);
}

// A source root missing from the start: the first pass says so, and the
// watch ends at once.
TEST(Watch, AMissingSourceRootEndsTheWatchAtOnce) {
  MemoryPlatform memory;
  memory.AddFile(Target("kept"), "k", kOld);
  memory.QueueWatchStep([&memory] { memory.AddFile(Source("late"), "l", kNew); });
  EXPECT_EQ(Watch(memory, {"/LD", "/E"}), 2);
  EXPECT_NE(memory.console().find("ist verschwunden, die Beobachtung endet."), std::string::npos)
      << memory.console();
  EXPECT_EQ(memory.Tree(Target()).size(), 1u);
}

TEST(Watch, WrongCommandLines) {
  const std::vector<std::vector<std::string>> wrong = {
      {"/W", "/L"}, {"/WT", "60"}, {"/W", "/WT"}, {"/W", "/WT", "0"}, {"/W", "/WT", "x1"},
      {"/W", "/WT", "604801"},
  };
  for (const std::vector<std::string>& switches : wrong) {
    MemoryPlatform memory;
    PlantSource(memory);
    std::vector<std::string> parameters = {Source(), Target()};
    parameters.insert(parameters.end(), switches.begin(), switches.end());
    RunInProcess(memory, parameters);
    EXPECT_NE(memory.console().find("Syntax: "), std::string::npos) << switches.back();
    EXPECT_TRUE(memory.Tree(Target()).empty()) << switches.back();
  }
}

}  // namespace
}  // namespace ramifexor::testing
