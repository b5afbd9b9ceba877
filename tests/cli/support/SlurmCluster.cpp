#include "tests/cli/support/SlurmCluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/farm/Processes.h"

namespace duskara::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The programs the cluster needs, from Debian's slurm-wlm and munge.
constexpr const char* kPrograms[] = {"/usr/sbin/munged", "/usr/sbin/slurmctld", "/usr/sbin/slurmd",
                                     "/usr/bin/sbatch",  "/usr/bin/scontrol",   "/usr/bin/sinfo",
                                     "/usr/bin/scancel", "/usr/bin/squeue"};

// Ports free on 127.0.0.1 now: each socket stays bound until all are
// chosen, so that no two are alike.
std::vector<int> FreePorts(std::size_t count) {
  std::vector<int> sockets;
  std::vector<int> ports;
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      if (fd >= 0) close(fd);
      break;
    }
    sockets.push_back(fd);
    ports.push_back(ntohs(address.sin_port));
  }
  for (const int fd : sockets) close(fd);
  return ports;
}

std::string ShortHostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  std::string text = name;
  return text.substr(0, text.find('.'));
}

std::string Tail(const std::string& path, std::size_t lines) {
  std::ifstream in(path);
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  std::string text;
  for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i)
    text += "\n  " + all[i];
  return text;
}

// A daemon in the foreground as a child of this process, its output into
// `log`, on `cores` when given; it gets SIGTERM should this process die.
pid_t StartDaemon(const std::vector<std::string>& argv, const std::string& log,
                  const std::vector<int>& cores) {
  const pid_t child = fork();
  if (child != 0) return child;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  setpgid(0, 0);  // a terminal's Ctrl-C reaches the test, which stops the cluster
  if (!cores.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int core : cores) CPU_SET(core, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
  }
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
      dup2(out, STDERR_FILENO) < 0)
    _exit(127);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

bool Running(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

// SIGTERM, and SIGKILL for one that is still there after a few seconds.
void StopDaemon(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The job steps the slurmd started and what they run, which outlive a
// slurmd that stops first: a slurmstepd or a process of a job, with this
// cluster's SLURM_CONF in its environment. Not every process with it: the
// shell a user pointed at the cluster has it too.
std::vector<pid_t> ProcessesOf(const std::string& conf) {
  const std::string variable = "SLURM_CONF=" + conf;
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == getpid()) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream entries(text);
    bool cluster = false;
    bool job = false;
    for (std::string item; std::getline(entries, item, '\0');) {
      cluster = cluster || item == variable;
      job = job || item.starts_with("SLURM_JOB_ID=");
    }
    std::string command;
    std::getline(std::ifstream(entry.path() / "comm"), command);
    if (cluster && (job || command == "slurmstepd")) pids.push_back(pid);
  }
  return pids;
}

}  // namespace

std::unique_ptr<SlurmCluster> SlurmCluster::Start(const std::vector<Node>& nodes,
                                                  std::string& reason) {
  // A port chosen free can be taken by another program before a daemon
  // binds it; the daemon then ends at once, and a new set of ports is tried.
  for (int attempt = 1;; ++attempt) {
    bool retry = false;
    auto cluster = TryStart(nodes, reason, retry);
    if (cluster || !retry || attempt == 3) return cluster;
  }
}

