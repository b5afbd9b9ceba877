/*
 * Runs a program in a forked child and waits for it to end, so a call blocks for the whole run.
 * The parent prepares the environment and argument list, the child redirects its streams and
 * changes folder, and the parent then reads the output files back. Runs that share a `home` also
 * share those files, so they must not overlap.
 */
#include "tests/cli/support/Programs.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace duskara::testing {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& folder,
                      const std::string& home, const std::vector<std::string>& environment) {
  const std::string out = home + "/.stdout";
  const std::string err = home + "/.stderr";
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // These names are dropped, not overridden, because appending a second HOME would leave two
    // entries in the list.
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "HOME" ||
        name.starts_with("XDG_") || name.starts_with("LC_") || name == "LANG" ||
        name.starts_with("GST_") || name.starts_with("FREI0R") || name.starts_with("MLT_") ||
        name == "OCIO")
      continue;
    entries.push_back(entry);
  }
  entries.push_back("HOME=" + home);
  entries.push_back("XDG_CONFIG_HOME=" + home + "/.config");
  entries.push_back("XDG_CACHE_HOME=" + home + "/.cache");
  entries.push_back("XDG_DATA_HOME=" + home + "/.local/share");
  entries.push_back("XDG_RUNTIME_DIR=" + home);
  entries.push_back("LC_ALL=C");
  entries.insert(entries.end(), environment.begin(), environment.end());
#ifdef DUSKARA_MELT_SHIM
  // melt gets the tests' mend of its consumer's start (MeltConsumerStart.c).
  if (std::find(args.begin(), args.end(), "melt") != args.end())
    entries.push_back(std::string("LD_PRELOAD=") + DUSKARA_MELT_SHIM);
#endif

  std::vector<char*> argv;
  // The pointers borrow from `args` and `entries`, so neither may change before the exec.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : entries) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  ProgramRun run;
  const pid_t child = fork();
  if (child == 0) {
    const int none = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The files are opened before chdir, so a relative `home` means the same folder here as in the
    // parent's ReadFile.
    if (none < 0 || o < 0 || e < 0 || dup2(none, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
        chdir(folder.c_str()) != 0)
      _exit(127);
    // The search uses this process's PATH, not one given in `environment`.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (child < 0) {
    run.err = "cannot start " + args[0] + ": " + std::strerror(errno);
    return run;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by a signal gives 128 plus its number, so SIGKILL (9) gives 137.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  // The child's own failures exit with 127 and write nothing; a program's own message is kept.
  if (run.exitCode == 127 && run.err.empty())
    run.err = args[0] + " was not found or could not run (scripts/install-deps installs it)";
  return run;
}

// Nothing is quoted: {"a b"} and {"a", "b"} give the same line.
std::string CommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) line += (line.empty() ? "" : " ") + arg;
  return line;
}

}  // namespace duskara::testing
