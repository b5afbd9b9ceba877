// A private Slurm cluster on this machine, for tests and benchmarks: its
// own munge key and socket, one slurmctld and a slurmd for every node, each
// on a port of its own on 127.0.0.1, configured by a slurm.conf of its own
// and writing nothing outside its folder. No systemd, no cgroups, no
// accounting database. Every daemon is a child of this process, stopped by
// its process id when the cluster ends, and killed by the kernel should
// this process die first.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace duskara::testing {

class SlurmCluster {
 public:
  struct Node {
    std::string name;
    int cpus = 2;            // as declared; may pass the machine's cores
    std::vector<int> cores;  // the cores its slurmd and its tasks run on; empty: any
  };

  // Starts the daemons and waits until every node takes work. Nothing when
  // the cluster cannot run here, with the reason in `reason` and nothing
  // left running.
  static std::unique_ptr<SlurmCluster> Start(const std::vector<Node>& nodes, std::string& reason);
  ~SlurmCluster();
  SlurmCluster(const SlurmCluster&) = delete;
  SlurmCluster& operator=(const SlurmCluster&) = delete;

  // What clients need: SLURM_CONF set to this, which Start also sets in
  // this process's environment for the programs it starts later.
  const std::string& conf() const { return conf_; }
  const std::string& folder() const { return folder_; }
  // The job-completion file the controller writes.
  std::string completionFile() const { return folder_ + "/jobcomp.txt"; }
  // Cancels every job and waits until none is left.
  void CancelAll() const;
  // Waits until no job is pending or running.
  void WaitUntilIdle() const;
  // Starts the controller again without the state it saved: it knows no
  // job, as one that has purged its finished jobs. Returns false, with the
  // reason, when it does not come back.
  bool RestartControllerWithoutState(std::string& reason);

 private:
  SlurmCluster() = default;
  static std::unique_ptr<SlurmCluster> TryStart(const std::vector<Node>& nodes, std::string& reason,
                                                bool& retry);
  void Stop();

  std::string folder_;
  std::string conf_;
  std::vector<pid_t> daemons_;  // munged first, then slurmctld, then the slurmd
};

}  // namespace duskara::testing
