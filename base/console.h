// Standard output through a small buffer, with the flushing rules of a
// console program: on a terminal every piece appears at once; when output is
// redirected it leaves whenever the buffer is full and at the end.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace ramifexor {

inline constexpr std::string_view kLineEnd = "\r\n";

// Standard output or input failed: nothing can be reported any more, so the
// run ends with exit code 1.
class ConsoleFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Console {
 public:
  // A console gets every piece at once, in pieces of at most this size.
  static constexpr size_t kBufferSize = 128;
  // Redirected output leaves in pieces this large: a line a file costs no
  // system call of its own.
  static constexpr size_t kRedirectedBufferSize = 64 * 1024;

  // Appends `text` and flushes it, or hands it to this thread's OutputHold.
  // Throws ConsoleFailure.
  void Write(std::string_view text);
  // Appends `text` whatever holds this thread's output: for an OutputHold
  // whose turn has come.
  void WriteNow(std::string_view text);
  // Hands buffered output to the system now, whatever standard output is,
  // without a passing text.
  void Finish();
  // Forgets buffered output (tests start each run afresh).
  void Reset() {
    used_ = 0;
    terminal_ = Unknown;
    column_ = 0;
    passing_ = 0;
  }

  // A passing text stands after the current line on a terminal until the
  // next write takes it back (backspaces, blanks, backspaces), so that the
  // line then reads as if it had never stood there: progress on the way to
  // an outcome. Nothing of it ever reaches a file or a pipe.
  //
  // Whether a passing text of up to `width` columns can be shown now: what
  // this thread writes goes straight to a terminal (not redirected, not held
  // for a later turn), and the line keeps within the narrowest terminal in
  // common use, since a backspace cannot reach back to a line that wrapped.
  // Asks the system nothing beyond the one question the console asks anyway.
  bool RoomForPassing(size_t width);
  // Shows `text` (plain ASCII, no line end) in place of the passing text
  // standing, where RoomForPassing allows it; where the line has no room for
  // it, takes the one standing back; held output gets nothing.
  void ShowPassing(std::string_view text);
  // Takes the passing text standing back at once.
  void TakeBackPassing();

  // Columns of that narrowest terminal.
  static constexpr size_t kTerminalColumns = 80;

 private:
  // Whether this thread's output goes to the console now, held by nothing.
  bool Direct() const;
  void Append(std::string_view text);
  void Drain();
  bool IsTerminal();
  // No fewer than the columns the line so far takes on a terminal: each byte
  // counts as one (a character of several bytes takes no more columns than
  // it has bytes), a tab as eight.
  void FollowLine(std::string_view text);
  // Appends what takes the passing text standing back.
  void AppendTakeBack();

  size_t Capacity() { return IsTerminal() ? kBufferSize : kRedirectedBufferSize; }

  char buffer_[kRedirectedBufferSize];
  size_t used_ = 0;
  enum { Unknown, Yes, No } terminal_ = Unknown;
  // Kept only for a terminal.
  size_t column_ = 0;
  size_t passing_ = 0;  // columns of the passing text standing
};

// The process-wide console.
Console& Out();

// Takes the console output of work done on another thread ahead of its turn,
// so that the console shows it in the order of a walk on one thread.
class OutputHold {
 public:
  virtual void Keep(std::string_view text) = 0;
  // Whether what is handed over now goes on to the console at once: work
  // whose turn has come while it was busy.
  virtual bool PassesThrough() const { return false; }

 protected:
  ~OutputHold() = default;
};

// What holds this thread's console output at the moment; null for none.
OutputHold* CurrentHold();

// While it lives, what this thread writes to the console goes to `hold`.
class HoldOutput {
 public:
  explicit HoldOutput(OutputHold& hold);
  ~HoldOutput();
  HoldOutput(const HoldOutput&) = delete;
  HoldOutput& operator=(const HoldOutput&) = delete;

 private:
  OutputHold* previous_;
};

}  // namespace ramifexor
