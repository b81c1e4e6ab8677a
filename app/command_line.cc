#include "app/command_line.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/summary.h"
#include "base/console.h"
#include "base/failure_report.h"
#include "base/interrupt.h"
#include "base/messages.h"
#include "base/run_context.h"
#include "platform/platform.h"
#include "sync/sync_tree.h"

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
                                          "/J", "/P", "/LDMAX"};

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

bool IsSeparator(char c) {
  unsigned char code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

// The usage text. A wrong command line ends with a prompt and waits for one
// line of input, so that a console window opened for the program stays open
// until it has been read; asked for with --help, the text is the answer and
// nothing waits, so there is no prompt either.
void ShowUsage(Console& out, StandardStreams& streams, bool wait) {
  std::string usage = "\r\n";
  for (Message line : {Message::kUsageSyntax, Message::kUsageSyntaxMore, Message::kUsageManual,
                       Message::kUsageWarning, Message::kUsageShout}) {
    usage += Text(line) + "\r\n";
    // A blank line sets the syntax apart.
    if (line == Message::kUsageSyntaxMore) usage += "\r\n";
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
  } else {
    if (options.ListOnly) out.Write(Text(Message::kListOnly) + "\r\n");
    RunStatistics counts;
    DriveHabits drives;
    const RunContext run{system, system, options, counts, out, &drives};
    // Only the walk can leave something half done; the usage text keeps the
    // default reaction to Ctrl-C.
    system.WatchForInterrupts();
    SyncTree(
        run, system.FullPath(parameters[1]), system.FullPath(parameters[2]),
        {options.KillOrphans, options.KillDeadBranches, options.ScrambleData, options.ArchiveMode});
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
    } else {
      Reject(options, UnknownSwitch(parameter));
    }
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
