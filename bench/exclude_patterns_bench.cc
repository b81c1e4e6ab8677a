// The exclude-pattern matcher on 200,000 entries of a home directory with
// 100 patterns of the kinds people write (names, "*.ext", anchored paths,
// "**", a few exceptions), beside no patterns and beside one system call per
// name, the least a walk pays for each entry. Time per iteration is the time
// per name.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/exclude_patterns.h"

namespace ramifexor {
namespace {

constexpr size_t kNames = 200000;

const char* const kPatterns[] = {
    // Names at any depth.
    "node_modules/", ".cache/", ".git/", "__pycache__/", "Thumbs.db", ".DS_Store", "target/",
    "dist/", ".venv/", ".tox/", ".idea/", ".vscode/", "coverage/", ".gradle/", ".npm/",
    ".mypy_cache/", ".pytest_cache/", "build/", "CMakeFiles/", ".terraform/", "vendor/",
    "bower_components/", ".sass-cache/", ".next/", ".nuxt/", "desktop.ini", "ehthumbs.db",
    ".Trash-1000/", "lost+found/", ".thumbnails/",
    // Extensions.
    "*.tmp", "*.o", "*.obj", "*.pyc", "*.log", "*.swp", "*.bak", "*.class", "*.iso", "*.part",
    "*.crdownload", "*.lo", "*.a", "*.so.1", "*.exe", "*.dll", "*.pdb", "*.ilk", "*.temp",
    "*.cache", "*.old", "*.orig", "*.rej", "*.dmp", "*.tar.gz", "*.img", "*.vdi", "*.vmdk",
    "*.qcow2",
    // Anchored paths.
    "/build", "docs/old", "/Downloads/*.iso", "/.local/share/Trash/", "/.mozilla/firefox/*/cache2/",
    "projects/*/build/", "/snap/", "/Videos/raw/", "/.config/Code/Cache/", "/.config/*/GPUCache/",
    "/.steam/", "/.wine/drive_c/windows/", "/tmp/", "/Music/incoming/", "Documents/scans/*.tif",
    "/.local/lib/python3.*/", "/go/pkg/mod/", "/.rustup/toolchains/", "/.cargo/registry/",
    "/Desktop/old-*", "/.var/app/*/cache/", "/mail/spam/", "/.thunderbird/*/ImapMail/",
    "/.m2/repository/", "/.android/avd/",
    // Any number of directories.
    "**/logs/", "photos/**/*.raw", "projects/**/target/", "**/.terraform/**", "**/out/*.map",
    "Documents/**/~$*", "**/obj/Debug/",
    // Exceptions and the rest.
    "!keep.log", "!important.bak", "!/build/keep", "!**/logs/README", "*~", ".#*", "\\#*#",
    "core.[0-9]*", "*.sw[a-p]",
};

struct Entry {
  std::string directory, name;
  EntryKind kind;
};

// Directories and names of a home directory; few of them excluded, as in a
// real run.
const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = [] {
    const char* const tops[] = {"projects", "Documents", "photos", ".config", "Music",
                                "Downloads", ".local/share", "src", "work", "Pictures"};
    const char* const middles[] = {"src", "2021", "reports", "module", "lib", "trip",
                                   "include", "assets", "chapter", "tests"};
    const char* const stems[] = {"file", "IMG_", "notes", "data", "main", "index",
                                 "report", "track", "scan", "util"};
    const char* const extensions[] = {".cc", ".jpg", ".txt", ".csv", ".h", ".html", ".pdf",
                                      ".mp3", ".png", ".py", ".log", ".o", "", ".md", ".json"};
    std::mt19937 random(4711);
    std::vector<Entry> made;
    made.reserve(kNames);
    for (size_t i = 0; i < kNames; ++i) {
      std::string directory = tops[random() % 10];
      const size_t depth = random() % 5;
      for (size_t d = 0; d < depth; ++d)
        directory += "/" + std::string(middles[random() % 10]) + std::to_string(random() % 20);
      const bool is_directory = random() % 10 == 0;
      std::string name = stems[random() % 10] + std::to_string(random() % 1000);
      if (!is_directory) name += extensions[random() % 15];
      made.push_back({std::move(directory), std::move(name),
                      is_directory ? EntryKind::kDirectory : EntryKind::kFile});
    }
    return made;
  }();
  return entries;
}

void Run(benchmark::State& state, const ExcludePatterns& patterns) {
  const std::vector<Entry>& entries = Entries();
  size_t i = 0, excluded = 0;
  for (auto _ : state) {
    const Entry& e = entries[i];
    excluded += patterns.Excludes(e.directory, e.name, e.kind);
    if (++i == entries.size()) i = 0;
  }
  benchmark::DoNotOptimize(excluded);
  size_t all = 0;
  for (const Entry& e : entries) all += patterns.Excludes(e.directory, e.name, e.kind);
  state.counters["excluded %"] = 100.0 * static_cast<double>(all) / static_cast<double>(entries.size());
}

void BM_ExcludesNoPatterns(benchmark::State& state) { Run(state, ExcludePatterns()); }

// Only reading every byte of the paths: 200,000 of them do not fit in the
// caches, while a walk matches a name it has just read. The matcher's own
// cost is the figure of the 100 patterns less this one.
void BM_ReadPathsOnly(benchmark::State& state) {
  const std::vector<Entry>& entries = Entries();
  size_t i = 0;
  unsigned sum = 0;
  for (auto _ : state) {
    const Entry& e = entries[i];
    for (char c : e.directory) sum += static_cast<unsigned char>(c);
    for (char c : e.name) sum += static_cast<unsigned char>(c);
    benchmark::DoNotOptimize(sum);
    if (++i == entries.size()) i = 0;
  }
}

template <bool kIgnoreCase>
void BM_Excludes100Patterns(benchmark::State& state) {
  ExcludePatterns patterns(kIgnoreCase);
  for (const char* line : kPatterns) {
    if (!patterns.Add(line).empty() || patterns.empty()) {
      state.SkipWithError(line);
      return;
    }
  }
  Run(state, patterns);
}

// The yardstick: the cheapest call a walk makes for every entry.
void BM_OneSystemCallPerName(benchmark::State& state) {
  struct stat status;
  for (auto _ : state) benchmark::DoNotOptimize(lstat(".", &status));
}

static_assert(sizeof(kPatterns) / sizeof(kPatterns[0]) == 100, "100 patterns");

BENCHMARK(BM_ExcludesNoPatterns);
BENCHMARK(BM_ReadPathsOnly);
BENCHMARK(BM_Excludes100Patterns<false>)->Name("BM_Excludes100Patterns");
BENCHMARK(BM_Excludes100Patterns<true>)->Name("BM_Excludes100PatternsIgnoringCase");
BENCHMARK(BM_OneSystemCallPerName);

}  // namespace
}  // namespace ramifexor
