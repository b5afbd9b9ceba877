// The stand-in host's parsing of a property list: each damaged list refused
// with what is wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "host/Registration.h"
#include "hostsim/PropertyList.h"
#include "tests/support/Effect.h"
#include "tests/support/Files.h"

namespace duskara {
namespace {

using hostsim::PropertyListError;
using testing::Bytes;
using testing::PropertyOffset;

// Overwrites four bytes already in the list, low byte first, so 0x01020304 goes in as 04 03 02 01.
// It never grows the list: at + 3 must lie inside it.
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// One row of the test's table. apply edits its own copy of the good list in place, and message is
// the whole text of the expected error, compared exactly.
struct Damage {
  const char* what;
  std::function<void(Bytes&)> apply;
  std::string message;  // empty: the list is still accepted
};

TEST(PropertyListRefusal, EachDamagedListIsRefusedWithWhatIsWrong) {
  // Properties are numbered from 1. Each starts with a 16-byte header whose last four bytes, from
  // offset 12, hold the length; the data follow at 16.
  const auto length = [](int number) { return PropertyOffset(number) + 12; };
  const auto data = [](int number) { return PropertyOffset(number) + 16; };
  const auto erase = [](Bytes& bytes, std::size_t from, std::size_t to) {
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                bytes.begin() + static_cast<std::ptrdiff_t>(to));
  };
  // The offsets are those of the undamaged list. Most edits set just the low byte of a
  // little-endian field and rely on the rest being zero. In property 4, "MainEntry" fills data
  // bytes 0 to 8, its terminator is byte 9 and padding runs to 11: an 'x' at 11 spoils only
  // padding, while 'y' from 9 to 11 leaves no terminator.
  const Damage damages[] = {
      {"empty", [](Bytes& b) { b.clear(); }, "the list has 0 bytes, fewer than its 10-byte header"},
      {"reserved 2", [](Bytes& b) { b[0] = 2; }, "reserved field is 2, not 1"},
      {"list version 1", [](Bytes& b) { b[2] = 1; }, "list version is 1, not 0"},
      {"count 12", [](Bytes& b) { b[6] = 12; }, "property count is 12, not 13"},
      {"length not a multiple of 4", [&](Bytes& b) { b[length(4)] = 11; },
       "property 4 (8664): length 11 is not a multiple of 4"},
      {"fixed length wrong", [&](Bytes& b) { b[length(9)] = 8; },
       "property 9 (eGLO): length 8 is not 4"},
      {"16-bit value of length 4", [&](Bytes& b) { b[length(8)] = 4; },
       "property 8 (eINF): length 4 is not 2"},
      {"padding after the 16-bit value", [&](Bytes& b) { b[data(8) + 3] = 1; },
       "property 8 (eINF): padding after the data is not zero"},
      {"Pascal length byte too large", [&](Bytes& b) { b[data(2)] = 8; },
       "property 2 (name): a string of 8 characters does not fit in length 8"},
      {"Pascal string padded too far",
       [&](Bytes& b) {
         // The length goes from 8 to 12, and four zero bytes go in just before property 3's
         // header, at data(3) - 16. Without them the parser would look for property 3 four bytes
         // too late and report another fault.
         b[length(2)] = 12;
         b.insert(b.begin() + static_cast<std::ptrdiff_t>(data(3) - 16), 4, 0);
       },
       "property 2 (name): length 12 is not the 8 bytes its 7 characters take"},
      {"string padding not zero", [&](Bytes& b) { b[data(4) + 11] = 'x'; },
       "property 4 (8664): padding is not zero"},
      {"no terminator", [&](Bytes& b) { b[data(4) + 9] = b[data(4) + 10] = b[data(4) + 11] = 'y'; },
       "property 4 (8664): no terminator within length 12"},
      {"missing property", [&](Bytes& b) { erase(b, PropertyOffset(7), PropertyOffset(8)); },
       "property 7: key eINF where eVER belongs"},
      {"missing last property and count 12",
       [&](Bytes& b) {
         // Count and contents agree here, yet the list is still refused: the count must be 13, not
         // merely match what follows.
         erase(b, PropertyOffset(13), b.size());
         b[6] = 12;
       },
       "property count is 12, not 13"},
      {"truncated inside the data", [](Bytes& b) { b.pop_back(); },
       "property 13 (eURL): length 32 runs past the end of the list (31 bytes left)"},
      {"truncated inside a header", [&](Bytes& b) { b.resize(PropertyOffset(13) + 5); },
       "property 13: the list ends after 5 of its 16 header bytes"},
      {"bytes after the last property", [](Bytes& b) { b.insert(b.end(), 4, 0); },
       "4 bytes follow the last property"},
      {"other vendor",
       [&](Bytes& b) { Put32(b, PropertyOffset(5), DUSKARA_FOURCC('X', 'y', 'z', 'w')); },
       "property 5 (ePVR): vendor code Xyzw is not Orvn"},
      {"identifier 1", [&](Bytes& b) { b[PropertyOffset(2) + 8] = 1; },
       "property 2 (name): identifier 1 is not 0"},
      {"not an effect", [&](Bytes& b) { Put32(b, data(1), DUSKARA_FOURCC('e', 'G', 'E', 'N')); },
       "property 1 (kind): kind eGEN is not an effect (eFKT)"},
      {"other entry point", [&](Bytes& b) { b[data(4) + 8] = 'z'; },
       "property 4 (8664): entry point \"MainEntrz\" is not MainEntry"},
      {"property-list version 3", [&](Bytes& b) { b[data(5)] = 3; },
       "property 5 (ePVR): property-list version 3.0 is not 2.x"},
      {"newer interface major", [&](Bytes& b) { b[data(6)] = 14; },
       "property 6 (eSVR): effect interface 14.28 is not supported by this host (13.28)"},
      {"newer interface minor", [&](Bytes& b) { b[data(6) + 2] = 29; },
       "property 6 (eSVR): effect interface 13.29 is not supported by this host (13.28)"},
      {"older interface minor", [&](Bytes& b) { b[data(6) + 2] = 0; }, ""},
      {"later property-list minor", [&](Bytes& b) { b[data(5) + 2] = 5; }, ""},
  };
  const Bytes list = testing::EffectPropertyList();
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    // Each case damages a fresh copy, since an earlier edit would shift the offsets the next one
    // uses.
    Bytes bytes = list;
    damage.apply(bytes);
    // Versions that differ only harmlessly must pass: interface 13.0 under a 13.28 host, and
    // property-list version 2.5.
    if (damage.message.empty()) {
      EXPECT_NO_THROW(hostsim::ParsePropertyList(bytes));
      continue;
    }
    // Reaching ADD_FAILURE means nothing was thrown. An exception of another type is not caught
    // here, so it fails the test too.
    try {
      hostsim::ParsePropertyList(bytes);
      ADD_FAILURE() << "accepted";
    } catch (const PropertyListError& error) {
      EXPECT_EQ(std::string(error.what()), damage.message);
    }
  }
}

}  // namespace
}  // namespace duskara
