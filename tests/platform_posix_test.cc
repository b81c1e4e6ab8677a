// The POSIX platform: path text, time stamps, attributes and listings.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/posix/cpu_quota.h"
#include "platform/posix/dos_time.h"
#include "tests/test_tree.h"

namespace ramifexor::testing {
namespace {

TEST(PathText, RootsAndSeparators) {
  EXPECT_EQ(RemoveTrailingSeparator("/"), "/");
  EXPECT_EQ(RemoveTrailingSeparator("/a/"), "/a");
  EXPECT_EQ(RemoveTrailingSeparator("/a//"), "/a/");
  EXPECT_EQ(ChildPath("/", "x"), "/x");
  EXPECT_EQ(ChildPath("/a", "x"), "/a/x");
  EXPECT_EQ(DirectoryPart("/a/b:c"), "/a/");
  EXPECT_EQ(ParentPath("/a"), "/");
  EXPECT_EQ(ParentPath("/a/b"), "/a");
  EXPECT_TRUE(IsFileSystemRoot("/"));
}

TEST(FullPath, ResolvesDotsAsText) {
  std::unique_ptr<Platform> system = NewSystemPlatform();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b/../c", "/a/c"}, {"/a/./b/", "/a/b/"}, {"/..", "/"},
      {"/", "/"},            {"/a//b", "/a/b"},    {".", here == "/" ? "/" : here},
      {"x/y", (here == "/" ? "" : here) + "/x/y"}, {"", ""},
  };
  for (const auto& [path, full] : cases) EXPECT_EQ(system->FullPath(path), full) << path;
}

class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Gives the file at `path` the last-write time `dos` through its handle.
void SetTime(Platform& system, const std::string& path, DosDateTime dos) {
  Directory dir;
  ASSERT_TRUE(system.OpenDirectory(DirectoryPart(path), dir).ok());
  FileHandle file = kNoFile;
  FileState state;
  ASSERT_TRUE(system.OpenForReading(dir, path.substr(path.rfind('/') + 1), LinkMode::kNoFollow,
                                    file, state)
                  .ok());
  OwnedFile owned(system, file);
  EXPECT_TRUE(system.SetLastWriteTime(file, dos).ok());
}

DosDateTime PackDos(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<DosDateTime>(year - 1980) << 25 | static_cast<DosDateTime>(month) << 21 |
         static_cast<DosDateTime>(day) << 16 | static_cast<DosDateTime>(hour) << 11 |
         static_cast<DosDateTime>(minute) << 5 | static_cast<DosDateTime>(second / 2);
}

// One moment, given as seconds since the epoch so that no zone rule of the
// machine decides which occurrence of a repeated hour is meant.
struct ZoneMoment {
  const char* zone;
  time_t moment;
  long offset;  // seconds east of UTC at that moment, as the zone data says
  DosDateTime local;
  // The other moment with the same local time (the repeated hour), or -1.
  time_t twin;
};

// Both occurrences of the hour repeated when daylight saving ends, and the
// seconds either side of the hour skipped when it begins.
const ZoneMoment kZoneMoments[] = {
    // Berlin, 29 October 2023: 02:30 CEST, then 02:30 CET.
    {"Europe/Berlin", 1698539400, 7200, PackDos(2023, 10, 29, 2, 30, 0), 1698543000},
    {"Europe/Berlin", 1698543000, 3600, PackDos(2023, 10, 29, 2, 30, 0), 1698539400},
    // Berlin, 26 March 2023: 01:59:58 CET, then straight to 03:00 CEST.
    {"Europe/Berlin", 1679792398, 3600, PackDos(2023, 3, 26, 1, 59, 58), -1},
    {"Europe/Berlin", 1679792400, 7200, PackDos(2023, 3, 26, 3, 0, 0), -1},
    // New York, 5 November 2023: 01:30 EDT, then 01:30 EST.
    {"America/New_York", 1699162200, -14400, PackDos(2023, 11, 5, 1, 30, 0), 1699165800},
    {"America/New_York", 1699165800, -18000, PackDos(2023, 11, 5, 1, 30, 0), 1699162200},
    // New York, 12 March 2023: 01:59:58 EST, then straight to 03:00 EDT.
    {"America/New_York", 1678604398, -18000, PackDos(2023, 3, 12, 1, 59, 58), -1},
    {"America/New_York", 1678604400, -14400, PackDos(2023, 3, 12, 3, 0, 0), -1},
    // UTC knows neither: the same moments are plain times there.
    {"UTC", 1698539400, 0, PackDos(2023, 10, 29, 0, 30, 0), -1},
    {"UTC", 1698543000, 0, PackDos(2023, 10, 29, 1, 30, 0), -1},
    {"UTC", 1679792400, 0, PackDos(2023, 3, 26, 1, 0, 0), -1},
    {"UTC", 946684798, 0, PackDos(1999, 12, 31, 23, 59, 58), -1},
};

TEST(DosTime, RepeatedAndSkippedHoursInRealZones) {
  TempDir dir;
  WriteFile(dir / "f", "");
  std::unique_ptr<Platform> system = NewSystemPlatform();
  for (const ZoneMoment& row : kZoneMoments) {
    SCOPED_TRACE(std::string(row.zone) + " " + std::to_string(row.moment));
    TimeZone use(row.zone);
    // Without the zone's data the C library quietly uses UTC; then nothing
    // below would test a change of offset at all.
    struct tm local {};
    ASSERT_NE(localtime_r(&row.moment, &local), nullptr);
    ASSERT_EQ(local.tm_gmtoff, row.offset) << "zone data for " << row.zone << " is not installed";

    bool in_range = false;
    EXPECT_EQ(ToDosDateTime(row.moment, in_range), row.local);
    EXPECT_TRUE(in_range);

    // A file with that very moment lists with that local time.
    SetModified(dir / "f", row.moment);
    DirectoryEntry entry;
    ASSERT_TRUE(system->StatPath(dir / "f", entry).ok());
    EXPECT_EQ(entry.Time, row.local);

    // Setting the local time gives one of the moments that bear it, which
    // lists as that local time again.
    SetTime(*system, dir / "f", row.local);
    const time_t set = Modified(dir / "f");
    EXPECT_TRUE(set == row.moment || set == row.twin) << set;
    ASSERT_TRUE(system->StatPath(dir / "f", entry).ok());
    EXPECT_EQ(entry.Time, row.local);
  }
}

// The conversion looks zone offsets up once per hour; it must give exactly
// what the C library gives for every moment, also in zones whose changes
// are not on the hour or move the clock by half an hour, and after the zone
// changed under it.
TEST(DosTime, AgreesWithTheCLibraryEverywhere) {
  std::mt19937_64 random(4711);
  std::uniform_int_distribution<int64_t> moments(LocalTime(1975, 1, 1, 0, 0, 0),
                                                 LocalTime(2110, 1, 1, 0, 0, 0));
  // Many files share an hour: every second of two hours around a change,
  // at the end and again at the start, so that the next zone meets the
  // hours the last one left behind.
  std::vector<time_t> hours;
  for (time_t t = 1698537600; t < 1698544800; ++t) hours.push_back(t);
  std::vector<time_t> sample = hours;
  for (int i = 0; i < 20000; ++i) sample.push_back(static_cast<time_t>(moments(random)));
  sample.insert(sample.end(), hours.begin(), hours.end());
  for (const char* zone : {"Europe/Berlin", "UTC", "Australia/Lord_Howe", "Asia/Kathmandu",
                           "America/St_Johns", "America/New_York", "Europe/Berlin"}) {
    TimeZone use(zone);
    for (time_t t : sample) {
      struct tm local {};
      ASSERT_NE(localtime_r(&t, &local), nullptr);
      const int year = local.tm_year + 1900;
      const bool expected_in_range = year >= 1980 && year <= 2107;
      DosDateTime expected = year < 1980   ? kEarliestDosDateTime
                             : year > 2107 ? kLatestDosDateTime
                                           : PackDos(year, local.tm_mon + 1, local.tm_mday,
                                                     local.tm_hour, local.tm_min, local.tm_sec);
      bool in_range = !expected_in_range;
      ASSERT_EQ(ToDosDateTime(t, in_range), expected) << zone << " " << t;
      ASSERT_EQ(in_range, expected_in_range) << zone << " " << t;
    }
  }
}

TEST(DosTime, ClampsTimesOutsideTheRange) {
  TimeZone use("UTC");
  bool in_range = true;
  EXPECT_EQ(ToDosDateTime(0, in_range), kEarliestDosDateTime);
  EXPECT_FALSE(in_range);
  EXPECT_EQ(ToDosDateTime(LocalTime(2150, 1, 1, 0, 0, 0), in_range), kLatestDosDateTime);
  EXPECT_FALSE(in_range);
  EXPECT_EQ(ToDosDateTime(LocalTime(1980, 1, 1, 0, 0, 1), in_range), kEarliestDosDateTime);
  EXPECT_TRUE(in_range);
  EXPECT_EQ(FromDosDateTime(kLatestDosDateTime), LocalTime(2107, 12, 31, 23, 59, 58));
}

TEST(Attributes, ReadOnlyHiddenAndArchive) {
  TempDir dir;
  WriteFile(dir / ".hidden", "abc");
  chmod((dir / ".hidden").c_str(), 0444);
  DirectoryEntry entry;
  ASSERT_TRUE(SystemPlatform().StatPath(dir / ".hidden", entry).ok());
  EXPECT_EQ(entry.Attributes & (kAttributeReadOnly | kAttributeHidden | kAttributeDirectory),
            kAttributeReadOnly | kAttributeHidden);
  // Removal takes the entry away whatever its bits.
  EXPECT_TRUE(SystemPlatform().RemoveFile(OpenDir(dir.path()), ".hidden").ok());
  EXPECT_FALSE(Exists(dir / ".hidden"));
}

TEST(ListDirectory, DescribesEntriesAndLeavesNothingOut) {
  TempDir dir;
  std::unique_ptr<Platform> system = NewSystemPlatform();
  WriteFile(dir / "file", "12345");
  MakeDirs(dir / "sub");
  ASSERT_EQ(symlink("sub", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("missing", (dir / "broken").c_str()), 0);
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(
      system->ListDirectory(OpenDir(dir.path(), *system), ArchiveQuery::kSkip, entries).ok());
  std::map<std::string, DirectoryEntry> by_name;
  for (const DirectoryEntry& entry : entries) by_name[entry.Name] = entry;
  ASSERT_EQ(by_name.size(), 6u);  // with "." and ".."
  EXPECT_EQ(by_name["file"].Kind, EntryKind::kFile);
  EXPECT_EQ(by_name["file"].Size, 5u);
  EXPECT_EQ(by_name["sub"].Attributes & kAttributeDirectory, kAttributeDirectory);
  EXPECT_EQ(by_name["link"].Kind, EntryKind::kDirectory);
  EXPECT_TRUE(by_name["link"].IsLink);
  EXPECT_EQ(by_name["link"].Identity, by_name["sub"].Identity);
  EXPECT_EQ(by_name["broken"].Kind, EntryKind::kOther);
  Directory not_a_directory;
  EXPECT_EQ(system->OpenDirectory(dir / "file", not_a_directory).kind(), ErrorKind::kNotADirectory);
}

// Bytes released after their write leave the cache, and read back as they
// were written; bytes only started stay readable too.
TEST(WriteBehind, ReleasedBytesLeaveTheCacheAndReadBackUnchanged) {
  TempDir dir;
  struct statfs where;
  ASSERT_EQ(statfs(dir.path().c_str(), &where), 0);
  if (where.f_type == 0x01021994 /* tmpfs */ || where.f_type == 0x858458f6 /* ramfs */) {
    GTEST_SKIP() << "the file system is the cache itself";
  }
  const uint32_t half = 2 << 20;
  std::string content(2 * half, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  {
    FileHandle handle = kNoFile;
    ASSERT_TRUE(
        SystemPlatform().CreateNewFile(OpenDir(dir.path()), "f", Access{0644, 0}, handle).ok());
    OwnedFile file(SystemPlatform(), handle);
    uint32_t written = 0;
    ASSERT_TRUE(SystemPlatform().Write(file.get(), content.data(), 2 * half, written).ok());
    ASSERT_EQ(written, 2 * half);
    ASSERT_TRUE(SystemPlatform().StartWriting(file.get(), 0, 2 * half).ok());
    ASSERT_TRUE(SystemPlatform().ReleaseWritten(file.get(), 0, half).ok());
  }
  const int fd = open((dir / "f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* mapped = mmap(nullptr, 2 * half, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident(half / page);
  ASSERT_EQ(mincore(mapped, half, resident.data()), 0);
  munmap(mapped, 2 * half);
  size_t cached = 0;
  for (unsigned char flags : resident) cached += flags & 1;
  EXPECT_EQ(cached, 0u) << "of " << resident.size() << " released pages";
  EXPECT_TRUE(ReadFile(dir / "f") == content);
}

TEST(UpperCase, FoldsUtf8LettersAndFallsBackToAscii) {
  std::unique_ptr<Platform> system = NewSystemPlatform();
  const std::pair<std::string, std::string> cases[] = {
      {"abc.txt", "ABC.TXT"},
      {"\xC3\xA4rger", "\xC3\x84RGER"},      // ärger
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // été
      {"\xE4rger", "\xE4RGER"},              // not UTF-8: ASCII rules only
      {"\xE4" "abcdefghijklmnopqrstuvwxyz0-_.~", "\xE4" "ABCDEFGHIJKLMNOPQRSTUVWXYZ0-_.~"},
      {"\xC3", "\xC3"},
  };
  for (const auto& [name, upper] : cases) EXPECT_EQ(system->UpperCase(name), upper) << name;
}

// The processors a run may use are those of its affinity (a CPU quota may
// leave fewer), not all the machine has: one pinned to a single processor
// (taskset, a container's cpu set) counts one.
TEST(UsableProcessors, AreThoseOfTheAffinity) {
  std::unique_ptr<Platform> system = NewSystemPlatform();
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_LE(system->UsableProcessors(), static_cast<unsigned>(CPU_COUNT(&saved)));
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned pinned = system->UsableProcessors();
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(pinned, 1u);
}

// A quota of processor time counts as the processors it pays for, rounded
// up; no quota, or one that cannot be read, counts none.
TEST(UsableProcessors, CountAQuotaAsTheProcessorsItPaysFor) {
  const struct {
    const char* cpu_max;
    unsigned processors;
  } cases[] = {
      {"max 100000\n", 0},       {"150000 100000\n", 2},  {"50000 100000", 1},
      {"200000 100000\n", 2},    {"100000 0\n", 0},       {"0 100000\n", 0},
      {"", 0},                    {"-5 100000\n", 0},      {"150000 100000 9\n", 0},
      {"150000\n", 0},            {"1 1000000\n", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcessorsOfCpuMax(c.cpu_max), c.processors) << c.cpu_max;
}

// The group is that of the unified hierarchy, and every group above it may
// set a smaller quota.
TEST(UsableProcessors, TakeTheSmallestQuotaOfTheGroupAndThoseAboveIt) {
  EXPECT_EQ(UnifiedCgroup("12:cpu,cpuacct:/old\n0::/user.slice/run-1.scope\n"),
            "/user.slice/run-1.scope");
  EXPECT_EQ(UnifiedCgroup("0::/\n"), "/");
  EXPECT_EQ(UnifiedCgroup("4:memory:/x\n1:cpu:/\n"), "");

  const std::map<std::string, std::string> files = {
      {"/a/b/c/cpu.max", "max 100000\n"},
      {"/a/b/cpu.max", "400000 100000\n"},
      {"/a/cpu.max", "250000 100000\n"},
      {"/cpu.max", "800000 100000\n"},
  };
  std::vector<std::string> read;
  auto reader = [&](const std::string& file) {
    read.push_back(file);
    auto it = files.find(file);
    return it == files.end() ? std::string() : it->second;
  };
  EXPECT_EQ(ProcessorsOfCgroupQuota("/a/b/c/", reader), 3u);
  EXPECT_EQ(read, (std::vector<std::string>{"/a/b/c/cpu.max", "/a/b/cpu.max", "/a/cpu.max",
                                           "/cpu.max"}));
  EXPECT_EQ(ProcessorsOfCgroupQuota("/", reader), 8u);
  EXPECT_EQ(ProcessorsOfCgroupQuota("/other", reader), 8u);
  EXPECT_EQ(ProcessorsOfCgroupQuota("/x", [](const std::string&) { return std::string(); }), 0u);
}

}  // namespace
}  // namespace ramifexor::testing
