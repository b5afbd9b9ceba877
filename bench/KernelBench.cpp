// Throughput of the tone kernels, called the way a host's iteration service
// calls them: through a function pointer, once per pixel of a 3840 x 2160
// frame, from an input buffer into an output buffer. Each depth also runs
// the same loop with a kernel that only copies its pixel, the cost floor of
// the per-pixel design, and a memcpy of the same buffers. After the run a
// summary gives every kernel's throughput as a share of its copy floor.
//
// On a shared machine run it with repetitions, interleaved:
//   kernel_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/ToneJob.h"
#include "core/ToneKernels.h"

namespace duskara {
namespace {

constexpr int32_t kWidth = 3840;
constexpr int32_t kHeight = 2160;
constexpr double kFramePixels = double(kWidth) * kHeight;

// Pseudo-random channel values, the same on every run, so that the segment a
// pixel falls in cannot be predicted from its neighbours.
struct Noise {
  uint32_t state = 0x2545F491u;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

template <typename Pixel>
struct Depth;

template <>
struct Depth<Pixel8> {
  using Job = ToneJob8;
  static constexpr const char* kName = "8";
  static Pixel8 Random(Noise& n) {
    const uint32_t v = n.Next();
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  }
  static Job MakeJob(float blend) {
    // Pentone with the default colours.
    Job job{};
    job.blendAmount = blend;
    job.stops = {{{255, 0, 0, 0},
                  {255, 64, 50, 10},
                  {255, 128, 100, 70},
                  {255, 192, 170, 120},
                  {255, 255, 255, 255},
                  {255, 255, 255, 255}}};
    SetToneRampShape(job, ToneRampShape8(5));
    return job;
  }
};

template <>
struct Depth<Pixel16> {
  using Job = ToneJob16;
  static constexpr const char* kName = "16";
  static Pixel16 Random(Noise& n) {
    auto channel = [&n] { return uint16_t(n.Next() % 32769u); };
    return {channel(), channel(), channel(), channel()};
  }
  static Job MakeJob(float blend) {
    Job job{};
    job.blendAmount = blend;
    job.stops = {{{32768, 0, 0, 0},
                  {32768, 8224, 6425, 1285},
                  {32768, 16448, 12850, 8995},
                  {32768, 24672, 21845, 15420},
                  {32768, 32768, 32768, 32768},
                  {32768, 32768, 32768, 32768}}};
    SetToneRampShape(job, ToneRampShape16(5));
    return job;
  }
};

template <>
struct Depth<PixelF32> {
  using Job = ToneJobF32;
  static constexpr const char* kName = "F32";
  static PixelF32 Random(Noise& n) {
    // Mostly 0..1, with some values beyond either end as float layers have.
    auto channel = [&n] { return float(n.Next() % 1201u) / 1000.0f - 0.1f; };
    return {channel(), channel(), channel(), channel()};
  }
  static Job MakeJob(float blend) {
    Job job{};
    job.blendAmount = blend;
    job.stops = {{{1, 0, 0, 0},
                  {1, 64 / 255.f, 50 / 255.f, 10 / 255.f},
                  {1, 128 / 255.f, 100 / 255.f, 70 / 255.f},
                  {1, 192 / 255.f, 170 / 255.f, 120 / 255.f},
                  {1, 1, 1, 1},
                  {1, 1, 1, 1}}};
    SetToneRampShape(job, ToneRampShapeF32(5));
    return job;
  }
};

template <typename Pixel>
using Kernel = ErrorCode (*)(void*, int32_t, int32_t, const Pixel*, Pixel*);

template <typename Pixel>
ErrorCode CopyKernel(void*, int32_t, int32_t, const Pixel* in, Pixel* out) {
  *out = *in;
  return kErrorSuccess;
}

// Input and output frames. Two large allocations start at the same offset
// within a page, and a store to one then stalls loads from the other at the
// same page offset (4K aliasing), which would distort every figure alike;
// the output starts a few cache lines further on, as independent host
// buffers usually would.
template <typename Pixel>
struct Frame {
  static constexpr std::size_t kPixels = std::size_t(kWidth) * kHeight;
  static constexpr std::size_t kOutputOffset = 1088 / sizeof(Pixel);
  std::vector<Pixel> in;
  std::vector<Pixel> outStorage;
  Pixel* out;
  Frame() : in(kPixels), outStorage(kPixels + kOutputOffset), out(&outStorage[kOutputOffset]) {
    Noise noise;
    for (Pixel& p : in) p = Depth<Pixel>::Random(noise);
  }
};

template <typename Pixel>
Frame<Pixel>& SharedFrame() {
  static Frame<Pixel> frame;
  return frame;
}

// The host's side of the loop. The kernel arrives as a run-time pointer, as
// it does from the effect's library, so the compiler cannot inline it.
template <typename Pixel>
ErrorCode Iterate(Kernel<Pixel> kernel, void* job, const Pixel* in, Pixel* out) {
  for (int32_t y = 0; y < kHeight; ++y) {
    const Pixel* row = in + std::ptrdiff_t(y) * kWidth;
    Pixel* outRow = out + std::ptrdiff_t(y) * kWidth;
    for (int32_t x = 0; x < kWidth; ++x) {
      const ErrorCode err = kernel(job, x, y, row + x, outRow + x);
      if (err != kErrorSuccess) return err;
    }
  }
  return kErrorSuccess;
}

void SetRate(benchmark::State& state) {
  state.counters["MP/s"] =
      benchmark::Counter(kFramePixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

template <typename Pixel>
void RunKernel(benchmark::State& state, Kernel<Pixel> kernel, float blend) {
  Frame<Pixel>& frame = SharedFrame<Pixel>();
  auto job = Depth<Pixel>::MakeJob(blend);
  for (auto _ : state) {
    Kernel<Pixel> k = kernel;
    benchmark::DoNotOptimize(k);
    benchmark::DoNotOptimize(Iterate(k, &job, frame.in.data(), frame.out));
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

template <typename Pixel>
void RunMemcpy(benchmark::State& state) {
  Frame<Pixel>& frame = SharedFrame<Pixel>();
  for (auto _ : state) {
    std::memcpy(frame.out, frame.in.data(), frame.in.size() * sizeof(Pixel));
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

template <typename Pixel>
void Register(Kernel<Pixel> plain, Kernel<Pixel> blend) {
  const std::string prefix = std::string("Tone") + Depth<Pixel>::kName + "/";
  benchmark::RegisterBenchmark((prefix + "plain").c_str(), RunKernel<Pixel>, plain, 0.0f);
  // A blend amount the Blend control can hold: 16384 / 65536.
  benchmark::RegisterBenchmark((prefix + "blend").c_str(), RunKernel<Pixel>, blend, 0.25f);
  benchmark::RegisterBenchmark((prefix + "copy").c_str(), RunKernel<Pixel>, CopyKernel<Pixel>,
                               0.0f);
  benchmark::RegisterBenchmark((prefix + "memcpy").c_str(), RunMemcpy<Pixel>);
}

// Prints the usual table and keeps every repetition's rate for the summary.
// The summary takes each benchmark's best repetition: other work on the
// machine only ever slows a repetition down, so the best one is the closest
// to the code's own cost, and the ratio of two best repetitions is the
// steadiest figure a shared machine gives.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Repeated benchmarks show only their aggregates, single runs themselves.
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) shown.push_back(run);
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const auto rate = run.counters.find("MP/s");
      if (rate == run.counters.end()) continue;
      double& best = best_[run.run_name.function_name];
      best = std::max(best, rate->second.value);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  void PrintSummary() const {
    std::printf("\nBest repetition of each:\n%-6s %-8s %12s %14s\n", "depth", "kernel", "MP/s",
                "x copy floor");
    for (const char* depth : {"8", "16", "F32"}) {
      const std::string prefix = std::string("Tone") + depth + "/";
      const auto floor = best_.find(prefix + "copy");
      for (const char* kernel : {"plain", "blend", "copy", "memcpy"}) {
        const auto rate = best_.find(prefix + kernel);
        if (rate == best_.end()) continue;
        if (floor == best_.end()) {
          std::printf("%-6s %-8s %12.1f %14s\n", depth, kernel, rate->second, "-");
        } else {
          std::printf("%-6s %-8s %12.1f %14.2f\n", depth, kernel, rate->second,
                      rate->second / floor->second);
        }
      }
    }
  }

 private:
  std::map<std::string, double> best_;
};

}  // namespace
}  // namespace duskara

int main(int argc, char** argv) {
  using namespace duskara;
  Register<Pixel8>(ToneKernel8, ToneBlendKernel8);
  Register<Pixel16>(ToneKernel16, ToneBlendKernel16);
  Register<PixelF32>(ToneKernelF32, ToneBlendKernelF32);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
