// Whole-frame renders through the stand-in host and the loaded effect
// library, 3840 x 2160, at each depth, on one thread and on all threads,
// beside a memcpy of the same frame on one thread and on all threads (the
// host's worker pool, split by rows as the iteration is). After the run a
// summary gives each render's megapixels per second and its share of the
// memcpy with the same threads. Beside the host's renders, the tool's own:
// the same frames through the core's rows on a part pool.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/render/CoreRows.h"
#include "core/ControlSet.h"
#include "hostsim/Host.h"
#include "hostsim/Image.h"
#include "hostsim/Library.h"
#include "hostsim/Renderer.h"
#include "parts/PartPool.h"

namespace duskara {
namespace {

using hostsim::Host;
using hostsim::HostSettings;
using hostsim::Image;

constexpr std::int32_t kWidth = 3840;
constexpr std::int32_t kHeight = 2160;
// 8,294,400 pixels, held as a double so that dividing by 1e6 keeps the fraction: 8.2944 megapixels
// a frame.
constexpr double kFramePixels = double(kWidth) * kHeight;

// Loads the library on the first call and keeps it until the process ends, so it outlives the
// hosts built on it.
const hostsim::EffectLibrary& Effect() {
  static const hostsim::EffectLibrary library(hostsim::DefaultEffectPath());
  return library;
}

struct DepthInfo {
  const char* name;
  PixelFormat format;
};
// Register and PrintSummary both walk this table, and its names form part of the benchmark names
// that the summary looks up. A row added here appears in both.
constexpr DepthInfo kDepths[] = {
    {"8", kPixelFormatArgb8}, {"16", kPixelFormatArgb16}, {"F32", kPixelFormatArgbF32}};

// One frame's buffers per depth, made once and shared by every benchmark.
struct Frame {
  // Only the input is filled; the renders and copies overwrite the output.
  explicit Frame(PixelFormat format)
      : input(format, kWidth, kHeight), output(format, kWidth, kHeight) {
    input.FillNoise(1);
  }
  Image input;
  Image output;
};

// Builds a depth's frame on its first request and keeps it for the rest of the process. Callers
// ask before their timed loop, so allocation and noise filling stay out of the figures.
Frame& FrameOf(PixelFormat format) {
  static std::map<PixelFormat, std::unique_ptr<Frame>> frames;
  auto& frame = frames[format];
  if (!frame) frame = std::make_unique<Frame>(format);
  return *frame;
}

// A host with the effect applied: Pentone, with or without blending.
std::unique_ptr<Host> MakeHost(unsigned threads, std::int32_t blend) {
  HostSettings settings;
  settings.threads = threads;
  auto host = std::make_unique<Host>(Effect(), settings);
  // A null host tells RunRender to report the benchmark as skipped instead of timing a failed
  // setup.
  if (host->Setup() != kErrorSuccess) return nullptr;
  host->controls().SetPopup(static_cast<std::int32_t>(ControlIndex::Tones),
                            static_cast<std::int32_t>(ToneMode::Pentone));
  host->controls().SetFixed(static_cast<std::int32_t>(ControlIndex::Blend), blend);
  return host;
}

// The counter is the work of one iteration; the library multiplies it by the iterations and
// divides by the elapsed time. A frame in 10 ms gives 8.2944 / 0.01 = 829.4 MP/s.
void SetRate(benchmark::State& state) {
  state.counters["MP/s"] =
      benchmark::Counter(kFramePixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void RunRender(benchmark::State& state, PixelFormat format, unsigned threads, std::int32_t blend,
               hostsim::RenderPath path) {
  Frame& frame = FrameOf(format);
  auto host = MakeHost(threads, blend);
  if (!host) {
    state.SkipWithError("the effect could not be set up");
    return;
  }
  for (auto _ : state) {
    const ErrorCode code = hostsim::RenderImage(*host, frame.input, frame.output, 0, path);
    if (code != kErrorSuccess) {
      // SkipWithError does not leave a range-based loop by itself, so the break is needed.
      state.SkipWithError(("render failed with " + std::to_string(code)).c_str());
      break;
    }
    // The host keeps a record of every call; a long run must not grow it.
    host->journal().Clear();
    host->pixels().ClearRecords();
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

// The tool's render of the frame: the job read from the host's controls
// once per frame, as the tool reads it, then the core's rows.
void RunCore(benchmark::State& state, PixelFormat format, unsigned threads, std::int32_t blend) {
  Frame& frame = FrameOf(format);
  auto host = MakeHost(1, blend);
  if (!host) {
    state.SkipWithError("the effect could not be set up");
    return;
  }
  parts::PartPool pool(threads);
  for (auto _ : state) {
    const cli::CoreJob job = cli::CoreJobAt(host->controls(), 0, host->input().timeScale);
    cli::RenderCoreImage(job, frame.input, frame.output, pool);
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

void RunMemcpy(benchmark::State& state, PixelFormat format, unsigned threads) {
  Frame& frame = FrameOf(format);
  parts::PartPool pool(threads);
  // The input's stride also serves the output, because both images of a frame share one format and
  // size.
  const std::size_t rowBytes = static_cast<std::size_t>(frame.input.buffer().rowBytes);
  // Eight pieces per pool thread, but never more pieces than rows. A pool of size 1 gets 8 pieces
  // of 270 rows.
  const std::int64_t pieces = std::min<std::int64_t>(kHeight, std::int64_t{pool.size()} * 8);
  // Rounded up so that the pieces together cover the last row.
  const std::int64_t rowsPerPiece = (kHeight + pieces - 1) / pieces;
  const std::uint8_t* in = frame.input.bytes().data();
  std::uint8_t* out = frame.output.bytes().data();
  const auto piece = [&](std::size_t i) {
    const std::int64_t top = static_cast<std::int64_t>(i) * rowsPerPiece;
    const std::int64_t rows = std::min<std::int64_t>(kHeight - top, rowsPerPiece);
    // Rounding up can leave trailing pieces empty. With a pool size of 32 there are 256 pieces of
    // 9 rows: piece 239 ends at row 2160, and pieces 240 to 255 copy nothing. The pieces write
    // separate rows, so they need no lock.
    if (rows > 0)
      std::memcpy(out + top * rowBytes, in + top * rowBytes,
                  static_cast<std::size_t>(rows) * rowBytes);
  };
  for (auto _ : state) {
    pool.Run(static_cast<std::size_t>(pieces), piece);
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

// Labels a setting of 0 as "all". Registration and summary must both use it, or their names would
// not match.
std::string ThreadsName(unsigned threads) { return threads == 1 ? "1" : "all"; }

void Register() {
  for (const DepthInfo& depth : kDepths) {
    for (unsigned threads : {1u, 0u}) {
      const std::string suffix = std::string(depth.name) + "/threads:" + ThreadsName(threads);
      benchmark::RegisterBenchmark(("Render/plain/" + suffix).c_str(), RunRender, depth.format,
                                   threads, 0, hostsim::RenderPath::kDirect)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      // A blend the control can hold: 16384 / 65536.
      benchmark::RegisterBenchmark(("Render/blend/" + suffix).c_str(), RunRender, depth.format,
                                   threads, 16384, hostsim::RenderPath::kDirect)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("Render/planned/" + suffix).c_str(), RunRender, depth.format,
                                   threads, 0, hostsim::RenderPath::kPlanned)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("Render/core/" + suffix).c_str(), RunCore, depth.format,
                                   threads, 0)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("Render/core-blend/" + suffix).c_str(), RunCore, depth.format,
                                   threads, 16384)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("Memcpy/" + suffix).c_str(), RunMemcpy, depth.format, threads)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

// Prints the usual table and keeps each run's rate for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // Other aggregates, such as the standard deviation, carry the same counter and would
      // overwrite the rate.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
      const auto rate = run.counters.find("MP/s");
      // A later report replaces an earlier one under the same name, so with repetitions the mean,
      // reported after the single runs, is what remains.
      if (rate != run.counters.end()) rates_[run.run_name.function_name] = rate->second.value;
    }
  }

  void PrintSummary() const {
    std::printf("\n%-6s %-8s %-10s %12s %12s\n", "depth", "threads", "render", "MP/s", "x memcpy");
    for (const DepthInfo& depth : kDepths) {
      for (unsigned threads : {1u, 0u}) {
        const std::string suffix = std::string(depth.name) + "/threads:" + ThreadsName(threads);
        const auto copy = rates_.find("Memcpy/" + suffix);
        for (const char* kind : {"plain", "blend", "planned", "core", "core-blend", "memcpy"}) {
          const std::string name = std::string(kind) == "memcpy"
                                       ? "Memcpy/" + suffix
                                       : std::string("Render/") + kind + "/" + suffix;
          const auto rate = rates_.find(name);
          if (rate == rates_.end()) continue;
          if (copy == rates_.end()) {
            std::printf("%-6s %-8s %-10s %12.1f %12s\n", depth.name, ThreadsName(threads).c_str(),
                        kind, rate->second, "-");
          } else {
            std::printf("%-6s %-8s %-10s %12.1f %12.2f\n", depth.name, ThreadsName(threads).c_str(),
                        kind, rate->second, rate->second / copy->second);
          }
        }
      }
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace
}  // namespace duskara

int main(int argc, char** argv) {
  duskara::Register();
  benchmark::Initialize(&argc, argv);
  // Initialize removes the options it knows from argv, so anything left is a mistake and ends the
  // program before a long run starts.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  duskara::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
