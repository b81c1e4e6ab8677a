// What the Windows backend must do beyond the contract every backend keeps:
// names as Windows has them, attributes the backend must leave alone, and
// targets other programs hold open.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/win32/text.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

std::wstring WidePath(const std::string& path) {
  std::wstring wide;
  win32::ToWide(path, wide);
  return wide;
}

class Win32Backend : public ::testing::Test {
 protected:
  Win32Backend() : system_(NewSystemPlatform()) {}

  void Create(const Directory& in, const std::string& name, const std::string& content) {
    FileHandle handle = kNoFile;
    ASSERT_TRUE(system_->CreateNewFile(in, name, Access{}, handle).ok()) << name;
    OwnedFile file(*system_, handle);
    uint32_t written = 0;
    ASSERT_TRUE(
        system_->Write(file.get(), content.data(), static_cast<uint32_t>(content.size()), written)
            .ok());
    ASSERT_TRUE(file.Close().ok());
  }

  std::unique_ptr<Platform> system_;
  TempDir dir_;
};

// Names are UTF-16 that need not be valid. Every one has exactly one byte
// form, the way back gives it again, and two names never become one.
TEST(Win32Text, NamesKeepUnpairedSurrogatesThroughTheRoundTrip) {
  const std::vector<std::wstring> names = {
      L"plain",     L"\u00e4rger",      L"\U0001F600", L"a\xD800" L"b",
      L"\xDC00",    L"\xDC00\xD800",    L"\xD800",     L"\xD801",
  };
  std::vector<std::string> forms;
  for (const std::wstring& name : names) {
    const std::string utf8 = win32::ToUtf8(name);
    std::wstring back;
    ASSERT_TRUE(win32::ToWide(utf8, back));
    EXPECT_EQ(back, name);
    for (const std::string& other : forms) EXPECT_NE(utf8, other);
    forms.push_back(utf8);
  }
  std::wstring wide;
  // A pair spelt as two 3-byte forms would be a second spelling of U+10000.
  EXPECT_FALSE(win32::ToWide("\xED\xA0\x80\xED\xB0\x80", wide));
  EXPECT_FALSE(win32::ToWide("\xC3", wide));
  EXPECT_FALSE(win32::ToWide("\xC0\xAF", wide));
}

// On NTFS "name:stream" opens a stream of "name": never an entry of ours.
TEST_F(Win32Backend, AColonInANameIsRefusedLikeASeparator) {
  Directory dir = OpenDir(dir_.path(), *system_);
  Create(dir, "a", "content");
  FileHandle handle = kNoFile;
  EXPECT_FALSE(system_->CreateNewFile(dir, "a:hidden", Access{}, handle).ok());
  DirectoryEntry entry;
  EXPECT_FALSE(system_->StatEntry(dir, "a:hidden", LinkMode::kNoFollow, entry).ok());
  EXPECT_FALSE(system_->RemoveFile(dir, "a:hidden").ok());
  EXPECT_EQ(ReadFile(dir_ / "a"), "content");
}

// Clearing the archive attribute takes that one bit and nothing else, also
// none a cloud drive keeps there.
TEST_F(Win32Backend, ClearingTheArchiveAttributeKeepsEveryOtherBit) {
  Directory dir = OpenDir(dir_.path(), *system_);
  Create(dir, "f", "x");
  const std::wstring path = WidePath(dir_ / "f");
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  constexpr DWORD kPinned = 0x00080000;
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), kept | kPinned | FILE_ATTRIBUTE_ARCHIVE));
  const DWORD before = GetFileAttributesW(path.c_str());
  // Where the system keeps no pinned bit, the other bits still count.
  const DWORD expected = (before & kPinned) | kept;
  FileHandle handle = kNoFile;
  FileState seen;
  ASSERT_TRUE(system_->OpenForReading(dir, "f", LinkMode::kFollow, handle, seen).ok());
  system_->CloseFile(handle).IgnoreFailure();
  ASSERT_TRUE(system_->ClearArchive(dir, "f", seen).ok());
  const std::string why = WhyArchiveMarkStays();
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(GetFileAttributesW(path.c_str()) & ~FILE_ATTRIBUTE_NORMAL, expected);
}

