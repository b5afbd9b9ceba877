/*
 * Turns an image header into one flat run of bytes and back, so that it can pass between
 * processes. HeaderBytes appends each field through a Writer; HeaderFromBytes takes them off
 * through a Reader in the same order. The bytes carry no field names or offsets, so that shared
 * order is the whole format, and a change on one side needs the same change on the other. Numbers
 * go in the machine's own byte order. The writing side trusts its header, while the reading side
 * checks counts, types and lengths before using them and gives nothing at the first mismatch.
 */
#include "cli/files/HeaderTransfer.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace duskara::cli {
namespace {

using TypeDesc = ValueType;

class Writer {
 public:
  template <typename T>
  void Put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* p = reinterpret_cast<const std::byte*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
  }
  // Strings are not trivially copyable, so they go as a 64-bit length, then the characters without
  // a closing zero: "RGB" takes 8 + 3 bytes.
  void Put(const std::string& text) {
    Put(static_cast<std::uint64_t>(text.size()));
    const auto* p = reinterpret_cast<const std::byte*>(text.data());
    bytes.insert(bytes.end(), p, p + text.size());
  }
  // Chosen over the template for a type, which goes field by field in 7 bytes; `reserved` is not
  // sent.
  void Put(TypeDesc type) {
    Put(type.basetype);
    Put(type.aggregate);
    Put(type.vecsemantics);
    Put(type.arraylen);
  }
  std::vector<std::byte> bytes;
};

// Walks bytes it does not own, which must outlive it. `at_` and `left_` move together, and a
// failed read may already have consumed part of a value, so the caller has to give up then.
class Reader {
 public:
  Reader(const std::byte* bytes, std::size_t size) : at_(bytes), left_(size) {}
  template <typename T>
  bool Get(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (left_ < sizeof(T)) return false;
    std::memcpy(&value, at_, sizeof(T));
    at_ += sizeof(T);
    left_ -= sizeof(T);
    return true;
  }
  bool Get(std::string& text) {
    std::uint64_t size = 0;
    // Comparing with what is left comes before the assign, so a false length can neither read past
    // the end nor ask for a huge allocation.
    if (!Get(size) || size > left_) return false;
    text.assign(reinterpret_cast<const char*>(at_), static_cast<std::size_t>(size));
    at_ += size;
    left_ -= static_cast<std::size_t>(size);
    return true;
  }
  bool Get(TypeDesc& type) {
    unsigned char base = 0, aggregate = 0, semantics = 0;
    int length = 0;
    if (!Get(base) || !Get(aggregate) || !Get(semantics) || !Get(length)) return false;
    // An aggregate of at least 1 keeps the element count above zero for the division in
    // HeaderFromBytes; a length of -1 is valid and counts as one element.
    if (base >= TypeDesc::LASTBASE || aggregate < 1 || aggregate > TypeDesc::MATRIX44 ||
        length < -1)
      return false;
    type = TypeDesc(TypeDesc::BaseType(base), TypeDesc::Aggregate(aggregate),
                    TypeDesc::VecSemantics(semantics), length);
    return true;
  }
  // Hands out a pointer into the source bytes, without copying them.
  bool Bytes(std::size_t size, const std::byte*& bytes) {
    if (size > left_) return false;
    bytes = at_;
    at_ += size;
    left_ -= size;
    return true;
  }
  bool AtEnd() const { return left_ == 0; }

 private:
  const std::byte* at_;
  std::size_t left_;
};

constexpr std::uint32_t kMark = 0x44534B48;  // "DSKH"

}  // namespace

std::vector<std::byte> HeaderBytes(const InputHeader& input) {
  const Header& h = input.header;
  Writer w;
  w.Put(kMark);
  for (const int v : {h.x, h.y, h.z, h.width, h.height, h.depth, h.full_x, h.full_y, h.full_z,
                      h.full_width, h.full_height, h.full_depth, h.tile_width, h.tile_height,
                      h.tile_depth, h.nchannels, h.alpha_channel, h.z_channel})
    w.Put(v);
  w.Put(static_cast<unsigned char>(h.deep));
  w.Put(h.format);
  w.Put(static_cast<std::uint64_t>(h.channelformats.size()));
  for (const TypeDesc& type : h.channelformats) w.Put(type);
  w.Put(static_cast<std::uint64_t>(h.channelnames.size()));
  for (const std::string& name : h.channelnames) w.Put(name);
  w.Put(static_cast<std::uint64_t>(h.extra_attribs.size()));
  for (const Attribute& p : h.extra_attribs) {
    w.Put(p.name());
    w.Put(p.type());
    w.Put(p.nvalues());
    w.Put(static_cast<int>(p.interp()));
    // Base values in all: 3 values of a VEC2 type with array length 4 give 3 * 4 * 2 = 24.
    const std::size_t count =
        static_cast<std::size_t>(p.nvalues()) * p.type().numelements() * p.type().aggregate;
    if (p.type().basetype == TypeDesc::STRING) {
      // Missing strings are filled with empty ones, because the reader takes exactly `count` of
      // them.
      for (std::size_t i = 0; i < count; ++i)
        w.Put(i < p.strings().size() ? p.strings()[i] : std::string());
    } else if (p.type().basetype == TypeDesc::PTR) {
      // Addresses mean nothing in another process.
      for (std::size_t i = 0; i < count; ++i) w.Put(std::uint64_t{0});
    } else {
      // No length is written: the reader works it out from the type and the number of values, so
      // the stored bytes must match these exactly.
      w.bytes.insert(w.bytes.end(), p.bytes().begin(), p.bytes().end());
    }
  }
  w.Put(input.format);
  w.Put(static_cast<int>(input.depth));
  w.Put(static_cast<unsigned char>(input.alpha));
  // A member is not moved implicitly on return; without the move the buffer would be copied.
  return std::move(w.bytes);
}

