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
  // Hands buffered output to the system now, whatever standard output is.
  void Finish();
  // Forgets buffered output (tests start each run afresh).
  void Reset() {
    used_ = 0;
    terminal_ = Unknown;
  }

 private:
  void Drain();
  bool IsTerminal();

  size_t Capacity() { return IsTerminal() ? kBufferSize : kRedirectedBufferSize; }

  char buffer_[kRedirectedBufferSize];
  size_t used_ = 0;
  enum { Unknown, Yes, No } terminal_ = Unknown;
};

// The process-wide console.
Console& Out();

// Takes the console output of work done on another thread ahead of its turn,
// so that the console shows it in the order of a walk on one thread.
class OutputHold {
 public:
  virtual void Keep(std::string_view text) = 0;

 protected:
  ~OutputHold() = default;
};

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
