/*
 * Implements the pixel services a host offers an effect: three buffer queries and an iteration at
 * three depths. A call finds its host, lets a fault be injected and has its buffers checked; a
 * buffer that fails is recorded as misuse and answered with an error code. An accepted iteration
 * is cut into bands of rows that run on the host's pool and share one error, one stop flag and one
 * progress count. Its journal entries and record are written once the pool is done.
 */
#include "hostsim/PixelServices.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "hostsim/HostState.h"
#include "hostsim/Image.h"
#include "parts/PartPool.h"

namespace duskara::hostsim {

namespace {

// The buffer service has no effect reference: its host is the one whose
// command runs on this thread.
template <typename Answer>
ErrorCode BufferQuery(std::string_view call, const PixelBuffer* buffer, Answer answer) {
  HostState* host = HostState::Current();
  if (host == nullptr) return kHostErrorBadArgument;
  // Journaled ahead of the fault and the buffer check, so a query that fails at either still
  // leaves its entry.
  host->journal().Record({std::string(call), "", 0, -1, 0, 0});
  if (auto code = host->faults().Inject(call)) return *code;
  // The same rule as for the services that touch pixels: the host answers
  // nothing about a buffer it cannot vouch for.
  if (auto fault = BufferFault(buffer)) {
    host->RecordMisuse(std::string(call) + ": " + *fault);
    return kHostErrorBadArgument;
  }
  return answer(*host, *buffer);
}

ErrorCode BufferRowBytes(const PixelBuffer* buffer, std::int32_t* rowBytes) {
  try {
    if (rowBytes == nullptr) return kHostErrorBadArgument;
    return BufferQuery(calls::kBufferRowBytes, buffer, [&](HostState&, const PixelBuffer& b) {
      *rowBytes = b.rowBytes;
      return kErrorSuccess;
    });
  } catch (...) {
    return kHostErrorBadArgument;
  }
}

ErrorCode BufferBaseAddress(const PixelBuffer* buffer, void** data) {
  try {
    if (data == nullptr) return kHostErrorBadArgument;
    return BufferQuery(calls::kBufferBaseAddress, buffer, [&](HostState&, const PixelBuffer& b) {
      *data = b.data;
      return kErrorSuccess;
    });
  } catch (...) {
    return kHostErrorBadArgument;
  }
}

// A format set through AnswerFormat wins over the buffer's own, but for this query only: Iterate
// compares hostFormat itself, so a made-up answer does not get an iteration refused.
ErrorCode BufferPixelFormat(const PixelBuffer* buffer, PixelFormat* format) {
  if (format == nullptr) return kHostErrorBadArgument;
  // Not inside a try: a fault the test asked to throw passes to the effect.
  return BufferQuery(calls::kBufferFormat, buffer, [&](HostState& host, const PixelBuffer& b) {
    *format = host.pixels().answeredFormat().value_or(b.hostFormat);
    return kErrorSuccess;
  });
}

bool IsEmpty(const Rect& r) { return r.left >= r.right || r.top >= r.bottom; }

// Right and bottom are one past the last pixel: a buffer 100 wide admits right = 100 and refuses
// 101.
bool Inside(const Rect& r, const PixelBuffer& buffer) {
  return r.left >= 0 && r.top >= 0 && r.right <= buffer.width && r.bottom <= buffer.height;
}

template <typename Pixel>
struct DepthOf;
template <>
struct DepthOf<Pixel8> {
  static constexpr int kBits = 8;
  static constexpr PixelFormat kFormat = kPixelFormatArgb8;
  static constexpr std::string_view kCall = calls::kIterate8;
};
template <>
struct DepthOf<Pixel16> {
  static constexpr int kBits = 16;
  static constexpr PixelFormat kFormat = kPixelFormatArgb16;
  static constexpr std::string_view kCall = calls::kIterate16;
};
template <>
struct DepthOf<PixelF32> {
  static constexpr int kBits = 32;
  static constexpr PixelFormat kFormat = kPixelFormatArgbF32;
  static constexpr std::string_view kCall = calls::kIterateF32;
};

// Rows per piece of work: a few pieces per thread, so that a thread that
// falls behind is made up for by the others.
constexpr std::int64_t kPiecesPerThread = 8;

// Rows are stepped in bytes, columns in whole pixels. y is widened before the multiplication, as
// 40000 rows of 64000 bytes, 2560000000, would overflow 32 bits.
template <typename Pixel>
Pixel* PixelAt(const PixelBuffer& buffer, std::int32_t x, std::int32_t y) {
  return reinterpret_cast<Pixel*>(static_cast<std::uint8_t*>(buffer.data) +
                                  static_cast<std::ptrdiff_t>(y) * buffer.rowBytes) +
         x;
}

// The iteration itself, once the arguments are known to be good.
template <typename Pixel, typename Callback>
ErrorCode RunIteration(HostState& host, IterationRecord& record, const PixelBuffer& source,
                       PixelBuffer& destination, void* job, Callback callback) {
  const Rect area = record.iterated;
  const std::int64_t rows = IsEmpty(area) ? 0 : std::int64_t{area.bottom} - area.top;
  const std::int64_t base = record.progressBase;
  // Widened before subtracting, so extreme progress values cannot overflow; the later product with
  // rowsDone also fits, being below 2^32 times 2^31.
  const std::int64_t span = std::int64_t{record.progressFinal} - base;

  std::atomic<ErrorCode> firstError{kErrorSuccess};
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> callbacks{0};
  std::mutex progressMutex;  // per piece, not per pixel
  std::int64_t rowsDone = 0;
  std::vector<std::thread::id> threads;

  parts::PartPool& pool = host.pixels().Pool();
  // Room for every thread up front: recording one cannot fail mid-iteration.
  threads.reserve(pool.size());
  // At most one piece per row, with the rows per piece rounded up so that none is left over. With
  // a pool of 4 and rows 0 to 1080, 32 pieces take 34 rows each, and the last runs from 1054 to
  // 1080, 26 rows.
  const std::int64_t pieces =
      std::min<std::int64_t>(rows, std::int64_t{pool.size()} * kPiecesPerThread);
  const std::int64_t rowsPerPiece = pieces == 0 ? 0 : (rows + pieces - 1) / pieces;

  // Runs one band of rows. Rounding up can leave late pieces nothing: 33 rows in 32 pieces go 2 at
  // a time, so piece 17 would start at row 34, past the end. Its loop does not run and it adds no
  // rows, though it still counts as a progress report.
  auto piece = [&](std::size_t index) {
    const std::int32_t top =
        static_cast<std::int32_t>(area.top + static_cast<std::int64_t>(index) * rowsPerPiece);
    const std::int32_t bottom =
        static_cast<std::int32_t>(std::min<std::int64_t>(area.bottom, top + rowsPerPiece));
    std::int64_t calls = 0;
    std::int32_t y = top;
    try {
      // The flag is looked at between rows only, so another thread may still finish its current
      // row after a failure.
      for (; y < bottom && !stop.load(std::memory_order_relaxed); ++y) {
        const Pixel* in = PixelAt<Pixel>(source, area.left, y);
        Pixel* out = PixelAt<Pixel>(destination, area.left, y);
        for (std::int32_t x = area.left; x < area.right; ++x, ++in, ++out) {
          ++calls;
          if (const ErrorCode code = callback(job, x, y, in, out)) {
            // The first failure stops the iteration, on every thread.
            ErrorCode expected = kErrorSuccess;
            // Swaps only while no error is stored, so a later failure on another thread cannot
            // replace the one kept.
            firstError.compare_exchange_strong(expected, code);
            stop.store(true, std::memory_order_relaxed);
            break;
          }
        }
      }
    } catch (...) {
      // A callback that throws fails the iteration instead of the host.
      ErrorCode expected = kErrorSuccess;
      firstError.compare_exchange_strong(expected, kHostErrorBadArgument);
      stop.store(true, std::memory_order_relaxed);
    }
    callbacks.fetch_add(calls, std::memory_order_relaxed);
    std::lock_guard lock(progressMutex);
    if (calls != 0 &&
        std::find(threads.begin(), threads.end(), std::this_thread::get_id()) == threads.end())
      threads.push_back(std::this_thread::get_id());
    rowsDone += y - top;
    // Scaled from the rows done by all pieces, in whatever order they end: from 10 to 110, with 50
    // of 200 rows done, gives 10 + 100 * 50 / 200 = 35.
    record.progressReached = static_cast<std::int32_t>(base + span * rowsDone / rows);
    ++record.progressReports;
  };
  // The pieces hold this frame's locals by reference, so everything below relies on Run returning
  // only after the last of them has ended.
  pool.Run(static_cast<std::size_t>(pieces), piece);

  if (rows == 0) {
    // Nothing to do is done at once.
    record.progressReached = record.progressFinal;
    ++record.progressReports;
  }
  record.callbacks = callbacks.load();
  record.threads = static_cast<unsigned>(threads.size());
  return firstError.load();
}

template <typename Pixel, typename Callback>
ErrorCode Iterate(const HostInput* input, std::int32_t progressBase, std::int32_t progressFinal,
                  const PixelBuffer* source, const Rect* area, void* job, Callback callback,
                  PixelBuffer* destination) {
  using Depth = DepthOf<Pixel>;
  // The input's effect reference decides the host; this thread's current host is the fallback,
  // which lets a call with null input still be recorded as misuse.
  HostState* host = input != nullptr ? HostState::FromRef(input->effectRef) : nullptr;
  if (host == nullptr) host = HostState::Current();
  if (host == nullptr) return kHostErrorBadArgument;
  // Outside the try: a fault the test asked to throw passes to the effect.
  if (auto code = host->faults().Inject(Depth::kCall)) {
    host->journal().Record({std::string(Depth::kCall), "", 0, progressFinal, 0, *code});
    return *code;
  }
  ErrorCode result = kErrorSuccess;
  IterationRecord record;
  try {
    record.depth = Depth::kBits;
    record.input = input;
    record.progressBase = progressBase;
    record.progressFinal = progressFinal;
    record.source = source;
    record.destination = destination;
    record.area = area;
    // Copied ahead of the checks, so the record of a refused call shows its buffers too.
    if (source != nullptr) record.sourceBuffer = *source;
    if (destination != nullptr) record.destinationBuffer = *destination;
    record.job = job;
    const std::size_t capture = host->pixels().captureJobBytes(Depth::kBits);
    if (capture != 0 && job != nullptr) {
      const auto* bytes = static_cast<const std::uint8_t*>(job);
      // Reads exactly the size set through CaptureJobBytes, so that must not exceed the real job.
      // Taken before the run, the copy shows the job as the effect handed it over.
      record.jobBytes.assign(bytes, bytes + capture);
    }
    // Both buffers must be usable whole, the host's own, of this service's
    // depth; the area must lie inside both. An empty area has nothing to
    // check.
    std::string problem;
    // The first problem found is the one reported. The depth comparison dereferences both buffers,
    // so it has to stay behind the two BufferFault checks.
    if (input == nullptr) {
      problem = "no host input";
    } else if (callback == nullptr) {
      problem = "no per-pixel callback";
    } else if (auto fault = BufferFault(source)) {
      problem = "source: " + *fault;
    } else if (auto fault = BufferFault(destination)) {
      problem = "destination: " + *fault;
    } else if (source->hostFormat != Depth::kFormat || destination->hostFormat != Depth::kFormat) {
      problem = "buffers not of this service's depth";
    } else {
      // The destination's extent is held to the same bounds as a given area, so it must fit the
      // source too.
      record.iterated = area != nullptr ? *area : destination->extent;
      const Rect& r = record.iterated;
      if (!IsEmpty(r) && (!Inside(r, *source) || !Inside(r, *destination)))
        problem = "area " + RectText(r) + " lies outside the source or the destination";
    }
    if (!problem.empty()) {
      host->RecordMisuse(std::string(Depth::kCall) + ": " + problem);
      result = kHostErrorBadArgument;
    } else {
      result = RunIteration<Pixel>(*host, record, *source, *destination, job, callback);
    }
  } catch (...) {
    result = kHostErrorBadArgument;
  }
  record.result = result;
  // Refused and failed calls get here as well, a refused one with progressReached still 0. The
  // record is moved away last, since the journal entry reads from it.
  host->journal().Record({std::string(Depth::kCall), "", 0, progressFinal, 0, result});
  host->journal().Record(
      {std::string(calls::kIterateProgress), "", 0, record.progressReached, 0, result});
  host->pixels().Record(std::move(record));
  return result;
}

ErrorCode Iterate8(const HostInput* input, std::int32_t progressBase, std::int32_t progressFinal,
                   const PixelBuffer* source, const Rect* area, void* job, PixelCallback8 callback,
                   PixelBuffer* destination) {
  return Iterate<Pixel8>(input, progressBase, progressFinal, source, area, job, callback,
                         destination);
}

ErrorCode Iterate16(const HostInput* input, std::int32_t progressBase, std::int32_t progressFinal,
                    const PixelBuffer* source, const Rect* area, void* job,
                    PixelCallback16 callback, PixelBuffer* destination) {
  return Iterate<Pixel16>(input, progressBase, progressFinal, source, area, job, callback,
                          destination);
}

ErrorCode IterateF32(const HostInput* input, std::int32_t progressBase, std::int32_t progressFinal,
                     const PixelBuffer* source, const Rect* area, void* job,
                     PixelCallbackF32 callback, PixelBuffer* destination) {
  return Iterate<PixelF32>(input, progressBase, progressFinal, source, area, job, callback,
                           destination);
}

}  // namespace

const BufferServiceTable kBufferService = {BufferRowBytes, BufferBaseAddress, BufferPixelFormat};
const IterationService8Table kIterationService8 = {Iterate8};
const IterationService16Table kIterationService16 = {Iterate16};
const IterationServiceF32Table kIterationServiceF32 = {IterateF32};

// The host is given addresses of tables at namespace scope, which last as long as the program, so
// nothing has to be released.
void OfferPixelServices(HostState& host) {
  host.OfferService(DUSKARA_SERVICE_BUFFER, kServiceBufferVersion, &kBufferService);
  host.OfferService(DUSKARA_SERVICE_ITERATE_8, kServiceIterateVersion, &kIterationService8);
  host.OfferService(DUSKARA_SERVICE_ITERATE_16, kServiceIterateVersion, &kIterationService16);
  host.OfferService(DUSKARA_SERVICE_ITERATE_F32, kServiceIterateVersion, &kIterationServiceF32);
}

}  // namespace duskara::hostsim
