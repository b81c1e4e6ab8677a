// Every platform call the run makes, failed once in turn: whatever fails,
// the console says what the failure means for that step, no file loses its
// old content without getting the whole new one, nothing the user did not
// ask to remove goes, and the next run brings the mirror up to date.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "base/run_options.h"
#include "platform/file.h"
#include "platform/path.h"
#include "transfer/scramble.h"
#include "transfer/transfer_file.h"
#include "sync/format.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

namespace fs = std::filesystem;

// The error a call of each kind most typically fails with.
ErrorKind TypicalError(Op op) {
  switch (op) {
    case Op::kRead:
    case Op::kExamine:
    case Op::kCloseFile:
    case Op::kStatEntry:
    case Op::kListEntry:
    case Op::kConsoleWrite:
      return ErrorKind::kIo;
    case Op::kWrite:
    case Op::kCreateNewFile:
    case Op::kMakeDirectory:
    case Op::kPresize:
      return ErrorKind::kNoSpace;
    default:
      return ErrorKind::kAccessDenied;
  }
}

bool HoldsTemporaryFile(const std::string& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(FsPath(dir))) {
    if (entry.path().filename() == TempFileName) return true;
  }
  return false;
}

// Two megabytes that are zeros but for a word in the middle.
std::string HolesContent() {
  std::string content(2 << 20, '\0');
  content.replace(1 << 20, 4, "data");
  return content;
}

struct SourceFile {
  std::string name;  // relative to the source root
  std::string content;
  bool newer;           // time three days after the target's
  const char* old;      // the target's content, or nullptr for none
};

// A small but complete mirror: a new file, newer files over old targets
// (one with equal content for /MD5), an up-to-date file, a new directory,
// an orphan, a dead branch with a subdirectory, and (where links can be
// made) a dead branch that is a link to a directory outside the target.
const SourceFile kFiles[] = {
    {"current.txt", "current", false, "current"},
    {"diff.txt", "diff new", true, "diff old"},
    {"new.txt", "brand new", true, nullptr},
    {"newer.txt", "newer content", true, "old"},
    {"same.txt", "same content", true, "same content"},
    {"sub/deep.txt", "deep", true, nullptr},
    // Large enough to be reserved on disk before it is written.
    {"big.bin", std::string((1 << 20) + 3, 'b'), true, nullptr},
    // Made with holes (MakeTree), which the copy keeps.
    {"holes.bin", HolesContent(), true, nullptr},
};

struct Config {
  const char* name;
  std::vector<std::string> switches;
  bool kill_orphans, kill_dead, digests, scramble;
};

const Config kConfigs[] = {
    {"orphans_and_digests", {"/LD", "/LV", "/MD5"}, true, true, true, false},
    {"scrambled", {"/LD", "/LV", "/SD", "/SN", "/P", "pw"}, true, true, false, true},
    {"archive", {"/A"}, false, false, false, false},
};

class FaultInjectionTest : public ::testing::Test {
 protected:
  const time_t old_time = LocalTime(2024, 5, 1, 12, 0, 0);
  const time_t new_time = old_time + 3 * 86400;

  // The target name of a source path (relative), scrambled where asked.
  std::string TargetName(const std::string& relative) const {
    if (!config->scramble) return relative;
    std::string name;
    for (const auto& part : fs::path(relative)) {
      if (!name.empty()) name += "/";
      name += ScrambleName(part.string(), true);
    }
    return name;
  }
  std::string TargetContent(const std::string& content) const {
    if (!config->scramble) return content;
    std::string scrambled = content;
    ScrambleBuffer(reinterpret_cast<uint8_t*>(scrambled.data()),
                   static_cast<uint32_t>(scrambled.size()), "pw");
    return scrambled;
  }

  // The tree made anew, and what must not change noted.
  void FreshTree() {
    fs::remove_all(FsPath(src.path()));
    fs::remove_all(FsPath(dst.path()));
    fs::remove_all(FsPath(victim.path()));
    MakeTree();
    source_before = Snapshot(src.path());
    victim_before = Snapshot(victim.path());
  }

