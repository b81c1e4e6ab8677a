// The processors a CPU quota leaves a process: a container or a service
// limited to one and a half processors' time gets no more done with eight
// busy threads than with two, whatever set of processors it may run on.
#pragma once

#include <string>
#include <string_view>

namespace ramifexor {

// The processors that `cpu_max` (the text of a control group's cpu.max:
// "QUOTA PERIOD" in microseconds, or "max PERIOD" for none) allows, rounded
// up; 0 where it sets no quota or cannot be read.
unsigned ProcessorsOfCpuMax(std::string_view cpu_max);

// The process's group in the unified hierarchy, as /proc/self/cgroup
// (`self_cgroup`) names it ("0::/PATH"); empty where it has none.
std::string UnifiedCgroup(std::string_view self_cgroup);

// The smallest quota, in processors, that the group `cgroup` and the groups
// above it set, reading each one's cpu.max through `read` (given a path
// below the hierarchy's root such as "/a/b/cpu.max", it returns the file's
// text, empty where there is none); 0 for none.
template <typename Read>
unsigned ProcessorsOfCgroupQuota(std::string cgroup, Read read) {
  unsigned fewest = 0;
  for (;;) {
    while (cgroup.size() > 1 && cgroup.back() == '/') cgroup.pop_back();
    const std::string file = (cgroup == "/" ? std::string() : cgroup) + "/cpu.max";
    const unsigned processors = ProcessorsOfCpuMax(read(file));
    if (processors != 0 && (fewest == 0 || processors < fewest)) fewest = processors;
    const size_t slash = cgroup.rfind('/');
    if (slash == std::string::npos || cgroup == "/") return fewest;
    cgroup.resize(slash == 0 ? 1 : slash);
  }
}

}  // namespace ramifexor
