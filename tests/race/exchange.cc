// Swaps two directory entries (a directory and a link, say) back and forth
// with one atomic rename, as fast as it can, until SIGTERM. For tests that
// race the mirror tool against a hostile user; no shell command offers an
// atomic exchange.
//
//   ramifexor_exchange FIRST SECOND [FIRST SECOND ...]
//
// Ends on SIGTERM with status 0, after writing how many swaps succeeded to
// standard output: a test whose swaps all failed (a file system without the
// exchange, names that never stood) raced nothing, and must say so.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>

#include <cstdio>

namespace {
volatile sig_atomic_t stop = 0;
void Stop(int) { stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: %s FIRST SECOND [FIRST SECOND ...]\n", argv[0]);
    return 2;
  }
  struct sigaction action = {};
  action.sa_handler = Stop;
  sigaction(SIGTERM, &action, nullptr);
  unsigned long long swapped = 0;
  while (!stop) {
    for (int i = 1; i + 1 < argc; i += 2) {
      // Fails while one of the two is missing; the test puts it back.
      if (renameat2(AT_FDCWD, argv[i], AT_FDCWD, argv[i + 1], RENAME_EXCHANGE) == 0) ++swapped;
    }
    // Leave the tool its share of a busy machine; the swaps stay frequent.
    sched_yield();
  }
  std::printf("%llu\n", swapped);
  return 0;
}
