// The switch parser, fed parameters separated by NUL bytes: it looks only at
// parameters from the fourth on, takes a passphrase only right after /P, and
// accepts nothing that is not a switch.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "base/run_options.h"
#include "fuzz/fuzz_support.h"

namespace {

bool SameOptions(const ramifexor::RunOptions& a, const ramifexor::RunOptions& b) {
  return a.KillOrphans == b.KillOrphans && a.KillDeadBranches == b.KillDeadBranches &&
         a.ScrambleData == b.ScrambleData && a.ArchiveMode == b.ArchiveMode &&
         a.ScrambleNames == b.ScrambleNames && a.CompareDigests == b.CompareDigests &&
         a.SyntaxError == b.SyntaxError && a.Passphrase == b.Passphrase &&
         a.OneFileSystem == b.OneFileSystem && a.Excludes.size() == b.Excludes.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parameters(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      parameters.emplace_back();
    } else {
      parameters.back() += static_cast<char>(data[i]);
    }
  }
  ramifexor::RunOptions options;
  const std::vector<size_t> positions = ramifexor::ReadSwitches(parameters, options);

  std::vector<bool> is_passphrase(parameters.size(), false);
  for (size_t position : positions) {
    FUZZ_CHECK(position >= 4 && position < parameters.size());
    FUZZ_CHECK(parameters[position - 1] == "/P");
    is_passphrase[position] = true;
  }
  if (!positions.empty()) FUZZ_CHECK(options.Passphrase == parameters[positions.back()]);
  if (!options.SyntaxError) {
    // What /X and /XF take (and /J, written apart from its number) is no
    // switch; each pattern or file is taken in order.
    size_t excludes = 0;
    for (size_t i = 3; i < parameters.size(); ++i) {
      if (is_passphrase[i]) continue;
      FUZZ_CHECK(parameters[i].starts_with("/"));
      const bool exclude = parameters[i] == "/X" || parameters[i] == "/XF";
      if (exclude) {
        FUZZ_CHECK(excludes < options.Excludes.size());
        FUZZ_CHECK(options.Excludes[excludes++].text == parameters[i + 1]);
      }
      if (exclude || parameters[i] == "/J") ++i;
    }
    FUZZ_CHECK(excludes == options.Excludes.size());
  }

  // The program and the two paths never count as switches.
  std::vector<std::string> other = parameters;
  for (size_t i = 0; i < other.size() && i < 3; ++i) other[i] = "/LD";
  ramifexor::RunOptions again;
  FUZZ_CHECK(ramifexor::ReadSwitches(other, again) == positions);
  FUZZ_CHECK(SameOptions(again, options));
  return 0;
}
