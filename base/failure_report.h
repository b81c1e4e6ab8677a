// Why a run failed, on standard error: beside the console line of each
// failure, which stays as it is for the scripts that read standard output,
// one line with the path and the system's reason, for a log of what went
// wrong (`ramifexor S T /LD 2>errors.log`):
//
//   ramifexor: cannot replace "/media/stick/t/a:b": Invalid argument
//
// English, one line each, ending with LF; paths shown as by VisibleText.
#pragma once

#include <string>
#include <string_view>

#include "base/run_context.h"
#include "platform/platform.h"

namespace ramifexor {

// "ramifexor: " + `what` + LF, for a failure that has no path.
std::string FailureLine(std::string_view what);
// "ramifexor: " + `doing` + " \"" + `path` + "\": " + `reason` + LF.
std::string FailureLine(std::string_view doing, std::string_view path, std::string_view reason);

// Words for what `status` says went wrong: the system's own for its error
// number, and where it has none (a failure the run noticed itself), a short
// description of its kind.
std::string ReasonOf(FileSystem& files, const Status& status);

// Writes the line for a failure of `doing` on `path` where the run's console
// lines go, so that it keeps their order.
void ExplainFailure(const RunContext& run, std::string_view doing, std::string_view path,
                    const Status& status);
// The same with a reason of the run's own.
void ExplainFailure(const RunContext& run, std::string_view doing, std::string_view path,
                    std::string_view reason);

}  // namespace ramifexor
