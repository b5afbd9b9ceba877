// How the tool fails: every failure is one of these exceptions, caught once
// in main, printed as one line "duskara: error: ..." and turned into the
// exit code. Nothing is left half-written: outputs are committed only after
// everything succeeded.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace duskara::cli {

// Exit codes, as documented in docs/duskara.md.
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

// The user interrupted the run (Interrupts.h).
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

// Text from a library, made fit for a one-line message: line breaks become
// "; ", surrounding space and trailing punctuation go.
std::string OneLine(std::string text);
// The same, or `fallback` when the library said nothing.
std::string OneLineOr(const std::string& text, const char* fallback);

// Library text that may quote what a file held (a LUT's bytes), as one
// line of at most kMaxReasonBytes, cut where a character ends and marked
// "..." where it was cut.
inline constexpr std::size_t kMaxReasonBytes = 240;
std::string ShortReason(const std::string& text);

// A message as the tool prints it: control characters, which a path may
// hold, shown escaped ("\n", "\t", "\r", else "\xHH"; the C1 controls
// U+0080 to U+009F as the bytes UTF-8 spells them with, "\xC2\xHH"), so
// that every message is one line and none can move the terminal's cursor.
std::string Printable(const std::string& text);

}  // namespace duskara::cli
