// The orphan pass's name matching over a directory of 19,999 entries: our
// hashed matching against the plain linear search with swap-to-end that a
// simple implementation would use.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sync/orphans.h"

namespace ramifexor {
namespace {

constexpr size_t kEntries = NameList::kCapacity - 1;

std::vector<std::string> MakeNames(size_t count) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) names.push_back("File-" + std::to_string(i * 7919) + ".dat");
  return names;
}

// Target listing order differs from the source's.
std::vector<std::string> Shuffled(std::vector<std::string> names) {
  std::mt19937 random(42);
  std::shuffle(names.begin(), names.end(), random);
  return names;
}

Platform& SystemPlatform() {
  static const std::unique_ptr<Platform> system = NewSystemPlatform();
  return *system;
}

// Every target name upper-cased and searched linearly among the active
// upper-cased source names; a match moves behind the active part.
std::vector<bool> LinearMatch(const std::vector<std::string>& source,
                              const std::vector<std::string>& target) {
  Platform& system = SystemPlatform();
  std::vector<std::string> active;
  for (const std::string& name : source) active.push_back(system.UpperCase(name));
  size_t count = active.size();
  std::vector<bool> matched(target.size(), false);
  for (size_t i = 0; i < target.size(); ++i) {
    std::string upper = system.UpperCase(target[i]);
    for (size_t j = 0; j < count; ++j) {
      if (active[j] == upper) {
        std::swap(active[j], active[count - 1]);
        --count;
        matched[i] = true;
        break;
      }
    }
  }
  return matched;
}

// The target's listing of the same names, every tenth differing in case, so
// that the case-insensitive step has work to do.
std::vector<std::string> TargetNames(const std::vector<std::string>& source) {
  std::vector<std::string> target = Shuffled(source);
  for (size_t i = 0; i < target.size(); i += 10) target[i][0] = 'f';
  return target;
}

void BM_MatchNamesHashed(benchmark::State& state) {
  const std::vector<std::string> source = MakeNames(kEntries);
  const std::vector<std::string> target = TargetNames(source);
  for (auto _ : state) benchmark::DoNotOptimize(MatchNames(SystemPlatform(), source, target));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kEntries));
}
BENCHMARK(BM_MatchNamesHashed)->Unit(benchmark::kMillisecond);

void BM_MatchNamesLinear(benchmark::State& state) {
  const std::vector<std::string> source = MakeNames(kEntries);
  const std::vector<std::string> target = TargetNames(source);
  for (auto _ : state) benchmark::DoNotOptimize(LinearMatch(source, target));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kEntries));
}
BENCHMARK(BM_MatchNamesLinear)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ramifexor
