// Ending a run early when the user interrupts it.
#pragma once

#include <exception>

#include "platform/platform.h"

namespace ramifexor {

// Thrown where the run notices an interrupt; whatever the run holds open is
// released on the way out (the temporary file of a copy is removed), and the
// front end ends the process as the interrupt asked.
class RunInterrupted : public std::exception {
 public:
  explicit RunInterrupted(int interrupt) : interrupt_(interrupt) {}
  int interrupt() const { return interrupt_; }
  const char* what() const noexcept override { return "interrupted"; }

 private:
  int interrupt_;
};

// Called between entries of the walk and between blocks of a copy.
inline void StopIfInterrupted(ProcessServices& process) {
  if (int interrupt = process.PendingInterrupt()) throw RunInterrupted(interrupt);
}

}  // namespace ramifexor
