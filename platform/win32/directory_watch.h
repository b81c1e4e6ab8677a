// The Windows backend of ChangeWatch: one ReadDirectoryChangesW over the
// whole tree below the root.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

#include "platform/change_watch.h"
#include "platform/platform.h"

namespace ramifexor::win32 {

// What ends a wait besides a change: `process` tells the interrupt recorded,
// and `wake_event` (null until interrupts are watched for) is set once one is.
struct InterruptWaker {
  ProcessServices* process = nullptr;
  const std::atomic<HANDLE>* wake_event = nullptr;
};

// A watch over the tree below the open directory `root`, which it opens
// again through its handle for reading changes; it begins to read them
// when the root is watched.
Status OpenDirectoryWatch(HANDLE root, InterruptWaker waker, std::unique_ptr<ChangeWatch>& watch);

}  // namespace ramifexor::win32