  void MakeTree() {
    for (const SourceFile& file : kFiles) {
      if (file.name == "holes.bin") {
        // Only the word is written; the rest stays a hole.
        std::ofstream out(FsPath(src / file.name), std::ios::binary);
        out.seekp(1 << 20);
        out << "data";
        out.close();
        fs::resize_file(FsPath(src / file.name), file.content.size());
      } else {
        WriteFile(src / file.name, file.content);
      }
      SetModified(src / file.name, file.newer ? new_time : old_time);
      if (file.old != nullptr) {
        const std::string target = dst / TargetName(file.name);
        WriteFile(target, TargetContent(file.old));
        SetModified(target, old_time);
      }
    }
    WriteFile(dst / "orphan.txt", "orphan");
    WriteFile(dst / "dead/x.txt", "x");
    WriteFile(dst / "dead/inner/y.txt", "y");
    WriteFile(victim / "keep.txt", "keep");
    has_link = TryMakeLink(victim.path(), dst / "deadlink");
  }

  // Whether the file system kept the holes of holes.bin: only then does the
  // copy look for its stretches of data.
  bool SourceKeepsHoles() {
    Directory dir = OpenDir(src.path());
    FileHandle file = kNoFile;
    FileState state;
    if (!SystemPlatform().OpenForReading(dir, "holes.bin", LinkMode::kFollow, file, state).ok()) {
      return false;
    }
    SystemPlatform().CloseFile(file).IgnoreFailure();
    return state.Allocated < state.Size;
  }

  int RunTool(FaultPlatform& platform) {
    std::vector<std::string> parameters = {src.path(), dst.path()};
    parameters.insert(parameters.end(), config->switches.begin(), config->switches.end());
    platform.SortListings();
    return RunInProcess(platform, parameters);
  }

  // The start of the file line of `name` (relative to the source root).
  std::string FileLine(const std::string& name, bool as_new = false) const {
    for (const SourceFile& file : kFiles) {
      if (file.name != name) continue;
      return fs::path(name).filename().string() + " (" +
             FormatThousands(static_cast<int64_t>(file.content.size())) +
             " Byte, " + (file.old == nullptr || as_new ? "neu) " : "3 Tage aktueller) ");
    }
    ADD_FAILURE() << "no file " << name;
    return "";
  }
  // How the file line of `name` ends when nothing fails.
  std::string Outcome(const std::string& name) const {
    for (const SourceFile& file : kFiles) {
      if (file.name == name && config->digests && file.old != nullptr && file.content == file.old) {
        return "identisch\r\n";
      }
    }
    return "ok\r\n";
  }

  // After any run: the source and the directory outside are untouched,
  // every target file holds its old or its complete new content, and only
  // what the switches allow to go is gone.
  void ExpectNothingHarmed(bool source_entry_dropped) {
    EXPECT_EQ(Snapshot(src.path()), source_before);
    EXPECT_EQ(Snapshot(victim.path()), victim_before);
    for (const SourceFile& file : kFiles) {
      const std::string target = dst / TargetName(file.name);
      if (!Exists(target)) {
        EXPECT_TRUE(file.old == nullptr || source_entry_dropped) << file.name << " lost";
        continue;
      }
      const std::string content = ReadFile(target);
      EXPECT_TRUE(content == TargetContent(file.content) ||
                  (file.old != nullptr && content == TargetContent(file.old)))
          << file.name << " holds " << content;
    }
    if (!config->kill_orphans) {
      EXPECT_EQ(ReadFile(dst / "orphan.txt"), "orphan");
    }
    if (!config->kill_dead) {
      EXPECT_EQ(ReadFile(dst / "dead/inner/y.txt"), "y");
      if (has_link) {
        EXPECT_TRUE(fs::is_symlink(FsPath(dst / "deadlink")));
      }
    }
  }

  // A run without faults completes the mirror.
  void ExpectRepairedByNextRun() {
    FaultPlatform clean;
    EXPECT_EQ(RunTool(clean), 0) << clean.console();
    ExpectNothingHarmed(false);
    for (const SourceFile& file : kFiles) {
      EXPECT_EQ(ReadFile(dst / TargetName(file.name)), TargetContent(file.content)) << file.name;
    }
    EXPECT_EQ(Exists(dst / "orphan.txt"), !config->kill_orphans);
    EXPECT_EQ(Exists(dst / "dead"), !config->kill_dead);
    if (has_link) {
      EXPECT_EQ(Exists(dst / "deadlink"), !config->kill_dead);
    }
    EXPECT_FALSE(HoldsTemporaryFile(dst.path()));
  }

  const Config* config = nullptr;
  TempDir src, dst, victim;
  bool has_link = false;
  std::map<std::string, std::string> source_before, victim_before;
};

