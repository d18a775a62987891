// How many CPUs this process may keep busy: those its affinity mask allows
// (taskset, a container's cpuset), and no more than its control group's CPU
// limit (a container's --cpus, systemd's CPUQuota) lets it use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvus::output {

struct UsableCpus {
  unsigned count = 1;           // at least 1
  unsigned affinity = 0;        // the CPUs of the affinity mask, 0 when unknown
  std::optional<double> limit;  // the control groups' limit in CPUs, when one is set
};

// The control groups' CPU limit, in CPUs, from the texts of
// /proc/self/cgroup and /proc/self/mountinfo: the lowest quota / period of
// the process's group and of every group above it, under cgroup v2
// (cpu.max) or v1 (cpu.cfs_quota_us, cpu.cfs_period_us). nullopt where none
// is set or none can be read.
std::optional<double> cgroup_cpu_limit(std::string_view cgroup_text,
                                       std::string_view mountinfo_text);

// The CPUs this process may use now.
UsableCpus usable_cpus();

// Where the count comes from: "the CPUs that the process may use (4 in its
// affinity mask, a limit of 1.5 in its control group)".
std::string usable_cpus_text(const UsableCpus& cpus);

}  // namespace korvus::output
