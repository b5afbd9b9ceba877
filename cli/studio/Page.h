// The page's files, embedded in the program when it is built: the studio
// needs nothing beside the program, and serves nothing else.
#pragma once

#include <cstddef>
#include <span>

namespace duskara::cli {

struct PageFile {
  const char* name;  // as the page asks for it, such as "studio.js"
  const char* type;  // its content type
  const unsigned char* data;
  std::size_t size;
};

std::span<const PageFile> PageFiles();

}  // namespace duskara::cli
