// Helpers that build real trees in a temporary directory and run the tool.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "ramifexor_version.h"
#include "tests/fault_platform.h"

namespace ramifexor::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes `content` to `path`, creating missing parent directories.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);  // without following a final link
void MakeDirs(const std::string& path);
void SetModified(const std::string& path, time_t when);
time_t Modified(const std::string& path);
// A local time as time_t.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second);
// Names in `dir`, sorted, without "." and "..".
std::vector<std::string> Names(const std::string& dir);

// Opens `path` through the installed platform; fails the test if it cannot.
Directory OpenDir(const std::string& path);
// Whether the file at `path` carries the archive attribute, as a listing of
// its directory reports it.
bool CarriesArchiveMark(const std::string& path);
// Clears the archive attribute of the file at `path`, as an archive run
// would after copying it. False where the file system cannot record it.
bool ClearArchiveMark(const std::string& path);

// Runs the whole tool in this process against `platform` with the given
// parameters (the program name is added) and returns its exit code; the
// console output is platform.console(). Options, statistics and console
// start afresh.
int RunInProcess(FaultPlatform& platform, const std::vector<std::string>& parameters);

// Runs the built binary with `parameters`, feeding `input` to its standard
// input; `user` non-empty runs it as that unprivileged uid:gid through setpriv.
struct ProcessResult {
  int exit_code = -1;
  std::string output;
};
// `descriptor_limit` non-zero caps the open descriptors, soft and hard.
ProcessResult RunBinary(const std::vector<std::string>& parameters, const std::string& input = "",
                        const std::string& stdout_path = "", bool as_nobody = false,
                        unsigned long descriptor_limit = 0);

bool IsRoot();

// "\r\n" joined lines, each ending with it.
std::string Lines(const std::vector<std::string>& lines);

inline constexpr char kBanner[] =
    "Ramifexor - Verzeichnisbaeume spiegeln, Version vom " RAMIFEXOR_RELEASE_DATE "\r\n";

// A run of the tool over `src` and `dst` in a fresh temporary directory.
class TreeRunTest : public ::testing::Test {
 protected:
  int Run(std::vector<std::string> switches = {});
  // The console between the banner and the summary.
  std::string Walk() const;
  // The header line of the root pair, with the line end before it.
  std::string Header() const { return "\r\n" + src + " -> " + dst + "\r\n"; }

  TempDir dir;
  FaultPlatform platform;
  std::string src = dir / "src";
  std::string dst = dir / "dst";
};

}  // namespace ramifexor::testing
