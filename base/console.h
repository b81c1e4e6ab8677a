// Standard output through a small buffer, with the flushing rules of a
// console program: on a terminal every piece appears at once; when output is
// redirected it leaves whenever the buffer is full and at the end.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ramifexor {

inline constexpr std::string_view kLineEnd = "\r\n";

// Standard output or input failed: nothing can be reported any more, so the
// run ends with exit code 1.
class ConsoleFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the console lines of a piece of work go: the console itself, or a
// hold that keeps them until the work's turn comes (sync/worker_pool.h).
class Output {
 public:
  // Throws ConsoleFailure.
  virtual void Write(std::string_view text) = 0;

  // A passing text stands after the current line on a terminal until the
  // next write takes it back (backspaces, blanks, backspaces), so that the
  // line then reads as if it had never stood there: progress on the way to
  // an outcome. Nothing of it ever reaches a file or a pipe, nor output held
  // for a later turn.
  //
  // Whether a passing text of up to `width` columns can be shown now: the
  // output goes straight to a terminal (not redirected, not held), and the
  // line keeps within the narrowest terminal in common use, since a
  // backspace cannot reach back to a line that wrapped.
  virtual bool RoomForPassing(size_t width) = 0;
  // Shows `text` (plain ASCII, no line end) in place of the passing text
  // standing, where RoomForPassing allows it; where the line has no room for
  // it, takes the one standing back; held output gets nothing.
  virtual void ShowPassing(std::string_view text) = 0;
  // Takes the passing text standing back at once.
  virtual void TakeBackPassing() = 0;

  // One whole line (ending with LF) for standard error: why something
  // failed. It leaves in its place among the console lines: where a console
  // line stands open, once that line has ended, so that on a terminal the
  // two never meet within a line, and standard output has left up to there,
  // so that both in one file read in order. Standard output keeps every byte
  // it would have had without it. A failing standard error ends nothing.
  virtual void WriteError(std::string_view line) = 0;

 protected:
  ~Output() = default;
};

class Console final : public Output {
 public:
  // A console gets every piece at once, in pieces of at most this size.
  static constexpr size_t kBufferSize = 128;
  // Redirected output leaves in pieces this large: a line a file costs no
  // system call of its own.
  static constexpr size_t kRedirectedBufferSize = 64 * 1024;
  // Columns of the narrowest terminal in common use.
  static constexpr size_t kTerminalColumns = 80;

  explicit Console(StandardStreams& streams) : streams_(streams) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Appends `text` and flushes it where standard output is a terminal.
  void Write(std::string_view text) override;
  // Hands buffered output to the system now, whatever standard output is,
  // without a passing text, and then the lines for standard error that
  // still wait for their console line to end. Throws ConsoleFailure.
  void Finish();
  // Forgets buffered output: after a failure there is nowhere to send it.
  void Reset() {
    used_ = 0;
    column_ = 0;
    passing_ = 0;
    line_open_ = false;
    waiting_errors_.clear();
  }

  // Asks the system nothing beyond the one question the console asks anyway.
  bool RoomForPassing(size_t width) override;
  void ShowPassing(std::string_view text) override;
  void TakeBackPassing() override;
  void WriteError(std::string_view line) override;

 private:
  void Append(std::string_view text);
  void Drain();
  bool IsTerminal();
  // No fewer than the columns the line so far takes on a terminal: each byte
  // counts as one (a character of several bytes takes no more columns than
  // it has bytes), a tab as eight.
  void FollowLine(std::string_view text);
  // Appends what takes the passing text standing back.
  void AppendTakeBack();
  // Hands standard output over, then the lines waiting for standard error.
  void PassErrors();

  size_t Capacity() { return IsTerminal() ? kBufferSize : kRedirectedBufferSize; }

  StandardStreams& streams_;
  char buffer_[kRedirectedBufferSize];
  size_t used_ = 0;
  enum { Unknown, Yes, No } terminal_ = Unknown;
  // Kept only for a terminal.
  size_t column_ = 0;
  size_t passing_ = 0;  // columns of the passing text standing
  // Whether the last byte written is not a line end, for any output.
  bool line_open_ = false;
  std::string waiting_errors_;
};

}  // namespace ramifexor
