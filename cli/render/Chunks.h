// A range of work cut into chunks of equal size, the last one possibly
// short: the unit a render farm hands to one command. Chunks are counted
// from 0, as a job array's task indices are; those of one cut are disjoint
// and together cover the whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace duskara::cli {

// --chunk-size N --chunk I as given.
struct ChunkRequest {
  std::int64_t size = 1;
  std::int64_t index = 0;
};

// Items [first, first + count) of a whole.
struct Span {
  std::int64_t first = 0;
  std::int64_t count = 0;
};

// The largest chunk size and index the options take.
inline constexpr std::int64_t kMaxChunkSize = 10'000'000;

// How many chunks of `size` cover `total` items (0 for none).
std::int64_t ChunkCount(std::int64_t total, std::int64_t size);

// The items chunk `index` of chunks of `size` covers among `total`.
Span ChunkSpan(std::int64_t total, std::int64_t size, std::int64_t index);

// The chunk a request names among `total` items, described in messages as
// `whole` (such as "1-5000" or "9 files") and counted in `unit` ("frames");
// throws UsageError for an index past the last chunk.
Span ChosenChunk(const ChunkRequest& request, std::int64_t total, const std::string& whole,
                 const std::string& unit);

// --chunk-size and --chunk as typed, when given; both are needed. Throws
// UsageError.
ChunkRequest ParseChunk(const std::optional<std::string>& size,
                        const std::optional<std::string>& index);

}  // namespace duskara::cli
