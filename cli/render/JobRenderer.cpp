#include "cli/render/JobRenderer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>
#include <utility>

#include "cli/base/Errors.h"
#include "cli/base/FatalPaths.h"
#include "cli/base/Interrupts.h"
#include "cli/base/ProgressBar.h"
#include "cli/files/OutputFile.h"
#include "cli/files/WriteProbe.h"
#include "cli/files/PixelMaps.h"
#include "cli/looks/ControlOptions.h"

namespace duskara::cli {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::int32_t StreamBand(std::int32_t readBand, std::int32_t writeBand, std::int32_t height) {
  if (readBand < 1 || writeBand < 1 || readBand >= height || writeBand >= height) return 0;
  // Whole blocks of both where that costs at most a few of the larger
  // band; else whole blocks of the writer's, and a block of the reader's
  // that straddles two bands is decoded for each.
  const std::int64_t larger = std::max(readBand, writeBand);
  std::int64_t band = std::lcm<std::int64_t>(readBand, writeBand);
  if (band > 4 * larger) band = (larger + writeBand - 1) / writeBand * writeBand;
  return band >= height ? 0 : static_cast<std::int32_t>(band);
}

JobRenderer::JobRenderer(const OutputOptions& outputs, Session& session,
                         const ColorManagement& color, std::vector<Job> jobs, RunKind kind,
                         std::set<std::string> checked,
                         std::vector<std::unique_ptr<PendingFile>> probes)
    : outputs_(outputs),
      session_(session),
      color_(color),
      jobs_(std::move(jobs)),
      kind_(kind),
      pending_(jobs_.size()),
      failures_(jobs_.size()),
      checked_(std::move(checked)),
      probes_(std::move(probes)) {}

void JobRenderer::Run(unsigned workers, bool progress, const char* what) {
  // The threads the workers leave go to the iteration services of some.
  const unsigned all = std::max(workers, session_.threads());
  std::vector<std::unique_ptr<hostsim::Host>> hosts;
  std::vector<unsigned> hostThreads;
  for (unsigned i = 0; i < workers; ++i) {
    hostThreads.push_back(all / workers + (i < all % workers ? 1 : 0));
    hosts.push_back(session_.MakeHost(hostThreads.back()));
  }

  const unsigned syncThreads = SyncThreads(workers);
  syncs_ = std::make_unique<SyncQueue>(syncThreads, SyncCapacity(syncThreads));
  // First in the queue, so that its flushes are the run's first.
  syncs_->Submit([this] { FlushProbes(); });

  const Clock::time_point start = Clock::now();
  const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  const int total = static_cast<int>(jobs_.size());
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i)
    threads.emplace_back([this, host = hosts[i].get(), n = hostThreads[i]] {
      GiveThreadASignalStack();
      Work(*host, std::max(1u, n));
    });
  if (progress) {
    while (finished_.load() < workers || syncs_->Outstanding() > 0) {
      DrawProgress(what, done_.load(), total, seconds());
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  for (std::thread& thread : threads) thread.join();
  syncs_->Wait();
  // The final state stays on the terminal.
  if (progress) DrawProgress(what, done_.load(), total, seconds(), true);
  if (refusal_) std::rethrow_exception(refusal_);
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
    } catch (const Failure& failure) {
      if (kind_ == RunKind::kBatchKeepGoing) {
        failures_[slot] = failure.what();
      } else {
        Stop(std::current_exception(), slot);
      }
    } catch (...) {
      Stop(std::current_exception(), slot);
    }
    wake_.notify_all();
  }
  finished_.fetch_add(1);
  wake_.notify_all();
}

void JobRenderer::Stop(std::exception_ptr failure, std::size_t slot) {
  // Files fail in any order on several threads; the run reports the
  // first file's failure, as one thread would meet it.
  std::lock_guard lock(mutex_);
  if (!stopping_ || slot < stoppingSlot_) {
    stopping_ = failure;
    stoppingSlot_ = slot;
  }
  stop_.store(true);
}

std::unique_ptr<PendingFile> JobRenderer::NewOutput(const Job& job) {
  auto file = std::make_unique<PendingFile>(job.output);
  file->SyncLater();
  return file;
}

void JobRenderer::Hand(std::unique_ptr<PendingFile> file, std::size_t slot) {
  pending_[slot] = std::move(file);
  syncs_->Submit([this, slot] { Settle(slot); });
}

bool JobRenderer::Refused() {
  std::lock_guard lock(mutex_);
  return refusal_ != nullptr;
}

void JobRenderer::FlushProbes() {
  std::exception_ptr refusal;
  for (std::unique_ptr<PendingFile>& probe : probes_) {
    try {
      probe->Sync();
    } catch (...) {
      if (!refusal) refusal = std::current_exception();
    }
    probe.reset();
  }
  {
    std::lock_guard lock(mutex_);
    probesDone_ = true;
    refusal_ = refusal;
    if (refusal) stop_.store(true);
  }
  probesFlushed_.notify_all();
  wake_.notify_all();
}

bool JobRenderer::ProbesFlushed() {
  std::unique_lock lock(mutex_);
  probesFlushed_.wait(lock, [&] { return probesDone_; });
  return refusal_ == nullptr;
}

