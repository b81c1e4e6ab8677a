/*
 * Turns a failure into one line of text and hands it to the run's output. A Status is first put
 * into words by ReasonOf and then takes the same path as a ready reason: FailureLine frames it,
 * WriteError receives the finished line.
 */
#include "base/failure_report.h"

#include "base/messages.h"

namespace ramifexor {
namespace {

constexpr std::string_view kProgram = "ramifexor: ";

std::string_view KindText(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNone:
      return "no error";
    case ErrorKind::kNotFound:
      return "No such file or directory";
    case ErrorKind::kAccessDenied:
      return "Permission denied";
    case ErrorKind::kExists:
      return "Something else stands at that name";
    case ErrorKind::kNotADirectory:
      return "Not a directory";
    case ErrorKind::kIsADirectory:
      return "Is a directory";
    case ErrorKind::kNotEmpty:
      return "Directory not empty";
    case ErrorKind::kNoSpace:
      return "No space left on device";
    case ErrorKind::kTooManyOpen:
      return "Too many open files";
    case ErrorKind::kChanged:
      return "Replaced by another entry meanwhile";
    case ErrorKind::kBusy:
      return "Held by another run";
    case ErrorKind::kUnsupported:
      return "Not supported";
    case ErrorKind::kIo:
      return "Input/output error";
    case ErrorKind::kOther:
      // Leaves the switch for the general word below, which also catches a value outside the
      // enumerators.
      break;
  }
  return "Failed";
}

}  // namespace

// `what` is copied unchanged, so a line break in it would split the report.
std::string FailureLine(std::string_view what) {
  std::string line(kProgram);
  line += what;
  line += '\n';
  return line;
}

std::string FailureLine(std::string_view doing, std::string_view path, std::string_view reason) {
  std::string line(kProgram);
  line += doing;
  line += " \"";
  // Path and reason pass through VisibleText; `doing` does not and must be plain one-line text.
  line += VisibleText(path);
  line += "\": ";
  line += VisibleText(reason);
  line += '\n';
  return line;
}

std::string ReasonOf(FileSystem& files, const Status& status) {
  // Code 0 means no system error number, so ErrorText is not asked: kBusy with code 0 gives "Held
  // by another run". Empty system text falls back to the kind too.
  std::string words = status.code() != 0 ? files.ErrorText(status.code()) : std::string();
  return words.empty() ? std::string(KindText(status.kind())) : words;
}

void ExplainFailure(const RunContext& run, std::string_view doing, std::string_view path,
                    const Status& status) {
  ExplainFailure(run, doing, path, ReasonOf(run.files, status));
}

void ExplainFailure(const RunContext& run, std::string_view doing, std::string_view path,
                    std::string_view reason) {
  run.out.WriteError(FailureLine(doing, path, reason));
}

}  // namespace ramifexor
