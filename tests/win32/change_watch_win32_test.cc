// The Windows watch on real directories: one read of changes over the whole
// tree, each kind of change noted in its directory, and the root's end.
#include <windows.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/change_watch.h"
#include "tests/change_notes.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

using Kind = ChangeNote::Kind;

// The overload without an error code throws when the rename fails, so a case cannot go on to wait
// for notes of a change that never took place.
void Rename(const std::string& from, const std::string& to) {
  std::filesystem::rename(FsPath(from), FsPath(to));
}

// One row of the table: what stands before the watch starts, the change made under it, and the
// notes that must come of it. Notes beyond the expected ones do not fail a case.
struct NoteCase {
  const char* name;
  // Runs before the watch opens, so what it makes is not part of the change under test; null where
  // the case needs nothing but the empty "sub".
  std::function<void(const std::string& root)> before;
  std::function<void(const std::string& root)> change;
  std::vector<ChangeNote> expected;
  bool deep = false;  // two levels below the root
};

// Failures name the case, not its bytes.
void PrintTo(const NoteCase& c, std::ostream* out) { *out << c.name; }

// A renamed directory takes two notes: the old name "d" as a changed entry, the new name "e" as an
// arrived directory. A removed one leaves just the first kind.
const NoteCase kNoteCases[] = {
    {"FileMade", nullptr, [](const std::string& r) { WriteFile(r / "sub/f", "x"); },
     {{Kind::kEntryChanged, "sub", "f", false}}},
    {"FileAppended", [](const std::string& r) { WriteFile(r / "sub/f", "x"); },
     [](const std::string& r) { AppendToFile(r / "sub/f", "y"); },
     {{Kind::kEntryChanged, "sub", "f", false}}},
    {"FileReplacedByRename", [](const std::string& r) { WriteFile(r / "sub/f", "x"); },
     [](const std::string& r) {
       // The new content goes to "f.new" first and then replaces the existing "f". Notes about
       // "f.new" may come too; the case asks only for the one that names "f".
       WriteFile(r / "sub/f.new", "y");
       Rename(r / "sub/f.new", r / "sub/f");
     },
     {{Kind::kEntryChanged, "sub", "f", false}}},
    {"FileRemoved", [](const std::string& r) { WriteFile(r / "sub/f", "x"); },
     [](const std::string& r) { RemovePath(r / "sub/f"); },
     {{Kind::kEntryChanged, "sub", "f", false}}},
    {"DirectoryMadeDeepDown", [](const std::string& r) { MakeDirs(r / "sub/deep"); },
     [](const std::string& r) { MakeDirs(r / "sub/deep/d"); },
     {{Kind::kDirectoryArrived, "sub/deep", "d", true}},
     true},
    {"FileDeepDown", [](const std::string& r) { MakeDirs(r / "sub/deep"); },
     [](const std::string& r) { WriteFile(r / "sub/deep/f", "x"); },
     {{Kind::kEntryChanged, "sub/deep", "f", false}},
     true},
    {"DirectoryRenamed", [](const std::string& r) { MakeDirs(r / "sub/d"); },
     [](const std::string& r) { Rename(r / "sub/d", r / "sub/e"); },
     {{Kind::kEntryChanged, "sub", "d", false}, {Kind::kDirectoryArrived, "sub", "e", true}}},
    {"DirectoryRemoved", [](const std::string& r) { MakeDirs(r / "sub/d"); },
     [](const std::string& r) { RemovePath(r / "sub/d"); },
     {{Kind::kEntryChanged, "sub", "d", false}}},
};

