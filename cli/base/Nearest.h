// The names nearest to one that is none of them, for the messages that
// answer a slip of the keyboard with the way out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace duskara::cli {

// Up to `count` of `names` that `name` is a slip away from, nearest first
// (ties in the order given): in any case, an edit for every three letters
// (at least one; a swap of neighbours is one edit), or a name that holds
// it or that it holds, of three letters or more. Each name once.
std::vector<std::string> NearestNames(std::string_view name, const std::vector<std::string>& names,
                                      std::size_t count);

// "a", "a or b", "a, b or c".
std::string Alternatives(const std::vector<std::string>& names);

}  // namespace duskara::cli
