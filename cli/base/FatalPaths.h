// When a library ends the process. Some call exit() on an error (the JPEG
// library's default error handler does), and a reader may crash on a
// damaged file. On those paths, too, the tool removes the hidden files it
// was writing and says in one line what it was doing and what the library
// printed last; a crash then still ends the process by its signal, after
// any sanitizer's handler has reported it.
#pragma once

#include <string>

namespace duskara::cli {

// Installs the handlers: for exit() called by anyone but main, and for
// SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. Also ignores SIGXFSZ, so that
// a write past the file size limit fails with EFBIG like any other write
// error, and sends a sanitizer's reports to the terminal stream, past
// QuietLibraries. Called first in main. `makeFirst`, when given, makes the
// libraries' own state first: exit() destroys what was made after its
// handler was registered before it runs the handler.
void HandleFatalPaths(void (*makeFirst)() = nullptr);

// Gives the calling thread a stack of its own for the fatal-signal handler,
// so that a stack overflow is reported like any crash. HandleFatalPaths
// does it for its thread and for every thread a parts pool starts; threads
// the tool starts itself call it first.
void GiveThreadASignalStack();

// Registers the exit() handler once more, to run before the static
// destructors of a library loaded since HandleFatalPaths (exit() runs them
// in the reverse order of their making). Called once it is loaded.
void HandleExitBefore();

// From here on exit() is the tool's own: main is returning.
void EndingNormally();

// While one of these lives, a library ending the process is reported as
// "TEXT: ..." (such as "cannot read in.png"). Per thread; `text` must
// outlive it.
class LibraryWork {
 public:
  explicit LibraryWork(const std::string& text);
  ~LibraryWork();
  LibraryWork(const LibraryWork&) = delete;
  LibraryWork& operator=(const LibraryWork&) = delete;

 private:
  const std::string* outer_;
};

// The text of this thread's innermost LibraryWork, "" when there is none.
std::string CurrentLibraryWork();

// Hidden files to remove should the process end before they are renamed
// or removed as usual. Any thread.
void TrackTemporary(const std::string& path);
void UntrackTemporary(const std::string& path);
// Removes them; safe in a signal handler.
void RemoveTemporaries();

// Where QuietLibraries sends what libraries print: a file in memory whose
// last line a fatal path shows. -1 when none could be made.
int LibraryOutput();
// Empties it; called when no library call is under way.
void ClearLibraryOutput();

}  // namespace duskara::cli
