#include "cli/files/JpegMarkers.h"

#include <algorithm>

#include "cli/files/ImageLibrary.h"

namespace duskara::cli {
namespace {

// The most a marker segment holds after its length field.
constexpr std::size_t kMaxSegment = 65533;
// What the writer puts before each block: the description ends in a zero,
// Exif follows "Exif\0\0", IPTC the Photoshop resource header (and a byte
// that evens it).
constexpr std::size_t kCommentExtra = 1;
constexpr std::size_t kExifExtra = 6;
constexpr std::size_t kIptcExtra = 14 + 12 + 1;

bool Fits(const Header& header) {
  const std::size_t comment = header.get_string_attribute("ImageDescription").size();
  const ImageLibrary& images = Images();
  return comment + kCommentExtra <= kMaxSegment &&
         images.ExifBytes(header) + kExifExtra <= kMaxSegment &&
         images.IptcBytes(header) + kIptcExtra <= kMaxSegment;
}

}  // namespace

std::vector<std::string> FitJpegMarkers(Header& header) {
  std::vector<std::string> left;
  while (!Fits(header)) {
    auto& attributes = header.extra_attribs;
    const auto longest = std::max_element(
        attributes.begin(), attributes.end(), [](const Attribute& a, const Attribute& b) {
          const auto size = [](const Attribute& v) {
            return v.type() == ValueType::STRING ? v.get_string().size() : 0;
          };
          return size(a) < size(b);
        });
    // No text that could overfill a segment: the writer says what else
    // does.
    constexpr std::size_t kShortText = 1024;
    if (longest == attributes.end() || longest->type() != ValueType::STRING ||
        longest->get_string().size() < kShortText)
      break;
    left.push_back(longest->name() + " (" + std::to_string(longest->get_string().size()) +
                   " bytes)");
    attributes.erase(longest);
  }
  return left;
}

}  // namespace duskara::cli
