// The stand-in host's pixel services on their own: the iteration services
// must visit every pixel of the area exactly once with the pixels at the
// same place, on several threads, and refuse what a real host would refuse
// without crashing; the buffer service answers each buffer's format.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "hostsim/Host.h"
#include "hostsim/Image.h"
#include "hostsim/PixelServices.h"
#include "tests/support/Effect.h"

namespace duskara::testing {
namespace {

using hostsim::Host;
using hostsim::HostSettings;
using hostsim::Image;
using hostsim::kHostErrorBadArgument;
namespace calls = hostsim::calls;

// What a per-pixel callback sees: how often each pixel was visited, and
// whether its pointers were the pixels at (x, y).
struct Visits {
  // The counters are sized once, here, one per destination pixel; atomics can be neither copied
  // nor moved, so the vector could not grow later.
  Visits(const Image& source, Image& destination)
      : source(source),
        destination(destination),
        counts(static_cast<std::size_t>(destination.width() * destination.height())) {}
  const Image& source;
  Image& destination;
  std::vector<std::atomic<int>> counts;
  std::atomic<int> misplaced{0};
};

// Callback for Visits. It compares addresses rather than pixel values, so a wrong row or column
// shows even where the colors happen to be equal. The counters are atomic because several worker
// threads may call it at once.
ErrorCode CountVisit(void* job, std::int32_t x, std::int32_t y, const Pixel16* in, Pixel16* out) {
  auto& v = *static_cast<Visits*>(job);
  if (in != &v.source.At<Pixel16>(x, y) || out != &v.destination.At<Pixel16>(x, y)) ++v.misplaced;
  // Counters lie row by row without padding: in a 37 pixel wide destination, (5, 2) counts at 2 *
  // 37 + 5 = 79.
  ++v.counts[static_cast<std::size_t>(y * v.destination.width() + x)];
  out->red = in->red;
  return kErrorSuccess;
}

class IterationTest : public ::testing::Test {
 protected:
  // Four threads unless a derived fixture asks for another number, as the single-threaded one
  // below does.
  explicit IterationTest(unsigned threads = 4)
      : host_(Effect(), HostSettings{13, 28, threads}), scope_(&host_) {}

  // Runs the 16-bit service on two images. A null area is handed on as it is, and base and final
  // stay 0 for tests that do not look at progress.
  ErrorCode Iterate16(const Image& source, Image& destination, const Rect* area, void* job,
                      PixelCallback16 callback, std::int32_t base = 0, std::int32_t final = 0) {
    return hostsim::kIterationService16.iterate(&host_.input(), base, final, &source.buffer(), area,
                                                job, callback, &destination.buffer());
  }

