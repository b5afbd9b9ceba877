// The files of a sequence or a batch, rendered several at once: each worker
// thread with a host and frame buffers of its own that it keeps from file to
// file, the files taken in order, and a progress bar drawn meanwhile on a
// terminal. A worker hands each written file over to be flushed to the disk
// (SyncQueue.h) and goes on to its next; the run ends once every output is
// on the disk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cli/colour/ColorManagement.h"
#include "cli/files/InputFile.h"
#include "cli/files/OutputPlan.h"
#include "cli/files/PendingFile.h"
#include "cli/files/SyncQueue.h"
#include "cli/render/Session.h"

namespace duskara::cli {

// One file to render: where from, where to, at what time.
struct Job {
  std::string input;
  std::string output;
  std::int32_t time = 0;
};

// How a run treats its outputs and its failures.
enum class RunKind {
  kSequence,        // one image or frames of a sequence: all outputs or none, stops at a failure
  kBatch,           // files: each output as it is complete, stops at a failure
  kBatchKeepGoing,  // files: each output as it is complete, renders on past failures
};

// Renders jobs on several workers at once, each with a host and buffers of
// its own that it keeps from file to file.
class JobRenderer {
 public:
  // `checked`: the WritableKey of every plan CheckWritable has accepted;
  // `probes`: the probes it left to flush (its `flushLater`), flushed before
  // any output is, so that a folder whose flushes fail refuses the run.
  JobRenderer(const OutputOptions& outputs, Session& session, const ColorManagement& color,
              std::vector<Job> jobs, RunKind kind, std::set<std::string> checked,
              std::vector<std::unique_ptr<PendingFile>> probes = {});

  // Renders every job with `workers` threads, drawing the progress bar of
  // `what` ("frames", "files") when `progress` is set, and returns once
  // every output written is on the disk. Rethrows the failure that stopped
  // the run (of the first file, in order, when several failed), if one
  // did; throws Interrupted after an interrupt.
  void Run(unsigned workers, bool progress, const char* what);

  // Moves every output of a sequence into place, in frame order.
  void CommitAll();

  // Why each job failed, by slot; empty for those that did not.
  const std::vector<std::string>& FailureSlots() const { return failures_; }

  int Done() const { return done_.load(); }

  // True when the run failed on a probe's flush: it wrote no output.
  bool Refused();

 private:
  // `threads`: what the host's iteration service has, which the colour
  // conversions of its frames use too.
  void Work(hostsim::Host& host, unsigned threads);
  void Stop(std::exception_ptr failure, std::size_t slot);
  // A pending file for the job's output, flushed to the disk by Settle.
  static std::unique_ptr<PendingFile> NewOutput(const Job& job);
  // Hands the slot's written file over to be flushed, then settled.
  void Hand(std::unique_ptr<PendingFile> file, std::size_t slot);
  // On a thread of the sync queue: flushes the slot's file to the disk and,
  // but in a sequence, moves it into place; the file is done, or failed as
  // a render would have.
  void Settle(std::size_t slot);
  // On a thread of the sync queue, first: flushes the probes.
  void FlushProbes();
  // Waits for the probes' flush; false when it failed.
  bool ProbesFlushed();
  // Streams the file's bands through the render where its reader and
  // writer take parts of it, else renders the whole frame.
  void Render(hostsim::Host& host, const Job& job, std::size_t slot, FrameBuffers& buffers,
              ColorBuffers& colorBuffers);
  // The whole frame, converted into and out of the working colour space.
  void RenderWhole(hostsim::Host& host, const Job& job, std::size_t slot, FrameBuffers& buffers,
                   ColorBuffers& colorBuffers);
  // A frame whose header differs from the ones checked before the run (a
  // sequence's frames are checked by its first) is checked when it comes.
  void CheckOnce(const std::string& output, const OutputPlan& plan);

  const OutputOptions& outputs_;
  Session& session_;
  const ColorManagement& color_;
  const std::vector<Job> jobs_;
  const RunKind kind_;
  // By slot; each written by one worker, then by the sync queue.
  std::vector<std::unique_ptr<PendingFile>> pending_;
  std::vector<std::string> failures_;
  std::atomic<std::size_t> next_{0};
  std::atomic<int> done_{0};
  std::atomic<unsigned> finished_{0};  // workers that stopped
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::exception_ptr stopping_;
  std::size_t stoppingSlot_ = 0;
  std::set<std::string> checked_;  // WritableKey of every plan found writable
  std::vector<std::unique_ptr<PendingFile>> probes_;
  bool probesDone_ = false;
  std::exception_ptr refusal_;  // why a probe's flush failed
  std::condition_variable probesFlushed_;
  // Last, so that it ends, its works done, before what they use.
  std::unique_ptr<SyncQueue> syncs_;
};

// One frame read into `buffers` rendered as a file's frame is: through the
// colour conversion around the session's render when there is one, at
// `depth`. The image to write, in `buffers` or `colorBuffers`. Throws
// Failure naming `what` when the effect fails, RenderStopped once `stop` is
// requested (Session::Render).
const hostsim::Image& RenderFrame(hostsim::Host& host, Session& session,
                                  const ColorConversion* color, Depth depth, std::int32_t time,
                                  FrameBuffers& buffers, ColorBuffers& colorBuffers,
                                  const std::string& what, const std::stop_token& stop = {});

// The rows a streamed render takes at once, for a reader and a writer that
// take `readBand` and `writeBand` rows best at once: a whole number of the
// writer's, of both where that stays small; 0 when either takes a whole
// frame of `height` rows or the band would be one.
std::int32_t StreamBand(std::int32_t readBand, std::int32_t writeBand, std::int32_t height);

// How many files render at once: one per thread, no more than a quarter of
// the machine's memory holds, and no more than the rounds of files need
// (20 files on 15 threads take two rounds either way; 10 workers use less
// memory for them than 15 and leave their threads to the renders).
unsigned Workers(const Session& session, std::size_t files, std::size_t bytesPerFile);

// The memory one worker holds for a file: the host's two buffers, and those
// of colour management (the file's values pass through a band at a time).
std::size_t BytesPerFile(const OutputPlan& plan, const ColorManagement& color);

}  // namespace duskara::cli
