/*
 * Turns a chunk size and chunk number, first as option text and then as numbers, into the span of
 * items one command works on. ParseChunk bounds both by kMaxChunkSize, so index * size in
 * ChunkSpan stays at or below 10^14, well inside 64 bits. ChosenChunk refuses an index past the
 * end before it takes the span.
 */
#include "cli/render/Chunks.h"

#include <algorithm>

#include "cli/base/Errors.h"
#include "cli/base/Numbers.h"

namespace duskara::cli {

std::int64_t ChunkCount(std::int64_t total, std::int64_t size) {
  // Rounds up: 10 items in chunks of 4 give (10 + 3) / 4 = 3.
  return total <= 0 ? 0 : (total + size - 1) / size;
}

Span ChunkSpan(std::int64_t total, std::int64_t size, std::int64_t index) {
  // Of 10 items in chunks of 4, chunk 2 starts at 8 and holds min(4, 2) = 2; an index past the end
  // starts at `total` and holds none.
  const std::int64_t first = std::min(total, index * size);
  return {first, std::min(size, total - first)};
}

Span ChosenChunk(const ChunkRequest& request, std::int64_t total, const std::string& whole,
                 const std::string& unit) {
  const std::int64_t chunks = ChunkCount(total, request.size);
  if (request.index >= chunks)
    throw UsageError("--chunk " + std::to_string(request.index) + ": " + whole + " in chunks of " +
                     std::to_string(request.size) + " " + unit + " makes " +
                     std::to_string(chunks) +
                     (chunks == 1 ? " chunk, 0" : " chunks, 0 to " + std::to_string(chunks - 1)));
  return ChunkSpan(total, request.size, request.index);
}

ChunkRequest ParseChunk(const std::optional<std::string>& size,
                        const std::optional<std::string>& index) {
  if (!size) throw UsageError("--chunk needs --chunk-size N, the frames or files of a chunk");
  if (!index) throw UsageError("--chunk-size needs --chunk I, the chunk to render (from 0)");
  return {WholeOption("--chunk-size", *size, 1, kMaxChunkSize),
          WholeOption("--chunk", *index, 0, kMaxChunkSize)};
}

}  // namespace duskara::cli
