// Helpers that build real trees in a temporary directory and run the tool.
//
// Paths are joined with the platform's own separator (ChildPath), so that an
// expected console line built from them is right on every system. What needs
// the operating system itself (starting the binary, exact file times, links,
// who runs the tests) is implemented once per system: tests/posix/ and
// tests/win32/.
#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/run_context.h"
#include "platform/platform.h"
#include "ramifexor_version.h"
#include "tests/fault_platform.h"

namespace ramifexor::testing {

// `base` and `relative` joined with the platform's separator; "/" separates
// the parts of `relative`, so that a test names a relative path one way for
// every system. An empty last part leaves a trailing separator.
std::string operator/(const std::string& base, std::string_view relative);
// The platform's path separator, as ChildPath puts it.
const std::string& Separator();

// A path of the tool (UTF-8) as the standard library takes it, and back.
std::filesystem::path FsPath(const std::string& path);
std::string PathText(const std::filesystem::path& path);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view relative) const { return path_ / relative; }

 private:
  std::string path_;
};

// Writes `content` to `path`, creating missing parent directories.
void WriteFile(const std::string& path, const std::string& content);
void AppendToFile(const std::string& path, const std::string& content);
// Removes the file or empty directory at `path`, if anything is there.
void RemovePath(const std::string& path);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);  // without following a final link
void MakeDirs(const std::string& path);
// Takes every write permission away: the read-only attribute on Windows.
void MakeReadOnly(const std::string& path);
// Sets the last-write (and last-access) time to the second, not through a
// final link.
void SetModified(const std::string& path, time_t when);
// The last-write time in whole seconds, not through a final link; -1 when
// there is nothing.
time_t Modified(const std::string& path);
// A local time as time_t.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second);
// Names in `dir`, sorted, without "." and "..".
std::vector<std::string> Names(const std::string& dir);
// Every entry below `dir` (nothing where no directory is) by its path
// relative to `dir`, "/"-separated: a file's content, "dir", or "link ->
// target" for a link, which is never followed. `skip` and what lies below
// it are left out. For comparing a tree before and after.
std::map<std::string, std::string> Snapshot(const std::string& dir, const std::string& skip = "");
// What the system keeps about the entry at `path` itself besides its
// content: permission bits, last-write time to the system's resolution, and
// extended attributes or attributes. Empty when there is nothing.
std::string EntryMetadata(const std::string& path);
// Makes a symbolic link at `at` to `target`. False where the tests cannot
// make links or handle trees with them (Windows); a test then leaves out
// what needs the link.
bool TryMakeLink(const std::string& target, const std::string& at);

// The system's own platform, for the tests' own looks at trees.
Platform& SystemPlatform();

// Opens `path` through `files`; fails the test if it cannot.
Directory OpenDir(const std::string& path, FileSystem& files = SystemPlatform());
// Whether the file at `path` carries the archive attribute, as a listing of
// its directory reports it.
bool CarriesArchiveMark(const std::string& path);
// Clears the archive attribute of the file at `path`, as an archive run
// would after copying it. False where that cannot be done here (see
// WhyArchiveMarkStays); on a system that always can, a failure also fails
// the test.
bool ClearArchiveMark(const std::string& path);
// Why ClearArchiveMark may fail on this system, for GTEST_SKIP; empty where
// it never may.
std::string WhyArchiveMarkStays();

// Runs the whole tool in this process against `platform` with the given
// parameters (the program name is added) and returns its exit code; the
// console output is platform.console().
int RunInProcess(Platform& platform, const std::vector<std::string>& parameters);

// How often `part` stands in `text`, overlaps counted.
inline int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The options, counters and console of a run on `platform`, for tests that
// call parts of the walk directly. `run` sees what the test sets in
// `options`.
struct TestRun {
  explicit TestRun(Platform& platform)
      : console(platform), run{platform, platform, options, counts, console, &drives} {}
  TestRun(const TestRun&) = delete;
  TestRun& operator=(const TestRun&) = delete;

  RunOptions options;
  RunStatistics counts;
  Console console;
  DriveHabits drives;
  const RunContext run;
};

// Runs the built binary with `parameters`, feeding `input` to its standard
// input. Its standard output goes to `stdout_path`, or else is returned.
struct ProcessResult {
  int exit_code = -1;
  std::string output;
  std::string errors;  // standard error (POSIX)
};
// POSIX only: `as_nobody` runs it as the unprivileged uid:gid 65534 through
// setpriv; `descriptor_limit` non-zero caps the open descriptors, soft and
// hard.
ProcessResult RunBinary(const std::vector<std::string>& parameters, const std::string& input = "",
                        const std::string& stdout_path = "", bool as_nobody = false,
                        unsigned long descriptor_limit = 0);

// Whether the tests run with every right: root, or an elevated administrator.
bool IsRoot();

// Whether the tests run under wine, which behaves unlike Windows where a
// test needs it to (see WineCannotProve).
bool RunningUnderWine();
// The message of a test skipped under wine because wine does `reason`
// differently from Windows.
std::string WineCannotProve(const std::string& reason);

// "\r\n" joined lines, each ending with it.
std::string Lines(const std::vector<std::string>& lines);
// What a terminal shows of `bytes`, line by line: a backspace goes back one
// column, a carriage return to the line's start, and text overwrites what
// stood there; blanks at a line's end are nothing to see.
std::vector<std::string> Screen(const std::string& bytes);

inline constexpr char kBanner[] =
    "Ramifexor - Verzeichnisbaeume spiegeln, Version vom " RAMIFEXOR_RELEASE_DATE "\r\n";

// The usage text after the banner as --help shows it, and the prompt that
// follows it where the program waits for a line of input.
inline constexpr char kHelpText[] =
    "\r\n"
    "Syntax: Ramifexor Quelle Ziel [/LD] [/LV] [/LDMAX Anzahl] [/A] [/SD] [/SN]\r\n"
    "        [/MD5] [/L] [/E] [/J Anzahl] [/P Passwort] [/X Muster] [/XF Datei]\r\n"
    "        [/XM] [/V Verzeichnis] [/VT Tage] [/SL] [/M] [/H] [/U] [/W]\r\n"
    "        [/WT Sekunden]\r\n"
    "\r\n"
    "Die Bedeutung der Parameter wird auf man:ramifexor(1) erklaert.\r\n"
    "Warnung: Dieses Programm kann zu erheblichen Datenverlusten fuehren.\r\n"
    "WENDEN SIE RAMIFEXOR NICHT AN, WENN SIE NICHT GENAU WISSEN, WAS SIE TUN!\r\n";
inline constexpr char kEnterPrompt[] = "\r\nAbbruch mit [Enter]\r\n";

// A run of the tool over `src` and `dst` in a fresh temporary directory.
class TreeRunTest : public ::testing::Test {
 protected:
  int Run(std::vector<std::string> switches = {});
  // The console between the banner and the summary.
  std::string Walk() const;
  // The header line of the root pair, with the line end before it.
  std::string Header() const { return "\r\n" + src + " -> " + dst + "\r\n"; }
  // A file in the source root with its copy, up to date, in the target, so
  // that the source is not empty (an empty one removes nothing) and the walk
  // writes no line for it.
  void KeepOneFile() {
    WriteFile(src / "kept", "k");
    WriteFile(dst / "kept", "k");
    SetModified(dst / "kept", Modified(src / "kept"));
  }

  TempDir dir;
  FaultPlatform platform;
  std::string src = dir / "src";
  std::string dst = dir / "dst";
};

}  // namespace ramifexor::testing
