// Programs that are not ours (ffmpeg, melt, gst-launch-1.0, ImageMagick,
// OpenColorIO's tools), run as the tests run them: found on PATH, in a
// folder of the run's own, stdin empty, without a display, with a home and
// caches in `home`, and the C locale.
#pragma once

#include <string>
#include <vector>

namespace duskara::testing {

struct ProgramRun {
  int exitCode = -1;
  std::string out;  // stdout
  std::string err;  // stderr, or why the program could not start
};

// Runs `args` in `folder`; `environment` adds "NAME=VALUE" entries.
// stdout and stderr pass through files in `home`.
ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& folder,
                      const std::string& home, const std::vector<std::string>& environment = {});

// The command as one line, for messages.
std::string CommandLine(const std::vector<std::string>& args);

}  // namespace duskara::testing
