// The stand-in host's pixel services on their own: the iteration services
// must visit every pixel of the area exactly once with the pixels at the
// same place, on several threads, and refuse what a real host would refuse
// without crashing; the buffer service answers each buffer's format.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ControlSet.h"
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
  // One counter for each pixel of the destination, row by row without padding, all starting at
  // zero. Only references to the images are kept, so both must outlive this object.
  Visits(const Image& source, Image& destination)
      : source(source),
        destination(destination),
        counts(static_cast<std::size_t>(destination.width() * destination.height())) {}
  const Image& source;
  Image& destination;
  // Atomic because callbacks run on several threads: if two of them visited the same pixel at
  // once, a plain int could lose a count and hide the duplicate.
  std::vector<std::atomic<int>> counts;
  std::atomic<int> misplaced{0};
};

// The job is the Visits passed to the iteration. Comparing addresses, not colours, catches a wrong
// row or column even where two pixels happen to be equal. In an image 37 wide, pixel (4, 2) has
// counter 2 * 37 + 4 = 78.
ErrorCode CountVisit(void* job, std::int32_t x, std::int32_t y, const Pixel16* in, Pixel16* out) {
  auto& v = *static_cast<Visits*>(job);
  if (in != &v.source.At<Pixel16>(x, y) || out != &v.destination.At<Pixel16>(x, y)) ++v.misplaced;
  ++v.counts[static_cast<std::size_t>(y * v.destination.width() + x)];
  // The write lets tests that compare image bytes notice a callback that should not have run.
  out->red = in->red;
  return kErrorSuccess;
}

class IterationTest : public ::testing::Test {
 protected:
  // Four threads unless a derived fixture asks for another number; tests that need a fixed order
  // of callbacks pass 1.
  explicit IterationTest(unsigned threads = 4)
      : host_(Effect(), HostSettings{13, 28, threads}), scope_(&host_) {}

  // Calls the 16-bit service directly, without the effect in between. A null area means the
  // destination's extent; base and final are the progress values at the start and the end of the
  // iteration.
  ErrorCode Iterate16(const Image& source, Image& destination, const Rect* area, void* job,
                      PixelCallback16 callback, std::int32_t base = 0, std::int32_t final = 0) {
    return hostsim::kIterationService16.iterate(&host_.input(), base, final, &source.buffer(), area,
                                                job, callback, &destination.buffer());
  }

  // The host comes first because the scope refers to it and must end before it does. Calls to the
  // buffer service pass no host at all, so the scope stays open for the whole test.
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
    // The paddings differ on purpose: rows are 37 * 8 + 6 = 302 bytes in the source and 306 in the
    // destination. Stepping through one image with the other's row bytes gives pointers that count
    // as misplaced.
    Image source(kPixelFormatArgb16, 37, 23, 6);
    Image destination(kPixelFormatArgb16, 37, 23, 10);
    source.FillNoise(1);
    // Smaller than the image, so that a null area taken as the whole buffer would be caught. The
    // extent has 33 * 9 = 297 pixels, the explicit area 29 * 19 = 551.
    destination.SetExtent({4, 0, 37, 9});
    Visits visits(source, destination);
    const Rect expected = c.area.value_or(destination.buffer().extent);
    ASSERT_EQ(Iterate16(source, destination, c.area ? &*c.area : nullptr, &visits, CountVisit),
              kErrorSuccess);
    EXPECT_EQ(visits.misplaced.load(), 0);
    for (std::int32_t y = 0; y < 23; ++y) {
      for (std::int32_t x = 0; x < 37; ++x) {
        // Right and bottom are exclusive: the pixels at x = expected.right and y = expected.bottom
        // must stay unvisited.
        const bool inside =
            x >= expected.left && x < expected.right && y >= expected.top && y < expected.bottom;
        ASSERT_EQ(visits.counts[static_cast<std::size_t>(y * 37 + x)].load(), inside ? 1 : 0)
            << x << ", " << y;
      }
    }
    const auto records = host_.pixels().Iterations();
    ASSERT_FALSE(records.empty());
    // The host's own count of callbacks must agree with the counters above.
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
  // Each thread is entered once, however many pixels it handles, so a size of 2 means two
  // different threads. The mutex guards this list and the flag.
  std::vector<std::thread::id> seen;
  bool timedOut = false;
};

