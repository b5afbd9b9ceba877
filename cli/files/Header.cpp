/*
 * Holds an image's description, its size, channels and named attributes, without calling the
 * imaging library, while converting and printing values as that library does. A ValueType says how
 * a value is laid out; an Attribute pairs one with its data, kept as raw bytes, or as owned
 * strings when the base type is STRING. Header looks attributes up by name in extra_attribs and
 * leaves conversion to the Attribute found. The readers of numbers meet in Load, IntegerAt and
 * NumberAt, which trust their caller for the base type and for an index within the bytes.
 */
#include "cli/files/Header.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace duskara::cli {
namespace {

// Indexed by basetype, as are the two tables below, so the entries must keep the order of the
// BaseType enumerators.
constexpr const char* kBaseNames[] = {"unknown", "void",  "uint8",  "int8",   "uint16",
                                      "int16",   "uint",  "int",    "uint64", "int64",
                                      "half",    "float", "double", "string", "pointer"};
// The suffix a base type gives an aggregate's name ("float3i").
constexpr const char* kBaseCodes[] = {"unknown", "void", "uc", "c", "us", "s",   "ui", "i",
                                      "ull",     "ll",   "h",  "",  "d",  "str", "ptr"};
// A string or pointer counts as the pointer itself, not what it points to. Unknown and void take
// no bytes.
constexpr std::size_t kBaseSizes[] = {
    0, 0, 1, 1, 2, 2, 4, 4, 8, 8, 2, 4, 8, sizeof(char*), sizeof(void*)};

// Folds only A to Z, so the result does not hang on the locale. Sizes are compared first because
// std::equal reads as many characters of `b` as `a` has.
bool EqualNames(std::string_view a, std::string_view b, bool casesensitive) {
  if (casesensitive) return a == b;
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A range test: it holds only while the integer enumerators stay together, from UINT8 to INT64.
bool IsInteger(unsigned char base) { return base >= ValueType::UINT8 && base <= ValueType::INT64; }

// The value at `index` of integer bytes of type `base`, widened.
template <typename T>
T Load(const std::byte* bytes, std::size_t index) {
  T value;
  // Copied rather than read through a cast pointer, since the bytes need not be aligned for T.
  std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
  return value;
}

// Anything not listed is read as eight bytes of INT64, so callers rule out other types first. A
// UINT64 of 2^63 or more does not fit the result; NumberAt and get_string load that type
// themselves.
long long IntegerAt(unsigned char base, const std::byte* bytes, std::size_t index) {
  switch (base) {
    case ValueType::UINT8:
      return Load<std::uint8_t>(bytes, index);
    case ValueType::INT8:
      return Load<std::int8_t>(bytes, index);
    case ValueType::UINT16:
      return Load<std::uint16_t>(bytes, index);
    case ValueType::INT16:
      return Load<std::int16_t>(bytes, index);
    case ValueType::UINT32:
      return Load<std::uint32_t>(bytes, index);
    case ValueType::INT32:
      return Load<std::int32_t>(bytes, index);
    case ValueType::UINT64:
      return static_cast<long long>(Load<std::uint64_t>(bytes, index));
    default:
      return Load<std::int64_t>(bytes, index);
  }
}

// A half's bits as a float, exactly.
float HalfToFloat(std::uint16_t bits) {
  const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
  const int exponent = (bits >> 10) & 0x1f;
  std::uint32_t mantissa = bits & 0x3ffu;
  std::uint32_t out = 0;
  if (exponent == 0x1f) {
    // Infinity when the mantissa is zero, otherwise a NaN whose payload bits are kept.
    out = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // Moves the exponent from a half's bias of 15 to a float's of 127: 0x3c00 has exponent 15,
    // which becomes 127, giving 1.0.
    out = sign | static_cast<std::uint32_t>(exponent - 15 + 127) << 23 | (mantissa << 13);
  } else if (mantissa != 0) {
    // A subnormal half is a normal float, so the mantissa is shifted up until its leading one
    // reaches bit 10, and the exponent pays for each shift. For 0x0001 that takes 10 shifts and
    // gives exponent 103, which is 2^-24.
    int shift = 0;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      ++shift;
    }
    out =
        sign | static_cast<std::uint32_t>(127 - 15 - shift + 1) << 23 | ((mantissa & 0x3ffu) << 13);
  } else {
    // Zero keeps its sign, so -0 stays -0.
    out = sign;
  }
  float value;
  std::memcpy(&value, &out, sizeof(value));
  return value;
}

double NumberAt(unsigned char base, const std::byte* bytes, std::size_t index) {
  switch (base) {
    case ValueType::HALF:
      return HalfToFloat(Load<std::uint16_t>(bytes, index));
    case ValueType::FLOAT:
      return Load<float>(bytes, index);
    case ValueType::DOUBLE:
      return Load<double>(bytes, index);
    // Converted straight from unsigned, as going through IntegerAt would turn values of 2^63 and
    // up negative.
    case ValueType::UINT64:
      return static_cast<double>(Load<std::uint64_t>(bytes, index));
    default:
      return static_cast<double>(IntegerAt(base, bytes, index));
  }
}

// A whole string that is one integer (leading spaces allowed), as the
// library takes one.
bool ParseInt(const std::string& text, int& value) {
  const char* start = text.c_str();
  while (*start == ' ' || (*start >= '\t' && *start <= '\r')) ++start;
  if (*start == '\0') return false;
  // A digit must follow the optional sign, so "+" and "- 5" are refused here and strtoll is sure
  // to consume something.
  const char* digits = start + (*start == '+' || *start == '-');
  if (*digits < '0' || *digits > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(start, &end, 10);
  // Text left after the digits, even a space, refuses the whole string: "12 " and "12.5" are not
  // integers.
  if (*end != '\0') return false;
  // Past an int's range: the nearest int, as the library takes it.
  value = static_cast<int>(std::clamp<long long>(parsed, std::numeric_limits<int>::min(),
                                                 std::numeric_limits<int>::max()));
  return true;
}

// Takes whatever strtof does, exponents and "inf" included, provided nothing follows it. `value`
// is left alone on failure.
bool ParseFloat(const std::string& text, float& value) {
  const char* start = text.c_str();
  char* end = nullptr;
  const float parsed = std::strtof(start, &end);
  // `end` still at `start` means no number was found, as with an empty string.
  if (end == start || *end != '\0') return false;
  value = parsed;
  return true;
}

// Six significant digits at most, with trailing zeros dropped: 0.5 gives "0.5" and 1234567 gives
// "1.23457e+06".
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

// Two digits of binary-coded decimal from `bits` of a time code.
int Bcd(std::uint32_t code, int first, int last) {
  // Bits `first` to `last`, both included. The low four are the units and those above them the
  // tens: a field of 0x23 gives 2 * 10 + 3 = 23.
  const std::uint32_t field = (code >> first) & ((1u << (last - first + 1)) - 1);
  return static_cast<int>((field >> 4) * 10 + (field & 0xf));
}

}  // namespace

// The bound keeps a base type outside the enumeration from indexing past the table; it has size 0.
std::size_t ValueType::basesize() const { return basetype < LASTBASE ? kBaseSizes[basetype] : 0; }

bool ValueType::is_floating_point() const {
  return basetype == HALF || basetype == FLOAT || basetype == DOUBLE;
}

std::string ValueType::name() const {
  // Must come before the tables are indexed.
  if (basetype >= LASTBASE) return "unknown";
  std::string text;
  const char* code = kBaseCodes[basetype];
  if (*this == kTypeTimeCode) return "timecode";
  // Tested ahead of the general rule, which would call this type "int[7]".
  if (basetype == INT32 && aggregate == SCALAR && vecsemantics == KEYCODE && arraylen == 7)
    return "keycode";
  if (aggregate == SCALAR) {
    text = kBaseNames[basetype];
  } else if (aggregate == MATRIX44 || aggregate == MATRIX33) {
    text = aggregate == MATRIX44 ? "matrix" : "matrix33";
    // Float is the unmarked base, so a matrix of doubles is "matrixd" and one of floats just
    // "matrix".
    if (basetype != FLOAT) text += code;
  } else {
    const char* kind = "float";
    switch (vecsemantics) {
      case COLOR:
        kind = "color";
        break;
      case POINT:
        kind = "point";
        break;
      case VECTOR:
        kind = "vector";
        break;
      case NORMAL:
        kind = "normal";
        break;
      case RATIONAL:
        kind = "rational";
        break;
      case BOX:
        kind = "box";
        break;
      default:
        break;
    }
    text = kind;
    // Colours, points, vectors and normals are of three floats unless said.
    const bool plainTriple = vecsemantics >= COLOR && vecsemantics <= NORMAL && aggregate == VEC3;
    // The name is built as kind, count, then base code: three half colour values are "colorh",
    // four are "color4h", and four plain floats "float4".
    if (!plainTriple) text += std::to_string(aggregate);
    if (basetype != FLOAT) text += code;
  }
  // A box is named by its corners' kind alone.
  if (vecsemantics == BOX && arraylen == 2) return text;
  if (arraylen > 0) {
    text += '[';
    text += std::to_string(arraylen);
    text += ']';
  }
  // A negative length marks an array whose length is not given.
  if (arraylen < 0) text += "[]";
  return text;
}

// Copies everything it is given, so `data` need not outlive the call. `nvalues` must not be
// negative, as it is widened to an unsigned size. For strings `data` is an array of char pointers,
// in which a null entry leaves an empty string.
Attribute::Attribute(std::string_view name, ValueType type, int nvalues, Interp interp,
                     const void* data)
    : name_(name), type_(type), nvalues_(nvalues), interp_(interp) {
  const std::size_t count = static_cast<std::size_t>(nvalues) * type.basevalues();
  // No data: values of zero (empty strings).
  if (type.basetype == ValueType::STRING) {
    const auto* texts = static_cast<const char* const*>(data);
    strings_.resize(count);
    for (std::size_t i = 0; texts && i < count; ++i)
      if (texts[i]) strings_[i] = texts[i];
  } else {
    const auto* bytes = static_cast<const std::byte*>(data);
    // The resize zero-fills, which is what gives an attribute without data its zeros.
    bytes_.resize(static_cast<std::size_t>(nvalues) * type.size());
    if (bytes && !bytes_.empty()) std::memcpy(bytes_.data(), bytes, bytes_.size());
  }
}

// Takes the strings as they come, without matching their number to `nvalues`; get_string therefore
// checks each index against strings_.
Attribute::Attribute(std::string_view name, ValueType type, int nvalues, Interp interp,
                     std::vector<std::string> strings)
    : name_(name), type_(type), nvalues_(nvalues), interp_(interp), strings_(std::move(strings)) {}

Attribute::Attribute(std::string_view name, int value) : Attribute(name, kTypeInt, &value) {}
Attribute::Attribute(std::string_view name, float value) : Attribute(name, kTypeFloat, &value) {}
// Built from the view directly rather than through a char pointer, so the text needs no
// terminating null and keeps any inside it.
Attribute::Attribute(std::string_view name, std::string_view value)
    : name_(name), type_(kTypeString), nvalues_(1), strings_{std::string(value)} {}

std::size_t Attribute::datasize() const {
  return static_cast<std::size_t>(nvalues_) * type_.size();
}

// Reads the first value of a scalar type, array or not. Text is parsed whole; floating-point
// values, vectors and text that is no integer give the fallback.
int Attribute::get_int(int fallback) const {
  if (type_.aggregate != ValueType::SCALAR) return fallback;
  if (IsInteger(type_.basetype) && !bytes_.empty())
    return static_cast<int>(IntegerAt(type_.basetype, bytes_.data(), 0));
  int value = 0;
  if (type_.basetype == ValueType::STRING && !strings_.empty() && ParseInt(strings_[0], value))
    return value;
  return fallback;
}

// The rational case has to precede the scalar test, which would turn its two-part type away.
float Attribute::get_float(float fallback) const {
  // The library reads a rational of ints as its quotient, and no plain int
  // (only the other integer types) as a float.
  if (type_.basetype == ValueType::INT32 && type_.aggregate == ValueType::VEC2 &&
      type_.vecsemantics == ValueType::RATIONAL && bytes_.size() >= 8) {
    const auto num = Load<std::int32_t>(bytes_.data(), 0);
    const auto den = Load<std::int32_t>(bytes_.data(), 1);
    // 24000/1001 gives about 23.976. A zero denominator gives 0, not the fallback.
    return den == 0 ? 0.0f : static_cast<float>(num) / static_cast<float>(den);
  }
  if (type_.aggregate != ValueType::SCALAR) return fallback;
  if (type_.basetype == ValueType::STRING) {
    float value = 0.0f;
    return !strings_.empty() && ParseFloat(strings_[0], value) ? value : fallback;
  }
  if ((IsInteger(type_.basetype) && type_.basetype != ValueType::INT32) ||
      type_.is_floating_point())
    return bytes_.empty() ? fallback
                          : static_cast<float>(NumberAt(type_.basetype, bytes_.data(), 0));
  return fallback;
}

// Values are joined by commas. A lone string comes back bare, while several are each put in quotes
// so that their ends can be told.
std::string Attribute::get_string(int maxsize) const {
  const std::size_t aggregate = type_.aggregate;
  const std::size_t elements = static_cast<std::size_t>(nvalues_) * type_.numelements();
  const std::size_t all = elements * aggregate;
  if (type_.basetype == ValueType::STRING && all == 1)
    return strings_.empty() ? std::string() : strings_[0];
  // The base value at `i`, as the library writes one.
  const auto value = [&](std::size_t i) -> std::string {
    switch (type_.basetype) {
      case ValueType::STRING:
        return "\"" + (i < strings_.size() ? strings_[i] : std::string()) + "\"";
      case ValueType::PTR: {
        char pointer[32];
        std::snprintf(pointer, sizeof(pointer), "%p", Load<void*>(bytes_.data(), i));
        return pointer;
      }
      case ValueType::HALF:
      case ValueType::FLOAT:
      case ValueType::DOUBLE:
        return Number(NumberAt(type_.basetype, bytes_.data(), i));
      case ValueType::UINT64:
        return std::to_string(Load<std::uint64_t>(bytes_.data(), i));
      default:
        return IsInteger(type_.basetype)
                   ? std::to_string(IntegerAt(type_.basetype, bytes_.data(), i))
                   : std::string();
    }
  };
  std::string text;
  // More values than asked for: the first of them, and how many there are.
  if (maxsize > 0 && all > static_cast<std::size_t>(maxsize)) {
    // Counted in base values, before time codes and rationals get their own forms, so a cut list
    // shows their raw numbers. Five ints with a `maxsize` of 3 read "1, 2, 3, ... [5 x int]".
    for (std::size_t i = 0; i < static_cast<std::size_t>(maxsize); ++i)
      text += (i ? ", " : "") + value(i);
    return text + ", ... [" + std::to_string(all) + " x " +
           ValueType(ValueType::BaseType(type_.basetype)).name() + "]";
  }
  // A time code is one value of two words, the second its user bits.
  if (type_ == kTypeTimeCode) {
    for (int v = 0; v < nvalues_; ++v) {
      // Steps two words at a time, past the user bits. The word 0x01020304 prints as
      // "01:02:03:04"; the bit ranges leave out the flag bits at the top of each byte.
      const auto code = static_cast<std::uint32_t>(
          IntegerAt(ValueType::UINT32, bytes_.data(), 2 * static_cast<std::size_t>(v)));
      char clock[32];
      std::snprintf(clock, sizeof(clock), "%02d:%02d:%02d:%02d", Bcd(code, 24, 29),
                    Bcd(code, 16, 22), Bcd(code, 8, 14), Bcd(code, 0, 5));
      text += (v ? ", " : "") + std::string(clock);
    }
    return text;
  }
  for (std::size_t e = 0; e < elements; ++e) {
    if (e) text += ", ";
    if (type_.vecsemantics == ValueType::RATIONAL && type_.aggregate == ValueType::VEC2 &&
        (type_.basetype == ValueType::INT32 || type_.basetype == ValueType::UINT32)) {
      // Kept as a pair, such as "24000/1001", where get_float divides.
      text += value(2 * e) + "/" + value(2 * e + 1);
      continue;
    }
    for (std::size_t a = 0; a < aggregate; ++a) text += (a ? ", " : "") + value(e * aggregate + a);
  }
  return text;
}

// The full size starts equal to the image's own; a caller with a larger or smaller display window
// sets it afterwards.
Header::Header(int xres, int yres, int channels, ValueType type)
    : width(xres),
      height(yres),
      full_width(xres),
      full_height(yres),
      full_depth(1),
      nchannels(channels),
      format(type) {
  default_channel_names();
}

// Rebuilds the names from nchannels alone: one channel is "Y", two are "R" and "G", and a fifth is
// "channel4". Only the fourth of four or more is taken as alpha. Changing nchannels later does not
// update the names by itself.
void Header::default_channel_names() {
  channelnames.clear();
  alpha_channel = -1;
  z_channel = -1;
  if (nchannels == 1) {
    channelnames.emplace_back("Y");
    return;
  }
  constexpr const char* kNames[] = {"R", "G", "B", "A"};
  for (int c = 0; c < nchannels; ++c)
    channelnames.emplace_back(c < 4 ? std::string(kNames[c]) : "channel" + std::to_string(c));
  if (nchannels >= 4) alpha_channel = 3;
}

std::uint64_t Header::image_pixels() const {
  // A negative size would turn into a huge unsigned one, so it counts as no pixels.
  if (width < 0 || height < 0 || depth < 0) return 0;
  // Each factor is widened before multiplying: 100000 by 100000 is past an int's range.
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
         static_cast<std::uint64_t>(depth);
}

std::uint64_t Header::image_bytes() const { return image_pixels() * pixel_bytes(); }

std::uint64_t Header::tile_bytes() const {
  // An image without tiles, or with an unset tile dimension, has tiles of 0 bytes.
  if (tile_width <= 0 || tile_height <= 0 || tile_depth <= 0) return 0;
  return static_cast<std::uint64_t>(tile_width) * static_cast<std::uint64_t>(tile_height) *
         static_cast<std::uint64_t>(tile_depth) * pixel_bytes();
}

// An attribute already found under the name is replaced where it stands, keeping the order of the
// list; a new one goes at the end. One without a name is dropped.
void Header::attribute(Attribute value) {
  if (value.name().empty()) return;
  if (Attribute* same = find_attribute(value.name()))
    *same = std::move(value);
  else
    extra_attribs.push_back(std::move(value));
}

void Header::attribute(std::string_view name, ValueType type, const void* value) {
  attribute(Attribute(name, type, value));
}
void Header::attribute(std::string_view name, int value) { attribute(Attribute(name, value)); }
void Header::attribute(std::string_view name, unsigned int value) {
  attribute(name, ValueType::UINT32, &value);
}
void Header::attribute(std::string_view name, float value) { attribute(Attribute(name, value)); }
void Header::attribute(std::string_view name, std::string_view value) {
  attribute(Attribute(name, value));
}

// Returns the first match, or nullptr. A `type` of UNKNOWN matches any type. The pointer is into
// extra_attribs, so adding or erasing attributes can leave it dangling.
const Attribute* Header::find_attribute(std::string_view name, ValueType type,
                                        bool casesensitive) const {
  for (const Attribute& a : extra_attribs)
    if (EqualNames(a.name(), name, casesensitive) &&
        (type.basetype == ValueType::UNKNOWN || a.type() == type))
      return &a;
  return nullptr;
}

Attribute* Header::find_attribute(std::string_view name, ValueType type, bool casesensitive) {
  // Shares the const search; casting const away is allowed because this Header is itself not
  // const.
  return const_cast<Attribute*>(std::as_const(*this).find_attribute(name, type, casesensitive));
}

// Removes every match, where find_attribute stops at the first.
void Header::erase_attribute(std::string_view name, ValueType type, bool casesensitive) {
  std::erase_if(extra_attribs, [&](const Attribute& a) {
    return EqualNames(a.name(), name, casesensitive) &&
           (type.basetype == ValueType::UNKNOWN || a.type() == type);
  });
}

// The fallback serves twice: when there is no such attribute, and when its value cannot be read as
// an int.
int Header::get_int_attribute(std::string_view name, int fallback) const {
  const Attribute* a = find_attribute(name);
  return a ? a->get_int(fallback) : fallback;
}

float Header::get_float_attribute(std::string_view name, float fallback) const {
  const Attribute* a = find_attribute(name);
  return a ? a->get_float(fallback) : fallback;
}

std::string Header::get_string_attribute(std::string_view name, std::string_view fallback) const {
  // Asks for a single string, so an attribute of another type gives the fallback rather than its
  // value as text.
  const Attribute* a = find_attribute(name, kTypeString);
  return a ? a->get_string() : std::string(fallback);
}

}  // namespace duskara::cli
