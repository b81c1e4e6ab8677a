/*
 * Lasting text and passing text gather in one buffer, which leaves through Drain, where a failed
 * write throws. Before lasting text is appended, a passing text still standing is wiped, so the
 * two never mix. Error lines wait in a string of their own until the console line closes;
 * PassErrors then empties the buffer first, which keeps both streams in order.
 */
#include "base/console.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "base/messages.h"

namespace ramifexor {
void Console::Write(std::string_view text) {
  AppendTakeBack();
  const size_t end = text.rfind('\n');
  if (end != std::string_view::npos && !waiting_errors_.empty()) {
    // The open line ends here: its reasons follow it, before the rest.
    Append(text.substr(0, end + 1));
    PassErrors();
  } else if (end != std::string_view::npos) {
    Append(text.substr(0, end + 1));
  }
  // With errors waiting, "a\r\nb" leaves as "a\r\n", then the errors, and "b" opens the next line.
  Append(end == std::string_view::npos ? text : text.substr(end + 1));
  if (!text.empty()) line_open_ = text.back() != '\n';
  if (IsTerminal()) {
    FollowLine(text);
    Drain();
  }
}

void Console::WriteError(std::string_view line) {
  waiting_errors_ += line;
  if (!line_open_) PassErrors();
}

void Console::PassErrors() {
  AppendTakeBack();
  Drain();
  const std::string errors = std::exchange(waiting_errors_, std::string());
  static_cast<void>(streams_.WriteStandardError(errors.data(), errors.size()));
}

void Console::Append(std::string_view text) {
  while (!text.empty()) {
    const size_t capacity = Capacity();
    if (used_ == capacity) Drain();
    size_t piece = std::min(text.size(), capacity - used_);
    std::memcpy(buffer_ + used_, text.data(), piece);
    used_ += piece;
    text.remove_prefix(piece);
  }
}

bool Console::IsTerminal() {
  // Asked once and kept: a capacity that shrank with bytes buffered would make `capacity - used_`
  // in Append wrap around.
  if (terminal_ == Unknown) terminal_ = streams_.StandardOutputIsConsole() ? Yes : No;
  return terminal_ == Yes;
}

void Console::FollowLine(std::string_view text) {
  const size_t end = text.rfind('\n');
  if (end != std::string_view::npos) {
    column_ = 0;
    text.remove_prefix(end + 1);
  }
  for (char c : text) column_ += c == '\t' ? 8 : 1;
}

// At column 70 a width of 9 fits (79 < 80), a width of 10 does not.
bool Console::RoomForPassing(size_t width) {
  // The last column stays free: a terminal that has written it waits to
  // wrap, and backspaces then behave differently from one to the next.
  return IsTerminal() && column_ + width < kTerminalColumns;
}

void Console::ShowPassing(std::string_view text) {
  if (!RoomForPassing(text.size())) {
    // Nothing stands in output that is redirected.
    TakeBackPassing();
    return;
  }
  std::string replace(passing_, '\b');
  replace += text;
  // What is left of a longer text goes blank.
  if (text.size() < passing_) {
    // Going from 5 columns to 3 writes 2 blanks and 2 backspaces, leaving the cursor right after
    // the new text.
    const size_t rest = passing_ - text.size();
    replace.append(rest, ' ');
    replace.append(rest, '\b');
  }
  passing_ = text.size();
  Append(replace);
  Drain();
}

void Console::TakeBackPassing() {
  if (passing_ == 0) return;
  AppendTakeBack();
  Drain();
}

void Console::AppendTakeBack() {
  if (passing_ == 0) return;
  std::string back(passing_, '\b');
  back.append(passing_, ' ');
  back.append(passing_, '\b');
  passing_ = 0;
  Append(back);
}

void Console::Finish() {
  AppendTakeBack();
  Drain();
  if (!waiting_errors_.empty()) PassErrors();
}

void Console::Drain() {
  if (used_ == 0) return;
  // Emptied before the write, so that a failed piece is not sent again by a later Drain.
  size_t size = std::exchange(used_, 0);
  if (!streams_.WriteStandardOutput(buffer_, size)) {
    throw ConsoleFailure(Text(Message::kOutputFailed));
  }
}

}  // namespace ramifexor
