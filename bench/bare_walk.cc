// The floor of an unchanged rerun: list two trees and examine every entry
// once, nothing else. With --threads N, N threads share the directories of
// both trees, as a mirror with N workers could.
//
//   ramifexor_bare_walk [--threads N] SOURCE TARGET
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// An open directory still to be listed, and which of the two trees it is in.
struct Pending {
  int fd;
  int tree;
};

// The directories still to be listed. A thread that finds none waits while
// others list, since they may find more; once none is left and none lists,
// every thread is done.
class Directories {
 public:
  void Push(Pending pending) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waiting_.push_back(pending);
    }
    changed_.notify_one();
  }

  bool Take(Pending& pending) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !waiting_.empty() || listing_ == 0; });
    if (waiting_.empty()) return false;
    pending = waiting_.back();
    waiting_.pop_back();
    ++listing_;
    return true;
  }

  void Listed() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --listing_;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Pending> waiting_;
  int listing_ = 0;
};

// Examines every entry of `pending`, which it closes, and hands on its
// subdirectories; returns how many entries it examined.
long List(Pending pending, Directories& directories) {
  DIR* dir = fdopendir(pending.fd);
  if (dir == nullptr) {
    close(pending.fd);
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
      if (child >= 0) directories.Push({child, pending.tree});
    }
  }
  closedir(dir);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 1;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) {
    threads = std::atoi(argv[2]);
    first = 3;
  }
  if (argc - first != 2 || threads < 1 || threads > 64) {
    std::fprintf(stderr, "usage: %s [--threads 1-64] SOURCE TARGET\n", argv[0]);
    return 2;
  }
  Directories directories;
  for (int tree = 0; tree < 2; ++tree) {
    int fd = open(argv[first + tree], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) directories.Push({fd, tree});
  }
  std::atomic<long> counts[2] = {0, 0};
  std::vector<std::thread> walkers;
  for (int i = 0; i < threads; ++i) {
    walkers.emplace_back([&] {
      Pending pending{};
      while (directories.Take(pending)) {
        counts[pending.tree] += List(pending, directories);
        directories.Listed();
      }
    });
  }
  for (std::thread& walker : walkers) walker.join();
  std::printf("%ld %ld\n", counts[0].load(), counts[1].load());
  return 0;
}
