// The Linux backend of ChangeWatch: inotify, one watch for each directory.
#pragma once

#include <atomic>
#include <memory>

#include "platform/change_watch.h"
#include "platform/platform.h"

namespace ramifexor {

// What ends a wait besides a change: `process` tells the interrupt recorded,
// and `wake_fd` (-1 until interrupts are watched for) becomes readable once
// one is, so that a wait needs no look at the clock to notice it.
struct InterruptWaker {
  ProcessServices* process = nullptr;
  const std::atomic<int>* wake_fd = nullptr;
};

// A watch over the tree whose root is `root`, watching nothing yet.
// kTooManyOpen where the process or the user holds as many watches
// (inotify instances) as the system allows.
Status OpenInotifyWatch(const Directory& root, InterruptWaker waker,
                        std::unique_ptr<ChangeWatch>& watch);

}  // namespace ramifexor
