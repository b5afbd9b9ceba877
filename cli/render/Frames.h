// File names with a frame number in them, and frame ranges.
#pragma once

#include <cstdint>
#include <string>

namespace duskara::cli {

// A path with at most one printf-style frame field, "%d" or "%0Nd"
// (N 1 to 9); "%%" stands for a literal "%". Only these are understood: the
// text is never handed to printf.
class FramePattern {
 public:
  // Throws UsageError naming `what` for any other use of "%".
  FramePattern(const std::string& what, const std::string& text);

  bool IsSequence() const { return hasField_; }
  const std::string& text() const { return text_; }
  // The path of a frame; the path itself when there is no frame field.
  std::string At(std::int32_t frame) const;

 private:
  std::string text_;
  std::string before_;
  std::string after_;
  bool hasField_ = false;
  int width_ = 0;
};

struct FrameRange {
  std::int32_t first = 1;
  std::int32_t last = 1;
  std::int32_t Count() const { return last - first + 1; }
};

// "A-B" or "A"; throws UsageError.
FrameRange ParseFrameRange(const std::string& text);

}  // namespace duskara::cli