// What the console shows without any fault, written out in full.
std::string CleanConsole(const Config& config, const std::string& src, const std::string& dst,
                         const std::string& sub, bool has_link) {
  std::string walk = std::string(kBanner) + ".\r\n" + src + " -> " + dst + "\r\n";
  walk += "big.bin (1.048.579 Byte, neu) ok\r\n";
  walk += "diff.txt (8 Byte, 3 Tage aktueller) ok\r\n";
  walk += "holes.bin (2.097.152 Byte, neu) ok\r\n";
  walk += "new.txt (9 Byte, neu) ok\r\n";
  walk += "newer.txt (13 Byte, 3 Tage aktueller) ok\r\n";
  walk += std::string("same.txt (12 Byte, 3 Tage aktueller) ") +
          (config.digests ? "identisch\r\n" : "ok\r\n");
  if (config.kill_orphans) {
    walk += "\rEntferne toten Verzeichnisast: " + dst / "dead/inner" + "\r\n";
    walk += "\rEntferne toten Verzeichnisast: " + dst / "dead" + "\r\n";
    if (has_link) walk += "\rEntferne toten Verzeichnisast: " + dst / "deadlink" + "\r\n";
    walk += "Entferne Dateileiche: orphan.txt\r\n";
  }
  walk += ".\r\n" + src / "sub" + " -> " + dst / sub + "\r\n";
  walk += "deep.txt (4 Byte, neu) ok\r\n";
  const int copied = config.digests ? 6 : 7;
  const std::string bytes = config.digests ? "3.145.765" : "3.145.777";
  walk += Lines({"", "Fertig.", "2 Verzeichnisse durchsucht.",
                 std::to_string(copied) + " Dateien kopiert.", bytes + " Byte in 0 Sekunden kopiert.",
                 "Gemessene Geschwindigkeiten:", "    Lesen: " + bytes + " kByte/s",
                 "Schreiben: " + bytes + " kByte/s", ""});
  return walk;
}

TEST_F(FaultInjectionTest, CleanRunShowsEveryStep) {
  for (const Config& c : kConfigs) {
    SCOPED_TRACE(c.name);
    config = &c;
    FreshTree();
    FaultPlatform platform;
    EXPECT_EQ(RunTool(platform), 0);
    EXPECT_EQ(platform.console(),
              CleanConsole(c, src.path(), dst.path(), TargetName("sub"), has_link));
    ExpectNothingHarmed(false);
    ExpectRepairedByNextRun();
  }
}

// What one faulted call was, as far as the expected console depends on it.
struct Call {
  Op op;
  std::string path;   // the call's path (a handle's: the path it was opened as)
  int on_path = 0;    // how many calls of this kind on this path so far, this one included
  bool digest = false;  // a read, open or close of a file that is digested, not copied
  std::string file;   // the source file (relative) the step belongs to, if any
  int write = 0;      // which write into the temporary file of this copy
};

// A relative path of the system with "/" for its separators.
std::string SlashSeparated(std::string relative) {
  std::replace(relative.begin(), relative.end(), Separator()[0], '/');
  return relative;
}

class CallTracker {
 public:
  // With /MD5 a source file that has a target file is digested before it is
  // copied: its first opening is the digest's.
  CallTracker(FaultPlatform& platform, const std::string& src, const std::string& dst, Op op,
              int n, bool digests)
      : src_(src), dst_(dst), op_(op), n_(n), digests_(digests) {
    for (const SourceFile& file : kFiles) {
      if (file.old != nullptr) digested_.insert(file.name);
    }
    platform.BeforeCall([this](Op op, const std::string& path) { Seen(op, path); });
  }
  const Call& call() const { return call_; }
  bool reached() const { return count_ >= n_; }

 private:
  // `path` relative to `root`, "/"-separated like the names of kFiles.
  std::string Relative(const std::string& path, const std::string& root) const {
    return path.rfind(root + Separator(), 0) == 0 ? SlashSeparated(path.substr(root.size() + 1))
                                                  : std::string();
  }
  void Seen(Op op, const std::string& path) {
    const int on_path = ++per_path_[{op, path}];
    const std::string from_src = Relative(path, src_);
    const std::string from_dst = Relative(path, dst_);
    if (op == Op::kOpenForReading) {
      if (!from_src.empty()) file_ = from_src;
      ++opens_[path];
    }
    if (op == Op::kCreateNewFile || op == Op::kCreateUnnamedFile) writes_ = 0;
    if (op == Op::kWrite) ++writes_;
    if (op != op_ || ++count_ != n_) return;
    call_.op = op;
    call_.path = path;
    call_.on_path = on_path;
    call_.file = file_;
    call_.write = writes_;
    const bool handle_op = op == Op::kOpenForReading || op == Op::kRead || op == Op::kCloseFile;
    if (handle_op && !from_dst.empty() && !from_dst.ends_with(TempFileName)) {
      call_.digest = true;  // only a digest opens a target file
    } else if (handle_op && !from_src.empty()) {
      call_.digest = digests_ && digested_.count(from_src) && opens_[path] == 1;
    }
  }

