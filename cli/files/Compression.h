// How output files are compressed: OpenImageIO's compression names per
// format, with the levels each takes, and the quality of lossy ones.
//
// OpenImageIO's writers take any name and quietly fall back on their
// default for one they do not know, and version 2.4 offers no way to ask a
// writer which names it knows. The names below are the ones its writers
// document; a test writes every one and reads back what the file holds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/files/Header.h"

namespace duskara::cli {

// The header attributes a writer takes its compression from.
inline constexpr const char* kCompressionAttribute = "compression";
inline constexpr const char* kQualityAttribute = "CompressionQuality";
// Where OpenImageIO 2.4's PNG writer takes its deflate level from; it reads
// no level from "compression".
inline constexpr const char* kPngLevelAttribute = "png:compressionLevel";

// "NAME" or "NAME:LEVEL" as typed to --compression.
struct CompressionRequest {
  std::string name;
  std::optional<int> level;
  std::string levelText;  // the level as typed
  std::string text;       // as typed
};

// A compression a format's writer knows.
struct KnownCompression {
  const char* name;
  int minLevel = 0;  // levels it takes; none when maxLevel is 0
  int maxLevel = 0;
  bool lossy = false;  // takes --quality
};

struct FormatCompressions {
  const char* format;  // OpenImageIO's format name
  const char* defaultName;
  std::vector<KnownCompression> names;
};

// Every format whose compressions the tool knows.
const std::vector<FormatCompressions>& CompressionTable();

// "NAME[:LEVEL]", the level a decimal whole number; throws UsageError.
CompressionRequest ParseCompression(const std::string& text);

// Checks the request and the quality against what the format knows, and
// sets them in `header`, dropping the compression settings it held (which
// came from the input). Throws UsageError naming the output and what the
// format takes instead.
void ApplyCompression(Header& header, const std::string& format, const std::string& output,
                      const std::optional<CompressionRequest>& request, std::optional<int> quality);

// The compression settings of a header (compression, quality, the levels
// some formats keep apart); dropped from an output whose format is not the
// input's.
void DropCompression(Header& header);

// An input's compression settings as its writer takes them back: OpenEXR's
// DWA level, which the reader gives apart, goes into "compression", where
// the writer looks for it.
void KeepCompression(Header& header);

// The compression a header asks for, "" for the format's default.
std::string CompressionOf(const Header& header);

}  // namespace duskara::cli
