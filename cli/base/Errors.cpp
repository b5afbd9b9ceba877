/*
 * Makes arbitrary text fit for a one-line message. OneLine joins lines and trims both ends, and
 * OneLineOr and ShortReason build on its result. Printable works on its own and escapes control
 * bytes instead of joining or trimming.
 */
#include "cli/base/Errors.h"

#include <cstdio>

namespace duskara::cli {

std::string OneLine(std::string text) {
  std::string out;
  for (char c : text) {
    // In "a\r\nb" the \r adds "; " and the \n, finding a space at the end, adds nothing: "a; b".
    if (c == '\n' || c == '\r') {
      if (!out.empty() && out.back() != ' ') out += "; ";
    } else {
      out += c;
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ';' || out.back() == '.'))
    out.pop_back();
  const auto first = out.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : out.substr(first);
}

std::string OneLineOr(const std::string& text, const char* fallback) {
  const std::string line = OneLine(text);
  return line.empty() ? fallback : line;
}

std::string ShortReason(const std::string& text) {
  std::string line = OneLine(text);
  if (line.size() <= kMaxReasonBytes) return line;
  // The line is longer than this, so line[end] exists. With a three-byte character at 239 to 241,
  // end steps from 240 back to 239 and the whole character goes.
  std::size_t end = kMaxReasonBytes;
  // Not inside a UTF-8 sequence: back to the byte that starts one.
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  line.resize(end);
  return line + "...";
}

std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Where char is signed, bytes from 0x80 up would be negative and fail the 0x20 test below.
    const auto byte = static_cast<unsigned char>(c);
    const auto following = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (byte == 0xC2 && following >= 0x80 && following <= 0x9F) {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\xC2\\x%02X", following);
      out += escaped;
      ++i;
    } else if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return out;
}

}  // namespace duskara::cli
