// The command line: splitting, switches, and the whole run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/run_options.h"
#include "platform/platform.h"

namespace ramifexor {

// Splits one command-line text into parameters as a Windows console program
// receives it: blanks and control characters separate, double quotes group
// and are dropped, a backslash is an ordinary character, and "" where a
// parameter would begin yields none. Element 0 is the program.
std::vector<std::string> SplitCommandLine(std::string_view text);

// Reads the switches from parameter 3 on into `options`; parameters[0] is
// the program. Returns the positions of the parameters taken as passphrases.
std::vector<size_t> ReadSwitches(const std::vector<std::string>& parameters, RunOptions& options);

// With --version or -V as the only parameter the version line alone; else the
// banner, the switches, then either the usage text (without waiting for
// --help or -h as the only parameter) or the walk and the summary, and the
// closing empty line, all through `system`. Returns the process exit code.
int RunRamifexor(Platform& system, const std::vector<std::string>& parameters);

}  // namespace ramifexor