  std::string src_, dst_;
  Op op_;
  int n_;
  bool digests_;
  int count_ = 0;
  std::string file_;
  int writes_ = 0;
  std::map<std::pair<Op, std::string>, int> per_path_;
  std::map<std::string, int> opens_;
  std::set<std::string> digested_;
  Call call_;
};

// Standard error holds one line for each failure the console shows, no
// more, each naming a path of the trees; only the failed removal of an
// orphan file has no console line of its own.
void ExpectOneReasonForEachFailure(const FaultPlatform& platform, const Call& call,
                                   const std::string& source, const std::string& target) {
  auto count = [](const std::string& text, const std::string& word) {
    size_t found = 0;
    for (size_t pos = text.find(word); pos != std::string::npos; pos = text.find(word, pos + 1)) {
      ++found;
    }
    return found;
  };
  const std::string& console = platform.console();
  size_t failures = count(console, "Fehler") + count(console, "Quelldatei wurde");
  if (call.op == Op::kRemoveFile && call.path.ends_with("orphan.txt")) ++failures;
  const std::string& reasons = platform.error_output();
  EXPECT_EQ(count(reasons, "\n"), failures) << reasons;
  EXPECT_EQ(count(reasons, "ramifexor: "), failures) << reasons;
  EXPECT_EQ(count(reasons, "\"" + source) + count(reasons, "\"" + target), failures) << reasons;
}

// One setup per test, so that the setups run side by side.
class EveryCallFails : public FaultInjectionTest,
                       public ::testing::WithParamInterface<size_t> {};

