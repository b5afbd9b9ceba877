/*
 * Ranks candidate names by their spelling distance to a mistyped one, and joins names into text
 * for a message. Both sides are lowered before they are compared, but the results keep the
 * candidates' own case. A name past the distance limit survives only if one of the two contains
 * the other.
 */
#include "cli/base/Nearest.h"

#include <algorithm>
#include <set>
#include <utility>

#include "presets/Presets.h"

namespace duskara::cli {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace

std::vector<std::string> NearestNames(std::string_view name, const std::vector<std::string>& names,
                                      std::size_t count) {
  const std::string lower = Lower(name);
  // The limit grows with the typed length: 4 letters allow 1 edit, 9 letters allow 3.
  const std::size_t close = std::max<std::size_t>(1, lower.size() / 3);
  std::vector<std::pair<std::size_t, std::string>> ranked;
  std::set<std::string> seen;
  for (const std::string& candidate : names) {
    if (!seen.insert(candidate).second) continue;
    const std::string other = Lower(candidate);
    std::size_t distance = presets::SpellingDistance(lower, other);
    // A name that holds the other ("srgb" and "Utility - sRGB - Texture",
    // "srgb_encoded" and "sRGB") ranks after the slips.
    const bool part = (lower.size() >= 3 && other.find(lower) != std::string::npos) ||
                      (other.size() >= 3 && lower.find(other) != std::string::npos);
    // All such matches share one rank, just behind the last distance that counts as a slip.
    if (distance > close && part)
      distance = close + 1;
    else if (distance > close)
      continue;
    ranked.emplace_back(distance, candidate);
  }
  // Only distances are compared, so equal ones keep the order of the candidates.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> nearest;
  for (std::size_t i = 0; i < ranked.size() && i < count; ++i) nearest.push_back(ranked[i].second);
  return nearest;
}

std::string Alternatives(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // With three names, i = 1 adds a comma and i = 2, the last, adds "or".
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace duskara::cli
