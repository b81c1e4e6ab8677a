/*
 * Builds throwaway directory trees, runs the tool on them within the test process and reads back
 * what the run left on the disk and the console. A test typically fills a TempDir through the
 * writing helpers, starts a run by way of Run or RunInProcess, then compares contents, snapshots
 * or the text from Walk. Paths stay strings and turn into fs::path only where the standard library
 * is called. The archive helpers ask the one shared system platform instead, because the standard
 * library knows no such attribute.
 */
#include "tests/test_tree.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "app/command_line.h"
#include "base/console.h"
#include "base/run_options.h"
#include "base/run_statistics.h"
#include "platform/path.h"

namespace ramifexor::testing {

namespace fs = std::filesystem;

std::string operator/(const std::string& base, std::string_view relative) {
  std::string path = base;
  for (;;) {
    const size_t slash = relative.find('/');
    // Each piece goes through ChildPath, so a test can write sub/file and get the platform's
    // separator. With no slash left, substr takes the whole rest; a trailing slash leaves an empty
    // last piece.
    path = ChildPath(path, std::string(relative.substr(0, slash)));
    if (slash == std::string_view::npos) return path;
    relative.remove_prefix(slash + 1);
  }
}

const std::string& Separator() {
  static const std::string separator = ChildPath("a", "b").substr(1, 1);
  return separator;
}

// The standard library of MinGW reads a narrow path in the C library's
// locale, not as UTF-8: the tool's paths go through char8_t both ways.
fs::path FsPath(const std::string& path) {
  return fs::path(std::u8string(path.begin(), path.end()));
}

std::string PathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TempDir::TempDir() {
  const std::string temp = RemoveTrailingSeparator(PathText(fs::temp_directory_path()));
  std::random_device seed;
  std::mt19937 random(seed());
  const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "ramifexor-test-";
    for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
    const std::string path = ChildPath(temp, name);
    // Fails for a name that is taken, so that no two tests share a directory.
    if (fs::create_directory(FsPath(path))) {
      // Replaces the mode, so other users are shut out; a test that runs the tool as another user
      // has to open the directory itself.
      fs::permissions(FsPath(path), fs::perms::owner_all);
      path_ = path;
      return;
    }
  }
  throw std::runtime_error("no fresh temporary directory in " + temp);
}

TempDir::~TempDir() {
  // Give back write permission first, so that read-only test directories
  // and files go too.
  std::error_code ignored;
  const fs::path root = FsPath(path_);
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Setting permissions follows links and could reach files outside the tree. A real directory
    // gets its rights here before the increment goes down into it.
    if (!it->is_symlink()) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root, ignored);
}

void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(FsPath(path).parent_path());
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

void AppendToFile(const std::string& path, const std::string& content) {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::app);
  out << content;
  if (!out) throw std::runtime_error("cannot append to " + path);
}

void RemovePath(const std::string& path) { fs::remove(FsPath(path)); }

// A missing file gives an empty string just as an empty file does; Exists tells the two apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(FsPath(path))); }

void MakeDirs(const std::string& path) { fs::create_directories(FsPath(path)); }

