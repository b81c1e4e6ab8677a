// Loaded into the tool with LD_PRELOAD: every large read and every copy
// inside the system takes at least a fixed time per byte, so that a copy
// lasts long enough to show progress however fast the machine is. Only a
// lower bound: a slow machine just takes longer.
#include <dlfcn.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace {

// 25 ms a MiB, about 40 MiB/s.
constexpr uint64_t kNanosecondsPerMiB = 25'000'000;
// Reads of the console's input and of small files stay quick.
constexpr size_t kFrom = 64 * 1024;

void Linger(size_t bytes) {
  if (bytes < kFrom) return;
  const uint64_t nanoseconds = bytes * kNanosecondsPerMiB / (1024 * 1024);
  timespec wait{static_cast<time_t>(nanoseconds / 1'000'000'000),
                static_cast<long>(nanoseconds % 1'000'000'000)};
  while (nanosleep(&wait, &wait) != 0) {
  }
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  static const auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
  const ssize_t got = real(fd, buffer, count);
  if (got > 0) Linger(static_cast<size_t>(got));
  return got;
}

extern "C" ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset,
                                   size_t count, unsigned flags) {
  static const auto real =
      Next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range");
  const ssize_t got = real(in, in_offset, out, out_offset, count, flags);
  if (got > 0) Linger(static_cast<size_t>(got));
  return got;
}
