#include "cli/Errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <vector>

#include "cli/FatalPaths.h"

namespace duskara::cli {
namespace {

std::atomic<bool> interruptRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used from a signal handler");

extern "C" void OnInterrupt(int signal) {
  if (interruptRequested.exchange(true)) {
    // A user who presses Ctrl-C twice means it: the process ends at once,
    // without the hidden files it was writing.
    RemoveTemporaries();
    std::signal(signal, SIG_DFL);
    raise(signal);
  }
}

std::mutex quietMutex;
int quietDepth = 0;    // QuietLibraries alive
int savedStderr = -1;  // stderr while they are

// Made before main, while nothing is quiet yet.
std::FILE* const terminal = [] {
  const int fd = dup(STDERR_FILENO);
  std::FILE* stream = fd >= 0 ? fdopen(fd, "w") : nullptr;
  return stream != nullptr ? stream : stderr;
}();

}  // namespace

QuietLibraries::QuietLibraries() {
  std::lock_guard lock(quietMutex);
  // What the last calls printed is of no more use, unless a long run
  // never leaves them (several workers at once) and it piles up.
  constexpr off_t kMaxKept = off_t{1} << 20;
  struct stat kept {};
  if (quietDepth == 0 || (fstat(LibraryOutput(), &kept) == 0 && kept.st_size > kMaxKept))
    ClearLibraryOutput();
  if (quietDepth++ > 0) return;
  std::fflush(stderr);
  // Kept, not discarded: a fatal path shows the last line of it.
  const int output = LibraryOutput();
  const int sink = output >= 0 ? output : open("/dev/null", O_WRONLY);
  savedStderr = dup(STDERR_FILENO);
  if (sink >= 0 && savedStderr >= 0) dup2(sink, STDERR_FILENO);
  if (sink >= 0 && sink != output) close(sink);
}

QuietLibraries::~QuietLibraries() {
  std::lock_guard lock(quietMutex);
  if (--quietDepth > 0) return;
  std::fflush(stderr);
  if (savedStderr >= 0) {
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    savedStderr = -1;
  }
}

std::FILE* Terminal() { return terminal; }

namespace {
std::mutex consoleMutex;
bool progressShown = false;  // a progress line stands unfinished on the terminal stream
}  // namespace

void PrintError(const std::string& text) {
  std::lock_guard lock(consoleMutex);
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
    start = end + 1;
    if (line.empty() || std::find(lines.begin(), lines.end(), line) != lines.end()) continue;
    if (lines.size() < kMaxWarnings)
      lines.push_back(line);
    else
      ++rest;
  }
  for (const std::string& line : lines) Warn(path + ": " + line);
  if (rest > 0) Warn(path + ": " + std::to_string(rest) + " more warnings like these");
}

void CatchInterrupts() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
}

bool InterruptRequested() { return interruptRequested.load(); }

void ThrowIfInterrupted() {
  if (InterruptRequested()) throw Interrupted();
}

std::string OneLine(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!out.empty() && out.back() != ' ') out += "; ";
    } else {
      out += c;
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ';' || out.back() == '.'))
    out.pop_back();
  const auto first = out.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : out.substr(first);
}

std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return out;
}

}  // namespace duskara::cli
