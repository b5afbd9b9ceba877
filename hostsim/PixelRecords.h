// What the host's pixel services are told to answer and what every
// iteration was asked and did, with the worker threads that run the
// iterations. Each host keeps one; the services themselves are in
// PixelServices.h.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "host/Services.h"

namespace duskara::parts {
class PartPool;
}

namespace duskara::hostsim {

namespace calls {
// Journaled once per iteration call, after its progress reached the end.
inline constexpr std::string_view kIterateProgress = "iterate-progress";
}  // namespace calls

// What one call of an iteration service was given and what it did.
struct IterationRecord {
  int depth = 0;  // 8, 16 or 32
  const HostInput* input = nullptr;
  std::int32_t progressBase = 0;
  std::int32_t progressFinal = 0;
  const PixelBuffer* source = nullptr;
  const PixelBuffer* destination = nullptr;
  PixelBuffer sourceBuffer{};  // copies of the buffers as given, if any
  PixelBuffer destinationBuffer{};
  const Rect* area = nullptr;  // as given; null means the destination's extent
  Rect iterated{};             // the rectangle that was iterated
  void* job = nullptr;
  std::vector<std::uint8_t> jobBytes;  // the bytes of the job asked for by CaptureJobBytes
  std::int64_t callbacks = 0;          // per-pixel calls made
  std::int32_t progressReached = 0;    // the last progress value reported
  int progressReports = 0;
  unsigned threads = 0;  // threads that made per-pixel calls
  ErrorCode result = 0;
};

class PixelRecords {
 public:
  explicit PixelRecords(unsigned threads);
  ~PixelRecords();
  PixelRecords(const PixelRecords&) = delete;
  PixelRecords& operator=(const PixelRecords&) = delete;

  // The buffer service answers `format` for every buffer instead of the
  // buffer's own ("badf" or a code it does not know, to test the effect);
  // nothing restores the buffer's own.
  void AnswerFormat(std::optional<PixelFormat> format);
  std::optional<PixelFormat> answeredFormat() const;

  // Each iteration keeps a copy of this many bytes of its job, by the
  // service's depth (0: none). The host cannot know a job's size: it is
  // told the size of the job the effect hands that depth's service.
  void CaptureJobBytes(std::size_t bytes8, std::size_t bytes16, std::size_t bytesF32);

  std::vector<IterationRecord> Iterations() const;
  void ClearRecords();

  // The host's worker threads, made on first use, as many as the host's
  // thread setting says.
  parts::PartPool& Pool();

  // The services' side: what to capture, and the record of a finished call.
  std::size_t captureJobBytes(int depth) const;
  void Record(IterationRecord record);

 private:
  const unsigned threads_;
  mutable std::mutex mutex_;
  std::optional<PixelFormat> answeredFormat_;
  std::size_t captureJobBytes_[3] = {};  // 8-bit, 16-bit, float
  std::vector<IterationRecord> iterations_;
  std::unique_ptr<parts::PartPool> pool_;
};

}  // namespace duskara::hostsim
