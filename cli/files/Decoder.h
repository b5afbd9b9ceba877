// What a decoder does with one input: its header, or its pixels band by
// band, in whichever process runs it. The tool runs it in a sandboxed child
// (DecoderProcess.h), or in its own process when asked to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/files/Depth.h"
#include "cli/files/InputHeader.h"

namespace duskara::cli {

// The bytes of a file already opened, read at any offset: all a reader in
// the sandbox has of its file. Owns the descriptor only when opened by name.
class InputBytes {
 public:
  // Reads `fd`, closing it at the end when `owned`.
  explicit InputBytes(int fd, bool owned = false) : fd_(fd), owned_(owned) {}
  // Opens `path` to read; opened() tells whether it could.
  explicit InputBytes(const std::string& path);
  ~InputBytes();
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;

  bool opened() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Reads up to `size` bytes at `offset`, as many as there are; 0 at the
  // end or on an error.
  std::size_t pread(void* buffer, std::size_t size, std::int64_t offset);
  // The file's size in bytes, 0 when it cannot be told.
  std::uint64_t size() const;

 private:
  int fd_ = -1;
  bool owned_ = false;
};

// An input to decode: the name it is reported by, and the bytes of the
// file already opened (nullptr: the reader opens `path` itself).
struct OpenedInput {
  std::string path;
  InputBytes* bytes = nullptr;
};

// Takes an image's file values (RGBA order, `channels` of the type of
// `depth` a pixel) as they are decoded, a band of rows at a time.
class BandSink {
 public:
  virtual ~BandSink() = default;
  // Before the first band: the header, the depth the values have, the rows
  // of a band and the bytes of a whole band.
  virtual void Start(const InputHeader& input, Depth depth, std::int32_t bandRows,
                     std::size_t bandBytes) = 0;
  // Where the next band's values go, room for a whole band.
  virtual std::byte* Room() = 0;
  // Rows [first, end) of the image are in the room Room gave last.
  virtual void Filled(std::int32_t first, std::int32_t end) = 0;
};

// Throws the Failure of reading a path that is missing or a folder.
void CheckInputPath(const std::string& path);

// Opens an input to read, telling what it is from the opened descriptor, so
// that nothing put in its place under the name is read instead. Throws
// Failure for a file that is missing or unreadable, a folder, or anything
// else that is not a regular file (a pipe, a device, a socket): the readers
// need a file's size and reads at any offset, and a pipe could hold them
// for ever.
std::unique_ptr<InputBytes> OpenInputFile(const std::string& path);

// The first image's header, with the checks of DecodeImage. Throws
// Failure. An input without its bytes is opened by OpenInputFile first,
// here and in DecodeImage.
InputHeader DecodeHeader(const OpenedInput& input);

// The first image's values at `depth` (the file's own when not given),
// into `sink`. What the reader complained of and read past goes out as
// warnings. Throws Failure.
InputHeader DecodeImage(const OpenedInput& input, std::optional<Depth> depth, BandSink& sink);

// Fills a frame's buffers (FrameBuffers' source, and a result alike) from
// the bands.
class FrameSink : public BandSink {
 public:
  explicit FrameSink(FrameBuffers& buffers);
  void Start(const InputHeader& input, Depth depth, std::int32_t bandRows,
             std::size_t bandBytes) override;
  std::byte* Room() override;  // in the buffers' values
  void Filled(std::int32_t first, std::int32_t end) override;
  // Rows [first, end) from values held elsewhere.
  void FillFrom(const std::byte* values, std::int32_t first, std::int32_t end);

 private:
  FrameBuffers& buffers_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  int channels_ = 0;
  Depth depth_ = Depth::k8;
  std::size_t bandBytes_ = 0;
};

}  // namespace duskara::cli
