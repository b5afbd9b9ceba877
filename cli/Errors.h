// How the tool fails: every failure is one of these exceptions, caught once
// in main, printed as one line "duskara: error: ..." and turned into the
// exit code. Nothing is left half-written: outputs are committed only after
// everything succeeded.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace duskara::cli {

// Exit codes, as documented in the README.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;        // files, the effect library, rendering
inline constexpr int kExitUsage = 2;          // the command line itself
inline constexpr int kExitInterrupted = 130;  // SIGINT or SIGTERM, as shells report it

// A command line that cannot mean anything: unknown option, malformed or
// out-of-range value, arguments that contradict each other, an output format
// that cannot hold what is asked of it.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Everything else: a file that cannot be read or written, an effect library
// that fails to load or validate, a frame the effect fails to render.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The user interrupted the run.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

// Makes SIGINT and SIGTERM ask the run to stop; a second signal ends the
// process at once, after removing the hidden files being written.
void CatchInterrupts();
// True once an interrupt arrived; long operations look at it between frames.
bool InterruptRequested();
// Throws Interrupted when an interrupt arrived.
void ThrowIfInterrupted();

// While one of these lives, what libraries print on stderr by themselves
// (libpng prints its errors there) is kept out of the tool's output: the
// tool reports a failure once, as one line, from the error text the library
// also returns. It is kept aside, not lost: should a library end the
// process, its last line is shown (FatalPaths.h). Nests, and may be held by
// several threads at once.
class QuietLibraries {
 public:
  QuietLibraries();
  ~QuietLibraries();
  QuietLibraries(const QuietLibraries&) = delete;
  QuietLibraries& operator=(const QuietLibraries&) = delete;
};

// The stream the tool itself draws on while libraries are quiet (the
// progress bar): the process's stderr as it was at the start.
std::FILE* Terminal();

// Prints "duskara: error: TEXT" as one line on stderr.
void PrintError(const std::string& text);

// Prints "duskara: warning: TEXT" as one line on the terminal stream, from
// any thread; a progress line being shown is cleared first and drawn again
// at its next update.
void Warn(const std::string& text);

// Shows `line` as the progress line on the terminal stream, in place of the
// one before; `last` leaves it standing, ended by a line break.
void ShowProgress(const std::string& line, bool last);

// A library's messages about a file it read or wrote all the same (a JPEG
// cut short, a TIFF strip missing): one warning per line, "PATH: LINE",
// repeated lines once, and past a handful a count of the rest.
void WarnAbout(const std::string& path, const std::string& messages);

// Text from a library, made fit for a one-line message: line breaks become
// "; ", surrounding space and trailing punctuation go.
std::string OneLine(std::string text);

// A message as the tool prints it: control characters, which a path may
// hold, shown escaped ("\n", "\t", "\r", else "\xHH"), so that every
// message is one line and none can move the terminal's cursor.
std::string Printable(const std::string& text);

}  // namespace duskara::cli
