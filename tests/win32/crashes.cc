// A program that writes a line and then crashes on one of several threads,
// as a test program whose worker crashed would. The test harness must
// report it as failed: under wine, the debugger that steps in by default
// ends such a program with status 0.
#include <cstdio>
#include <thread>
#include <vector>

int main() {
  std::printf("crashing now\n");
  std::fflush(stdout);
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([i] {
      if (i != 5) return;
      volatile int* nowhere = nullptr;
      *nowhere = 1;
    });
  }
  for (std::thread& worker : workers) worker.join();
  return 0;
}