std::unique_ptr<SlurmCluster> SlurmCluster::TryStart(const std::vector<Node>& nodes,
                                                     std::string& reason, bool& retry) {
  if (geteuid() != 0) {
    reason = "not root: slurmd runs its tasks as their users only as root";
    return nullptr;
  }
  for (const char* program : kPrograms) {
    if (access(program, X_OK) != 0) {
      reason =
          std::string(program) + " is missing (scripts/install-deps installs slurm-wlm and munge)";
      return nullptr;
    }
  }
  const std::vector<int> ports = FreePorts(nodes.size() + 1);
  if (ports.size() != nodes.size() + 1) {
    reason = "no free ports on 127.0.0.1";
    return nullptr;
  }

  std::unique_ptr<SlurmCluster> cluster(new SlurmCluster());
  std::string pattern = (fs::temp_directory_path() / "duskara-slurm-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    reason = "cannot make a folder for the cluster";
    return nullptr;
  }
  const std::string& folder = cluster->folder_ = pattern;
  // munged refuses a socket folder that others can write to, and one they
  // cannot pass through.
  chmod(folder.c_str(), 0755);
  fs::create_directory(folder + "/munge");
  chmod((folder + "/munge").c_str(), 0755);
  fs::create_directory(folder + "/state");
  for (const Node& node : nodes) fs::create_directories(folder + "/spool/" + node.name);
  {
    // munged takes a key of 32 bytes or more that only its user can read.
    std::ifstream random("/dev/urandom", std::ios::binary);
    char key[1024];
    random.read(key, sizeof key);
    std::ofstream(folder + "/munge/key", std::ios::binary).write(key, sizeof key);
    chmod((folder + "/munge/key").c_str(), 0400);
  }

  const std::string host = ShortHostName();
  std::ostringstream conf;
  conf << "ClusterName=duskaratest\n"
       << "SlurmctldHost=" << host << "(127.0.0.1)\n"
       << "SlurmctldPort=" << ports[0] << "\n"
       << "SlurmUser=root\nSlurmdUser=root\n"
       << "AuthType=auth/munge\nCredType=cred/munge\n"
       << "AuthInfo=socket=" << folder << "/munge/socket\n"
       << "StateSaveLocation=" << folder << "/state\n"
       << "SlurmdSpoolDir=" << folder << "/spool/%n\n"
       << "SlurmctldPidFile=" << folder << "/slurmctld.pid\n"
       << "SlurmdPidFile=" << folder << "/slurmd-%n.pid\n"
       << "SlurmctldLogFile=" << folder << "/slurmctld.log\n"
       << "SlurmdLogFile=" << folder
       << "/slurmd-%n.log\n"
       // No cgroups and no database: processes tracked by their parents,
       // finished jobs written to a file.
       << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
       << "AccountingStorageType=accounting_storage/none\nJobAcctGatherType=jobacct_gather/none\n"
       << "JobCompType=jobcomp/filetxt\nJobCompLoc=" << cluster->completionFile() << "\n"
       << "SchedulerType=sched/builtin\n"
       << "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
       // A node may declare more CPUs than the machine has, so that the
       // tests run alike on 2 cores and on 15.
       << "SlurmdParameters=config_overrides\n"
       << "MpiDefault=none\nMailProg=/bin/true\nReturnToService=2\n";
  std::string names;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    conf << "NodeName=" << nodes[i].name << " NodeHostname=" << host
         << " NodeAddr=127.0.0.1 Port=" << ports[i + 1] << " CPUs=" << nodes[i].cpus
         << " State=UNKNOWN\n";
    names += (i ? "," : "") + nodes[i].name;
  }
  conf << "PartitionName=all Nodes=" << names << " Default=YES MaxTime=INFINITE State=UP\n";
  cluster->conf_ = folder + "/slurm.conf";
  std::ofstream(cluster->conf_) << conf.str();
  setenv("SLURM_CONF", cluster->conf_.c_str(), 1);

  const std::string munge = folder + "/munge/";
  cluster->daemons_.push_back(
      StartDaemon({"/usr/sbin/munged", "--foreground", "--key-file=" + munge + "key",
                   "--socket=" + munge + "socket", "--pid-file=" + munge + "pid",
                   "--log-file=" + munge + "log", "--seed-file=" + munge + "seed"},
                  munge + "out", {}));
  // slurmctld's first call of munge fails before the socket is there.
  for (int i = 0; i < 250 && !fs::exists(munge + "socket"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!fs::exists(munge + "socket")) {
    reason = "munged did not start:" + Tail(munge + "out", 5);
    return nullptr;  // the destructor stops what started
  }
  cluster->daemons_.push_back(StartDaemon({"/usr/sbin/slurmctld", "-D", "-i", "-f", cluster->conf_},
                                          folder + "/slurmctld.out", {}));
  for (const Node& node : nodes)
    cluster->daemons_.push_back(
        StartDaemon({"/usr/sbin/slurmd", "-D", "-N", node.name, "-f", cluster->conf_},
                    folder + "/slurmd-" + node.name + ".out", node.cores));

  // Ready when every node is idle.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    for (std::size_t i = 0; i < cluster->daemons_.size(); ++i) {
      if (!Running(cluster->daemons_[i])) {
        cluster->daemons_[i] = -1;
        const std::string log = i == 0   ? munge + "out"
                                : i == 1 ? folder + "/slurmctld.out"
                                         : folder + "/slurmd-" + nodes[i - 2].name + ".out";
        reason = "a daemon ended at its start, " + log + ":" + Tail(log, 5);
        retry = true;
        return nullptr;
      }
    }
    const cli::ProgramRun run = cli::RunProgram({"sinfo", "--noheader", "--Node", "--format=%T"});
    std::istringstream lines(run.out);
    std::size_t idle = 0;
    for (std::string line; std::getline(lines, line);) idle += line == "idle";
    if (run.exitCode == 0 && idle == nodes.size()) break;
    if (Clock::now() > deadline) {
      reason = "the nodes did not become idle in 30 s: " + run.out + run.err +
               Tail(folder + "/slurmctld.log", 5);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return cluster;
}

void SlurmCluster::CancelAll() const {
  cli::RunProgram({"scancel", "--user=root"});
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    const cli::ProgramRun run = cli::RunProgram({"squeue", "--noheader"});
    if (run.exitCode != 0 || run.out.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void SlurmCluster::WaitUntilIdle() const {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    const cli::ProgramRun run = cli::RunProgram({"squeue", "--noheader"});
    if (run.exitCode == 0 && run.out.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool SlurmCluster::RestartControllerWithoutState(std::string& reason) {
  StopDaemon(daemons_[1]);
  daemons_[1] = StartDaemon({"/usr/sbin/slurmctld", "-D", "-i", "-c", "-f", conf_},
                            folder_ + "/slurmctld.out", {});
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    if (cli::RunProgram({"scontrol", "ping"}).out.find("is UP") != std::string::npos) return true;
    if (!Running(daemons_[1])) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  reason = "slurmctld did not start again:" + Tail(folder_ + "/slurmctld.out", 5);
  return false;
}

void SlurmCluster::Stop() {
  if (daemons_.size() >= 2 && daemons_[1] > 0) CancelAll();
  // The nodes first, then the controller, then munge.
  for (auto pid = daemons_.rbegin(); pid != daemons_.rend(); ++pid) StopDaemon(*pid);
  daemons_.clear();
  if (!conf_.empty())
    for (const pid_t pid : ProcessesOf(conf_)) kill(pid, SIGKILL);
}

SlurmCluster::~SlurmCluster() {
  try {
    Stop();
  } catch (...) {
    // Stopping goes on whatever a client command does.
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  unsetenv("SLURM_CONF");
}

}  // namespace duskara::testing