TEST_P(EveryCallFails, OnceInTurn) {
  const std::string unreadable = "\r\nFehler: Verzeichnis \"DIR\" kann nicht gelesen werden.\r\n";
  const std::string not_created = "\r\nFehler: Verzeichnis \"DIR\" kann nicht angelegt werden.\r\n";
  const std::string branch_failed =
      "\rEntferne toten Verzeichnisast: DIR\r\nFehler: Verzeichnisast kann nicht entfernt werden\r\n";
  const std::string protection = "\r\nSchutzdatei gefunden in DIR\r\n";
  const std::string read_failed = "FILE\r\nFehler beim Lesen der Quelldatei!\r\n";
  const std::string create_failed = "FILE\r\nFehler beim Anlegen der Zieldatei!\r\n";
  const std::string write_failed = "FILEFehler beim Schreiben in die Zieldatei!\r\n";
  const std::string changed =
      "FILE" + ConsoleText("Quelldatei wurde beim Kopieren ver\xC3\xA4ndert!") + "\r\n";
  const std::string replace_failed = "FILEFehler beim Ersetzen der Zieldatei!\r\n";
  const std::string copied = "FILEok\r\n";
  const std::string as_usual = "FILEOUTCOME";
  const std::string silent;

  {
    const Config& c = kConfigs[GetParam()];
    config = &c;
    const std::string sub = TargetName("sub");
    // Which directory a path is, in the roles the walk gives directories.
    auto role_of_dir = [&](const std::string& path) -> std::string {
      if (path == src.path() || path == src / "sub") return "source";
      if (path == dst.path() || path == dst / sub) return "target";
      if (path == dst / "dead" || path == dst / "dead/inner") return "branch";
      return "outside";
    };
    // The expected console text for a failure of `call`, by call kind and role.
    auto expected = [&](const Call& call, ErrorKind error) -> std::string {
      const std::string parent = ParentPath(call.path);
      const std::string name = call.path.substr(DirectoryPart(call.path).size());
      switch (call.op) {
        case Op::kOpenDirectory: {
          const std::string role = role_of_dir(call.path);
          // The first open of the source root only collects its identity
          // and those of its parents, for the orphan pass.
          if (call.path == src.path() && c.kill_orphans && call.on_path == 1) return silent;
          if (role == "source") return unreadable;
          if (role == "target") return not_created;
          if (role == "branch") return branch_failed;
          return silent;
        }
        case Op::kListDirectory: {
          const std::string role = role_of_dir(call.path);
          if (role == "source") return unreadable;
          if (role == "branch") return branch_failed;
          return silent;  // the orphan pass just does not happen
        }
        case Op::kListEntry: {
          if (error == ErrorKind::kNotFound) return silent;  // as if vanished
          const std::string role = role_of_dir(parent);
          if (role == "source") return unreadable;
          if (role == "branch") return branch_failed;
          return silent;
        }
        case Op::kStatEntry: {
          if (name == "ramifexor.nodelete" || name == "nodelete.ramifexor") return protection;
          if (name == "ignore.ramifexor" || call.path == dst.path()) return silent;
          // Where something is to be removed, the names of directories the
          // source has are looked up first: not finding one removes nothing.
          if (role_of_dir(call.path) == "target") return silent;
          // The look at the temporary name right before the replace: whose
          // file it is cannot be told, so nothing is replaced.
          if (name == TempFileName) return replace_failed;
          // The walk finds the target's files in its listing, so a look at
          // one is the digest's; a file the listing lacks is new either way.
          return copied;
        }
        case Op::kMakeDirectory:
          return not_created;
        case Op::kRemoveEmptyDirectory:
          return branch_failed;
        case Op::kRemoveFile:
          if (name == TempFileName) return silent;  // a leftover that is not there
          if (name == "orphan.txt") return "Entferne Dateileiche: orphan.txt\r\n";
          return branch_failed;
        case Op::kRenameOver:
          return replace_failed;
        case Op::kOpenForReading:
          return call.digest ? copied : read_failed;
        case Op::kRead:
          return call.digest ? copied : create_failed;
        case Op::kCloseFile:
          return call.digest ? as_usual : create_failed;
        case Op::kCreateNewFile:
          return create_failed;
        // Without a file with no name, the copy takes the temporary name.
        case Op::kCreateUnnamedFile:
          return copied;
        case Op::kNameFile:
          return replace_failed;
        case Op::kWrite: {
          // Scrambled content is written piece by piece; a write after the
          // last piece, at the end of the source, writes nothing.
          uint64_t size = 0;
          for (const SourceFile& f : kFiles) {
            if (f.name == call.file) size = f.content.size();
          }
          const uint64_t pieces =
              c.scramble ? (size + ScramblePieceSize - 1) / ScramblePieceSize : 1;
          return call.write <= static_cast<int>(std::max<uint64_t>(pieces, 1)) ? write_failed
                                                                                : copied;
        }
        case Op::kExamine:
          // The temporary file's identity, learnt right after its creation.
          if (name == TempFileName) return create_failed;
          return changed;
        case Op::kFindData:
        case Op::kSeekTo:
        case Op::kSetSize:
          return create_failed;
        case Op::kPresize:
        case Op::kSetLastWriteTime:
        case Op::kSetLastWriteTimeWithAccess:
        case Op::kSetLastWriteTimeOf:
        // The look that learns how the drive keeps times: the copy stands.
        case Op::kStatEntryAfresh:
        // Without a second handle the copy goes on: only a drive that
        // renumbers closed files needs one.
        case Op::kHoldIdentity:
        case Op::kClearArchive:
        case Op::kCopyRange:  // reading and writing take over
        // What /M cannot keep is said on standard error only: the copy
        // stands (this table runs without /M; tests/metadata_posix_test.cc).
        case Op::kSetOwner:
        case Op::kSetMode:
        case Op::kListAttributes:
        case Op::kReadAttribute:
        case Op::kWriteAttribute:
        case Op::kRemoveAttribute:
        case Op::kDirectoryTime:
        case Op::kSetDirectoryTime:
        case Op::kLinkFile:
          return copied;
        case Op::kReadLink:  // runs here keep no links as links
        case Op::kMakeLink:
        case Op::kOpenChangeWatch:  // runs here follow no changes
        case Op::kWatch:
          return silent;
        case Op::kNarrowAccess:
        case Op::kSettleDirectoryAccess:
        // Called only where a run keeps versions, which this one does not.
        case Op::kMoveEntry:
        case Op::kShareFileSystem:
          return silent;
        case Op::kConsoleWrite:
          return "\r\nAbbruch: Schreiben auf die Standardausgabe fehlgeschlagen\r\n";
      }
      return silent;
    };
    // Fills the placeholders of an expected text for `call`.
    auto fill = [&](std::string text, const Call& call, ErrorKind error) {
      std::string dir = call.path;
      if (call.op == Op::kListEntry && error != ErrorKind::kNotFound) {
        dir = ParentPath(call.path);
      }
      if (call.op == Op::kStatEntry) dir = ParentPath(call.path);
      if (call.op == Op::kRemoveFile && ParentPath(call.path) != dst.path()) {
        dir = ParentPath(call.path);
      }
      // The file a target path belongs to is the source file of that name.
      std::string file = call.file;
      if (call.path.rfind(dst.path() + Separator(), 0) == 0 &&
          !call.path.ends_with(TempFileName)) {
        const std::string relative = SlashSeparated(call.path.substr(dst.path().size() + 1));
        for (const SourceFile& f : kFiles) {
          if (TargetName(f.name) == relative) file = f.name;
        }
      }
      auto replace = [&](const std::string& word, const std::string& value) {
        for (size_t pos; (pos = text.find(word)) != std::string::npos;) {
          text.replace(pos, word.size(), value);
        }
      };
      if (text.find("FILE") != std::string::npos) {
        replace("NEWFILE", FileLine(file, true));
        replace("FILE", FileLine(file));
        replace("OUTCOME", Outcome(file));
      }
      replace("DIR", dir);
      return text;
    };

    std::vector<std::pair<Op, ErrorKind>> kinds;
    for (Op op : kAllOps) kinds.push_back({op, TypicalError(op)});
    kinds.push_back({Op::kListEntry, ErrorKind::kNotFound});

    // How often the clean run calls each kind.
    std::map<Op, int> reached;
    {
      FreshTree();
      FaultPlatform platform;
      ASSERT_EQ(RunTool(platform), 0);
      for (Op op : kAllOps) reached[op] = platform.calls(op);
    }

    for (const auto& [op, error] : kinds) {
      for (int n = 1; n <= reached[op]; ++n) {
        SCOPED_TRACE(std::string(c.name) + " " + OpName(op) + " #" + std::to_string(n));
        FreshTree();

        FaultPlatform platform;
        CallTracker tracker(platform, src.path(), dst.path(), op, n, c.digests);
        platform.FailNth(op, n, error);
        const int code = RunTool(platform);
        ASSERT_TRUE(tracker.reached());
        const Call& call = tracker.call();
        SCOPED_TRACE(call.path);
        EXPECT_EQ(code, op == Op::kConsoleWrite ? 1 : 0);
        EXPECT_EQ(platform.open_files(), 0u);
        EXPECT_EQ(platform.open_directories(), 0u);
        const std::string line = fill(expected(call, error), call, error);
        if (!line.empty()) {
          EXPECT_NE(platform.console().find(line), std::string::npos)
              << "expected " << ::testing::PrintToString(line) << " in\n"
              << ::testing::PrintToString(platform.console());
        }
        if (op != Op::kConsoleWrite) {
          ExpectOneReasonForEachFailure(platform, call, src.path(), dst.path());
        }
        const bool dropped = op == Op::kListEntry && error == ErrorKind::kNotFound;
        ExpectNothingHarmed(dropped);
        const bool temp_removal_failed =
            op == Op::kRemoveFile && call.path.ends_with(TempFileName);
        if (!temp_removal_failed) {
          EXPECT_FALSE(HoldsTemporaryFile(dst.path()));
        }
        ExpectRepairedByNextRun();
        if (HasFatalFailure()) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FaultInjectionTest, EveryCallFails,
                         ::testing::Range<size_t>(0, std::size(kConfigs)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(kConfigs[info.param].name);
                         });

// Whether the system makes files without a name in `dir`.
bool MakesUnnamedFiles(const std::string& dir) {
  FileHandle handle = kNoFile;
  if (!SystemPlatform().CreateUnnamedFile(OpenDir(dir), Access{0600, 0}, handle).ok()) {
    return false;
  }
  OwnedFile closing(SystemPlatform(), handle);
  return true;
}

// The setups together reach, and so fail, every kind of call; only a file
// system without holes gives the copy no stretches of data to find, and
// one without files that have no name never names one.
TEST_F(FaultInjectionTest, EveryKindOfCallIsReachedBySomeSetup) {
  std::set<Op> reached_somewhere;
  bool keeps_holes = false;
  bool unnamed_files = false;
  for (const Config& c : kConfigs) {
    config = &c;
    FreshTree();
    keeps_holes = SourceKeepsHoles();
    unnamed_files = MakesUnnamedFiles(dst.path());
    FaultPlatform platform;
    ASSERT_EQ(RunTool(platform), 0) << c.name;
    for (Op op : kAllOps) {
      if (platform.calls(op) > 0) reached_somewhere.insert(op);
    }
  }
  for (Op op : kAllOps) {
    const bool for_holes = op == Op::kFindData || op == Op::kSeekTo || op == Op::kSetSize;
    if (for_holes && !keeps_holes) continue;
    if (op == Op::kNameFile && !unnamed_files) continue;
    EXPECT_TRUE(reached_somewhere.count(op)) << OpName(op) << " never called";
  }
}

// Listings that differ from what is on disk: an entry left out (it
// vanished), one added that is not there, and the order turned round.
TEST_F(FaultInjectionTest, ListingsThatDifferFromTheDisk) {
  config = &kConfigs[0];
  struct Case {
    const char* name;
    std::function<void(FaultPlatform&)> edit;
    const char* shown;  // a line the run must show
  };
  DirectoryEntry ghost;
  ghost.Name = "ghost.txt";
  ghost.Kind = EntryKind::kFile;
  ghost.Size = 5;
  ghost.Time = 0x58A16000;  // a date in 2024
  ghost.TimeInRange = true;
  const Case cases[] = {
      {"dropped source file", [&](FaultPlatform& p) { p.DropFromListing(src.path(), "newer.txt"); },
       "Entferne Dateileiche: newer.txt\r\n"},
      {"dropped target orphan",
       [&](FaultPlatform& p) { p.DropFromListing(dst.path(), "orphan.txt"); }, nullptr},
      {"added source file", [&](FaultPlatform& p) { p.AddToListing(src.path(), ghost); },
       "ghost.txt (5 Byte, neu) \r\nFehler beim Lesen der Quelldatei!\r\n"},
      {"added target file", [&](FaultPlatform& p) { p.AddToListing(dst.path(), ghost); },
       "Entferne Dateileiche: ghost.txt\r\n"},
      {"reversed", [&](FaultPlatform& p) { p.ReverseListing(""); },
       "same.txt (12 Byte, 3 Tage aktueller) identisch\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshTree();
    FaultPlatform platform;
    c.edit(platform);
    EXPECT_EQ(RunTool(platform), 0);
    if (c.shown != nullptr) {
      EXPECT_NE(platform.console().find(c.shown), std::string::npos) << platform.console();
    }
    EXPECT_EQ(platform.open_files(), 0u);
    EXPECT_EQ(platform.open_directories(), 0u);
    ExpectNothingHarmed(true);
    EXPECT_FALSE(HoldsTemporaryFile(dst.path()));
    ExpectRepairedByNextRun();
  }
}

// The summary's times with a clock that moves one second per reading: a
// read and a write each take one second, a failed write takes none.
TEST(CopyTimes, ReadAndSuccessfulWritesAreTimed) {
  TempDir dir;
  WriteFile(dir / "src/a", std::string(100000, 'a'));
  WriteFile(dir / "src/b", std::string(100, 'b'));
  FaultPlatform platform;
  platform.SortListings();
  platform.SetClockStep(1000);
  // a: its block, which completes it; b: its block, whose write fails.
  platform.FailNth(Op::kWrite, 2, ErrorKind::kNoSpace);
  EXPECT_EQ(RunInProcess(platform, {dir / "src", dir / "dst"}), 0);
  const std::string& console = platform.console();
  // Reading 2 s (plus the 1 ms the counters start with), writing 1 s.
  const std::string summary = Lines({"", "Fertig.", "1 Verzeichnisse durchsucht.",
                                     "1 Dateien kopiert.", "100.000 Byte in 3 Sekunden kopiert.",
                                     "Gemessene Geschwindigkeiten:", "    Lesen: 50 kByte/s",
                                     "Schreiben: 100 kByte/s", ""});
  ASSERT_GE(console.size(), summary.size());
  EXPECT_EQ(console.substr(console.size() - summary.size()), summary) << console;
  EXPECT_NE(console.find("b (100 Byte, neu) Fehler beim Schreiben in die Zieldatei!\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace ramifexor::testing
