// Every fixed text the tool writes, in one table: the code that writes a
// message takes it from here, and the README's glossary and the manual page
// are checked against it (tests/messages_test.cc).
//
// Placeholders are whole upper-case words that the writer fills in, in the
// order they stand: SRC, DST, DIR, NAME, N, REASON, TIME. The texts are UTF-8
// here and reach the console in its own character set.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace ramifexor {

enum class Message {
  kBanner,
  kVersion,
  kUsageSyntax,
  kUsageManual,
  kUsageWarning,
  kUsageShout,
  kUsageEnter,
  kListOnly,
  kProgress,
  kHeader,
  kFileLine,
  kFileNew,
  kFileNewer,
  kFileOlder,
  kFileChanged,
  kAgeDays,
  kAgeHours,
  kAgeMinutes,
  kAgeSeconds,
  kFileProgress,
  kIdentical,
  kTimeSet,
  kAccepted,
  kWouldCopy,
  kMetadataLine,
  kWouldCorrect,
  kFileHardLink,
  kWouldLink,
  kReadFailed,
  kCreateFailed,
  kWriteFailed,
  kSourceChanged,
  kReplaceFailed,
  kSourceMissing,
  kSourceUnreadable,
  kTargetNotCreated,
  kTargetBelongsToSource,
  kTargetBusy,
  kSameTargetName,
  kIgnoring,
  kProtected,
  kTooManyNames,
  kOrphanRemoved,
  kDeadBranchRemoved,
  kDeadBranchFailed,
  kKeepFailed,
  kNotKept,
  kSourceEmpty,
  kRemovalLimitReached,
  kDone,
  kDirectoriesScanned,
  kFilesCopied,
  kBytesCopied,
  kSpeeds,
  kReadSpeed,
  kWriteSpeed,
  kFilesWouldBeCopied,
  kBytesWouldBeCopied,
  kAborted,
  kOutputFailed,
  kInputFailed,
  kExcludePatternInvalid,
  kExcludeFileUnreadable,
  kWatchPass,
  kWatchLost,
  kWatchFallback,
  kWatchRootGone,
};

struct MessageEntry {
  Message id;
  std::string_view text;
};

// The whole table, in the order of the enumeration.
std::span<const MessageEntry> AllMessages();

// The text of `id` with its placeholders filled by `values` in order, in the
// console's character set, control characters in the values shown as by
// VisibleText. Line ends are the writer's business.
std::string Text(Message id, std::initializer_list<std::string_view> values = {});

// `text` (a name, a path) with its control characters shown visibly, so
// that a name cannot end a line of the output or begin one of its own, nor
// steer a terminal: tab, line feed and carriage return as \t, \n and \r,
// every other byte below 32 and 127 as \x followed by two upper-case hex
// digits (escape as \x1B). Every other byte stays as it is, and a text
// without control characters comes back unchanged.
std::string VisibleText(std::string_view text);

}  // namespace ramifexor
