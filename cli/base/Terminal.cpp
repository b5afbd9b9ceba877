/*
 * Prints errors, warnings and the progress line under one mutex, so that lines from several
 * threads do not mix. Errors go to the current stderr, the rest to a stream made at start-up. A
 * shared flag records whether a progress line stands unfinished, so that a message can erase it
 * first.
 */
#include "cli/base/Terminal.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "cli/base/Errors.h"

namespace duskara::cli {
namespace {

// Made before main, while nothing is quiet yet.
std::FILE* const terminal = [] {
  // The duplicate keeps pointing at the original stderr when descriptor 2 is redirected later.
  const int fd = dup(STDERR_FILENO);
  std::FILE* stream = fd >= 0 ? fdopen(fd, "w") : nullptr;
  return stream != nullptr ? stream : stderr;
}();

std::mutex consoleMutex;
bool progressShown = false;  // a progress line stands unfinished on the terminal stream

}  // namespace

std::FILE* Terminal() { return terminal; }

void PrintError(const std::string& text) {
  std::lock_guard lock(consoleMutex);
  // Brings out buffered normal output first, so that it does not appear after the error.
  std::fflush(stdout);
  if (progressShown && isatty(fileno(stderr))) std::fputs("\r\x1B[K", stderr);
  std::fprintf(stderr, "duskara: error: %s\n", Printable(text).c_str());
  std::fflush(stderr);
}

void Warn(const std::string& text) {
  std::lock_guard lock(consoleMutex);
  if (progressShown) std::fputs("\r\x1B[K", terminal);
  std::fprintf(terminal, "duskara: warning: %s\n", Printable(text).c_str());
  std::fflush(terminal);
}

void ShowProgress(const std::string& line, bool last) {
  std::lock_guard lock(consoleMutex);
  std::fprintf(terminal, "\r%s%s", Printable(line).c_str(), last ? "\n" : "");
  std::fflush(terminal);
  progressShown = !last;
}

void WarnAbout(const std::string& path, const std::string& messages) {
  // A file damaged throughout gives a message per strip or row.
  constexpr std::size_t kMaxWarnings = 8;
  std::vector<std::string> lines;
  std::size_t rest = 0;
  std::size_t start = 0;
  while (start < messages.size()) {
    auto end = messages.find('\n', start);
    if (end == std::string::npos) end = messages.size();
    const std::string line = OneLine(messages.substr(start, end - start));
    // Steps over the line break; after a last line without one, start passes the size and the loop
    // ends.
    start = end + 1;
    if (line.empty() || std::find(lines.begin(), lines.end(), line) != lines.end()) continue;
    if (lines.size() < kMaxWarnings)
      lines.push_back(line);
    else
      ++rest;
  }
  // Warn takes the mutex for each line, so the mutex must not be held here.
  for (const std::string& line : lines) Warn(path + ": " + line);
  if (rest > 0) Warn(path + ": " + std::to_string(rest) + " more warnings like these");
}

}  // namespace duskara::cli
