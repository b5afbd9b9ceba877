/*
 * Lays out a configuration's colour spaces as a text table and writes it to stdout in one call;
 * all rows are gathered first, since column widths depend on every row.
 */
#include "cli/colour/ColorSpaces.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/colour/ColorManagement.h"

namespace duskara::cli {
namespace {

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

}  // namespace

void RunColorSpaces(const std::optional<std::string>& config) {
  const LoadedColorConfig loaded = LoadColorConfig(config);
  const std::vector<ColorSpaceInfo> spaces = ColorSpacesOf(loaded);
  using Row = std::array<std::string, 4>;
  std::vector<Row> rows{{"name", "family", "aliases", "roles"}};
  for (const ColorSpaceInfo& space : spaces)
    rows.push_back({space.name, space.family, Joined(space.aliases), Joined(space.roles)});
  // The header row counts too, so a column is at least as wide as its title.
  std::array<std::size_t, 4> widths{};
  for (const Row& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());

  std::string text = loaded.name + ": " + std::to_string(spaces.size()) +
                     (spaces.size() == 1 ? " colour space" : " colour spaces") + "\n";
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Two spaces part the columns: at width 6, "sRGB" is followed by 6 - 4 + 2 = 4.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    // Empty aliases or roles leave padding at the end; for a line of only spaces, npos + 1 wraps
    // to 0 and clears it.
    line.erase(line.find_last_not_of(' ') + 1);
    text += Printable(line) + "\n";
  }
  std::fputs(text.c_str(), stdout);
}

}  // namespace duskara::cli
