/*
 * Gathers standard output in a buffer and passes it on when the buffer is full, on Finish, or
 * after each write on a terminal. While a thread has a hold, Write gives its text to that hold
 * instead.
 */
#include "app/console.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "app/messages.h"
#include "platform/platform.h"

namespace ramifexor {
namespace {
thread_local OutputHold* held_here = nullptr;
}  // namespace

HoldOutput::HoldOutput(OutputHold& hold) : previous_(std::exchange(held_here, &hold)) {}
// Putting the previous hold back lets holds nest, provided they end in reverse order on the same
// thread.
HoldOutput::~HoldOutput() { held_here = previous_; }

void Console::Write(std::string_view text) {
  if (held_here != nullptr) {
    held_here->Keep(text);
    return;
  }
  WriteNow(text);
}

void Console::WriteNow(std::string_view text) {
  while (!text.empty()) {
    const size_t capacity = Capacity();
    if (used_ == capacity) Drain();
    size_t piece = std::min(text.size(), capacity - used_);
    std::memcpy(buffer_ + used_, text.data(), piece);
    used_ += piece;
    text.remove_prefix(piece);
  }
  if (IsTerminal()) Drain();
}

bool Console::IsTerminal() {
  if (terminal_ == Unknown) terminal_ = System().StandardOutputIsConsole() ? Yes : No;
  return terminal_ == Yes;
}

void Console::Finish() { Drain(); }

void Console::Drain() {
  if (used_ == 0) return;
  // Emptied before the write, so a later Finish does not repeat output that failed.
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