// Waiting gives up the mutex, which is what lets a second thread in to add itself and wake the
// first. Once two are listed the condition holds at once, and later callbacks pass without
// waiting.
ErrorCode Meet(void* job, std::int32_t, std::int32_t, const Pixel16*, Pixel16*) {
  auto& m = *static_cast<Meeting*>(job);
  std::unique_lock lock(m.mutex);
  if (std::find(m.seen.begin(), m.seen.end(), std::this_thread::get_id()) == m.seen.end())
    m.seen.push_back(std::this_thread::get_id());
  m.met.notify_all();
  // The time limit turns an iteration that stays on one thread into a failed expectation instead
  // of a test that hangs.
  if (!m.met.wait_for(lock, std::chrono::seconds(20), [&] { return m.seen.size() >= 2; }))
    m.timedOut = true;
  return kErrorSuccess;
}

TEST_F(IterationTest, RunsOnSeveralThreads) {
  // Many short rows, so that there is work to share out among the threads.
  Image source(kPixelFormatArgb16, 4, 64);
  Image destination(kPixelFormatArgb16, 4, 64);
  Meeting meeting;
  ASSERT_EQ(Iterate16(source, destination, nullptr, &meeting, Meet), kErrorSuccess);
  EXPECT_FALSE(meeting.timedOut);
  EXPECT_GE(host_.pixels().Iterations().back().threads, 2u);
}

// The call is counted before the pixel is tested, so the failing call is part of the total. The
// job here is just the counter, and no pixel is touched.
ErrorCode FailAtFiveSeven(void* job, std::int32_t x, std::int32_t y, const Pixel16*, Pixel16*) {
  ++*static_cast<std::atomic<std::int64_t>*>(job);
  return x == 5 && y == 7 ? 9 : kErrorSuccess;
}

// With one thread the order of the callbacks is fixed, which makes the exact number of calls
// before a failure predictable.
class SingleThreadIterationTest : public IterationTest {
 protected:
  SingleThreadIterationTest() : IterationTest(1) {}
};

TEST_F(SingleThreadIterationTest, FirstFailureStopsTheIterationAndIsItsResult) {
  Image source(kPixelFormatArgb16, 10, 12);
  Image destination(kPixelFormatArgb16, 10, 12);
  std::atomic<std::int64_t> calls{0};
  // The callback's own code 9 is handed through as the iteration's result, not replaced by one of
  // the host's.
  EXPECT_EQ(Iterate16(source, destination, nullptr, &calls, FailAtFiveSeven), 9);
  EXPECT_EQ(calls.load(), 7 * 10 + 6);  // row by row, up to and with (5, 7)
}

TEST_F(IterationTest, FailureOnOneThreadIsTheResult) {
  Image source(kPixelFormatArgb16, 10, 400);
  Image destination(kPixelFormatArgb16, 10, 400);
  std::atomic<std::int64_t> calls{0};
  EXPECT_EQ(Iterate16(source, destination, nullptr, &calls, FailAtFiveSeven), 9);
  // How many callbacks the other threads still make before they notice the failure depends on
  // timing, so only the upper limit of one call per pixel can be checked.
  EXPECT_LE(calls.load(), 10 * 400);
}

TEST_F(IterationTest, RefusesWhatItCannotIterate) {
  Image source(kPixelFormatArgb16, 8, 6);
  Image destination(kPixelFormatArgb16, 8, 6);
  // Four pixels wide: an area of 8 x 6 fits the destination but runs past this source, so the area
  // has to be checked against both buffers.
  Image small(kPixelFormatArgb16, 4, 6);
  Image eightBit(kPixelFormatArgb8, 8, 6);
  // Only the magic differs from a good buffer, so the refusal can have no other cause.
  PixelBuffer foreign = destination.buffer();
  foreign.hostMagic = 0;
  const Rect outside{0, 0, 9, 6};
  const Rect negative{-1, 0, 4, 6};
  const Rect whole{0, 0, 8, 6};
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
  // The missing callback is tried apart from the table, with buffers and an area that are
  // otherwise accepted.
  EXPECT_EQ(hostsim::kIterationService16.iterate(&host_.input(), 0, 6, &source.buffer(), &whole,
                                                 &visits, nullptr, &destination.buffer()),
            kHostErrorBadArgument);
  // Every refusal has to come before the first callback, not partway through the area.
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
    host_.pixels().ClearRecords();
    // The final progress is the area's height, which is negative for inverted areas: bottom 1 less
    // top 5 gives -4, and the last area gives -200. The host has to report it as reached all the
    // same. That last area also lies outside the buffer, so emptiness is decided before the bounds
    // are checked.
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
  ASSERT_EQ(Iterate16(source, destination, nullptr, &visits, CountVisit, 5, 25), kErrorSuccess);
  const auto record = host_.pixels().Iterations().at(0);
  EXPECT_EQ(record.progressBase, 5);
  EXPECT_EQ(record.progressFinal, 25);
  EXPECT_EQ(record.progressReached, 25);
  // How often progress is reported on the way is left open. The journal still gets a single entry
  // for the whole iteration, with the final value 25 as its index.
  EXPECT_GE(record.progressReports, 1);
  const auto progress = host_.journal().Of(calls::kIterateProgress);
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].index, 25);
}

