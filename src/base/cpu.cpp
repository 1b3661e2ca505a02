/*
 * Starts from the cores in the thread's affinity mask and lowers that number by each CPU quota
 * found. usable_cores() reads the process's cgroup lines and climbs from each group to the root,
 * and the smallest limit wins. Both cgroup versions end in cores_of_cpu_max(), so they round
 * alike. A file that is missing or does not parse sets no limit.
 */
#include "base/cpu.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>

namespace murla {
namespace {

unsigned affinity_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed call counts as one core, the lowest answer this file gives.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

template <typename Number>
std::optional<Number> number_of(std::string_view text) {
  Number value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number, so "max" and "100x" both give none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A file that cannot be opened gives an empty string, which the parsers turn into none.
std::string first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// cgroup v1: the quota and the period in microseconds, in two files; a quota
// of -1 is none.
std::optional<unsigned> cores_of_cfs(const std::filesystem::path& group) {
  // Read as signed so that -1 parses and is then turned away by the test for positive values.
  const auto quota = number_of<std::int64_t>(first_line(group / "cpu.cfs_quota_us"));
  const auto period = number_of<std::int64_t>(first_line(group / "cpu.cfs_period_us"));
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return cores_of_cpu_max(std::to_string(*quota) + " " + std::to_string(*period));
}

}  // namespace

std::optional<unsigned> cores_of_cpu_max(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto quota = number_of<std::uint64_t>(text.substr(0, blank));
  const auto period = number_of<std::uint64_t>(text.substr(blank + 1));
  if (!quota || !period || *quota == 0 || *period == 0) return std::nullopt;
  // Adding the period less one rounds up: (150000 + 99999) / 100000 is 2.
  return static_cast<unsigned>(std::max<std::uint64_t>((*quota + *period - 1) / *period, 1));
}

unsigned usable_cores(const std::filesystem::path& self_cgroup, const std::filesystem::path& cgroup_root) {
  unsigned cores = affinity_cores();
  // Lines "0::PATH" (cgroup v2) and "N:cpu,cpuacct:PATH" (v1's cpu
  // controller). A quota anywhere above the process's group holds for it too.
  std::ifstream in(self_cgroup);
  std::string line;
  while (std::getline(in, line)) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    // The added commas let ",cpu," match a whole name, so "cpuset" or "cpuacct" alone does not
    // count.
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    const bool v2 = line.starts_with("0::");
    if (!v2 && controllers.find(",cpu,") == std::string::npos) continue;
    std::filesystem::path group = line.substr(second + 1);
    if (!group.is_absolute()) continue;
    const std::filesystem::path base = v2 ? cgroup_root : cgroup_root / "cpu";
    for (;;) {
      // relative_path() drops the leading slash; joining an absolute path would replace the base
      // altogether.
      const std::filesystem::path folder = base / group.relative_path();
      const auto allowed = v2 ? cores_of_cpu_max(first_line(folder / "cpu.max")) : cores_of_cfs(folder);
      if (allowed) cores = std::min(cores, *allowed);
      // The root is its own parent, so without this stop, placed after the root's own quota is
      // read, the loop would never end.
      if (group == group.root_path()) break;
      group = group.parent_path();
    }
  }
  return cores;
}

unsigned usable_cores() { return usable_cores("/proc/self/cgroup", "/sys/fs/cgroup"); }

}  // namespace murla
