#include "hostsim/Image.h"

#include <cstring>
#include <map>
#include <mutex>

#include "hostsim/HostState.h"

namespace duskara::hostsim {
namespace {

// The storage of every live image, by the address of its first byte.
class StorageRegister {
 public:
  void Add(const std::uint8_t* first, std::size_t size) {
    std::lock_guard lock(mutex_);
    blocks_[reinterpret_cast<std::uintptr_t>(first)] = size;
  }
  void Remove(const std::uint8_t* first) {
    std::lock_guard lock(mutex_);
    blocks_.erase(reinterpret_cast<std::uintptr_t>(first));
  }
  // The bytes of the block holding `address` from there to the block's end;
  // nothing when no live image's storage holds it.
  std::optional<std::uint64_t> BytesFrom(std::uintptr_t address) const {
    std::lock_guard lock(mutex_);
    // upper_bound finds the first block that starts after the address, so only the block before it
    // can hold the address. With a block of 64 bytes at 1000, address 1010 gives 54 and address
    // 1064 gives nothing.
    auto after = blocks_.upper_bound(address);
    if (after == blocks_.begin()) return std::nullopt;
    const auto& [first, size] = *--after;
    if (address - first >= size) return std::nullopt;
    return size - (address - first);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::uintptr_t, std::size_t> blocks_;
};

// Never destroyed: images in static storage may end after it would.
StorageRegister& LiveStorage() {
  static auto* storage = new StorageRegister;
  return *storage;
}

std::size_t PixelAlignment(PixelFormat format) {
  switch (format) {
    case kPixelFormatArgb8:
      return alignof(Pixel8);
    case kPixelFormatArgb16:
      return alignof(Pixel16);
    case kPixelFormatArgbF32:
      return alignof(PixelF32);
    default:
      return 1;
  }
}

}  // namespace

std::string RectText(const Rect& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
         " " + std::to_string(r.bottom);
}

// Zero marks an unknown format, which BufferFault turns into a refusal.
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
  // The padding follows the pixels of each row. With 4-byte pixels, width 10 and padding 8 give 48
  // row bytes, and 3 rows take 144 bytes, the last row's padding included.
  buffer_.rowBytes = static_cast<std::int32_t>(PixelBytes(format)) * width + rowPadding;
  buffer_.extent = Rect{0, 0, width, height};
  bytes_.assign(static_cast<std::size_t>(buffer_.rowBytes) * static_cast<std::size_t>(height), 0);
  Bind();
}

// The copied record still points at the other image's bytes until Bind sets it to this image's
// own.
Image::Image(const Image& other) : bytes_(other.bytes_), buffer_(other.buffer_) { Bind(); }

Image& Image::operator=(const Image& other) {
  if (this == &other) return *this;
  // Must come before the assignment: the vector may move its storage, and the old address would
  // then stay in the register.
  Unbind();
  bytes_ = other.bytes_;
  buffer_ = other.buffer_;
  Bind();
  return *this;
}

// Leaves the register before the vector frees its bytes, so that memory reused at this address is
// not taken for a live image.
Image::~Image() { Unbind(); }

// A xorshift generator makes the bytes depend on the seed alone, so the same seed and layout give
// the same image.
void Image::FillNoise(std::uint32_t seed) {
  std::uint32_t state = seed * 2654435761u + 0x9E3779B9u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  // Covers the row padding too, which keeps this noise when the pixels are rewritten below.
  for (std::uint8_t& byte : bytes_) byte = static_cast<std::uint8_t>(next());
  if (format() == kPixelFormatArgb8) return;  // every byte is a valid channel
  for (std::int32_t y = 0; y < height(); ++y) {
    for (std::int32_t x = 0; x < width(); ++x) {
      if (format() == kPixelFormatArgb16) {
        // The remainder gives 0 to 32768, both ends included.
        auto channel = [&] { return static_cast<std::uint16_t>(next() % 32769u); };
        At<Pixel16>(x, y) = Pixel16{channel(), channel(), channel(), channel()};
      } else if (format() == kPixelFormatArgbF32) {
        // Steps of 0.001 from -0.1 (remainder 0) to 1.1 (remainder 1200), so some channels lie
        // below 0 and above 1.
        auto channel = [&] { return static_cast<float>(next() % 1201u) / 1000.0f - 0.1f; };
        At<PixelF32>(x, y) = PixelF32{channel(), channel(), channel(), channel()};
      }
    }
  }
}

void Image::Bind() {
  // An empty image has a null data pointer and no register entry, which is why Unbind skips it as
  // well.
  buffer_.data = bytes_.empty() ? nullptr : bytes_.data();
  if (!bytes_.empty()) LiveStorage().Add(bytes_.data(), bytes_.size());
}

void Image::Unbind() {
  if (!bytes_.empty()) LiveStorage().Remove(bytes_.data());
}

// Gives the first problem found, or nothing when the buffer may be used. The order matters: later
// steps rely on a known format, sizes that are not negative, and rows long enough for their
// pixels.
std::optional<std::string> BufferFault(const PixelBuffer* buffer) {
  if (buffer == nullptr) return "no buffer";
  const PixelBuffer& b = *buffer;
  if (b.hostMagic != kPixelBufferMagic) return "not a buffer of this host";
  const std::size_t pixel = PixelBytes(b.hostFormat);
  if (pixel == 0) return "a pixel format the host does not know";
  // Only a refusal needs the text.
  const auto size = [&b] { return std::to_string(b.width) + " x " + std::to_string(b.height); };
  if (b.width < 0 || b.height < 0) return "size " + size() + " is negative";
  // Computed in 64 bits, because width times pixel size can exceed 32 bits.
  const std::int64_t rowPixels = std::int64_t{b.width} * static_cast<std::int64_t>(pixel);
  if (b.rowBytes < rowPixels) {
    return "row bytes " + std::to_string(b.rowBytes) + " are fewer than width " +
           std::to_string(b.width) + " times " + std::to_string(pixel) + " bytes";
  }
  const Rect& e = b.extent;
  // An empty extent passes wherever it lies: 9 9 9 9 is accepted for a 4 x 4 buffer.
  if (e.left < e.right && e.top < e.bottom &&
      (e.left < 0 || e.top < 0 || e.right > b.width || e.bottom > b.height))
    return "extent " + RectText(e) + " lies outside " + size();
  // Such a buffer may have a null data pointer, so it must skip the storage checks below.
  if (b.width == 0 || b.height == 0) return std::nullopt;  // no pixel to touch
  const auto first = reinterpret_cast<std::uintptr_t>(b.data);
  const std::size_t alignment = PixelAlignment(b.hostFormat);
  // Row y starts at the first pixel plus y times the row bytes, so both must be aligned for every
  // row to be.
  if (first % alignment != 0 || static_cast<std::size_t>(b.rowBytes) % alignment != 0)
    return "first pixel or row bytes " + std::to_string(b.rowBytes) + " not aligned to " +
           std::to_string(alignment) + " bytes";
  // From the first pixel to the end of the last row's pixels; below 2^63.
  const std::uint64_t reach =
      static_cast<std::uint64_t>(b.height - 1) * static_cast<std::uint64_t>(b.rowBytes) +
      static_cast<std::uint64_t>(rowPixels);
  // The first pixel may lie inside an image, not just at its start; only the bytes from there on
  // count. With 3 rows of 48 bytes holding 40 bytes of pixels, the reach is 2 * 48 + 40 = 136,
  // without the last row's padding.
  const std::optional<std::uint64_t> held = LiveStorage().BytesFrom(first);
  if (!held) return "first pixel outside every image the host holds";
  if (reach > *held) {
    return size() + " rows of " + std::to_string(b.rowBytes) + " bytes run " +
           std::to_string(reach - *held) + " bytes past the image's storage";
  }
  return std::nullopt;
}

namespace {

// Right and bottom are exclusive, so they may equal the width and height, and an empty rectangle
// passes.
bool InsideBuffer(const PixelBuffer& buffer, const Rect& rect) {
  return rect.left >= 0 && rect.top >= 0 && rect.left <= rect.right && rect.top <= rect.bottom &&
         rect.right <= buffer.width && rect.bottom <= buffer.height;
}

}  // namespace

ErrorCode HostBufferCopy(EffectRef ref, const PixelBuffer* source, PixelBuffer* destination,
                         const Rect* sourceRect, const Rect* destinationRect) {
  HostState* host = HostState::FromRef(ref);
  if (host == nullptr) return kHostErrorBadArgument;
  host->journal().Record({std::string(calls::kBufferCopy),
                          sourceRect || destinationRect ? "rect" : "whole", 0, -1, 0, 0});
  if (auto code = host->faults().Inject(calls::kBufferCopy)) return *code;
  const auto refuse = [&](const std::string& problem) {
    host->RecordMisuse(std::string(calls::kBufferCopy) + ": " + problem);
    return kHostErrorBadArgument;
  };
  if (auto fault = BufferFault(source)) return refuse("source: " + *fault);
  if (auto fault = BufferFault(destination)) return refuse("destination: " + *fault);
  if (source->hostFormat != destination->hostFormat)
    return refuse("source and destination differ in pixel format");
  const Rect from = sourceRect ? *sourceRect : Rect{0, 0, source->width, source->height};
  const Rect to =
      destinationRect ? *destinationRect : Rect{0, 0, destination->width, destination->height};
  if (!InsideBuffer(*source, from) || !InsideBuffer(*destination, to))
    return refuse("rectangle " + RectText(from) + " or " + RectText(to) +
                  " lies outside its buffer");
  // Both inside their buffers: the differences cannot overflow.
  if (from.right - from.left != to.right - to.left || from.bottom - from.top != to.bottom - to.top)
    return refuse("rectangles " + RectText(from) + " and " + RectText(to) + " differ in size");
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
