// slurm_cluster READY_FILE [NODES]: the tests' private Slurm cluster for a
// shell, run by scripts/slurm-cluster. Starts NODES nodes (default 2), writes
// the cluster's slurm.conf path into READY_FILE once every node takes work,
// and keeps the cluster until SIGTERM, SIGINT or SIGHUP, then stops every
// daemon and removes the cluster's folder.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/support/SlurmCluster.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: slurm_cluster READY_FILE [NODES]\n");
    return 2;
  }
  int count = 2;
  if (argc == 3) {
    char* end = nullptr;
    const long nodes = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || nodes < 1 || nodes > 16) {
      std::fprintf(stderr, "slurm_cluster: NODES must be a whole number from 1 to 16\n");
      return 2;
    }
    count = static_cast<int>(nodes);
  }

  // Blocked before the daemons start, so that a signal sent while they
  // start is taken once they run, and the cluster still stops whole.
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGTERM);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGHUP);
  sigprocmask(SIG_BLOCK, &stopping, nullptr);

  std::vector<duskara::testing::SlurmCluster::Node> nodes;
  for (int i = 1; i <= count; ++i) {
    std::string name = "n";
    name += std::to_string(i);
    nodes.push_back({name, 2, {}});
  }
  std::string reason;
  auto cluster = duskara::testing::SlurmCluster::Start(nodes, reason);
  if (!cluster) {
    std::fprintf(stderr, "slurm_cluster: the cluster cannot start: %s\n", reason.c_str());
    return 1;
  }
  {
    // Written whole under another name, so that a reader never sees half.
    const std::string ready = argv[1];
    const std::string partial = ready + ".partial";
    std::ofstream(partial) << cluster->conf() << "\n";
    std::error_code error;
    std::filesystem::rename(partial, ready, error);
    if (error) {
      std::fprintf(stderr, "slurm_cluster: cannot write %s: %s\n", ready.c_str(),
                   error.message().c_str());
      return 1;
    }
  }
  int signal = 0;
  sigwait(&stopping, &signal);
  cluster.reset();
  return 0;
}
