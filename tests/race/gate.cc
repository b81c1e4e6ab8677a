// Loaded into the tool with LD_PRELOAD: the first time the tool opens an
// entry named $RAMIFEXOR_GATE_NAME, it says so by writing a byte into the
// FIFO $RAMIFEXOR_GATE_REACHED and then waits until the FIFO
// $RAMIFEXOR_GATE_OPEN is written to (or closed), before the open goes on.
// So a test holds a real run still at a known point of its work, with
// everything it has claimed still claimed, for as long as it needs, with no
// clock involved. Without the variables nothing changes.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> passed{false};

// A byte into the FIFO at `path`; waits until the test reads it.
void Signal(const char* path) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const char byte = 'g';
  while (write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  close(fd);
}

// Until the test writes a byte into the FIFO at `path` or closes it.
void Await(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char byte;
  while (read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  close(fd);
}

void StopAtGate(const char* name) {
  const char* gate = std::getenv("RAMIFEXOR_GATE_NAME");
  if (gate == nullptr || std::strcmp(name, gate) != 0 || passed.exchange(true)) return;
  const char* reached = std::getenv("RAMIFEXOR_GATE_REACHED");
  const char* open_gate = std::getenv("RAMIFEXOR_GATE_OPEN");
  if (reached != nullptr) Signal(reached);
  if (open_gate != nullptr) Await(open_gate);
}

}  // namespace

extern "C" int openat(int dir, const char* name, int flags, ...) {
  static const auto real = reinterpret_cast<int (*)(int, const char*, int, ...)>(
      dlsym(RTLD_NEXT, "openat"));
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
  }
  StopAtGate(name);
  return real(dir, name, flags, mode);
}
