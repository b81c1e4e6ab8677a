// Swaps two directory entries (a directory and a link, say) back and forth
// with one atomic rename, as fast as it can, until it is killed. For tests
// that race the mirror tool against a hostile user; no shell command offers
// an atomic exchange.
//
//   ramifexor_exchange FIRST SECOND [FIRST SECOND ...]
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: %s FIRST SECOND [FIRST SECOND ...]\n", argv[0]);
    return 2;
  }
  for (;;) {
    for (int i = 1; i + 1 < argc; i += 2) {
      // Fails while one of the two is missing; the test puts it back.
      renameat2(AT_FDCWD, argv[i], AT_FDCWD, argv[i + 1], RENAME_EXCHANGE);
    }
    // Leave the tool its share of a busy machine; the swaps stay frequent.
    sched_yield();
  }
}