void JobRenderer::Settle(std::size_t slot) {
  // No output is flushed before the probes are, nor kept when their flush
  // failed.
  if (!ProbesFlushed()) {
    if (kind_ != RunKind::kSequence) pending_[slot].reset();
    return;
  }
  // A sequence that stopped moves none of its frames into place: they
  // need no flush.
  if (kind_ == RunKind::kSequence && (stop_.load() || InterruptRequested())) return;
  try {
    if (kind_ == RunKind::kSequence) {
      pending_[slot]->Sync();
    } else {
      pending_[slot]->Commit();
      pending_[slot].reset();
    }
    done_.fetch_add(1);
  } catch (const Failure& failure) {
    if (kind_ == RunKind::kBatchKeepGoing)
      failures_[slot] = failure.what();
    else
      Stop(std::current_exception(), slot);
    // A batch's file that failed goes now, as it would have on its worker.
    if (kind_ != RunKind::kSequence) pending_[slot].reset();
  } catch (...) {
    Stop(std::current_exception(), slot);
  }
  wake_.notify_all();
}

void JobRenderer::Render(hostsim::Host& host, const Job& job, std::size_t slot,
                         FrameBuffers& buffers, ColorBuffers& colorBuffers) {
  // Colour is converted over whole frames.
  if (color_.Active()) {
    RenderWhole(host, job, slot, buffers, colorBuffers);
    return;
  }
  const std::unique_ptr<BandReader> bands = OpenBands(job.input, outputs_.depth);
  BandReader& reader = *bands;
  const OutputPlan plan = PlanOutput(reader.input(), job.output, outputs_);
  CheckOnce(job.output, plan);
  host.SetTime(job.time, kTimeStep, kTimeScale);

  const Header& header = reader.input().header;
  const Depth depth = reader.depth();
  const PixelFormat format = FormatOf(depth);
  const std::int32_t writeBand = WriteBandRows(plan, depth);
  const std::int32_t band = StreamBand(reader.BandHeight(), writeBand, header.height);
  const auto render = [&](hostsim::Image& source, hostsim::Image& result) {
    if (const ErrorCode code = session_.Render(host, source, result, job.time))
      throw Failure("the effect failed to render " + job.input + ": error " + std::to_string(code));
    // A long run keeps no record of what the effect did in earlier frames.
    host.journal().Clear();
    host.pixels().ClearRecords();
  };

  std::unique_ptr<PendingFile> file;
  if (band == 0) {
    // A whole frame: the format reads or writes no smaller part.
    for (std::int32_t y = 0; y < header.height; y += reader.BandHeight()) {
      reader.Decode(y, std::min(header.height, y + reader.BandHeight()));
      // The frame's buffers only once the file has pixels to fill them: a
      // header may claim any size.
      if (y == 0) {
        Ensure(buffers.source, format, header.width, header.height);
        Ensure(buffers.result, format, header.width, header.height);
      }
      reader.Put(*buffers.source, y, session_.pool());
    }
    reader.Finish();
    render(*buffers.source, *buffers.result);
    file = NewOutput(job);
    WriteImage(*file, *buffers.result, plan, buffers.values);
  } else {
    // Bands of rows from the reader through the render to the writer: no
    // buffer grows with the image's height.
    file = NewOutput(job);
    BandWriter writer(*file, plan, depth);
    for (std::int32_t y = 0; y < header.height; y += band) {
      const std::int32_t end = std::min(header.height, y + band);
      const std::int32_t rows = end - y;
      // The last band, when shorter, has buffers of its own, so that the
      // full ones stay from file to file.
      std::optional<hostsim::Image>& source = rows == band ? buffers.source : buffers.lastSource;
      std::optional<hostsim::Image>& result = rows == band ? buffers.result : buffers.lastResult;
      // A band holds whole blocks of the reader's, decoded in turn; its
      // buffers are made once its first block is read.
      for (std::int32_t part = y; part < end; part += reader.BandHeight()) {
        reader.Decode(part, std::min(end, part + reader.BandHeight()));
        if (part == y) {
          Ensure(source, format, header.width, rows);
          Ensure(result, format, header.width, rows);
        }
        reader.Put(*source, part - y, session_.pool());
      }
      render(*source, *result);
      for (std::int32_t part = y; part < end; part += writeBand)
        writer.Write(*result, part - y, part, std::min(end, part + writeBand), buffers.values,
                     session_.pool());
    }
    reader.Finish();
    writer.Finish();
  }
  Hand(std::move(file), slot);
}

void JobRenderer::RenderWhole(hostsim::Host& host, const Job& job, std::size_t slot,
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
  auto file = NewOutput(job);
  WriteImage(*file, rendered, plan, buffers.values);
  Hand(std::move(file), slot);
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
                                  const std::string& what, const std::stop_token& stop) {
  host.SetTime(time, kTimeStep, kTimeScale);
  const RenderImages images = color ? color->Enter(buffers, depth, colorBuffers)
                                    : RenderImages{*buffers.source, *buffers.result};
  if (const ErrorCode code = session.Render(host, images.source, images.result, time, stop))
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
