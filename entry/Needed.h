// One rule for what the host leaves out. Every host function, table and
// record the effect uses is fetched through Needed() where the effect first
// needs it: null raises kErrorUnavailable, which MainEntry's guard makes the
// command's result, so no omission is ever called or read through. Pairs
// whose second half closes the first (check-out and check-in, acquire and
// release) are fetched together before the first half is used, so that
// nothing is opened that could not be closed.
#pragma once

#include <cstddef>

#include "host/Types.h"

namespace duskara {

// Raises an error code the way the effect does: MainEntry's guard turns it
// into the command's result.
[[noreturn]] inline void Raise(ErrorCode code) { throw code; }

// The record, table or function behind `piece`; raises kErrorUnavailable
// when the host gave none. For a function the result is a reference to it.
template <typename Piece>
Piece& Needed(Piece* piece) {
  if (piece == nullptr) Raise(kErrorUnavailable);
  return *piece;
}

// Entry `index` of an array of records: the array and the entry both
// needed. The array comes without its length: the caller reads only
// entries the host promises to pass.
template <typename Piece>
Piece& NeededEntry(Piece* const* array, std::ptrdiff_t index) {
  if (array == nullptr) Raise(kErrorUnavailable);
  return Needed(array[index]);
}

}  // namespace duskara
