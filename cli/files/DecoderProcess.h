// Every input decoded in a child process: a damaged file costs that file,
// never the run. One single-threaded decoder parent is forked at start-up,
// before any thread or library pool exists (a fork copies only the calling
// thread, with other threads' locks still held), and forks a decoder for
// each file, reporting how it ended; each is forked before its file is
// known, and waits behind the sandbox's walls for it. The tool opens the file and passes the
// descriptor; the decoder reads it behind the sandbox's walls (Sandbox.h)
// and hands the header and the file values back through shared memory, a
// band of rows at a time in two slots that take turns: it fills one while
// the tool renders the other (or copies it into a frame), and refills a
// slot only once the tool gives it back. Whatever the decoder does
// (crashes, aborts, exits, hangs, runs out of its memory), before or in
// the middle of the bands, becomes that file's one-line Failure.
//
// ReadHeader, ReadPixels and OpenBands (InputFile.h) go through it once it
// is started and isolation is on.
#pragma once

#include <cstdint>

#include "cli/files/Sandbox.h"

namespace duskara::cli {

struct DecoderSettings {
  bool isolated = true;                          // false: decode in the tool's own process (unsafe)
  std::uint64_t memory = kDefaultDecoderMemory;  // bytes beyond a decoder's size at the start
  int seconds = 60;                              // the time a decoder may take without progress
};

// Forks the decoder parent. Called first in main, before any thread
// starts; without it inputs are decoded in the calling process.
void StartDecoders();

// True when ReadHeader, ReadPixels and OpenBands read in decoders: they
// were started and isolation is not turned off.
bool DecodersIsolated();

// Settings for the decoders started from now on; any thread.
void SetDecoderSettings(const DecoderSettings& settings);
DecoderSettings CurrentDecoderSettings();

}  // namespace duskara::cli
