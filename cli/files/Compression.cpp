/*
 * Turns a typed compression and quality into header attributes, with one static table deciding
 * which names, level ranges and qualities each format takes. A request is parsed before the format
 * matters, then checked against that format's entry, and the header changes only once the checks
 * have passed. The error messages list their choices from the same table, so a new row shows up in
 * them by itself. Compression settings already in the header stay until a request replaces them,
 * and they decide which compression a quality given alone is checked against.
 */
#include "cli/files/Compression.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "cli/base/Errors.h"
#include "cli/base/Numbers.h"

namespace duskara::cli {
namespace {

// Where OpenEXR's reader gives the DWA level of a file.
constexpr const char* kDwaLevel = "openexr:dwaCompressionLevel";

// Null for a format the table lacks; otherwise the pointer stays valid, since the table is static
// and const.
const FormatCompressions* Find(const std::string& format) {
  for (const FormatCompressions& entry : CompressionTable())
    if (format == entry.format) return &entry;
  return nullptr;
}

// The separator is chosen by position: tiff gives "none, lzw, zip, packbits or jpeg", and png's
// single name stands alone.
std::string NamesOf(const FormatCompressions& entry) {
  std::string names;
  for (std::size_t i = 0; i < entry.names.size(); ++i)
    names += std::string(i == 0                        ? ""
                         : i + 1 == entry.names.size() ? " or "
                                                       : ", ") +
             entry.names[i].name;
  return names;
}

std::string FormatsOf() {
  std::string formats;
  const auto& table = CompressionTable();
  for (std::size_t i = 0; i < table.size(); ++i)
    formats += std::string(i == 0 ? "" : i + 1 == table.size() ? " and " : ", ") + table[i].format;
  return formats;
}

// "tiff files with jpeg compression and jpeg files": what takes a quality.
std::string LossyOf() {
  std::vector<std::string> lossy;
  for (const FormatCompressions& entry : CompressionTable())
    for (const KnownCompression& known : entry.names)
      if (known.lossy)
        lossy.push_back(std::string(entry.format) + " files" +
                        (entry.names.size() > 1
                             ? std::string(" with ") + known.name + " compression"
                             : std::string()));
  std::string text;
  for (std::size_t i = 0; i < lossy.size(); ++i)
    text += (i == 0 ? "" : i + 1 == lossy.size() ? " and " : ", ") + lossy[i];
  return text;
}

}  // namespace

// The numbers are the lowest and highest level, and `true` marks a compression that takes a
// quality. A highest level of 0 means no levels at all, so png's 0 to 9 still accepts level 0.
// Each default must also appear among its row's names, or ApplyCompression would reject it.
const std::vector<FormatCompressions>& CompressionTable() {
  static const std::vector<FormatCompressions> table = {
      {"openexr",
       "zip",
       {{"none"},
        {"rle"},
        {"zip", 1, 9},
        {"zips", 1, 9},
        {"piz"},
        {"pxr24"},
        {"b44"},
        {"b44a"},
        {"dwaa", 1, 1000},
        {"dwab", 1, 1000}}},
      {"tiff", "zip", {{"none"}, {"lzw"}, {"zip", 1, 9}, {"packbits"}, {"jpeg", 1, 100, true}}},
      {"png", "zip", {{"zip", 0, 9}}},
      {"jpeg", "jpeg", {{"jpeg", 1, 100, true}}},
  };
  return table;
}

CompressionRequest ParseCompression(const std::string& text) {
  CompressionRequest request;
  request.text = text;
  const auto colon = text.find(':');
  // Without a colon the position is npos, and substr takes the whole text.
  request.name = text.substr(0, colon);
  if (request.name.empty())
    throw UsageError("--compression: malformed compression \"" + text +
                     "\": expected NAME[:LEVEL]");
  if (colon != std::string::npos) {
    const std::string level = text.substr(colon + 1);
    const std::string_view digits = level.starts_with('+') || level.starts_with('-')
                                        ? std::string_view(level).substr(1)
                                        : level;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
      throw UsageError("--compression: malformed level in \"" + text +
                       "\": expected NAME:LEVEL, LEVEL a whole number");
    // A whole number too large for any format is out of every range.
    constexpr std::int64_t kBeyond = 1'000'000'000;
    // When DecimalInteger gives no value, the sign picks the bound: 99999999999 becomes
    // 1000000000, which fits an int and lies outside every range in the table. The message still
    // shows the typed digits, from `levelText`.
    request.level = static_cast<int>(DecimalInteger(level, -kBeyond, kBeyond)
                                         .value_or(level.starts_with('-') ? -kBeyond : kBeyond));
    request.levelText = level;
  }
  return request;
}

void DropCompression(Header& header) {
  for (const char* name :
       {kCompressionAttribute, kQualityAttribute, kPngLevelAttribute, kDwaLevel, "tiff:zipquality"})
    header.erase_attribute(name);
}

// A header with "dwaa" and a level of 45 ends up with "dwaa:45". A missing or zero level leaves
// the name alone.
void KeepCompression(Header& header) {
  const std::string text = header.get_string_attribute(kCompressionAttribute);
  const float level = header.get_float_attribute(kDwaLevel, 0.0f);
  if ((text == "dwaa" || text == "dwab") && level > 0.0f) {
    char withLevel[48];
    std::snprintf(withLevel, sizeof withLevel, "%s:%g", text.c_str(), static_cast<double>(level));
    header.attribute(kCompressionAttribute, withLevel);
  }
}

// Cuts off a level such as the one KeepCompression adds, so that "dwaa:45" is looked up in the
// table as "dwaa".
std::string CompressionOf(const Header& header) {
  const std::string text = header.get_string_attribute(kCompressionAttribute);
  return text.substr(0, text.find(':'));
}

void ApplyCompression(Header& header, const std::string& format, const std::string& output,
                      const std::optional<CompressionRequest>& request,
                      std::optional<int> quality) {
  // With nothing asked for, even a format the table lacks is accepted, and the header keeps what
  // it held.
  if (!request && !quality) return;
  const std::string cannot = "cannot write " + output + ": ";
  const FormatCompressions* entry = Find(format);
  // Tested before the general case, so that a quality given alone gets an answer about quality
  // rather than about compression names.
  if (!entry && !request)
    throw UsageError(cannot + format + " files have no quality to set; --quality is for " +
                     LossyOf());
  if (!entry)
    throw UsageError(cannot + "compression names are known for " + FormatsOf() +
                     " files, not for " + format + " files");

  // The compression the file will have: the one asked for, else the one
  // kept from the input, else the format's default.
  std::string name = request ? request->name : CompressionOf(header);
  if (name.empty()) name = entry->defaultName;
  const auto known = std::find_if(entry->names.begin(), entry->names.end(),
                                  [&](const KnownCompression& k) { return name == k.name; });
  if (known == entry->names.end())
    throw UsageError(cannot + format + " files know no compression \"" + name + "\"; they take " +
                     NamesOf(*entry));
  if (request && request->level) {
    // Must come before the range test: a highest level of 0 stands for no levels, and "none:0"
    // would otherwise pass as within 0 to 0.
    if (known->maxLevel == 0)
      throw UsageError(cannot + format + " compression " + name + " takes no level");
    if (*request->level < known->minLevel || *request->level > known->maxLevel)
      throw UsageError(cannot + format + " compression " + name + ": level " + request->levelText +
                       " is out of range " + std::to_string(known->minLevel) + " to " +
                       std::to_string(known->maxLevel));
  }
  if (quality) {
    if (!known->lossy)
      throw UsageError(cannot + format + " files with " + name +
                       " compression are lossless and take no --quality");
    // Both would set the same quality attribute, as with "jpeg:90" and --quality 80, so neither is
    // allowed to win silently.
    if (request && request->level)
      throw UsageError(cannot + "--compression " + request->text +
                       " gives the quality already; give --quality or a level, not both");
  }

  if (request) {
    // Old settings go first, or a level kept from the input could outlive the compression it
    // belonged to. A request "jpeg:85" for tiff then sets "compression" to "jpeg:85" and the
    // quality to 85, while "zip:3" for png also sets the separate PNG level to 3.
    DropCompression(header);
    header.attribute(kCompressionAttribute, request->text);
    if (request->level && format == "png") header.attribute(kPngLevelAttribute, *request->level);
    if (request->level && known->lossy) header.attribute(kQualityAttribute, *request->level);
  }
  // Given without a request, this replaces only the quality and leaves the header's compression as
  // it was.
  if (quality) header.attribute(kQualityAttribute, *quality);
}

}  // namespace duskara::cli
