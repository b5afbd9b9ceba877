/*
 * Runs a program to its end and collects its output and exit code. RunProgram gives the child one
 * pipe for each output stream and reads both in a single poll loop, because a child blocked on one
 * full pipe would never finish the other. Only after both streams end does it wait for the child.
 */
#include "cli/farm/Processes.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/base/Errors.h"

extern char** environ;

namespace duskara::cli {
namespace {

// A pipe's two ends, closed when it ends.
struct Pipe {
  int ends[2] = {-1, -1};
  Pipe() {
    // O_CLOEXEC keeps these descriptors out of the started program; the copies that dup2 makes for
    // it do not carry the flag.
    if (pipe2(ends, O_CLOEXEC) != 0)
      throw Failure(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  ~Pipe() {
    for (const int end : ends)
      if (end >= 0) close(end);
  }
  void CloseWriteEnd() {
    close(ends[1]);
    // Marked closed, or the destructor would close the same number again, which may belong to
    // another file by then.
    ends[1] = -1;
  }
};

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv) {
  Pipe out;
  Pipe err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.ends[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = -1;
  const int started = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0)
    throw Failure("cannot run " + Printable(argv[0]) + ": " + std::strerror(started));
  // A reader sees the end of a pipe only when every write end is closed, so keeping ours open
  // would leave the loop below waiting forever.
  out.CloseWriteEnd();
  err.CloseWriteEnd();

  ProgramRun run;
  pollfd reading[2] = {{out.ends[0], POLLIN, 0}, {err.ends[0], POLLIN, 0}};
  std::string* texts[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    if (poll(reading, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hangup without data also sets revents; read then returns 0 and the stream is counted as
      // ended.
      if (reading[i].fd < 0 || reading[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(reading[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        reading[i].fd = -1;  // poll skips it
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3; an end by signal 9 gives 137.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace duskara::cli