// Buffer records damaged the ways a careless or hostile effect could hand
// them in; before the host checked buffers whole, the iteration and the copy
// read and wrote past the image's storage on most of them.
struct BufferDamage {
  const char* what;
  // Applied to a copy of the image's buffer record, so the image itself stays intact for the next
  // case.
  void (*apply)(PixelBuffer& buffer);
  // An overrun counts the last row's pixels but not its padding. Six rows of 136 bytes need 5 *
  // 136 + 64 = 744 bytes, 336 more than the 408 there are; a seventh row of 68 needs 6 * 68 + 64 =
  // 472, which is 64 too many.
  const char* fault;  // the start of the misuse record's reason
};

// Room for a whole buffer that is no image's.
alignas(8) std::uint8_t gForeign[1024];

// Applied to a 16-bit 8 x 6 buffer with 4 bytes of row padding: rows of 68
// bytes, 408 in all.
const BufferDamage kBufferDamages[] = {
    {"row bytes fewer than the width's pixels", [](PixelBuffer& b) { b.rowBytes = 56; },
     "row bytes 56 are fewer than width 8 times 8 bytes"},
    {"row bytes 0", [](PixelBuffer& b) { b.rowBytes = 0; },
     "row bytes 0 are fewer than width 8 times 8 bytes"},
    {"negative row bytes", [](PixelBuffer& b) { b.rowBytes = -68; },
     "row bytes -68 are fewer than width 8 times 8 bytes"},
    {"width past the row", [](PixelBuffer& b) { b.width = 9; },
     "row bytes 68 are fewer than width 9 times 8 bytes"},
    {"rows past the storage", [](PixelBuffer& b) { b.rowBytes = 136; },
     "8 x 6 rows of 136 bytes run 336 bytes past the image's storage"},
    {"one row too many", [](PixelBuffer& b) { b.height = 7; },
     "8 x 7 rows of 68 bytes run 64 bytes past the image's storage"},
    {"first pixel moved into the padding",
     [](PixelBuffer& b) { b.data = static_cast<std::uint8_t*>(b.data) + 8; },
     "8 x 6 rows of 68 bytes run 4 bytes past the image's storage"},
    {"pixels in memory the host did not allocate", [](PixelBuffer& b) { b.data = gForeign; },
     "first pixel outside every image the host holds"},
    {"first pixel misaligned",
     [](PixelBuffer& b) { b.data = static_cast<std::uint8_t*>(b.data) + 1; },
     "first pixel or row bytes 68 not aligned to 2 bytes"},
    {"odd row bytes", [](PixelBuffer& b) { b.rowBytes = 67; },
     "first pixel or row bytes 67 not aligned to 2 bytes"},
    {"no pixels", [](PixelBuffer& b) { b.data = nullptr; },
     "first pixel outside every image the host holds"},
    {"negative size", [](PixelBuffer& b) { b.height = -6; }, "size 8 x -6 is negative"},
    {"extent past the buffer", [](PixelBuffer& b) { b.extent.right = 9; },
     "extent 0 0 9 6 lies outside 8 x 6"},
    {"not the host's", [](PixelBuffer& b) { b.hostMagic = 0; }, "not a buffer of this host"},
    {"unknown format", [](PixelBuffer& b) { b.hostFormat = kPixelFormatUnknown; },
     "a pixel format the host does not know"},
};

// Every service that takes a buffer, with the two buffers it is handed.
struct BufferUse {
  const char* what;
  bool twoBuffers;  // the misuse record says which was damaged
  // The uses are lambdas without captures, so host, buffers and counters all come in as arguments.
  // Only the iterations use the counters.
  ErrorCode (*use)(Host& host, const PixelBuffer* source, PixelBuffer* destination, Visits* visits);
};