// An indexer or a preview that holds the target open with delete sharing
// does not keep the new copy from taking its place.
TEST_F(Win32Backend, ATargetHeldOpenWithDeleteSharingIsReplaced) {
  Directory dir = OpenDir(dir_.path(), *system_);
  Create(dir, "target", "old");
  Create(dir, "new", "fresh");
  HANDLE held = CreateFileW(WidePath(dir_ / "target").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Status renamed = system_->RenameOver(dir, "new", "target");
  CloseHandle(held);
  if (!renamed.ok() && RunningUnderWine()) {
    GTEST_SKIP() << WineCannotProve("it keeps a file held open from being replaced");
  }
  ASSERT_TRUE(renamed.ok()) << renamed.code();
  EXPECT_EQ(ReadFile(dir_ / "target"), "fresh");
  EXPECT_FALSE(Exists(dir_ / "new"));
}

// One holder claims a directory at a time, whatever path or spelling each
// reached it by (another open handle of the same process is another holder);
// the claim ends with its release, or with the directory's handle.
TEST_F(Win32Backend, ADirectoryIsClaimedByOneHolderWhateverItsSpelling) {
  MakeDirs(dir_ / "Target");
  Directory first = OpenDir(dir_ / "Target", *system_);
  Directory second = OpenDir(dir_ / "TARGET/", *system_);
  ASSERT_EQ(first.identity(), second.identity());
  ASSERT_TRUE(system_->LockDirectory(first).ok());
  EXPECT_EQ(system_->LockDirectory(second).kind(), ErrorKind::kBusy);
  system_->UnlockDirectory(first);
  ASSERT_TRUE(system_->LockDirectory(second).ok());
  EXPECT_EQ(system_->LockDirectory(first).kind(), ErrorKind::kBusy);
  second = Directory();
  EXPECT_TRUE(system_->LockDirectory(first).ok());
  // Another directory is claimed apart.
  MakeDirs(dir_ / "Other");
  Directory other = OpenDir(dir_ / "Other", *system_);
  EXPECT_TRUE(system_->LockDirectory(other).ok());
}

// Another run keeps out of a directory a run works in: it touches nothing
// there, so neither fails the other's copies nor takes its temporary file
// for an orphan, and says why.
TEST_F(Win32Backend, AnotherRunKeepsOutOfADirectoryARunWorksIn) {
  WriteFile(dir_ / "src/new", "fresh");
  WriteFile(dir_ / "dst/orphan", "kept");
  WriteFile(dir_ / "dst/~Ramifexor~.$$$", "being written");
  Directory held = OpenDir(dir_ / "dst", *system_);
  ASSERT_TRUE(system_->LockDirectory(held).ok());
  const ProcessResult run = RunBinary({dir_ / "src", dir_ / "dst", "/LD"});
  EXPECT_NE(run.output.find("Fehler: Zielverzeichnis \"" + (dir_ / "dst") +
                            "\" wird von einem anderen Lauf bearbeitet.\r\n"),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(Exists(dir_ / "dst/new"));
  EXPECT_EQ(ReadFile(dir_ / "dst/orphan"), "kept");
  EXPECT_EQ(ReadFile(dir_ / "dst/~Ramifexor~.$$$"), "being written");
  // Once the first run is done, the next one does the work.
  held = Directory();
  RunBinary({dir_ / "src", dir_ / "dst", "/LD"});
  EXPECT_EQ(ReadFile(dir_ / "dst/new"), "fresh");
  EXPECT_FALSE(Exists(dir_ / "dst/orphan"));
}

// A file that is being written is renamed into place through its own handle,
// never by a name, which might stand for another file: the copy arrives, and
// the handle is closed.
TEST_F(Win32Backend, AFileBeingWrittenIsPutInPlaceThroughItsHandle) {
  Directory dir = OpenDir(dir_.path(), *system_);
  Create(dir, "target", "old");
  Create(dir, "decoy", "another file");
  FileHandle handle = kNoFile;
  ASSERT_TRUE(system_->CreateNewFile(dir, "temp", Access{}, handle).ok());
  uint32_t written = 0;
  ASSERT_TRUE(system_->Write(handle, "new", 3, written).ok());
  // Nobody else can take the temporary name from the file meanwhile.
  EXPECT_FALSE(DeleteFileW(WidePath(dir_ / "temp").c_str()));
  EXPECT_FALSE(MoveFileExW(WidePath(dir_ / "temp").c_str(), WidePath(dir_ / "moved").c_str(), 0));
  // Named by the decoy, the open file still is the one that moves.
  const Placement placement = system_->PlaceFile(handle, dir, "decoy", "target");
  EXPECT_TRUE(placement.closed.ok());
  EXPECT_TRUE(placement.renamed.ok()) << placement.renamed.code();
  EXPECT_EQ(ReadFile(dir_ / "target"), "new");
  EXPECT_FALSE(Exists(dir_ / "temp"));
  EXPECT_EQ(ReadFile(dir_ / "decoy"), "another file");
}

// A file whose name holds an unpaired surrogate is listed under a name that
// opens it again.
TEST_F(Win32Backend, AFileWithAnUnpairedSurrogateInItsNameOpensAgain) {
  const std::wstring name = L"x\xD800y";
  const std::wstring path = WidePath(dir_.path()) + L"\\" + name;
  HANDLE made = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made == INVALID_HANDLE_VALUE && RunningUnderWine()) {
    GTEST_SKIP() << WineCannotProve("names with an unpaired surrogate");
  }
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);
  Directory dir = OpenDir(dir_.path(), *system_);
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(system_->ListDirectory(dir, ArchiveQuery::kSkip, entries).ok());
  const std::string listed = win32::ToUtf8(name);
  bool found = false;
  for (const DirectoryEntry& entry : entries) found = found || entry.Name == listed;
  if (!found && RunningUnderWine()) {
    GTEST_SKIP() << WineCannotProve("names with an unpaired surrogate");
  }
  ASSERT_TRUE(found);
  FileHandle handle = kNoFile;
  FileState state;
  ASSERT_TRUE(system_->OpenForReading(dir, listed, LinkMode::kNoFollow, handle, state).ok());
  system_->CloseFile(handle).IgnoreFailure();
}

}  // namespace
}  // namespace ramifexor::testing