void MakeReadOnly(const std::string& path) {
  fs::permissions(FsPath(path),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // Lets mktime find out whether daylight saving time holds at that moment.
  local.tm_isdst = -1;
  return mktime(&local);
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(FsPath(dir))) {
    names.push_back(PathText(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Maps the paths below dir to a file's content, the word dir or a link's aim, so that two trees
// compare with ==. A missing root gives an empty map; skip leaves out one entry with all below it
// and has to match the path's text exactly.
std::map<std::string, std::string> Snapshot(const std::string& dir, const std::string& skip) {
  std::map<std::string, std::string> entries;
  const fs::path root = FsPath(dir);
  if (!fs::is_directory(fs::symlink_status(root))) return entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    if (!skip.empty() && PathText(path) == skip) {
      it.disable_recursion_pending();
      continue;
    }
    const std::u8string relative = path.lexically_relative(root).generic_u8string();
    std::string& entry = entries[std::string(relative.begin(), relative.end())];
    // Asked before is_directory, which follows links and would take a link to a directory for a
    // directory.
    if (it->is_symlink()) {
      entry = "link -> " + PathText(fs::read_symlink(path));
    } else if (it->is_directory()) {
      entry = "dir";
    } else {
      entry = ReadFile(PathText(path));
    }
  }
  return entries;
}

Platform& SystemPlatform() {
  static const std::unique_ptr<Platform> system = NewSystemPlatform();
  return *system;
}

Directory OpenDir(const std::string& path, FileSystem& files) {
  Directory dir;
  Status status = files.OpenDirectory(path, dir);
  EXPECT_TRUE(status.ok()) << path;
  return dir;
}

bool CarriesArchiveMark(const std::string& path) {
  Directory dir = OpenDir(ParentPath(path));
  std::vector<DirectoryEntry> entries;
  EXPECT_TRUE(SystemPlatform().ListDirectory(dir, ArchiveQuery::kInclude, entries).ok());
  const std::string name = path.substr(DirectoryPart(path).size());
  for (const DirectoryEntry& entry : entries) {
    if (entry.Name == name) return (entry.Attributes & kAttributeArchive) != 0;
  }
  ADD_FAILURE() << path << " not listed";
  return false;
}

// Clears the mark and believes it only once a new listing shows it gone. Opening the file supplies
// the state that ClearArchive is given. A failure counts against the test only if
// WhyArchiveMarkStays has no reason to give; otherwise the caller gets false and can skip.
bool ClearArchiveMark(const std::string& path) {
  Directory dir = OpenDir(ParentPath(path));
  const std::string name = path.substr(DirectoryPart(path).size());
  FileHandle file = kNoFile;
  FileState state;
  bool cleared = false;
  if (SystemPlatform().OpenForReading(dir, name, LinkMode::kFollow, file, state).ok()) {
    SystemPlatform().CloseFile(file).IgnoreFailure();
    cleared = SystemPlatform().ClearArchive(dir, name, state).ok() && !CarriesArchiveMark(path);
  }
  if (!cleared && WhyArchiveMarkStays().empty()) {
    ADD_FAILURE() << "the archive attribute of " << path << " cannot be cleared";
  }
  return cleared;
}

int RunInProcess(Platform& platform, const std::vector<std::string>& parameters) {
  std::vector<std::string> all = {"ramifexor"};
  all.insert(all.end(), parameters.begin(), parameters.end());
  return RunRamifexor(platform, all);
}

std::string WineCannotProve(const std::string& reason) {
  return "wine cannot prove this: " + reason + "; run on Windows";
}

int TreeRunTest::Run(std::vector<std::string> switches) {
  std::vector<std::string> parameters = {src, dst};
  parameters.insert(parameters.end(), switches.begin(), switches.end());
  return RunInProcess(platform, parameters);
}

// Cuts out what stands between the first line and the last Fertig line. After a file line the
// match takes the blank line before Fertig, so the file line keeps its own break; after bare dots
// just the dots are left. Both marks must be in the text.
std::string TreeRunTest::Walk() const {
  const std::string& text = platform.console();
  size_t start = text.find("\r\n") + 2;
  return text.substr(start, text.rfind("\r\nFertig.\r\n") - start);
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Plays the bytes as a terminal would: a carriage return or a backspace only moves the column, and
// later characters overwrite. So abc, a carriage return and X leave Xbc. A line of nothing but
// blanks ends up empty.
std::vector<std::string> Screen(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (char c : bytes) {
    std::string& line = lines.back();
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\b') {
      if (column > 0) --column;
    } else {
      // The column never passes the end of the line, so a character either extends the line by one
      // or replaces one.
      if (column == line.size()) {
        line += c;
      } else {
        line[column] = c;
      }
      ++column;
    }
  }
  // Blanks written over a passing text leave nothing visible behind.
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

}  // namespace ramifexor::testing
