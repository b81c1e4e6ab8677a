#include "app/command_line.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/exclude_setup.h"
#include "app/summary.h"
#include "app/watch.h"
#include "base/console.h"
#include "base/failure_report.h"
#include "base/interrupt.h"
#include "base/messages.h"
#include "base/run_context.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "sync/sync_tree.h"
#include "transfer/versions.h"

namespace ramifexor {
namespace {


// The number of "/J": 1 to kMostWorkers in decimal digits; 0 for anything else.
unsigned WorkerCount(const std::string& text) {
  if (text.empty() || text.size() > 2) return 0;
  unsigned count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    count = count * 10 + static_cast<unsigned>(c - '0');
  }
  return count <= kMostWorkers ? count : 0;
}

// The number of "/LDMAX": 0 to 2^32-1 in decimal digits; none for anything
// else.
std::optional<uint32_t> RemovalLimit(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t limit = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    limit = limit * 10 + static_cast<uint64_t>(c - '0');
  }
  if (limit > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(limit);
}

// The switches a run takes, as written.
constexpr std::string_view kSwitches[] = {"/LD", "/LV", "/SD", "/SN", "/A", "/MD5", "/L", "/E",
                                          "/J", "/P", "/X", "/XF", "/XM", "/SL", "/U", "/V", "/VT",
                                          "/M", "/H", "/LDMAX", "/W", "/WT"};

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Words for a parameter that is no switch, naming it.
std::string UnknownSwitch(const std::string& parameter) {
  std::string problem = "unknown switch \"" + VisibleText(parameter) + "\"";
  const std::string upper = AsciiUpper(parameter);
  for (std::string_view known : kSwitches) {
    const bool takes_number = known == "/J" && upper.starts_with("/J");
    if (upper == known || takes_number) return problem + " (switches are upper case)";
  }
  return problem;
}

// Notes the first thing the command line could not take.
void Reject(RunOptions& options, std::string problem) {
  if (!options.SyntaxError) options.SyntaxProblem = std::move(problem);
  options.SyntaxError = true;
}

// --- Versions (/V DIR, /VT DAYS) ------------------------------------------
// The most days /VT takes: more than any backup is kept for.
constexpr unsigned kMostVersionDays = 99999;

// "/V DIR" or "/VT DAYS" at parameters[i], its value after it; moves `i` on.
void ReadVersionSwitch(const std::vector<std::string>& parameters, size_t& i,
                       RunOptions& options) {
  const bool days = parameters[i] == "/VT";
  if (i + 1 >= parameters.size() || parameters[i + 1].empty()) {
    Reject(options, days ? "/VT takes a number of days, and none follows it"
                         : "/V takes a versions folder, and none follows it");
    return;
  }
  const std::string& value = parameters[++i];
  if (!days) {
    options.VersionsDir = value;
    return;
  }
  unsigned count = 0;
  bool digits = value.size() <= 5;
  for (char c : value) {
    if (c < '0' || c > '9') digits = false;
    if (digits) count = count * 10 + static_cast<unsigned>(c - '0');
  }
  if (!digits || count > kMostVersionDays) {
    Reject(options, "/VT takes a number of days from 0 to " + std::to_string(kMostVersionDays) +
                        ", not \"" + VisibleText(value) + "\"");
    return;
  }
  options.PruneVersions = true;
  options.VersionDays = count;
}

// The most seconds /WT takes between whole passes of a watch: a week.
constexpr uint32_t kMostFullPassSeconds = 7 * 24 * 3600;

// "/WT SECONDS": from 1 to kMostFullPassSeconds, decimal digits only.
void ReadFullPassSeconds(const std::vector<std::string>& parameters, size_t& i,
                         RunOptions& options) {
  const std::string value = i + 1 < parameters.size() ? parameters[++i] : std::string();
  uint32_t seconds = 0;
  bool digits = !value.empty() && value.size() <= 6;
  for (char c : value) {
    if (c < '0' || c > '9') digits = false;
    if (digits) seconds = seconds * 10 + static_cast<uint32_t>(c - '0');
  }
  if (!digits || seconds == 0 || seconds > kMostFullPassSeconds) {
    Reject(options, "/WT takes a number of seconds from 1 to " +
                        std::to_string(kMostFullPassSeconds) + ", not \"" + VisibleText(value) +
                        "\"");
    return;
  }
  options.FullPassSecondsGiven = true;
  options.FullPassSeconds = seconds;
}

// Why the versions folder cannot be where /V puts it, or empty. Inside the
// source it would be mirrored into the target and into itself; as the
// target root its run folders would be the target's orphans. Found by going
// up from the folder (or from the nearest directory above it that exists),
// so that no spelling of a path can hide it.
std::string VersionsProblem(FileSystem& files, const std::string& source,
                            const std::string& target, const std::string& versions) {
  Directory source_root;
  Directory target_root;
  if (!files.OpenDirectory(source, source_root).ok()) return {};
  const bool has_target = files.OpenDirectory(target, target_root).ok();
  Directory dir;
  bool itself = true;
  for (std::string path = versions; !files.OpenDirectory(path, dir).ok(); path = ParentPath(path)) {
    itself = false;
    if (path.empty() || IsFileSystemRoot(path)) return {};
  }
  if (itself && has_target && dir.identity() == target_root.identity()) {
    return "the versions folder of /V cannot be the target itself";
  }
  for (;;) {
    if (dir.identity() == source_root.identity()) {
      return "the versions folder of /V lies inside the source, which would mirror it into itself";
    }
    Directory up;
    if (!files.OpenParent(dir, up).ok()) return {};
    dir = std::move(up);
  }
}

// The keeper of a run with /V: the folder opened (made where missing,
// unless the run only lists), and old run folders pruned for /VT. A folder
// that cannot be opened makes every keep fail, so that nothing is replaced
// or removed without its copy.
std::unique_ptr<VersionKeeper> OpenVersions(const RunContext& run, FileSystem& files,
                                            const std::string& target) {
  const RunOptions& options = run.options;
  if (options.VersionsDir.empty()) return nullptr;
  const LocalTime started = run.process.LocalNow();
  const std::string path = RemoveTrailingSeparator(files.FullPath(options.VersionsDir));
  Directory dir;
  Status opened = files.OpenDirectory(path, dir);
  if (opened.IsNotFound() && !options.ListOnly && files.MakeDirectoryPath(path).ok()) {
    opened = files.OpenDirectory(path, dir);
  }
  if (!opened.ok() && !options.ListOnly) {
    NoteFailure(run);
    ExplainFailure(run, "cannot open the versions folder", path, opened);
  }
  auto keeper = std::make_unique<VersionKeeper>(files, std::move(dir), opened,
                                                RemoveTrailingSeparator(target), started);
  if (keeper->is_open() && options.PruneVersions && !options.ListOnly) {
    PruneRunFolders(run, keeper->directory(), options.VersionDays, started);
  }
  return keeper;
}

bool IsSeparator(char c) {
  unsigned char code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

// The syntax line broken before a switch wherever it would pass 79
// columns, continued lines indented under the paths, so that an 80-column
// console shows no line wrapped in the middle of a switch.
std::string WrappedSyntax() {
  constexpr size_t kWidth = 79;
  const std::string indent(8, ' ');
  const std::string syntax = Text(Message::kUsageSyntax);
  std::string wrapped;
  size_t line_start = 0;
  size_t pos = 0;
  while (pos < syntax.size()) {
    // The next piece: up to the space before the next " [".
    size_t next = syntax.find(" [", pos + 1);
    if (next == std::string::npos) next = syntax.size();
    const std::string piece = syntax.substr(pos, next - pos);
    if (wrapped.size() - line_start + piece.size() > kWidth && pos > 0) {
      wrapped += "\r\n";
      line_start = wrapped.size();
      wrapped += indent + piece.substr(1);
    } else {
      wrapped += piece;
    }
    pos = next;
  }
  return wrapped;
}

// The usage text. A wrong command line ends with a prompt and waits for one
// line of input, so that a console window opened for the program stays open
// until it has been read; asked for with --help, the text is the answer and
// nothing waits, so there is no prompt either.
void ShowUsage(Console& out, StandardStreams& streams, bool wait) {
  std::string usage = "\r\n";
  for (Message line : {Message::kUsageSyntax, Message::kUsageManual, Message::kUsageWarning,
                       Message::kUsageShout}) {
    usage += (line == Message::kUsageSyntax ? WrappedSyntax() : Text(line)) + "\r\n";
    // A blank line sets the syntax apart.
    if (line == Message::kUsageSyntax) usage += "\r\n";
  }
  if (!wait) {
    out.Write(usage);
    return;
  }
  usage += "\r\n" + Text(Message::kUsageEnter) + "\r\n";
  out.Write(usage);
  // The prompt must be out before the wait, also where output is redirected.
  out.Finish();
  if (streams.ReadStandardInputLine() == InputLine::kFailed) {
    throw ConsoleFailure(Text(Message::kInputFailed));
  }
}

// What a command line of one parameter may ask for besides a run: the
// conventions of other command-line programs. With two parameters or more
// these words are paths again, as they have always been.
enum class Request { kRun, kHelp, kVersion };

Request Asked(const std::vector<std::string>& parameters) {
  if (parameters.size() != 2) return Request::kRun;
  const std::string& only = parameters[1];
  if (only == "--help" || only == "-h") return Request::kHelp;
  if (only == "--version" || only == "-V") return Request::kVersion;
  return Request::kRun;
}

// The exit status a script gets with /E when something failed; without /E
// every completed run ends with 0, as callers have always relied on.
constexpr int kFailedExitStatus = 2;

// The version line alone; or the banner, the switches, then the usage text or
// the walk. Returns the exit status.
int Run(Platform& system, Console& out, const std::vector<std::string>& parameters) {
  const Request request = Asked(parameters);
  if (request == Request::kVersion) {
    // One line for scripts and bug reports, nothing else.
    out.Write(Text(Message::kVersion) + "\r\n");
    out.Finish();
    return 0;
  }
  out.Write(Text(Message::kBanner) + "\r\n");
  RunOptions options;
  ReadSwitches(parameters, options);
  if (!options.SyntaxError && !options.VersionsDir.empty() && parameters.size() >= 3) {
    const std::string problem =
        VersionsProblem(system, system.FullPath(parameters[1]), system.FullPath(parameters[2]),
                        system.FullPath(options.VersionsDir));
    if (!problem.empty()) Reject(options, problem);
  }
  int status = 0;
  if (request == Request::kHelp) {
    ShowUsage(out, system, false);
  } else if (parameters.size() < 3 || options.SyntaxError) {
    out.WriteError(FailureLine(options.SyntaxError ? options.SyntaxProblem
                                                   : "a source and a target directory are needed"));
    ShowUsage(out, system, true);
    // A script that asked for a telling status learns that nothing ran.
    for (size_t i = 1; i < parameters.size(); ++i) {
      if (parameters[i] == "/E") status = kFailedExitStatus;
    }
  } else if (ExcludeRules excludes(SystemIgnoresNameCase());
             !CompileExcludes(system, out, options.Excludes, excludes)) {
    // The run asked for did not take place, /E or not.
    status = kFailedExitStatus;
  } else {
    if (options.ListOnly) out.Write(Text(Message::kListOnly) + "\r\n");
    RunStatistics counts;
    DriveHabits drives;
    const std::string target = system.FullPath(parameters[2]);
    const ExcludeRules* leaves_out = excludes.empty() ? nullptr : &excludes;
    LimitNotes limits;
    RunContext run{.files = system,
                   .process = system,
                   .options = options,
                   .counts = counts,
                   .out = out,
                   .drives = &drives,
                   .excludes = leaves_out,
                   .limits = &limits};
    const Switches switches{options.KillOrphans, options.KillDeadBranches, options.ScrambleData,
                            options.ArchiveMode};
    // Only the walk can leave something half done; the usage text keeps the
    // default reaction to Ctrl-C.
    system.WatchForInterrupts();
    if (options.Watch) {
      WatchAndMirror({.run = run,
                      .SourceDir = system.FullPath(parameters[1]),
                      .TargetDir = target,
                      .switches = switches,
                      .full_pass_seconds = options.FullPassSeconds,
                      .open_versions = [&system, &target](const RunContext& pass) {
                        return OpenVersions(pass, system, target);
                      },
                      .console = &out});
    } else {
      // Opened, and pruned with /VT, before the walk keeps anything in it.
      const std::unique_ptr<VersionKeeper> versions = OpenVersions(run, system, target);
      run.versions = versions.get();
      SyncTree(run, system.FullPath(parameters[1]), target, switches);
    }
    PrintSummary(run);
    if (options.ErrorExitStatus && counts.Failures > 0) status = kFailedExitStatus;
  }
  out.Write(kLineEnd);
  out.Finish();
  return status;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> parameters;
  size_t pos = 0;
  for (;;) {
    while (pos < text.size() && IsSeparator(text[pos])) ++pos;
    if (pos >= text.size()) return parameters;
    std::string parameter;
    bool quoted_anything = false;
    bool in_quotes = false;
    while (pos < text.size() && (in_quotes || !IsSeparator(text[pos]))) {
      if (text[pos] == '"') {
        in_quotes = !in_quotes;
        quoted_anything = true;
      } else {
        parameter += text[pos];
      }
      ++pos;
    }
    // An empty pair of quotes gives no parameter.
    if (!parameter.empty() || !quoted_anything) parameters.push_back(std::move(parameter));
  }
}

std::vector<size_t> ReadSwitches(const std::vector<std::string>& parameters, RunOptions& options) {
  std::vector<size_t> passphrase_positions;
  for (size_t i = 3; i < parameters.size(); ++i) {
    const std::string& parameter = parameters[i];
    if (parameter == "/LD") {
      options.KillOrphans = true;
    } else if (parameter == "/LV") {
      options.KillDeadBranches = true;
    } else if (parameter == "/SD") {
      options.ScrambleData = true;
    } else if (parameter == "/SN") {
      options.ScrambleNames = true;
    } else if (parameter == "/A") {
      options.ArchiveMode = true;
    } else if (parameter == "/MD5") {
      options.CompareDigests = true;
    } else if (parameter == "/L") {
      options.ListOnly = true;
    } else if (parameter == "/E") {
      options.ErrorExitStatus = true;
    } else if (parameter == "/SL") {
      options.KeepLinks = true;
    } else if (parameter == "/U") {
      options.ExactMirror = true;
    } else if (parameter == "/M") {
      options.KeepMetadata = true;
    } else if (parameter == "/H") {
      options.KeepHardLinks = true;
    } else if (parameter.starts_with("/J")) {
      // "/J 8" or "/J8".
      std::string count = parameter.substr(2);
      if (count.empty() && i + 1 < parameters.size()) count = parameters[++i];
      options.Workers = WorkerCount(count);
      if (options.Workers == 0) {
        Reject(options, "/J takes a number of workers from 1 to " + std::to_string(kMostWorkers) +
                            ", not \"" + VisibleText(count) + "\"");
      }
    } else if (parameter == "/LDMAX") {
      const std::string limit = i + 1 < parameters.size() ? parameters[++i] : std::string();
      options.RemovalLimit = RemovalLimit(limit);
      if (!options.RemovalLimit) {
        Reject(options, "/LDMAX takes a number of removals from 0 to " +
                            std::to_string(std::numeric_limits<uint32_t>::max()) + ", not \"" +
                            VisibleText(limit) + "\"");
      }
    } else if (parameter == "/P") {
      if (i + 1 < parameters.size()) {
        options.Passphrase = parameters[++i];
        passphrase_positions.push_back(i);
      } else {
        Reject(options, "/P takes a passphrase, and none follows it");
      }
    } else if (parameter == "/X" || parameter == "/XF") {
      if (i + 1 < parameters.size()) {
        const auto kind =
            parameter == "/X" ? ExcludeSource::Kind::kPattern : ExcludeSource::Kind::kFile;
        options.Excludes.push_back({kind, parameters[++i]});
      } else {
        Reject(options, parameter + (parameter == "/X" ? " takes a pattern" : " takes a file") +
                            ", and none follows it");
      }
    } else if (parameter == "/XM") {
      options.OneFileSystem = true;
    } else if (parameter == "/V" || parameter == "/VT") {
      ReadVersionSwitch(parameters, i, options);
    } else if (parameter == "/W") {
      options.Watch = true;
    } else if (parameter == "/WT") {
      ReadFullPassSeconds(parameters, i, options);
    } else {
      Reject(options, UnknownSwitch(parameter));
    }
  }
  if (options.PruneVersions && options.VersionsDir.empty()) {
    Reject(options, "/VT needs /V and the versions folder it prunes");
  }
  if (options.FullPassSecondsGiven && !options.Watch) {
    Reject(options, "/WT needs /W, whose whole passes it spaces");
  }
  // A watch that changes nothing would show the same list again and again.
  if (options.Watch && options.ListOnly) Reject(options, "/W mirrors changes, which /L never does");
  // A link's text names what it leads to in the clear: kept as it is in a
  // target whose names are scrambled, it would give away the names that
  // scrambling hides.
  if (options.KeepLinks && options.ScrambleNames) {
    Reject(options, "/SL keeps link texts unscrambled, which /SN would give away");
  }
  return passphrase_positions;
}

int RunRamifexor(Platform& system, const std::vector<std::string>& parameters) {
  Console out(system);
  try {
    return Run(system, out, parameters);
  } catch (const RunInterrupted& interrupted) {
    // What was written so far still belongs on the console; no summary.
    try {
      out.Finish();
    } catch (const ConsoleFailure&) {
    }
    out.Reset();
    system.EndByInterrupt(interrupted.interrupt());
    return 128 + interrupted.interrupt();
  } catch (const std::exception& failure) {
    // Standard output may be the thing that failed; try once, quietly.
    std::string report = "\r\n" + Text(Message::kAborted, {failure.what()}) + "\r\n";
    // What was written before the failure still belongs on the console.
    try {
      out.Finish();
    } catch (const ConsoleFailure&) {
    }
    out.Reset();
    system.WriteStandardOutput(report.data(), report.size());
    const std::string reason = FailureLine("stopped: " + VisibleText(failure.what()));
    static_cast<void>(system.WriteStandardError(reason.data(), reason.size()));
    return 1;
  }
}

}  // namespace ramifexor
