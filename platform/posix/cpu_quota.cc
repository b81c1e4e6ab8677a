/*
 * Parses control-group text the caller has already read: a quota line becomes a processor count, a
 * group listing yields one path.
 */
#include "platform/posix/cpu_quota.h"

#include <charconv>
#include <cstdint>

namespace ramifexor {
namespace {

// Reads a decimal number at the start of `text` and moves past it.
bool TakeNumber(std::string_view& text, uint64_t& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // "max" has no digits and fails here, as does a number beyond 64 bits; ProcessorsOfCpuMax then
  // returns 0.
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

}  // namespace

unsigned ProcessorsOfCpuMax(std::string_view cpu_max) {
  uint64_t quota = 0;
  uint64_t period = 0;
  if (!TakeNumber(cpu_max, quota) || !cpu_max.starts_with(' ')) return 0;
  cpu_max.remove_prefix(1);
  if (!TakeNumber(cpu_max, period) || quota == 0 || period == 0) return 0;
  if (!cpu_max.empty() && cpu_max != "\n") return 0;
  // Dividing first avoids the overflow that adding to the quota could cause: 150000 over 100000
  // gives 1 + 1 = 2.
  const uint64_t processors = quota / period + (quota % period != 0 ? 1 : 0);
  return processors > UINT32_MAX ? 0 : static_cast<unsigned>(processors);
}

std::string UnifiedCgroup(std::string_view self_cgroup) {
  while (!self_cgroup.empty()) {
    const size_t end = self_cgroup.find('\n');
    const std::string_view line = self_cgroup.substr(0, end);
    // Dropping three characters keeps the slash: "0::/a/b" gives "/a/b".
    if (line.starts_with("0::/")) return std::string(line.substr(3));
    if (end == std::string_view::npos) break;
    self_cgroup.remove_prefix(end + 1);
  }
  return std::string();
}

}  // namespace ramifexor
