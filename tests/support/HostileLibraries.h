// Library files built to make a careless reader of their property list do
// work far beyond their size. Each is well formed where the reader looks
// first and holds no property list, so the right answer is a quick refusal.
#pragma once

#include <cstdint>
#include <vector>

namespace duskara::testing {

// A PE32+ file whose resource tree's root holds `entries` named entries
// (at most 131070), every one naming the same name of `nameLength`
// characters. A reader that decodes every entry's full name works entries
// times nameLength.
std::vector<std::uint8_t> PeWithOneLongName(std::uint32_t entries, std::uint16_t nameLength);

// A PE32+ file of `sections` section headers (at most 65535), the resource
// tree in the last, whose root holds `entries` named entries with
// one-character names. A reader that walks the section table for every
// look-up in the tree works sections times entries.
std::vector<std::uint8_t> PeWithManySections(std::uint16_t sections, std::uint32_t entries);

// A 64-bit ELF file of `sections` section headers (below 0xFF00), every one
// naming offset 0 of a section-name table of `tableSize` bytes with no
// terminator. A reader that looks for each name's end works sections times
// tableSize.
std::vector<std::uint8_t> ElfWithUnterminatedNames(std::uint16_t sections, std::uint32_t tableSize);

}  // namespace duskara::testing
