// Other programs run by the tool (the scheduler's commands), each given its
// arguments as a vector, never as a shell command.
#pragma once

#include <string>
#include <vector>

namespace duskara::cli {

struct ProgramRun {
  int exitCode = -1;  // 128 + the signal for one that a signal ended
  std::string out;
  std::string err;
};

// Runs `argv`, its first element looked up on PATH, with standard input
// from /dev/null and its standard output and error captured. Throws Failure
// when the program cannot be started.
ProgramRun RunProgram(const std::vector<std::string>& argv);

}  // namespace duskara::cli
