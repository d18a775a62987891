// The CPUs that korvus-convert's pool and a render's threads are sized by:
// the control groups' CPU limit read from a made-up hierarchy, and the
// count that follows.
#include "output/usable_cpus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/test_scratch.h"

namespace korvus::output {
namespace {

namespace fs = std::filesystem;

class CgroupLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = korvus::testing::scratch_for_current_test("korvus-cpus");
    ASSERT_TRUE(dir_.ok()) << "cannot make a scratch directory";
    root_ = dir_.path();
  }
  void write(const fs::path& relative, const std::string& text) const {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text << "\n";
  }
  // A mountinfo line that mounts `type` with `options` at root_/folder.
  std::string mount(const std::string& folder, const std::string& type, const std::string& options,
                    const std::string& group_root = "/") const {
    return "30 25 0:26 " + group_root + " " + (root_ / folder).string() + " rw,nosuid - " + type +
           " cgroup " + options + "\n";
  }
  // Removed with the fixture, also after a failed test.
  korvus::testing::ScratchDir dir_;
  fs::path root_;
};

TEST_F(CgroupLimit, TakesTheLowestQuotaOfTheGroupAndTheGroupsAboveIt) {
  // cgroup v2: the service's own group sets 3 CPUs, its slice 1.5.
  write("unified/cpu.max", "max 100000");
  write("unified/box.slice/cpu.max", "150000 100000");
  write("unified/box.slice/job.service/cpu.max", "300000 100000");
  const std::string v2_mounts = mount("unified", "cgroup2", "rw");
  EXPECT_EQ(cgroup_cpu_limit("0::/box.slice/job.service\n", v2_mounts), 1.5);
  EXPECT_EQ(cgroup_cpu_limit("0::/\n", v2_mounts), std::nullopt);  // max: none

  // cgroup v1, inside a container whose group is the hierarchy's root there.
  write("cpu,cpuacct/cpu.cfs_quota_us", "200000");
  write("cpu,cpuacct/cpu.cfs_period_us", "100000");
  write("cpu,cpuacct/inner/cpu.cfs_quota_us", "-1");
  write("cpu,cpuacct/inner/cpu.cfs_period_us", "100000");
  const std::string v1_mounts = mount("memory", "cgroup", "rw,memory") +
                                mount("cpu,cpuacct", "cgroup", "rw,cpu,cpuacct", "/docker/abc");
  EXPECT_EQ(cgroup_cpu_limit("4:memory:/docker/abc\n3:cpu,cpuacct:/docker/abc/inner\n", v1_mounts),
            2.0);
  // Both hierarchies: the lower limit wins.
  EXPECT_EQ(cgroup_cpu_limit("3:cpu,cpuacct:/docker/abc\n0::/box.slice\n", v1_mounts + v2_mounts),
            1.5);
  // Nothing to read: no limit.
  EXPECT_EQ(cgroup_cpu_limit("0::/nowhere\n", v2_mounts), std::nullopt);
  EXPECT_EQ(cgroup_cpu_limit("", ""), std::nullopt);
  EXPECT_EQ(cgroup_cpu_limit("0::/box.slice\n", ""), std::nullopt);
}

TEST_F(CgroupLimit, ReadsMountPointsWithBlanks) {
  write("with blank/cpu.max", "50000 100000");
  const std::string escaped = (root_ / "with\\040blank").string();
  EXPECT_EQ(cgroup_cpu_limit("0::/\n", "30 25 0:26 / " + escaped + " rw - cgroup2 cgroup rw\n"),
            0.5);
}

TEST(UsableCpus, FollowsTheAffinityMaskAndSaysWhy) {
  const UsableCpus cpus = usable_cpus();
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  EXPECT_GE(cpus.count, 1u);
  EXPECT_LE(cpus.count, unsigned(CPU_COUNT(&mask)));
  EXPECT_EQ(cpus.affinity, unsigned(CPU_COUNT(&mask)));
  EXPECT_EQ(usable_cpus_text({.count = 2, .affinity = 4, .limit = 1.5}),
            "the CPUs that the process may use (4 in its affinity mask, a limit of 1.5 in its "
            "control group)");
}

}  // namespace
}  // namespace korvus::output
