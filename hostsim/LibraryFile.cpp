/*
 * Reads a library file whole and passes its bytes through format detection and the matching reader
 * to the property list parser. The library is handled as data throughout and is never loaded.
 */
#include "hostsim/LibraryFile.h"

#include <fstream>
#include <iterator>

#include "hostsim/ByteReader.h"
#include "hostsim/ElfReader.h"
#include "hostsim/PeReader.h"

namespace duskara::hostsim {

std::vector<std::uint8_t> ReadLibraryFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Refuse("cannot open " + path);
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  if (in.bad()) Refuse("cannot read " + path);
  return file;
}

// Each format is told by the file's contents, not by its name or the platform. Refuse must throw,
// as nothing is returned after it.
std::vector<std::uint8_t> FindPropertyListBytes(std::span<const std::uint8_t> file) {
  if (IsElfFile(file)) return ElfPropertyListBytes(file);
  if (IsPeFile(file)) return PePropertyListBytes(file);
  Refuse("not a library: neither a PE nor an ELF file");
}

PropertyList ReadPropertyList(const std::string& path) {
  return ParsePropertyList(FindPropertyListBytes(ReadLibraryFile(path)));
}

}  // namespace duskara::hostsim