std::optional<InputHeader> HeaderFromBytes(const std::byte* bytes, std::size_t size) {
  Reader r(bytes, size);
  std::uint32_t mark = 0;
  if (!r.Get(mark) || mark != kMark) return std::nullopt;
  InputHeader input;
  Header& h = input.header;
  for (int* v : {&h.x, &h.y, &h.z, &h.width, &h.height, &h.depth, &h.full_x, &h.full_y, &h.full_z,
                 &h.full_width, &h.full_height, &h.full_depth, &h.tile_width, &h.tile_height,
                 &h.tile_depth, &h.nchannels, &h.alpha_channel, &h.z_channel})
    if (!r.Get(*v)) return std::nullopt;
  // Read as a byte, since copying one other than 0 or 1 into a bool would be undefined.
  unsigned char deep = 0;
  if (!r.Get(deep) || !r.Get(h.format)) return std::nullopt;
  h.deep = deep != 0;
  std::uint64_t count = 0;
  // Each entry takes at least one byte, so a count above the whole size is false and is refused
  // before the resize allocates for it.
  if (!r.Get(count) || count > size) return std::nullopt;
  h.channelformats.resize(static_cast<std::size_t>(count));
  for (TypeDesc& type : h.channelformats)
    if (!r.Get(type)) return std::nullopt;
  if (!r.Get(count) || count > size) return std::nullopt;
  h.channelnames.resize(static_cast<std::size_t>(count));
  for (std::string& name : h.channelnames)
    if (!r.Get(name)) return std::nullopt;
  if (!r.Get(count) || count > size) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string name;
    TypeDesc type;
    int values = 0, interp = 0;
    if (!r.Get(name) || !r.Get(type) || !r.Get(values) || !r.Get(interp) || values < 1 ||
        static_cast<std::size_t>(values) > size)
      return std::nullopt;
    const std::size_t elements = type.numelements() * type.aggregate;
    const std::size_t n = static_cast<std::size_t>(values) * elements;
    // Dividing back shows whether the product wrapped: 3 values of 8 elements give 24, and 24 / 8
    // is 3 again. The limit by `size` then bounds the allocations below.
    if (elements == 0 || n / elements != static_cast<std::size_t>(values) || n > size)
      return std::nullopt;
    if (interp < Attribute::INTERP_CONSTANT || interp > Attribute::INTERP_VERTEX)
      return std::nullopt;
    const auto interpolation = static_cast<Attribute::Interp>(interp);
    if (type.basetype == TypeDesc::STRING) {
      std::vector<std::string> strings(n);
      for (std::string& s : strings)
        if (!r.Get(s)) return std::nullopt;
      h.extra_attribs.emplace_back(name, type, values, interpolation, std::move(strings));
    } else if (type.basetype == TypeDesc::PTR) {
      // The zeros written for pointers are read only to move past them; the attribute gets null
      // pointers, as many as its type calls for.
      std::vector<void*> pointers(n, nullptr);
      for (std::size_t k = 0; k < n; ++k) {
        std::uint64_t ignored = 0;
        if (!r.Get(ignored)) return std::nullopt;
      }
      h.extra_attribs.emplace_back(name, type, values, interpolation, pointers.data());
    } else {
      const std::byte* data = nullptr;
      if (!r.Bytes(n * type.basesize(), data)) return std::nullopt;
      h.extra_attribs.emplace_back(name, type, values, interpolation, data);
    }
  }
  int depth = 0;
  unsigned char alpha = 0;
  // Bytes left over mean that the two sides disagree about the layout, so they are refused too.
  if (!r.Get(input.format) || !r.Get(depth) || !r.Get(alpha) || !r.AtEnd()) return std::nullopt;
  if (depth != 8 && depth != 16 && depth != 32) return std::nullopt;
  input.depth = static_cast<Depth>(depth);
  input.alpha = alpha != 0;
  return input;
}

}  // namespace duskara::cli
