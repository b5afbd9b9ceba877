#include "cli/RenderCommand.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "cli/Errors.h"
#include "cli/Frames.h"
#include "cli/ImageFile.h"
#include "cli/PendingFile.h"

namespace duskara::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Everything the command line can get wrong, checked before any work: the
// frames against the patterns and the files, and that no output is an
// input.
FrameRange CheckFrames(const RenderOptions& options, const FramePattern& input,
                       const FramePattern& output) {
  if (input.IsSequence() && options.frames.empty())
    throw UsageError("input " + input.text() +
                     " has a frame number; give the frames to render with --frames FIRST-LAST");
  const FrameRange range = options.frames.empty() ? FrameRange{} : ParseFrameRange(options.frames);
  if (range.Count() > 1 && !output.IsSequence())
    throw UsageError("output " + output.text() + " has no frame number (such as %04d) for " +
                     std::to_string(range.Count()) + " frames");

  std::set<FileId> inputs;
  for (std::int32_t frame = range.first; frame <= range.last; ++frame) {
    const std::string path = input.At(frame);
    const auto id = IdOf(path);
    if (!id) {
      if (!input.IsSequence()) break;  // the reader says why
      throw Failure("--frames " + options.frames + " does not match the files: " + path +
                    " (frame " + std::to_string(frame) + ") does not exist");
    }
    inputs.insert(*id);
    if (!input.IsSequence()) break;
  }
  for (std::int32_t frame = range.first; frame <= range.last; ++frame) {
    const std::string path = output.At(frame);
    const auto id = IdOf(path);
    if (id && inputs.count(*id)) ThrowOverwrite(path);
    if (!output.IsSequence()) break;
  }
  return range;
}

// The bar redraws in place on a terminal; elsewhere nothing is drawn.
void DrawProgress(int done, int total, double seconds, bool last = false) {
  constexpr int kWidth = 30;
  const int filled = total > 0 ? done * kWidth / total : kWidth;
  char line[160];
  std::snprintf(line, sizeof line, "[%.*s%*s] %d/%d frames  %.1f frames/s", filled,
                "##############################", kWidth - filled, "", done, total,
                seconds > 0 ? done / seconds : 0.0);
  ShowProgress(line, last);
}

class FrameRenderer {
 public:
  FrameRenderer(const RenderOptions& options, Session& session, const FramePattern& input,
                const FramePattern& output, FrameRange range)
      : options_(options),
        session_(session),
        input_(input),
        output_(output),
        range_(range),
        pending_(static_cast<std::size_t>(range.Count())) {}

  // Renders all frames with `workers` threads; rethrows the first failure.
  void Run(unsigned workers, bool progress) {
    const unsigned iterationThreads = std::max(1u, session_.threads() / workers);
    std::vector<std::unique_ptr<hostsim::Host>> hosts;
    for (unsigned i = 0; i < workers; ++i) hosts.push_back(session_.MakeHost(iterationThreads));

    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i)
      threads.emplace_back([this, host = hosts[i].get()] { Work(*host); });
    if (progress) {
      while (finished_.load() < workers) {
        DrawProgress(done_.load(), range_.Count(),
                     std::chrono::duration<double>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    for (std::thread& thread : threads) thread.join();
    if (progress) {
      // The final state stays on the terminal.
      DrawProgress(done_.load(), range_.Count(),
                   std::chrono::duration<double>(Clock::now() - start).count(), true);
    }
    if (failure_) std::rethrow_exception(failure_);
    ThrowIfInterrupted();
  }

  // Moves every frame's file into place, in frame order.
  void Commit() {
    for (auto& file : pending_) file->Commit();
  }

 private:
  void Work(hostsim::Host& host) {
    try {
      for (;;) {
        if (stop_.load()) break;
        if (InterruptRequested()) {
          stop_.store(true);
          break;
        }
        const std::int32_t slot = next_.fetch_add(1);
        if (slot >= range_.Count()) break;
        RenderFrame(host, range_.first + slot, static_cast<std::size_t>(slot));
        done_.fetch_add(1);
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stop_.store(true);
    }
    finished_.fetch_add(1);
  }

  void RenderFrame(hostsim::Host& host, std::int32_t frame, std::size_t slot) {
    const std::string inPath = input_.At(frame);
    LoadedImage loaded = ReadImage(inPath, options_.depth);
    hostsim::Image rendered(loaded.pixels.format(), loaded.pixels.width(), loaded.pixels.height());
    const std::int32_t time = TimeOfFrame(frame);
    host.SetTime(time, kTimeStep, kTimeScale);
    if (const ErrorCode code =
            hostsim::RenderImage(host, loaded.pixels, rendered, time, session_.path()))
      throw Failure("the effect failed to render " + inPath + ": error " + std::to_string(code));
    // A long run keeps no record of what the effect did in earlier frames.
    host.journal().Clear();
    host.pixels().ClearRecords();

    auto file = std::make_unique<PendingFile>(output_.At(frame));
    WriteImage(*file, rendered, options_.channels.value_or(OutputChannels(loaded)), loaded.header);
    pending_[slot] = std::move(file);
  }

  const RenderOptions& options_;
  Session& session_;
  const FramePattern& input_;
  const FramePattern& output_;
  const FrameRange range_;
  std::vector<std::unique_ptr<PendingFile>> pending_;  // by slot; each written by one worker
  std::atomic<std::int32_t> next_{0};
  std::atomic<std::int32_t> done_{0};
  std::atomic<unsigned> finished_{0};  // workers that stopped
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::exception_ptr failure_;
};

}  // namespace

void RunRender(const RenderOptions& options) {
  const FramePattern input("input", options.input);
  const FramePattern output("output", options.output);
  const FrameRange range = CheckFrames(options, input, output);

  Session session(options.session);
  const ImageInfo info = ReadImageInfo(input.At(range.first));
  const Depth depth = options.depth.value_or(info.depth);
  const int channels = options.channels.value_or(info.alpha ? 4 : 3);
  CheckWritable(output.At(range.first), depth, channels);

  const unsigned workers =
      std::min<unsigned>(session.threads(), static_cast<unsigned>(range.Count()));
  const bool sequence = range.Count() > 1 || output.IsSequence();
  FrameRenderer renderer(options, session, input, output, range);
  const Clock::time_point start = Clock::now();
  renderer.Run(workers, sequence && isatty(STDERR_FILENO));
  renderer.Commit();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  if (sequence) {
    std::printf("rendered %d frames (%d-%d) into %s in %.2f s: %.1f frames per second\n",
                range.Count(), range.first, range.last, Printable(output.text()).c_str(), seconds,
                seconds > 0 ? range.Count() / seconds : 0.0);
  } else {
    std::printf("rendered %s into %s: %dx%d, %s, %s\n", Printable(input.At(range.first)).c_str(),
                Printable(output.At(range.first)).c_str(), info.width, info.height,
                DepthName(depth), channels == 4 ? "RGBA" : "RGB");
  }
}

}  // namespace duskara::cli
