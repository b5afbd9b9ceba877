// An output's bytes as a library's writer writes them. The checked file
// (CheckedFile.h) is one; the bridge to the image library (ImageLibrary.h)
// reaches it through this alone, so that every write it makes runs the
// tool's own code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace duskara::cli {

class WrittenBytes {
 public:
  virtual bool seek(std::int64_t offset) = 0;
  virtual std::int64_t tell() const = 0;
  virtual std::size_t write(const void* buffer, std::size_t size) = 0;
  virtual std::size_t pwrite(const void* buffer, std::size_t size, std::int64_t offset) = 0;
  virtual std::size_t size() const = 0;

 protected:
  ~WrittenBytes() = default;
};

}  // namespace duskara::cli
