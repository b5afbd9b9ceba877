// Ctrl-C and SIGTERM: the run is asked to stop, between frames and files,
// and ends with Interrupted (Errors.h), exit code 130.
#pragma once

namespace duskara::cli {

// Makes SIGINT and SIGTERM ask the run to stop; a second signal ends the
// process at once, after removing the hidden files being written.
void CatchInterrupts();
// True once an interrupt arrived; long operations look at it between frames.
bool InterruptRequested();
// Throws Interrupted when an interrupt arrived.
void ThrowIfInterrupted();

}  // namespace duskara::cli
