// The walls around a decoder process: a memory limit over what it holds
// at the start, and a seccomp filter. Seccomp sees no paths, so a decoder
// is given its input opened and its libraries made ready before the filter
// goes on; from then on opening files, running programs, making sockets or
// processes, signalling other processes and changing files by name fail
// with EPERM (threads may still be made, so that a reader can start its
// own). Failing rather than killing lets a sanitizer's report be written.
#pragma once

#include <cstdint>

namespace duskara::cli {

// The default budget of memory a decoder may take beyond its size at the
// start, and the least one --max-memory may give.
inline constexpr std::uint64_t kDefaultDecoderMemory = std::uint64_t{4} << 30;
inline constexpr std::uint64_t kLeastDecoderMemory = std::uint64_t{64} << 20;

// The size of this process's address space, through /proc: opened before
// the filter, it can still be read behind it.
class AddressSpace {
 public:
  AddressSpace();
  ~AddressSpace();
  AddressSpace(const AddressSpace&) = delete;
  AddressSpace& operator=(const AddressSpace&) = delete;

  // In bytes, now; 0 when it cannot be read.
  std::uint64_t Bytes() const;

 private:
  int fd_;
};

// Limits this process's address space to `size` (its AddressSpace at the
// start) plus `budget` bytes; no core files. False when the limit could
// not be set. Works behind the filter.
bool LimitMemory(std::uint64_t size, std::uint64_t budget);

// Puts this process (and every thread it makes from now on) behind the
// filter. False when the filter could not be loaded.
bool EnterSandbox();

// True once EnterSandbox has put this process behind the filter.
bool InSandbox();

}  // namespace duskara::cli
