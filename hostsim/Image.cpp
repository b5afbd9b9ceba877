#include "hostsim/Image.h"

#include <cstring>

#include "hostsim/Host.h"

namespace duskara::hostsim {

std::size_t PixelBytes(PixelFormat format) {
  switch (format) {
    case kPixelFormatArgb8:
      return sizeof(Pixel8);
    case kPixelFormatArgb16:
      return sizeof(Pixel16);
    case kPixelFormatArgbF32:
      return sizeof(PixelF32);
    default:
      return 0;
  }
}

Image::Image(PixelFormat format, std::int32_t width, std::int32_t height, std::int32_t rowPadding) {
  buffer_.hostMagic = kPixelBufferMagic;
  buffer_.hostFormat = format;
  buffer_.flags = format == kPixelFormatArgb16 ? kPixelBufferDeep : 0;
  buffer_.width = width;
  buffer_.height = height;
  buffer_.rowBytes = static_cast<std::int32_t>(PixelBytes(format)) * width + rowPadding;
  buffer_.extent = Rect{0, 0, width, height};
  bytes_.assign(static_cast<std::size_t>(buffer_.rowBytes) * static_cast<std::size_t>(height), 0);
  Bind();
}

Image::Image(const Image& other) : bytes_(other.bytes_), buffer_(other.buffer_) { Bind(); }

Image& Image::operator=(const Image& other) {
  bytes_ = other.bytes_;
  buffer_ = other.buffer_;
  Bind();
  return *this;
}

void Image::FillNoise(std::uint32_t seed) {
  std::uint32_t state = seed * 2654435761u + 0x9E3779B9u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (std::uint8_t& byte : bytes_) byte = static_cast<std::uint8_t>(next());
  if (format() == kPixelFormatArgb8) return;  // every byte is a valid channel
  for (std::int32_t y = 0; y < height(); ++y) {
    for (std::int32_t x = 0; x < width(); ++x) {
      if (format() == kPixelFormatArgb16) {
        auto channel = [&] { return static_cast<std::uint16_t>(next() % 32769u); };
        At<Pixel16>(x, y) = Pixel16{channel(), channel(), channel(), channel()};
      } else if (format() == kPixelFormatArgbF32) {
        auto channel = [&] { return static_cast<float>(next() % 1201u) / 1000.0f - 0.1f; };
        At<PixelF32>(x, y) = PixelF32{channel(), channel(), channel(), channel()};
      }
    }
  }
}

void Image::Bind() { buffer_.data = bytes_.empty() ? nullptr : bytes_.data(); }

bool IsHostBuffer(const PixelBuffer* buffer) {
  return buffer != nullptr && buffer->hostMagic == kPixelBufferMagic &&
         PixelBytes(buffer->hostFormat) != 0;
}

namespace {

bool InsideBuffer(const PixelBuffer& buffer, const Rect& rect) {
  return rect.left >= 0 && rect.top >= 0 && rect.left <= rect.right && rect.top <= rect.bottom &&
         rect.right <= buffer.width && rect.bottom <= buffer.height;
}

}  // namespace

ErrorCode HostBufferCopy(EffectRef ref, const PixelBuffer* source, PixelBuffer* destination,
                         const Rect* sourceRect, const Rect* destinationRect) {
  Host* host = Host::FromRef(ref);
  if (host == nullptr) return kHostErrorBadArgument;
  host->journal().Record({std::string(calls::kBufferCopy),
                          sourceRect || destinationRect ? "rect" : "whole", 0, -1, 0, 0});
  if (auto code = host->faults().Inject(calls::kBufferCopy)) return *code;
  if (!IsHostBuffer(source) || !IsHostBuffer(destination) ||
      source->hostFormat != destination->hostFormat)
    return kHostErrorBadArgument;
  const Rect from = sourceRect ? *sourceRect : Rect{0, 0, source->width, source->height};
  const Rect to =
      destinationRect ? *destinationRect : Rect{0, 0, destination->width, destination->height};
  if (!InsideBuffer(*source, from) || !InsideBuffer(*destination, to) ||
      from.right - from.left != to.right - to.left || from.bottom - from.top != to.bottom - to.top)
    return kHostErrorBadArgument;
  const std::size_t pixel = PixelBytes(source->hostFormat);
  const std::size_t rowLength = pixel * static_cast<std::size_t>(from.right - from.left);
  for (std::int32_t row = 0; row < from.bottom - from.top; ++row) {
    const auto* in = static_cast<const std::uint8_t*>(source->data) +
                     static_cast<std::ptrdiff_t>(from.top + row) * source->rowBytes +
                     pixel * static_cast<std::size_t>(from.left);
    auto* out = static_cast<std::uint8_t*>(destination->data) +
                static_cast<std::ptrdiff_t>(to.top + row) * destination->rowBytes +
                pixel * static_cast<std::size_t>(to.left);
    if (rowLength != 0) std::memmove(out, in, rowLength);
  }
  return kErrorSuccess;
}

}  // namespace duskara::hostsim