const BufferUse kBufferUses[] = {
    {"iteration over the extent", true,
     [](Host& host, const PixelBuffer* source, PixelBuffer* destination, Visits* visits) {
       // With a null area the service depends on the destination's own extent, which is one of the
       // things damaged.
       return hostsim::kIterationService16.iterate(&host.input(), 0, 6, source, nullptr, visits,
                                                   CountVisit, destination);
     }},
    {"iteration over an area", true,
     [](Host& host, const PixelBuffer* source, PixelBuffer* destination, Visits* visits) {
       // Exactly the undamaged image's size, so a refusal is due to the buffer and not to the
       // area.
       const Rect area{0, 0, 8, 6};
       return hostsim::kIterationService16.iterate(&host.input(), 0, 6, source, &area, visits,
                                                   CountVisit, destination);
     }},
    {"buffer copy", true,
     [](Host& host, const PixelBuffer* source, PixelBuffer* destination, Visits*) {
       return host.input().utilities->bufferCopy(host.ref(), source, destination, nullptr, nullptr);
     }},
    {"buffer copy of rectangles", true,
     [](Host& host, const PixelBuffer* source, PixelBuffer* destination, Visits*) {
       // Both rectangles fit the undamaged images, so the copy may not rely on them alone: the
       // whole buffer has to be valid.
       const Rect rect{0, 0, 8, 6};
       return host.input().utilities->bufferCopy(host.ref(), source, destination, &rect, &rect);
     }},
    {"format query of the destination", false,
     [](Host&, const PixelBuffer*, PixelBuffer* destination, Visits*) {
       PixelFormat format = kPixelFormatUnknown;
       return hostsim::kBufferService.getPixelFormat(destination, &format);
     }},
};

TEST_F(IterationTest, EveryServiceRefusesABufferItCannotUseWhole) {
  Image source(kPixelFormatArgb16, 8, 6, 4);
  Image destination(kPixelFormatArgb16, 8, 6, 4);
  source.FillNoise(1);
  destination.FillNoise(2);
  // Full copies of the images, to prove at the end that no refused call wrote a byte, padding
  // included.
  const Image sourceBefore = source, destinationBefore = destination;
  // The damage table's numbers hold only for this row size: 8 pixels of 8 bytes and 4 bytes of
  // padding.
  ASSERT_EQ(destination.buffer().rowBytes, 68);
  Visits visits(source, destination);
  for (const BufferUse& use : kBufferUses) {
    for (const bool damageSource : {true, false}) {
      // The format query looks at the destination alone, so damage to the source would go
      // unnoticed and the call would succeed.
      if (damageSource && !use.twoBuffers) continue;
      for (const BufferDamage& damage : kBufferDamages) {
        SCOPED_TRACE(::testing::Message()
                     << use.what << ", " << (damageSource ? "source" : "destination") << ": "
                     << damage.what);
        // Fresh copies for every case, so that damage does not add up and exactly one of the two
        // buffers is bad.
        PixelBuffer damagedSource = source.buffer();
        PixelBuffer damagedDestination = destination.buffer();
        damage.apply(damageSource ? damagedSource : damagedDestination);
        // Cleared each time, so that the single entry expected below belongs to this call.
        host_.journal().Clear();
        EXPECT_EQ(use.use(host_, &damagedSource, &damagedDestination, &visits),
                  kHostErrorBadArgument);
        const auto misuses = host_.journal().Of(calls::kMisuse);
        ASSERT_EQ(misuses.size(), 1u);
        const std::string side = !use.twoBuffers ? "" : damageSource ? "source: " : "destination: ";
        // Searched for within the entry, as other text, such as the name of the refusing service,
        // may stand around the reason. The side is part of the search, so blaming the wrong buffer
        // fails the test.
        EXPECT_NE(misuses[0].name.find(side + damage.fault), std::string::npos) << misuses[0].name;
      }
    }
  }
  for (const auto& count : visits.counts) EXPECT_EQ(count.load(), 0);
  EXPECT_EQ(source.bytes(), sourceBefore.bytes());
  EXPECT_EQ(destination.bytes(), destinationBefore.bytes());
}

