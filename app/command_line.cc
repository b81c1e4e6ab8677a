#include "app/command_line.h"

#include <exception>

#include "app/console.h"
#include "app/interrupt.h"
#include "app/messages.h"
#include "app/run_options.h"
#include "app/run_statistics.h"
#include "app/summary.h"
#include "platform/platform.h"
#include "sync/sync_tree.h"

namespace ramifexor {
namespace {


bool IsSeparator(char c) {
  unsigned char code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

void ShowUsage() {
  std::string usage = "\r\n";
  for (Message line : {Message::kUsageSyntax, Message::kUsageManual, Message::kUsageWarning,
                       Message::kUsageShout, Message::kUsageEnter}) {
    usage += Text(line) + "\r\n";
    // Blank lines set the syntax and the closing prompt apart.
    if (line == Message::kUsageSyntax || line == Message::kUsageShout) usage += "\r\n";
  }
  Out().Write(usage);
  // The prompt must be out before the wait, also where output is redirected.
  Out().Finish();
  if (System().ReadStandardInputLine() == InputLine::kFailed) {
    throw ConsoleFailure(Text(Message::kInputFailed));
  }
}

// The exit status a script gets with /E when something failed; without /E
// every completed run ends with 0, as callers have always relied on.
constexpr int kFailedExitStatus = 2;

// Banner, switches, then the usage text or the walk; returns the exit status.
int Run(const std::vector<std::string>& parameters) {
  Out().Write(Text(Message::kBanner) + "\r\n");
  ReadSwitches(parameters);
  const RunOptions& options = Options();
  int status = 0;
  if (parameters.size() < 3 || options.SyntaxError) {
    ShowUsage();
    // A script that asked for a telling status learns that nothing ran.
    for (size_t i = 1; i < parameters.size(); ++i) {
      if (parameters[i] == "/E") status = kFailedExitStatus;
    }
  } else {
    if (options.ListOnly) Out().Write(Text(Message::kListOnly) + "\r\n");
    Platform& system = System();
    // Only the walk can leave something half done; the usage text keeps the
    // default reaction to Ctrl-C.
    system.WatchForInterrupts();
    SyncTree(system.FullPath(parameters[1]), system.FullPath(parameters[2]), options.KillOrphans,
             options.KillDeadBranches, options.ScrambleData, options.ArchiveMode);
    PrintSummary();
    if (options.ErrorExitStatus && Statistics().Failures > 0) status = kFailedExitStatus;
  }
  Out().Write(kLineEnd);
  Out().Finish();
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

std::vector<size_t> ReadSwitches(const std::vector<std::string>& parameters) {
  RunOptions& options = Options();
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
    } else if (parameter == "/P") {
      if (i + 1 < parameters.size()) {
        options.Passphrase = parameters[++i];
        passphrase_positions.push_back(i);
      } else {
        options.SyntaxError = true;
      }
    } else {
      options.SyntaxError = true;
    }
  }
  return passphrase_positions;
}

int RunRamifexor(const std::vector<std::string>& parameters) {
  try {
    return Run(parameters);
  } catch (const RunInterrupted& interrupted) {
    // What was written so far still belongs on the console; no summary.
    try {
      Out().Finish();
    } catch (const ConsoleFailure&) {
    }
    Out().Reset();
    System().EndByInterrupt(interrupted.interrupt());
    return 128 + interrupted.interrupt();
  } catch (const std::exception& failure) {
    // Standard output may be the thing that failed; try once, quietly.
    std::string report = "\r\n" + Text(Message::kAborted, {failure.what()}) + "\r\n";
    // What was written before the failure still belongs on the console.
    try {
      Out().Finish();
    } catch (const ConsoleFailure&) {
    }
    Out().Reset();
    System().WriteStandardOutput(report.data(), report.size());
    return 1;
  }
}

}  // namespace ramifexor
