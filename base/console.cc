#include "base/console.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "base/messages.h"
#include "platform/platform.h"

namespace ramifexor {
namespace {
thread_local OutputHold* held_here = nullptr;
}  // namespace

OutputHold* CurrentHold() { return held_here; }

HoldOutput::HoldOutput(OutputHold& hold) : previous_(std::exchange(held_here, &hold)) {}
HoldOutput::~HoldOutput() { held_here = previous_; }

void Console::Write(std::string_view text) {
  if (held_here != nullptr) {
    held_here->Keep(text);
    return;
  }
  WriteNow(text);
}

void Console::WriteNow(std::string_view text) {
  AppendTakeBack();
  Append(text);
  if (IsTerminal()) {
    FollowLine(text);
    Drain();
  }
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
  if (terminal_ == Unknown) terminal_ = System().StandardOutputIsConsole() ? Yes : No;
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

bool Console::Direct() const {
  // Held output is shown later, when a passing text would be long gone; and
  // the console's state belongs to the thread whose output passes.
  return held_here == nullptr || held_here->PassesThrough();
}

bool Console::RoomForPassing(size_t width) {
  // The last column stays free: a terminal that has written it waits to
  // wrap, and backspaces then behave differently from one to the next.
  return Direct() && IsTerminal() && column_ + width < kTerminalColumns;
}

void Console::ShowPassing(std::string_view text) {
  if (!RoomForPassing(text.size())) {
    // Nothing stands in output that is redirected, and held output has
    // none of its own.
    if (Direct()) TakeBackPassing();
    return;
  }
  std::string replace(passing_, '\b');
  replace += text;
  // What is left of a longer text goes blank.
  if (text.size() < passing_) {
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
}

void Console::Drain() {
  if (used_ == 0) return;
  size_t size = std::exchange(used_, 0);
  if (!System().WriteStandardOutput(buffer_, size)) {
    throw ConsoleFailure(Text(Message::kOutputFailed));
  }
}

Console& Out() {
  static Console console;
  return console;
}

}  // namespace ramifexor
