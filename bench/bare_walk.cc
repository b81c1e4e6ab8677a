// The floor of an unchanged rerun: list two trees and examine every entry
// once, nothing else. With --threads 2 the second tree is walked on its own
// thread, as a mirror that examines its target side alongside could.
//
//   ramifexor_bare_walk [--threads 1|2] SOURCE TARGET
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Entries examined below `dir_fd`, which it closes.
long Walk(int dir_fd) {
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    close(dir_fd);
    return 0;
  }
  long count = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++count;
    if (S_ISDIR(st.st_mode)) {
      int child = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (child >= 0) count += Walk(child);
    }
  }
  closedir(dir);
  return count;
}

long WalkPath(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? 0 : Walk(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 1;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) {
    threads = std::atoi(argv[2]);
    first = 3;
  }
  if (argc - first != 2) {
    std::fprintf(stderr, "usage: %s [--threads 1|2] SOURCE TARGET\n", argv[0]);
    return 2;
  }
  long target_count = 0;
  long source_count = 0;
  if (threads == 2) {
    std::thread target([&] { target_count = WalkPath(argv[first + 1]); });
    source_count = WalkPath(argv[first]);
    target.join();
  } else {
    source_count = WalkPath(argv[first]);
    target_count = WalkPath(argv[first + 1]);
  }
  std::printf("%ld %ld\n", source_count, target_count);
  return 0;
}
