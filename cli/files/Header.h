// An image file's header as the tool holds it: geometry, windows, tiles,
// channels, stored types and the file's attributes. Its members and methods
// are named as the image library's header names them, and its value type
// has that library's base types, aggregates, vector semantics and array
// lengths, so a header converts to the library's and back exactly (on the
// library's side, ImageLibraryOiio.h); nothing of the library is needed to
// hold, send or look into one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace duskara::cli {

// The type of a stored value or attribute.
struct ValueType {
  enum BaseType : unsigned char {
    UNKNOWN,
    NONE,
    UINT8,
    INT8,
    UINT16,
    INT16,
    UINT32,
    INT32,
    UINT64,
    INT64,
    HALF,
    FLOAT,
    DOUBLE,
    STRING,
    PTR,
    LASTBASE
  };
  static constexpr BaseType UINT = UINT32;
  static constexpr BaseType INT = INT32;
  enum Aggregate : unsigned char {
    SCALAR = 1,
    VEC2 = 2,
    VEC3 = 3,
    VEC4 = 4,
    MATRIX33 = 9,
    MATRIX44 = 16
  };
  enum VecSemantics : unsigned char {
    NOXFORM = 0,
    COLOR,
    POINT,
    VECTOR,
    NORMAL,
    TIMECODE,
    KEYCODE,
    RATIONAL,
    BOX
  };

  unsigned char basetype = UNKNOWN;
  unsigned char aggregate = SCALAR;
  unsigned char vecsemantics = NOXFORM;
  unsigned char reserved = 0;
  int arraylen = 0;  // 0: not an array; -1: an array of unknown length

  constexpr ValueType() = default;
  constexpr ValueType(BaseType base, Aggregate agg = SCALAR, VecSemantics semantics = NOXFORM,
                      int length = 0)
      : basetype(base), aggregate(agg), vecsemantics(semantics), arraylen(length) {}
  constexpr ValueType(BaseType base, int length)
      : basetype(base), aggregate(SCALAR), vecsemantics(NOXFORM), arraylen(length) {}

  // Elements of an array, 1 when it is none.
  constexpr std::size_t numelements() const {
    return arraylen >= 1 ? static_cast<std::size_t>(arraylen) : 1;
  }
  // Base values in all: the elements times the aggregate.
  constexpr std::size_t basevalues() const { return numelements() * aggregate; }
  std::size_t basesize() const;
  std::size_t elementsize() const { return aggregate * basesize(); }
  std::size_t size() const { return numelements() * elementsize(); }
  constexpr bool is_array() const { return arraylen != 0; }
  bool is_floating_point() const;
  // The library's name of the type, such as "uint8", "float[3]",
  // "color", "timecode" or "matrix".
  std::string name() const;

  friend constexpr bool operator==(const ValueType& a, const ValueType& b) {
    return a.basetype == b.basetype && a.aggregate == b.aggregate &&
           a.vecsemantics == b.vecsemantics && a.arraylen == b.arraylen;
  }
  // A type is its base type when it is neither an aggregate nor an array.
  friend constexpr bool operator==(const ValueType& t, BaseType b) {
    return t.basetype == b && t.aggregate == SCALAR && t.arraylen == 0;
  }
};

inline constexpr ValueType kTypeInt(ValueType::INT32);
inline constexpr ValueType kTypeFloat(ValueType::FLOAT);
inline constexpr ValueType kTypeString(ValueType::STRING);
inline constexpr ValueType kTypeMatrix44(ValueType::FLOAT, ValueType::MATRIX44);
inline constexpr ValueType kTypeTimeCode(ValueType::UINT32, ValueType::SCALAR, ValueType::TIMECODE,
                                         2);
inline constexpr ValueType kTypeRational(ValueType::INT32, ValueType::VEC2, ValueType::RATIONAL);

// One named attribute of a header: `nvalues` values of its type, strings
// held as text.
class Attribute {
 public:
  enum Interp : unsigned char {
    INTERP_CONSTANT = 0,
    INTERP_PERPIECE,
    INTERP_LINEAR,
    INTERP_VERTEX
  };

  Attribute() = default;
  // `data` holds nvalues values of `type`: for strings, that many
  // `const char*` (as the library passes them); for other types their bytes.
  Attribute(std::string_view name, ValueType type, int nvalues, Interp interp, const void* data);
  Attribute(std::string_view name, ValueType type, const void* data)
      : Attribute(name, type, 1, INTERP_CONSTANT, data) {}
  // Strings, `nvalues` of the type's base values each.
  Attribute(std::string_view name, ValueType type, int nvalues, Interp interp,
            std::vector<std::string> strings);
  Attribute(std::string_view name, int value);
  Attribute(std::string_view name, float value);
  Attribute(std::string_view name, std::string_view value);