// An image the host no longer holds: its storage was freed.
TEST_F(IterationTest, ABufferOfAnImageThatEndedIsRefused) {
  Image destination(kPixelFormatArgb16, 8, 6);
  // Outlives the image in the block below. Its magic, format and sizes are still those of a good
  // buffer; only the storage is gone, so the host has to know which images are alive.
  PixelBuffer ended{};
  {
    Image gone(kPixelFormatArgb16, 8, 6);
    ended = gone.buffer();
  }
  Visits visits(destination, destination);
  for (const BufferUse& use : kBufferUses) {
    SCOPED_TRACE(use.what);
    EXPECT_EQ(use.use(host_, &ended, &ended, &visits), kHostErrorBadArgument);
  }
  // A copy of a live image's record is as good as the image's own.
  PixelBuffer copy = destination.buffer();
  // Source and destination are the same image here. This pass and the one through the copied
  // record visit each pixel once, which makes the 2 expected below.
  EXPECT_EQ(Iterate16(destination, destination, nullptr, &visits, CountVisit), kErrorSuccess);
  EXPECT_EQ(hostsim::kIterationService16.iterate(&host_.input(), 0, 6, &copy, nullptr, &visits,
                                                 CountVisit, &copy),
            kErrorSuccess);
  for (const auto& count : visits.counts) EXPECT_EQ(count.load(), 2);
}

// The effect's own render through MainEntry, handed an output record that
// claims more than its storage: refused, with nothing written. The buffer
// service refuses to tell its format (516 from the effect); a host without
// that service has the effect go on to the iteration or the copy, which
// refuse.
TEST(DamagedBuffers, ARenderIntoADamagedOutputIsRefusedUntouched) {
  // Without the buffer service the blend value picks the path: 0 leads to the iteration and 65536
  // to the buffer copy. With the service, both stop at the format query.
  const struct {
    std::int32_t blend;
    bool bufferService;
    ErrorCode result;
    std::string_view refusedBy;
  } cases[] = {
      {0, true, kErrorUnavailable, calls::kBufferFormat},
      {65536, true, kErrorUnavailable, calls::kBufferFormat},
      {0, false, kHostErrorBadArgument, calls::kIterate16},
      {65536, false, kHostErrorBadArgument, calls::kBufferCopy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusedBy);
    Host host(Effect());
    ASSERT_EQ(host.Setup(), kErrorSuccess);
    host.controls().SetFixed(static_cast<std::int32_t>(ControlIndex::Blend), c.blend);
    if (!c.bufferService) host.faults().RefuseService(DUSKARA_SERVICE_BUFFER);
    Image input(kPixelFormatArgb16, 8, 6, 4);
    Image output(kPixelFormatArgb16, 8, 6, 4);
    input.FillNoise(3);
    output.FillNoise(4);
    const Image before = output;
    // The input is intact, so the damaged output is the only thing to refuse.
    host.controls().SetLayer(input.buffer());
    PixelBuffer damaged = output.buffer();
    // Claims rows twice their real size, so six of them run 336 bytes past the storage, as in the
    // damage table.
    damaged.rowBytes = 136;
    EXPECT_EQ(host.Call(kCommandRenderFrame, &damaged), c.result);
    EXPECT_EQ(output.bytes(), before.bytes());
    const auto misuses = host.journal().Of(calls::kMisuse);
    // One entry only: after the first refusal the effect must not try the same buffer on another
    // service.
    ASSERT_EQ(misuses.size(), 1u);
    // A search from the back limited to position 0 matches only at the start, so this asks whether
    // the entry begins with the refusing service's name.
    EXPECT_EQ(misuses[0].name.rfind(std::string(c.refusedBy) + ": ", 0), 0u) << misuses[0].name;
    // The effect has to release the services it acquired on the failing path too.
    EXPECT_TRUE(host.journal().ServicesBalanced());
  }
}

TEST(BufferService, AnswersEachBuffersFormat) {
  Host host(Effect());
  Host::Scope scope(&host);
  for (PixelFormat format : {kPixelFormatArgb8, kPixelFormatArgb16, kPixelFormatArgbF32}) {
    // The padding makes row bytes differ from width times pixel size: 3 * 4 + 4 = 16 for 8-bit
    // pixels, 28 for 16-bit and 52 for float.
    Image image(format, 3, 2, 4);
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
  // A refused query leaves the caller's variable as it was.
  EXPECT_EQ(answer, PixelFormat{kPixelFormatUnknown});
  // From here on the host gives this format in place of the buffer's own, even though it is none
  // of the three above. The buffer itself is still a valid one, so the query succeeds.
  host.pixels().AnswerFormat(PixelFormat{0x12345678});
  EXPECT_EQ(hostsim::kBufferService.getPixelFormat(&image.buffer(), &answer), kErrorSuccess);
  EXPECT_EQ(answer, PixelFormat{0x12345678});
}

}  // namespace
}  // namespace duskara::testing
