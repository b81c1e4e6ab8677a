#include "tests/test_tree.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/command_line.h"
#include "app/console.h"
#include "app/run_options.h"
#include "app/run_statistics.h"

namespace ramifexor::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "ramifexor-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Give back write permission first, so that read-only test directories go too.
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_symlink()) chmod(it->path().c_str(), 0755);
  }
  chmod(path_.c_str(), 0755);
  fs::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path) { fs::create_directories(path); }

void SetModified(const std::string& path, time_t when) {
  struct timespec times[2] = {{when, 0}, {when, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("utimensat failed on " + path);
  }
}

time_t Modified(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec;
}

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return mktime(&local);
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

Directory OpenDir(const std::string& path) {
  Directory dir;
  Status status = System().OpenDirectory(path, dir);
  EXPECT_TRUE(status.ok()) << path;
  return dir;
}

bool CarriesArchiveMark(const std::string& path) {
  Directory dir = OpenDir(fs::path(path).parent_path());
  std::vector<DirectoryEntry> entries;
  EXPECT_TRUE(System().ListDirectory(dir, ArchiveQuery::kInclude, entries).ok());
  const std::string name = fs::path(path).filename();
  for (const DirectoryEntry& entry : entries) {
    if (entry.Name == name) return (entry.Attributes & kAttributeArchive) != 0;
  }
  ADD_FAILURE() << path << " not listed";
  return false;
}

bool ClearArchiveMark(const std::string& path) {
  Directory dir = OpenDir(fs::path(path).parent_path());
  const std::string name = fs::path(path).filename();
  FileHandle file = kNoFile;
  FileState state;
  if (!System().OpenForReading(dir, name, LinkMode::kFollow, file, state).ok()) return false;
  System().CloseFile(file).IgnoreFailure();
  return System().ClearArchive(dir, name, state).ok() && !CarriesArchiveMark(path);
}

int RunInProcess(FaultPlatform& platform, const std::vector<std::string>& parameters) {
  ScopedPlatform scope(platform);
  Options() = RunOptions();
  Statistics() = RunStatistics();
  Out().Reset();
  std::vector<std::string> all = {"ramifexor"};
  all.insert(all.end(), parameters.begin(), parameters.end());
  int code = RunRamifexor(all);
  Options() = RunOptions();
  Out().Reset();
  return code;
}

ProcessResult RunBinary(const std::vector<std::string>& parameters, const std::string& input,
                        const std::string& stdout_path, bool as_nobody,
                        unsigned long descriptor_limit) {
  TempDir io;
  std::string in_path = io / "stdin";
  std::string out_path = stdout_path.empty() ? io / "stdout" : stdout_path;
  WriteFile(in_path, input);
  std::vector<std::string> argv;
  if (as_nobody) {
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  argv.push_back(RAMIFEXOR_BINARY);
  argv.insert(argv.end(), parameters.begin(), parameters.end());
  std::vector<char*> raw;
  for (std::string& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);

  pid_t child = fork();
  if (child == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    struct rlimit low = {descriptor_limit, descriptor_limit};
    if (descriptor_limit != 0 && setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    execv(raw[0], raw.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ProcessResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (stdout_path.empty()) result.output = ReadFile(out_path);
  return result;
}

bool IsRoot() { return geteuid() == 0; }

int TreeRunTest::Run(std::vector<std::string> switches) {
  std::vector<std::string> parameters = {src, dst};
  parameters.insert(parameters.end(), switches.begin(), switches.end());
  return RunInProcess(platform, parameters);
}

std::string TreeRunTest::Walk() const {
  const std::string& text = platform.console();
  size_t start = text.find("\r\n") + 2;
  return text.substr(start, text.rfind("\r\nFertig.\r\n") - start);
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace ramifexor::testing
