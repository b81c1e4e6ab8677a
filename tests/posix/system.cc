// The test helpers that need the system, on POSIX.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "tests/test_tree.h"

namespace ramifexor::testing {

// Works on a link itself, as Modified does, and sets access and write time alike to a whole
// second.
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

// Joins mode, write time and extended attributes into one string for comparing, such as "33188
// 1700000000.0 user.a=b" for a 0644 file; an entry that cannot be examined gives "".
std::string EntryMetadata(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "";
  std::string print = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                      std::to_string(st.st_mtim.tv_nsec);
  char names[1024];
  ssize_t length = llistxattr(path.c_str(), names, sizeof names);
  // Names lie end to end, each closed by a NUL: "user.a" and "user.b" give length 14 and steps 0,
  // 7, 14. A failed listing returns -1, so the loop never runs.
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
    char value[256];
    ssize_t size = lgetxattr(path.c_str(), names + at, value, sizeof value);
    print += std::string(" ") + (names + at) + "=" + std::string(value, size > 0 ? size : 0);
  }
  return print;
}

bool TryMakeLink(const std::string& target, const std::string& at) {
  return symlink(target.c_str(), at.c_str()) == 0;
}

std::string WhyArchiveMarkStays() { return "no extended attributes here"; }

// Standard streams go through files, not pipes, so the parent can simply wait without a full pipe
// stalling the child.
ProcessResult RunBinary(const std::vector<std::string>& parameters, const std::string& input,
                        const std::string& stdout_path, bool as_nobody,
                        unsigned long descriptor_limit) {
  TempDir io;
  std::string in_path = io / "stdin";
  std::string out_path = stdout_path.empty() ? io / "stdout" : stdout_path;
  std::string error_path = io / "stderr";
  WriteFile(in_path, input);
  std::vector<std::string> argv;
  if (as_nobody) {
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  argv.push_back(RAMIFEXOR_BINARY);
  argv.insert(argv.end(), parameters.begin(), parameters.end());
  std::vector<char*> raw;
  // These pointers reach into the strings of argv, which must stay unchanged until execv.
  for (std::string& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);

  pid_t child = fork();
  if (child == 0) {
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int error = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit keeps the forked copy from running the test process's exit handlers or flushing its
    // buffers.
    if (in < 0 || out < 0 || error < 0) _exit(126);
    struct rlimit low = {descriptor_limit, descriptor_limit};
    // Lowered only after the three opens, so they are not subject to it; 0 keeps the inherited
    // limit.
    if (descriptor_limit != 0 && setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(error, STDERR_FILENO);
    execv(raw[0], raw.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ProcessResult result;
  // A child ended by a signal has no exit code and reports -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // With a caller's stdout_path the output stays in that file and result.output is left unset.
  if (stdout_path.empty()) result.output = ReadFile(out_path);
  result.errors = ReadFile(error_path);
  return result;
}

bool IsRoot() { return geteuid() == 0; }

bool RunningUnderWine() { return false; }

}  // namespace ramifexor::testing
