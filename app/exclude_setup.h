// The exclude patterns of /X and /XF, compiled before anything is walked.
#pragma once

#include <vector>

#include "base/console.h"
#include "base/exclude_rules.h"
#include "base/run_options.h"
#include "platform/platform.h"

namespace ramifexor {

// Adds every pattern of `sources` to `rules` in order, reading the files of
// /XF through `files`. Where a file cannot be read or a line is no pattern,
// writes its error line to `out` and the reason to standard error and
// returns false: then the run must not begin, since it would walk, copy and
// remove by rules other than those the user wrote.
bool CompileExcludes(FileSystem& files, Output& out, const std::vector<ExcludeSource>& sources,
                     ExcludeRules& rules);

}  // namespace ramifexor
