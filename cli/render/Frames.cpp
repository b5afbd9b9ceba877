/*
 * Splits a path pattern once into the text before and after its frame field, so that naming a
 * frame is only padding and joining. It also reads a frame range from option text.
 */
#include "cli/render/Frames.h"

#include "cli/base/Errors.h"
#include "cli/looks/ControlOptions.h"

namespace duskara::cli {

FramePattern::FramePattern(const std::string& what, const std::string& text) : text_(text) {
  // The half being filled: literal text goes to before_ until the field is found, then to after_.
  std::string* part = &before_;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *part += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    // %d or %0Nd
    std::size_t j = i + 1;
    int width = 0;
    if (j < text.size() && text[j] == '0') {
      ++j;
      if (j < text.size() && text[j] >= '1' && text[j] <= '9') width = text[j++] - '0';
    }
    // For "%04d", j has passed the 0 and the 4 and stands on the d. "%0d" is refused: its width is
    // 0, yet the d does not directly follow the percent sign.
    const bool field = j < text.size() && text[j] == 'd' && (width > 0 || j == i + 1);
    if (!field)
      throw UsageError(what + " " + text +
                       ": a frame number is written %d or %0Nd (N 1 to 9), a percent sign %%");
    if (hasField_) throw UsageError(what + " " + text + ": more than one frame number");
    hasField_ = true;
    width_ = width;
    part = &after_;
    // The loop's own step then moves past the d.
    i = j;
  }
}

std::string FramePattern::At(std::int32_t frame) const {
  // Without a field the whole text is in before_, with each "%%" already made "%".
  if (!hasField_) return before_;
  std::string number = std::to_string(frame);
  if (static_cast<int>(number.size()) < width_)
    number.insert(0, static_cast<std::size_t>(width_) - number.size(), '0');
  return before_ + number + after_;
}

FrameRange ParseFrameRange(const std::string& text) {
  const std::string what = "--frames";
  const auto dash = text.find('-');
  FrameRange range;
  if (dash == std::string::npos) {
    // A single frame is a range of one.
    range.first = range.last = ParseFrame(what, text);
  } else {
    range.first = ParseFrame(what, text.substr(0, dash));
    range.last = ParseFrame(what, text.substr(dash + 1));
  }
  if (range.last < range.first)
    throw UsageError(what + ": the range " + text + " ends before it begins");
  return range;
}

}  // namespace duskara::cli
