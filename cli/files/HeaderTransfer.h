// A file's header as bytes, from the process that read it to the one that
// renders it: every field and attribute exactly, strings as text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/files/InputHeader.h"

namespace duskara::cli {

std::vector<std::byte> HeaderBytes(const InputHeader& input);

// The header back from bytes that came from another process, checked as
// any file's bytes are; nothing when they do not hold one.
std::optional<InputHeader> HeaderFromBytes(const std::byte* bytes, std::size_t size);

}  // namespace duskara::cli