  const std::string& name() const { return name_; }
  // The same values under another name.
  Attribute Renamed(std::string_view name) const {
    Attribute copy = *this;
    copy.name_ = name;
    return copy;
  }
  ValueType type() const { return type_; }
  int nvalues() const { return nvalues_; }
  Interp interp() const { return interp_; }
  // The values' bytes; nothing for strings (strings()), so a string
  // attribute is copied whole, not from data().
  const void* data() const { return bytes_.data(); }
  const std::vector<std::byte>& bytes() const { return bytes_; }
  const std::vector<std::string>& strings() const { return strings_; }
  // The bytes the values take as the library holds them (a string is one
  // pointer).
  std::size_t datasize() const;

  // The first value as an int, from any integer type or a string that is
  // one integer; else `fallback`.
  int get_int(int fallback = 0) const;
  // The first value as a float, from any number type or a string that is
  // one number; else `fallback`.
  float get_float(float fallback = 0.0f) const;
  // The value as text: a string as it is, numbers written as the library
  // writes them.
  std::string get_string(int maxsize = 64) const;

  friend bool operator==(const Attribute&, const Attribute&) = default;

 private:
  std::string name_;
  ValueType type_;
  int nvalues_ = 0;
  Interp interp_ = INTERP_CONSTANT;
  std::vector<std::byte> bytes_;
  std::vector<std::string> strings_;
};

// A file's first image, as its reader describes it or as an output is to
// be written.
struct Header {
  int x = 0, y = 0, z = 0;  // origin of the pixel data
  int width = 0, height = 0, depth = 1;
  int full_x = 0, full_y = 0, full_z = 0;  // the display window
  int full_width = 0, full_height = 0, full_depth = 0;
  int tile_width = 0, tile_height = 0, tile_depth = 1;  // 0: scanlines
  int nchannels = 0;
  ValueType format;                       // the stored type of all channels
  std::vector<ValueType> channelformats;  // per channel, when they differ
  std::vector<std::string> channelnames;
  int alpha_channel = -1;  // -1: none
  int z_channel = -1;
  bool deep = false;
  std::vector<Attribute> extra_attribs;

  Header() = default;
  explicit Header(ValueType type) : format(type) {}
  // An image of that size and type, with the default channel names (R, G,
  // B, A, channel4 ...; Y for one channel).
  Header(int xres, int yres, int channels, ValueType type);

  void default_channel_names();
  // One stored type for all channels.
  void set_format(ValueType type) {
    format = type;
    channelformats.clear();
  }
  std::size_t pixel_bytes() const { return static_cast<std::size_t>(nchannels) * format.size(); }
  std::uint64_t image_pixels() const;
  std::uint64_t image_bytes() const;
  std::uint64_t tile_bytes() const;

  // Sets an attribute, replacing one of the same name (in any case) where
  // it stands.
  void attribute(std::string_view name, ValueType type, const void* value);
  void attribute(std::string_view name, int value);
  void attribute(std::string_view name, unsigned int value);
  void attribute(std::string_view name, float value);
  void attribute(std::string_view name, std::string_view value);
  void attribute(std::string_view name, const char* value) {
    attribute(name, std::string_view(value));
  }
  void attribute(std::string_view name, const std::string& value) {
    attribute(name, std::string_view(value));
  }
  void attribute(Attribute value);

  // The attribute of that name (in any case unless `casesensitive`), of
  // that type unless it is UNKNOWN; nullptr when there is none.
  const Attribute* find_attribute(std::string_view name, ValueType type = {},
                                  bool casesensitive = false) const;
  Attribute* find_attribute(std::string_view name, ValueType type = {}, bool casesensitive = false);
  // Erases every attribute of that name (and type, unless UNKNOWN).
  void erase_attribute(std::string_view name, ValueType type = {}, bool casesensitive = false);

  int get_int_attribute(std::string_view name, int fallback = 0) const;
  float get_float_attribute(std::string_view name, float fallback = 0.0f) const;
  // A string attribute's text; `fallback` when there is none of a string
  // type.
  std::string get_string_attribute(std::string_view name, std::string_view fallback = {}) const;

  friend bool operator==(const Header&, const Header&) = default;
};

}  // namespace duskara::cli
