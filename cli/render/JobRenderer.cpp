#include "cli/render/JobRenderer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "cli/base/Errors.h"
#include "cli/base/Interrupts.h"
#include "cli/base/ProgressBar.h"
#include "cli/files/OutputFile.h"
#include "cli/looks/ControlOptions.h"

namespace duskara::cli {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

JobRenderer::JobRenderer(const OutputOptions& outputs, Session& session,
                         const ColorManagement& color, std::vector<Job> jobs, RunKind kind,
                         std::set<std::string> checked)
    : outputs_(outputs),
      session_(session),
      color_(color),
      jobs_(std::move(jobs)),
      kind_(kind),
      pending_(jobs_.size()),
      failures_(jobs_.size()),
      checked_(std::move(checked)) {}

void JobRenderer::Run(unsigned workers, bool progress, const char* what) {
  // The threads the workers leave go to the iteration services of some.
  const unsigned all = std::max(workers, session_.threads());
  std::vector<std::unique_ptr<hostsim::Host>> hosts;
  std::vector<unsigned> hostThreads;
  for (unsigned i = 0; i < workers; ++i) {
    hostThreads.push_back(all / workers + (i < all % workers ? 1 : 0));
    hosts.push_back(session_.MakeHost(hostThreads.back()));
  }

  const Clock::time_point start = Clock::now();
  const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  const int total = static_cast<int>(jobs_.size());
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i)
    threads.emplace_back(
        [this, host = hosts[i].get(), n = hostThreads[i]] { Work(*host, std::max(1u, n)); });
  if (progress) {
    while (finished_.load() < workers) {
      DrawProgress(what, done_.load(), total, seconds());
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  for (std::thread& thread : threads) thread.join();
  // The final state stays on the terminal.
  if (progress) DrawProgress(what, done_.load(), total, seconds(), true);
  if (stopping_) std::rethrow_exception(stopping_);
  ThrowIfInterrupted();
}

void JobRenderer::CommitAll() {
  for (auto& file : pending_) file->Commit();
}

void JobRenderer::Work(hostsim::Host& host, unsigned threads) {
  FrameBuffers buffers;
  ColorBuffers colorBuffers;
  colorBuffers.threads = static_cast<int>(threads);
  for (;;) {
    if (stop_.load()) break;
    if (InterruptRequested()) {
      stop_.store(true);
      break;
    }
    const std::size_t slot = next_.fetch_add(1);
    if (slot >= jobs_.size()) break;
    try {
      Render(host, jobs_[slot], slot, buffers, colorBuffers);
      done_.fetch_add(1);
    } catch (const Failure& failure) {
      if (kind_ == RunKind::kBatchKeepGoing) {
        failures_[slot] = failure.what();
      } else {
        Stop(std::current_exception());
      }
    } catch (...) {
      Stop(std::current_exception());
    }
    wake_.notify_all();
  }
  finished_.fetch_add(1);
  wake_.notify_all();
}

void JobRenderer::Stop(std::exception_ptr failure) {
  std::lock_guard lock(mutex_);
  if (!stopping_) stopping_ = failure;
  stop_.store(true);
}

void JobRenderer::Render(hostsim::Host& host, const Job& job, std::size_t slot,
                         FrameBuffers& buffers, ColorBuffers& colorBuffers) {
  // Colour is converted in float, from the file's values as read.
  const InputHeader input =
      ReadPixels(job.input, color_.Active() ? Depth::kFloat : outputs_.depth, buffers);
  OutputPlan plan = PlanOutput(input, job.output, outputs_);
  const ColorConversion* color = color_.For(input.header, input.format, job.input);
  if (color) color->Describe(plan.header);
  CheckOnce(job.output, plan);

  const hostsim::Image& rendered =
      RenderFrame(host, session_, color, plan.depth, job.time, buffers, colorBuffers, job.input);
  auto file = std::make_unique<PendingFile>(job.output);
  WriteImage(*file, rendered, plan, buffers.values);
  if (kind_ == RunKind::kSequence)
    pending_[slot] = std::move(file);
  else
    file->Commit();
}

void JobRenderer::CheckOnce(const std::string& output, const OutputPlan& plan) {
  const std::string key = WritableKey(plan);
  {
    std::lock_guard lock(mutex_);
    if (checked_.count(key)) return;
  }
  CheckWritable(output, plan, outputs_);
  std::lock_guard lock(mutex_);
  checked_.insert(key);
}

const hostsim::Image& RenderFrame(hostsim::Host& host, Session& session,
                                  const ColorConversion* color, Depth depth, std::int32_t time,
                                  FrameBuffers& buffers, ColorBuffers& colorBuffers,
                                  const std::string& what) {
  host.SetTime(time, kTimeStep, kTimeScale);
  const RenderImages images = color ? color->Enter(buffers, depth, colorBuffers)
                                    : RenderImages{*buffers.source, *buffers.result};
  if (const ErrorCode code = session.Render(host, images.source, images.result, time))
    throw Failure("the effect failed to render " + what + ": error " + std::to_string(code));
  // A long run keeps no record of what the effect did in earlier frames.
  host.journal().Clear();
  host.pixels().ClearRecords();
  return color ? color->Leave(buffers, colorBuffers) : images.result;
}

unsigned Workers(const Session& session, std::size_t files, std::size_t bytesPerFile) {
  std::size_t workers = std::min<std::size_t>(session.threads(), std::max<std::size_t>(files, 1));
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && pageSize > 0 && bytesPerFile > 0)
    workers = std::clamp<std::size_t>(
        static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) / 4 / bytesPerFile, 1,
        workers);
  const std::size_t rounds = (files + workers - 1) / std::max<std::size_t>(workers, 1);
  if (rounds > 0) workers = (files + rounds - 1) / rounds;
  return static_cast<unsigned>(std::max<std::size_t>(workers, 1));
}

std::size_t BytesPerFile(const OutputPlan& plan, const ColorManagement& color) {
  const std::size_t pixels =
      static_cast<std::size_t>(plan.header.width) * static_cast<std::size_t>(plan.header.height);
  return pixels * (color.Active() ? ColorConversion::BytesPerPixel(plan.depth)
                                  : 2 * hostsim::PixelBytes(FormatOf(plan.depth)));
}

}  // namespace duskara::cli