// Members are destroyed in reverse order: the watch first, then the root's handle, then the
// platform both came from, and the temporary directory last.
class Win32ChangeNotes : public ::testing::TestWithParam<NoteCase> {
 protected:
  std::string root() const { return temp_ / "tree"; }
  // Needs root() and its "sub" to exist already, so each test makes them first. It returns void
  // because the ASSERT_ macros leave a function without a value.
  void StartWatching() {
    ASSERT_TRUE(system_->OpenDirectory(root(), root_).ok());
    ASSERT_TRUE(system_->OpenChangeWatch(root_, watch_).ok());
    ASSERT_TRUE(watch_->Watch(root_, "").ok());
    // Below the root nothing more is needed; a watch there does nothing.
    Directory sub;
    ASSERT_TRUE(system_->OpenDirectory(root() / "sub", sub).ok());
    ASSERT_TRUE(watch_->Watch(sub, "sub").ok());
  }
  // Asks done before each wait and gives up after 100 rounds, returning whatever has come by then.
  // A return therefore does not mean that done was met, and callers check the notes again.
  std::vector<ChangeNote> WaitUntil(const std::function<bool(const std::vector<ChangeNote>&)>& done) {
    std::vector<ChangeNote> notes;
    for (int round = 0; round < 100 && !done(notes); ++round) {
      EXPECT_TRUE(watch_->Wait(100, notes).ok());
    }
    return notes;
  }

  TempDir temp_;
  std::unique_ptr<Platform> system_ = NewSystemPlatform();
  Directory root_;
  std::unique_ptr<ChangeWatch> watch_;
};

// The change is made before the first Wait, so the case also relies on the watch keeping what
// happens from StartWatching on.
TEST_P(Win32ChangeNotes, EachChangeIsNotedInItsDirectory) {
  const NoteCase& c = GetParam();
  MakeDirs(root() / "sub");
  if (c.before) c.before(root());
  StartWatching();
  c.change(root());
  std::vector<ChangeNote> notes =
      WaitUntil([&](const std::vector<ChangeNote>& got) { return HasAll(got, c.expected); });
  for (const ChangeNote& want : c.expected) {
    // Skips only if a deep case got no note at all under wine. A deep case with the wrong notes
    // still fails, as does an empty result on Windows.
    if (c.deep && notes.empty() && RunningUnderWine()) {
      GTEST_SKIP() << WineCannotProve("it reports no change two levels below the watched root");
    }
    EXPECT_TRUE(Has(notes, want.kind, want.directory, want.name)) << "got" << Show(notes);
  }
}

// The name becomes part of the test's name, so each row needs a different one without spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Changes, Win32ChangeNotes, ::testing::ValuesIn(kNoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The tests from here on share the fixture but are not parameterized, so they must not call
// GetParam.
TEST_F(Win32ChangeNotes, AWaitWithNothingHappeningEndsWithNoNotes) {
  MakeDirs(root() / "sub");
  StartWatching();
  std::vector<ChangeNote> notes;
  ASSERT_TRUE(watch_->Wait(50, notes).ok());
  EXPECT_TRUE(notes.empty()) << Show(notes);
}

TEST_F(Win32ChangeNotes, TheRootRemovedEndsTheWatch) {
  MakeDirs(root() / "sub");
  StartWatching();
  root_ = Directory();  // the walk holds no handle of the root between passes
  // With an error code remove_all does not throw; its outcome is left aside because the note alone
  // decides the test.
  std::error_code ignored;
  std::filesystem::remove_all(FsPath(root()), ignored);
  std::vector<ChangeNote> notes = WaitUntil([](const std::vector<ChangeNote>& got) {
    return Has(got, Kind::kRootGone, "", "");
  });
  if (!Has(notes, Kind::kRootGone, "", "") && RunningUnderWine()) {
    GTEST_SKIP() << WineCannotProve(
        "it keeps a removed directory in place while a handle of it is open, and tells of no "
        "removal pending");
  }
  EXPECT_TRUE(Has(notes, Kind::kRootGone, "", "")) << Show(notes);
}

// The directory lives on as "aside", so losing its place must bring the same note as being
// removed, with directory and name both empty.
TEST_F(Win32ChangeNotes, TheRootMovedAwayEndsTheWatch) {
  MakeDirs(root() / "sub");
  StartWatching();
  root_ = Directory();
  Rename(root(), temp_ / "aside");
  std::vector<ChangeNote> notes = WaitUntil([](const std::vector<ChangeNote>& got) {
    return Has(got, Kind::kRootGone, "", "");
  });
  EXPECT_TRUE(Has(notes, Kind::kRootGone, "", "")) << Show(notes);
}

}  // namespace
}  // namespace ramifexor::testing
