// The cores a process may use: its CPU affinity, and the cgroup quotas above it.

#include <sched.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "support/temp_dir.h"

namespace murla {
namespace {

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(CpuTest, ACpuMaxTextAllowsItsQuotaInWholeCores) {
  const std::vector<std::pair<std::string, std::optional<unsigned>>> cases = {
      {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u}, {"150000 100000", 2u},        {"50000 100000", 1u},
      {"400000 100000\n", 4u},        {"", std::nullopt},      {"abc 100000", std::nullopt}, {"0 100000", std::nullopt},
  };
  for (const auto& [text, cores] : cases) EXPECT_EQ(cores_of_cpu_max(text), cores) << text;
}

TEST(CpuTest, TheLeastQuotaOnTheWayUpHoldsAndNoneLeavesTheAffinity) {
  const unsigned affinity = usable_cores("/nonexistent", "/nonexistent");
  ASSERT_GE(affinity, 1u);
  testing::TempDir root;
  // cgroup v2: a quota of 1.5 cores on the parent, none on the process's own group.
  write(root / "self-v2", "0::/service.slice/murla.service\n");
  write(root / "v2/service.slice/cpu.max", "150000 100000\n");
  write(root / "v2/service.slice/murla.service/cpu.max", "max 100000\n");
  EXPECT_EQ(usable_cores(root / "self-v2", root / "v2"), std::min(affinity, 2u));
  // cgroup v1's cpu controller: the quota in two files; -1 is none.
  write(root / "self-v1", "4:memory:/box\n3:cpu,cpuacct:/box\n0::/\n");
  write(root / "v1/cpu/box/cpu.cfs_quota_us", "100000\n");
  write(root / "v1/cpu/box/cpu.cfs_period_us", "100000\n");
  write(root / "v1/cpu/cpu.cfs_quota_us", "-1\n");
  write(root / "v1/cpu/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(usable_cores(root / "self-v1", root / "v1"), 1u);
  write(root / "v1/cpu/box/cpu.cfs_quota_us", "-1\n");
  EXPECT_EQ(usable_cores(root / "self-v1", root / "v1"), affinity);
}

TEST(CpuTest, AThreadBoundToOneCoreHasOne) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  unsigned bound = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (::sched_setaffinity(0, sizeof one, &one) == 0) bound = usable_cores("/nonexistent", "/nonexistent");
  }).join();
  EXPECT_EQ(bound, 1u);
  EXPECT_EQ(usable_cores("/nonexistent", "/nonexistent"), static_cast<unsigned>(CPU_COUNT(&all)));
}

}  // namespace
}  // namespace murla
