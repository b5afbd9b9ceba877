/*
 * Turns a path into a checked property list without loading the library: the whole file is read
 * into memory, its format picks the ELF or PE reader, and the bytes that reader cuts out go to the
 * parser. A step that fails throws, so the next one sees only accepted input.
 */
#include "hostsim/LibraryFile.h"

#if defined(_WIN32)
#include <fstream>
#include <iterator>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "hostsim/ByteReader.h"
#include "hostsim/ElfReader.h"
#include "hostsim/PeReader.h"

namespace duskara::hostsim {

#if defined(_WIN32)
std::vector<std::uint8_t> ReadLibraryFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Refuse("cannot open " + path);
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  if (in.bad()) Refuse("cannot read " + path);
  return file;
}
#else
std::vector<std::uint8_t> ReadLibraryFile(const std::string& path) {
  // Told from the opened descriptor: a pipe would be waited on for ever,
  // and a device such as /dev/zero read without end.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // Opening a socket fails with ENXIO, before fstat could tell its kind.
  if (fd < 0 && errno == ENXIO) Refuse("cannot read " + path + ": not a regular file");
  if (fd < 0) Refuse("cannot open " + path);
  // Closes the descriptor on every way out, the throws below included.
  struct Closing {
    int fd;
    ~Closing() { close(fd); }
  } closing{fd};
  struct stat info {};
  if (fstat(fd, &info) != 0) Refuse("cannot read " + path);
  if (!S_ISREG(info.st_mode)) Refuse("cannot read " + path + ": not a regular file");
  // Only the open had to be kept from waiting; the file is now known to be regular, so reads may
  // block again.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::vector<std::uint8_t> file;
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Refuse("cannot read " + path);
    if (n == 0) return file;
    // A short read is no error: what came is kept, and only 0 ends the loop.
    file.insert(file.end(), chunk, chunk + n);
  }
}
#endif

std::vector<std::uint8_t> FindPropertyListBytes(std::span<const std::uint8_t> file) {
  if (IsElfFile(file)) return ElfPropertyListBytes(file);
  if (IsPeFile(file)) return PePropertyListBytes(file);
  Refuse("not a library: neither a PE nor an ELF file");
}

PropertyList ReadPropertyList(const std::string& path) {
  return ParsePropertyList(FindPropertyListBytes(ReadLibraryFile(path)));
}

}  // namespace duskara::hostsim