  // The order matters: the scope takes the host's address, so the host is declared first, is
  // constructed first and is destroyed last.
  Host host_;
  Host::Scope scope_;
};

TEST_F(IterationTest, VisitsEveryPixelOfTheAreaOnceWithThePixelsAtItsPlace) {
  const struct {
    const char* name;
    std::optional<Rect> area;  // none: the destination's extent
  } cases[] = {{"area", Rect{1, 2, 30, 21}}, {"null area, the extent", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image source(kPixelFormatArgb16, 37, 23, 6);
    Image destination(kPixelFormatArgb16, 37, 23, 10);
    source.FillNoise(1);
    // Smaller than the buffer, so the null area case tells the extent from the whole image: 33 * 9
    // = 297 pixels instead of 37 * 23 = 851.
    destination.SetExtent({4, 0, 37, 9});
    Visits visits(source, destination);
    // The area the callbacks must cover: the given one, or the extent just set when the case has
    // none.
    const Rect expected = c.area.value_or(destination.buffer().extent);
    ASSERT_EQ(Iterate16(source, destination, c.area ? &*c.area : nullptr, &visits, CountVisit),
              kErrorSuccess);
    EXPECT_EQ(visits.misplaced.load(), 0);
    for (std::int32_t y = 0; y < 23; ++y) {
      for (std::int32_t x = 0; x < 37; ++x) {
        // Right and bottom are exclusive: for the area {1, 2, 30, 21}, x = 29 is inside and x = 30
        // is not. Pixels outside must have a count of 0, so a visit too many fails as surely as a
        // missing one.
        const bool inside =
            x >= expected.left && x < expected.right && y >= expected.top && y < expected.bottom;
        ASSERT_EQ(visits.counts[static_cast<std::size_t>(y * 37 + x)].load(), inside ? 1 : 0)
            << x << ", " << y;
      }
    }
    const auto records = host_.pixels().Iterations();
    ASSERT_FALSE(records.empty());
    // For the first case (30 - 1) * (21 - 2) = 551 callbacks.
    EXPECT_EQ(records.back().callbacks,
              std::int64_t{expected.right - expected.left} * (expected.bottom - expected.top));
    host_.pixels().ClearRecords();
  }
}

// Blocks the first callbacks until two threads are inside at once: only an
// iteration that really runs on several threads gets past.
struct Meeting {
  std::mutex mutex;
  std::condition_variable met;
  // The distinct threads that have entered so far. It only grows, so once it holds two, later
  // callbacks pass without waiting.
  std::vector<std::thread::id> seen;
  // Written and read under the mutex by the callbacks; the test reads it after the iteration has
  // returned.
  bool timedOut = false;
};

ErrorCode Meet(void* job, std::int32_t, std::int32_t, const Pixel16*, Pixel16*) {
  auto& m = *static_cast<Meeting*>(job);
  std::unique_lock lock(m.mutex);
  // A thread comes here once for each pixel it handles, so it is added only the first time;
  // otherwise one thread could count as two.
  if (std::find(m.seen.begin(), m.seen.end(), std::this_thread::get_id()) == m.seen.end())
    m.seen.push_back(std::this_thread::get_id());
  m.met.notify_all();
  // Waiting releases the mutex, which lets a second thread in to add itself. The limit turns a
  // missing second thread into a failed expectation instead of an endless wait.
  if (!m.met.wait_for(lock, std::chrono::seconds(20), [&] { return m.seen.size() >= 2; }))
    m.timedOut = true;
  return kErrorSuccess;
}

TEST_F(IterationTest, RunsOnSeveralThreads) {
  // Many short rows, so there is work to share out between the threads.
  Image source(kPixelFormatArgb16, 4, 64);
  Image destination(kPixelFormatArgb16, 4, 64);
  Meeting meeting;
  ASSERT_EQ(Iterate16(source, destination, nullptr, &meeting, Meet), kErrorSuccess);
  EXPECT_FALSE(meeting.timedOut);
  EXPECT_GE(host_.pixels().Iterations().back().threads, 2u);
}

// Counts before it decides, so the failing call is in the count too. The job is a bare atomic
// counter here, not a Visits.
ErrorCode FailAtFiveSeven(void* job, std::int32_t x, std::int32_t y, const Pixel16*, Pixel16*) {
  ++*static_cast<std::atomic<std::int64_t>*>(job);
  return x == 5 && y == 7 ? 9 : kErrorSuccess;
}

class SingleThreadIterationTest : public IterationTest {
 protected:
  SingleThreadIterationTest() : IterationTest(1) {}
};

TEST_F(SingleThreadIterationTest, FirstFailureStopsTheIterationAndIsItsResult) {
  Image source(kPixelFormatArgb16, 10, 12);
  Image destination(kPixelFormatArgb16, 10, 12);
  std::atomic<std::int64_t> calls{0};
  EXPECT_EQ(Iterate16(source, destination, nullptr, &calls, FailAtFiveSeven), 9);
  // Rows 0 to 6 give 70 calls and row 7 gives six more, x = 0 to 5: 76 in all. The exact number
  // holds only because a single thread goes through the rows in order.
  EXPECT_EQ(calls.load(), 7 * 10 + 6);  // row by row, up to and with (5, 7)
}

TEST_F(IterationTest, FailureOnOneThreadIsTheResult) {
  Image source(kPixelFormatArgb16, 10, 400);
  Image destination(kPixelFormatArgb16, 10, 400);
  std::atomic<std::int64_t> calls{0};
  EXPECT_EQ(Iterate16(source, destination, nullptr, &calls, FailAtFiveSeven), 9);
  // Other threads may be anywhere in their rows when (5, 7) fails, so the number of calls is not
  // fixed; the only bound is one call for each of the 4000 pixels.
  EXPECT_LE(calls.load(), 10 * 400);
}

TEST_F(IterationTest, RefusesWhatItCannotIterate) {
  Image source(kPixelFormatArgb16, 8, 6);
  Image destination(kPixelFormatArgb16, 8, 6);
  Image small(kPixelFormatArgb16, 4, 6);
  Image eightBit(kPixelFormatArgb8, 8, 6);
  // A copy of the descriptor with the same size, format and pixel address as the destination; only
  // the magic differs, so nothing else can be the reason for the refusal.
  PixelBuffer foreign = destination.buffer();
  foreign.hostMagic = 0;
  const Rect outside{0, 0, 9, 6};
  const Rect negative{-1, 0, 4, 6};
  const Rect whole{0, 0, 8, 6};
  // Shared by all the cases below, so that a single callback from any of them would show in the
  // final check.
  Visits visits(source, destination);
  const struct {
    const char* name;
    const PixelBuffer* source;
    const Rect* area;
    PixelBuffer* destination;
  } cases[] = {
      {"area past the right edge", &source.buffer(), &outside, &destination.buffer()},
      {"area left of the buffer", &source.buffer(), &negative, &destination.buffer()},
      {"area past the source", &small.buffer(), &whole, &destination.buffer()},
      {"foreign destination", &source.buffer(), &whole, &foreign},
      {"foreign source", &foreign, &whole, &destination.buffer()},
      {"null source", nullptr, &whole, &destination.buffer()},
      {"null destination", &source.buffer(), &whole, nullptr},
      {"8-bit buffers", &eightBit.buffer(), &whole, &eightBit.buffer()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hostsim::kIterationService16.iterate(&host_.input(), 0, 6, c.source, c.area, &visits,
                                                   CountVisit, c.destination),
              kHostErrorBadArgument);
  }
  // A null callback, with buffers and an area that are otherwise fine.
  EXPECT_EQ(hostsim::kIterationService16.iterate(&host_.input(), 0, 6, &source.buffer(), &whole,
                                                 &visits, nullptr, &destination.buffer()),
            kHostErrorBadArgument);
  // Refusal has to come before the first pixel, not halfway through the area.
  for (const auto& count : visits.counts) EXPECT_EQ(count.load(), 0);
}

TEST_F(IterationTest, EmptyAreasCallNothingAndReachTheEnd) {
  Image source(kPixelFormatArgb16, 8, 6);
  Image destination(kPixelFormatArgb16, 8, 6);
  Visits visits(source, destination);
  // Inverted areas are empty too, wherever they lie.
  for (const Rect area :
       {Rect{0, 3, 8, 3}, Rect{0, 5, 8, 1}, Rect{6, 0, 2, 6}, Rect{100, 100, -100, -100}}) {
    SCOPED_TRACE(::testing::Message()
                 << area.left << ", " << area.top << ", " << area.right << ", " << area.bottom);
    // Makes record 0 the one of this case.
    host_.pixels().ClearRecords();
    // The final value is the area's height, which is negative for some inverted areas: {0, 5, 8,
    // 1} gives 1 - 5 = -4. The iteration must still report reaching that value, although it has no
    // row to process.
    EXPECT_EQ(Iterate16(source, destination, &area, &visits, CountVisit, 0, area.bottom - area.top),
              kErrorSuccess);
    const auto record = host_.pixels().Iterations().at(0);
    EXPECT_EQ(record.callbacks, 0);
    EXPECT_EQ(record.progressReached, area.bottom - area.top);
  }
  for (const auto& count : visits.counts) EXPECT_EQ(count.load(), 0);
}

TEST_F(IterationTest, ProgressGoesFromBaseToFinal) {
  Image source(kPixelFormatArgb16, 8, 40);
  Image destination(kPixelFormatArgb16, 8, 40);
  Visits visits(source, destination);
  // Base 5 and final 25 differ from the 40 rows, so progress has to be scaled to the range and
  // cannot be a plain row number.
  ASSERT_EQ(Iterate16(source, destination, nullptr, &visits, CountVisit, 5, 25), kErrorSuccess);
  const auto record = host_.pixels().Iterations().at(0);
  EXPECT_EQ(record.progressBase, 5);
  EXPECT_EQ(record.progressFinal, 25);
  EXPECT_EQ(record.progressReached, 25);
  // The record may count several reports, while the journal below must hold a single progress
  // entry, with the final value.
  EXPECT_GE(record.progressReports, 1);
  const auto progress = host_.journal().Of(calls::kIterateProgress);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].index, 25);
}

TEST(BufferService, AnswersEachBuffersFormat) {
  Host host(Effect());
  Host::Scope scope(&host);
  for (PixelFormat format : {kPixelFormatArgb8, kPixelFormatArgb16, kPixelFormatArgbF32}) {
    Image image(format, 3, 2, 4);
    // Starts as unknown in each round, so a service that returned success without writing an
    // answer would fail the comparison.
    PixelFormat answer = kPixelFormatUnknown;
    EXPECT_EQ(hostsim::kBufferService.getPixelFormat(&image.buffer(), &answer), kErrorSuccess);
    EXPECT_EQ(answer, format);
    std::int32_t rowBytes = 0;
    void* data = nullptr;
    EXPECT_EQ(hostsim::kBufferService.getRowBytes(&image.buffer(), &rowBytes), kErrorSuccess);
    EXPECT_EQ(hostsim::kBufferService.getBaseAddress(&image.buffer(), &data), kErrorSuccess);
    EXPECT_EQ(rowBytes, image.buffer().rowBytes);
    EXPECT_EQ(data, image.buffer().data);
  }
  Image image(kPixelFormatArgb8, 3, 2);
  PixelBuffer foreign = image.buffer();
  foreign.hostMagic = 0;
  PixelFormat answer = kPixelFormatUnknown;
  EXPECT_EQ(hostsim::kBufferService.getPixelFormat(&foreign, &answer), kHostErrorBadArgument);
  // A refused call leaves the caller's variable as it was.
  EXPECT_EQ(answer, PixelFormat{kPixelFormatUnknown});
  // From here on the host gives this format for a buffer that is really 8-bit, which lets tests
  // feed an effect a format of their choosing.
  host.pixels().AnswerFormat(PixelFormat{0x12345678});
  EXPECT_EQ(hostsim::kBufferService.getPixelFormat(&image.buffer(), &answer), kErrorSuccess);
  EXPECT_EQ(answer, PixelFormat{0x12345678});
}

}  // namespace
}  // namespace duskara::testing
