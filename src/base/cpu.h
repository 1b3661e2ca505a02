#pragma once
// How many cores this process may use: what sizes its worker pools. The
// machine's count (std::thread::hardware_concurrency) is not it: a process
// started under taskset, or in a container with a CPU quota, may run on
// fewer.

#include <filesystem>
#include <optional>
#include <string_view>

namespace murla {

// The cores of the calling thread's CPU affinity (as nproc counts them),
// fewer when a cgroup's CPU quota allows less time than that; at least 1.
unsigned usable_cores();

// The same, with the cgroup files read from other places (for tests):
// `self_cgroup` as /proc/self/cgroup, `cgroup_root` as /sys/fs/cgroup.
unsigned usable_cores(const std::filesystem::path& self_cgroup, const std::filesystem::path& cgroup_root);

// The cores a cgroup v2 "cpu.max" text allows ("150000 100000" gives 2, a
// quota rounded up to whole cores); none for "max" or a text it cannot read.
std::optional<unsigned> cores_of_cpu_max(std::string_view text);

}  // namespace murla
