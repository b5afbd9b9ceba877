// Pixel buffers the host owns: one of the three depths, with row bytes that
// may exceed the row's pixels and an extent that may be smaller than the
// buffer.
//
// The host keeps a register of the storage of every live image, so that a
// service handed a buffer record can check it against memory the host
// allocated and still holds, whatever the record says: records are copied
// (the layer control holds one) and an effect may hand in one it damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/Records.h"

namespace duskara::hostsim {

inline constexpr std::uint32_t kPixelBufferMagic = 0x4F564246u;  // "FBVO"

// Bytes of one pixel of a format the host knows, or 0.
std::size_t PixelBytes(PixelFormat format);

class Image {
 public:
  // `rowPadding` extra bytes end every row; the extent is the whole image.
  Image(PixelFormat format, std::int32_t width, std::int32_t height, std::int32_t rowPadding = 0);
  Image(const Image& other);
  Image& operator=(const Image& other);
  ~Image();

  PixelBuffer& buffer() { return buffer_; }
  const PixelBuffer& buffer() const { return buffer_; }
  PixelFormat format() const { return buffer_.hostFormat; }
  std::int32_t width() const { return buffer_.width; }
  std::int32_t height() const { return buffer_.height; }

  void SetExtent(const Rect& extent) { buffer_.extent = extent; }
  // The flags word's deep bit, which a 16-bit image has from the start; a
  // test may set or clear it on any image.
  void SetDeepFlag(bool deep) {
    buffer_.flags = deep ? (buffer_.flags | kPixelBufferDeep) : (buffer_.flags & ~kPixelBufferDeep);
  }

  // Pseudo-random pixels, the same for the same seed: channels within the
  // depth's range (float a little beyond 0..1 on both sides), and noise in
  // the row padding too, so that a write there shows.
  void FillNoise(std::uint32_t seed);

  template <typename Pixel>
  Pixel* Row(std::int32_t y) {
    return reinterpret_cast<Pixel*>(bytes_.data() +
                                    static_cast<std::ptrdiff_t>(y) * buffer_.rowBytes);
  }
  template <typename Pixel>
  const Pixel* Row(std::int32_t y) const {
    return reinterpret_cast<const Pixel*>(bytes_.data() +
                                          static_cast<std::ptrdiff_t>(y) * buffer_.rowBytes);
  }
  template <typename Pixel>
  Pixel& At(std::int32_t x, std::int32_t y) {
    return Row<Pixel>(y)[x];
  }
  template <typename Pixel>
  const Pixel& At(std::int32_t x, std::int32_t y) const {
    return Row<Pixel>(y)[x];
  }

  // All bytes of the buffer, padding included, to compare buffers exactly.
  // They may be written, never resized: the host's register holds their
  // place.
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  void Bind();
  void Unbind();
  std::vector<std::uint8_t> bytes_;
  PixelBuffer buffer_{};
};

// Why a service cannot use `buffer` whole, or nothing when it can. A usable
// buffer is one the host made (its mark and a format the host knows), of
// width and height 0 or more, whose row bytes hold at least its width's
// pixels, whose first pixel and row bytes suit its pixel type's alignment,
// whose rows all lie in the storage of a live image, and whose extent, when
// not empty, lies within its width and height.
std::optional<std::string> BufferFault(const PixelBuffer* buffer);

// "left top right bottom", as the host's messages show a rectangle.
std::string RectText(const Rect& rect);

// The buffer-copy utility.
ErrorCode HostBufferCopy(EffectRef ref, const PixelBuffer* source, PixelBuffer* destination,
                         const Rect* sourceRect, const Rect* destinationRect);

}  // namespace duskara::hostsim
