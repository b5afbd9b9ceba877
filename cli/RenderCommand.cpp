#include "cli/RenderCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "cli/Errors.h"
#include "cli/Frames.h"
#include "cli/PendingFile.h"

namespace duskara::cli {
namespace {

using Clock = std::chrono::steady_clock;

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

// An output that --skip-existing leaves: a file (a folder in its place is
// no output). The hidden names outputs are written under never match one.
bool OutputExists(const std::string& path) {
  // stat follows symbolic links, so a link to a file counts as an output and a link to nothing
  // does not.
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// What a summary says of the frames or files --skip-existing left.
std::string Skipped(std::size_t count) {
  return std::to_string(count) +
         (count == 1 ? " skipped: its output exists" : " skipped: their outputs exist");
}

// The frames of the command line, whole, checked against the patterns.
FrameRange WholeRange(const RenderOptions& options, const FramePattern& input,
                      const FramePattern& output) {
  // With a numbered input there is no frame to fall back on, so --frames is required; a plain
  // input takes the default FrameRange below.
  if (input.IsSequence() && options.frames.empty())
    throw UsageError("input " + input.text() +
                     " has a frame number; give the frames to render with --frames FIRST-LAST");
  const FrameRange range = options.frames.empty() ? FrameRange{} : ParseFrameRange(options.frames);
  // Several frames written to one path would replace one another: frames 1-5 into a plain
  // "out.png" are refused, while a single frame may go there.
  if (range.Count() > 1 && !output.IsSequence())
    throw UsageError("output " + output.text() + " has no frame number (such as %04d) for " +
                     std::to_string(range.Count()) + " frames");
  return range;
}

// The frames one run covers (its chunk, or all) and, of those, the frames
// it renders.
struct SequenceFrames {
  FrameRange range;
  std::vector<std::int32_t> frames;
};

// Everything the command line can get wrong about a sequence, checked
// before any work: the frames against the patterns and the files, and that
// no output is an input.
SequenceFrames CheckFrames(const RenderOptions& options, const FramePattern& input,
                           const FramePattern& output) {
  const FrameRange whole = WholeRange(options, input, output);
  SequenceFrames plan{whole, {}};
  // The span counts from 0 within the whole range. For frames 101-200 and a span of 25 frames
  // starting at 25, the chunk is 126-150: 101 + 25, then 126 + 25 - 1.
  if (options.chunk) {
    const Span span = ChosenChunk(
        *options.chunk, whole.Count(),
        "frames " + std::to_string(whole.first) + "-" + std::to_string(whole.last), "frames");
    plan.range.first = whole.first + static_cast<std::int32_t>(span.first);
    plan.range.last = plan.range.first + static_cast<std::int32_t>(span.count) - 1;
  }
  // An output that is an input is refused even where it would be skipped:
  // it is no finished render.
  std::set<FileId> inputs;
  // Inputs are gathered by file identity and not by path text. One that does not exist has no
  // identity and is passed over here; the last loop reports it if its frame is to be rendered. A
  // pattern without a frame number names one file, so one pass is enough.
  for (std::int32_t frame = plan.range.first; frame <= plan.range.last; ++frame) {
    if (const auto id = IdOf(input.At(frame))) inputs.insert(*id);
    if (!input.IsSequence()) break;
  }
  // This comes after every input of the range is known, because the output of one frame may be the
  // input of another. An output without an identity does not exist yet and cannot clash.
  for (std::int32_t frame = plan.range.first; frame <= plan.range.last; ++frame) {
    const std::string path = output.At(frame);
    const auto id = IdOf(path);
    if (id && inputs.count(*id)) ThrowOverwrite(path);
    if (!output.IsSequence()) break;
  }
  // `frames` is an ascending subset of `range`, which stays as it was. RunSequence relies on that
  // to count the skipped frames.
  for (std::int32_t frame = plan.range.first; frame <= plan.range.last; ++frame)
    if (!options.skipExisting || !OutputExists(output.At(frame))) plan.frames.push_back(frame);
  if (!input.IsSequence()) return plan;  // the reader says why a still is missing
  // Only frames that will be rendered need their input, so a finished frame whose input is gone
  // does not stop the run.
  for (const std::int32_t frame : plan.frames) {
    const std::string path = input.At(frame);
    if (!IdOf(path))
      throw Failure("--frames " + options.frames + " does not match the files: " + path +
                    " (frame " + std::to_string(frame) + ") does not exist");
  }
  return plan;
}

// The bar redraws in place on a terminal; elsewhere nothing is drawn.
void DrawProgress(const char* what, int done, int total, double seconds, bool last = false) {
  constexpr int kWidth = 30;
  const int filled = total > 0 ? done * kWidth / total : kWidth;
  char line[160];
  std::snprintf(line, sizeof line, "[%.*s%*s] %d/%d %s  %.1f %s/s", filled,
                "##############################", kWidth - filled, "", done, total, what,
                seconds > 0 ? done / seconds : 0.0, what);
  ShowProgress(line, last);
}

// Renders jobs on several workers at once, each with a host and buffers of
// its own that it keeps from file to file.
class JobRenderer {
 public:
  JobRenderer(const RenderOptions& options, Session& session, const ColorManagement& color,
              std::vector<Job> jobs, RunKind kind, std::set<std::string> checked)
      : options_(options),
        session_(session),
        color_(color),
        jobs_(std::move(jobs)),
        kind_(kind),
        pending_(jobs_.size()),
        failures_(jobs_.size()),
        checked_(std::move(checked)) {}

  // Renders every job with `workers` threads. Rethrows the failure that
  // stopped the run, if one did.
  void Run(unsigned workers, bool progress, const char* what) {
    // The threads the workers leave go to the iteration services of some.
    const unsigned all = std::max(workers, session_.threads());
    std::vector<std::unique_ptr<hostsim::Host>> hosts;
    std::vector<unsigned> hostThreads;
    for (unsigned i = 0; i < workers; ++i) {
      hostThreads.push_back(all / workers + (i < all % workers ? 1 : 0));
      hosts.push_back(session_.MakeHost(hostThreads.back()));
    }

    const Clock::time_point start = Clock::now();
    const auto seconds = [&] {
      return std::chrono::duration<double>(Clock::now() - start).count();
    };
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

  // Moves every output of a sequence into place, in frame order.
  void CommitAll() {
    for (auto& file : pending_) file->Commit();
  }

  // Why each job failed, by slot; empty for those that did not.
  const std::vector<std::string>& FailureSlots() const { return failures_; }

  int Done() const { return done_.load(); }

 private:
  // `threads`: what the host's iteration service has, which the colour
  // conversions of its frames use too.
  void Work(hostsim::Host& host, unsigned threads) {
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

  void Stop(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    if (!stopping_) stopping_ = failure;
    stop_.store(true);
  }

  void Render(hostsim::Host& host, const Job& job, std::size_t slot, FrameBuffers& buffers,
              ColorBuffers& colorBuffers) {
    // Colour is converted in float, from the file's values as read.
    const InputHeader input =
        ReadPixels(job.input, color_.Active() ? Depth::kFloat : options_.outputs.depth, buffers);
    OutputPlan plan = PlanOutput(input, job.output, options_.outputs);
    const ColorConversion* color = color_.For(input.header, input.format, job.input);
    if (color) color->Describe(plan.header);
    CheckOnce(job.output, plan);

    host.SetTime(job.time, kTimeStep, kTimeScale);
    const RenderImages images = color ? color->Enter(buffers, plan.depth, colorBuffers)
                                      : RenderImages{*buffers.source, *buffers.result};
    if (const ErrorCode code =
            hostsim::RenderImage(host, images.source, images.result, job.time, session_.path()))
      throw Failure("the effect failed to render " + job.input + ": error " + std::to_string(code));
    // A long run keeps no record of what the effect did in earlier frames.
    host.journal().Clear();
    host.pixels().ClearRecords();

    auto file = std::make_unique<PendingFile>(job.output);
    WriteImage(*file, color ? color->Leave(buffers, colorBuffers) : images.result, plan,
               buffers.values);
    if (kind_ == RunKind::kSequence)
      pending_[slot] = std::move(file);
    else
      file->Commit();
  }

  // A frame whose header differs from the ones checked before the run (a
  // sequence's frames are checked by its first) is checked when it comes.
  void CheckOnce(const std::string& output, const OutputPlan& plan) {
    const std::string key = WritableKey(plan);
    {
      std::lock_guard lock(mutex_);
      if (checked_.count(key)) return;
    }
    CheckWritable(output, plan, options_.outputs);
    std::lock_guard lock(mutex_);
    checked_.insert(key);
  }

  const RenderOptions& options_;
  Session& session_;
  const ColorManagement& color_;
  const std::vector<Job> jobs_;
  const RunKind kind_;
  std::vector<std::unique_ptr<PendingFile>> pending_;  // by slot; each written by one worker
  std::vector<std::string> failures_;                  // by slot; each written by one worker
  std::atomic<std::size_t> next_{0};
  std::atomic<int> done_{0};
  std::atomic<unsigned> finished_{0};  // workers that stopped
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::exception_ptr stopping_;
  std::set<std::string> checked_;  // WritableKey of every plan found writable
};

// How many files render at once: one per thread, no more than a quarter of
// the machine's memory holds, and no more than the rounds of files need
// (20 files on 15 threads take two rounds either way; 10 workers use less
// memory for them than 15 and leave their threads to the renders).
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

// The memory one worker holds for a file: the host's two buffers, and those
// of colour management (the file's values pass through a band at a time).
std::size_t BytesPerFile(const OutputPlan& plan, const ColorManagement& color) {
  const std::size_t pixels =
      static_cast<std::size_t>(plan.header.width) * static_cast<std::size_t>(plan.header.height);
  return pixels * (color.Active() ? ColorConversion::BytesPerPixel(plan.depth)
                                  : 2 * hostsim::PixelBytes(FormatOf(plan.depth)));
}

void RunSequence(const RenderOptions& options, bool render) {
  if (options.inputs.size() != 1)
    throw UsageError("several inputs need --output-dir DIR for their outputs");
  const FramePattern input("input", options.inputs.front());
  const FramePattern output("output", options.output);
  const SequenceFrames frames = CheckFrames(options, input, output);
  const FrameRange range = frames.range;
  const bool sequence = range.Count() > 1 || output.IsSequence();
  const std::size_t skipped = static_cast<std::size_t>(range.Count()) - frames.frames.size();

  const ColorManagement color(options.color);
  Session session(options.session);
  if (frames.frames.empty()) {
    if (!render) return;
    if (sequence)
      std::printf("rendered 0 frames (%d-%d, %s) into %s\n", range.first, range.last,
                  Skipped(skipped).c_str(), Printable(output.text()).c_str());
    else
      std::printf("skipped %s: %s exists\n", Printable(input.At(range.first)).c_str(),
                  Printable(output.At(range.first)).c_str());
    return;
  }
  const std::int32_t firstFrame = frames.frames.front();
  const InputHeader first = ReadHeader(input.At(firstFrame));
  OutputPlan plan = PlanOutput(first, output.At(firstFrame), options.outputs);
  const ColorConversion* firstColor = color.For(first.header, first.format, input.At(firstFrame));
  if (firstColor) firstColor->Describe(plan.header);
  CheckWritable(output.At(firstFrame), plan, options.outputs);
  if (!render) return;

  std::vector<Job> jobs;
  for (const std::int32_t frame : frames.frames)
    jobs.push_back({input.At(frame), output.At(frame), TimeOfFrame(frame)});
  const unsigned workers = Workers(session, jobs.size(), BytesPerFile(plan, color));
  JobRenderer renderer(options, session, color, std::move(jobs), RunKind::kSequence,
                       {WritableKey(plan)});
  const Clock::time_point start = Clock::now();
  renderer.Run(workers, sequence && isatty(STDERR_FILENO), "frames");
  renderer.CommitAll();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  if (sequence) {
    const int count = static_cast<int>(frames.frames.size());
    const std::string skips = skipped > 0 ? ", " + Skipped(skipped) : "";
    std::printf("rendered %d frames (%d-%d%s) into %s in %.2f s: %.1f frames per second\n", count,
                range.first, range.last, skips.c_str(), Printable(output.text()).c_str(), seconds,
                seconds > 0 ? count / seconds : 0.0);
  } else {
    const OIIO::ImageSpec& header = plan.header;
    std::string stored;
    if (header.format != FileTypeOf(plan.depth))
      stored = ", stored as " + DataTypeName(header.format);
    if (firstColor) stored += firstColor->Summary();
    std::printf("rendered %s into %s: %dx%d, %s, %s%s\n", Printable(input.At(range.first)).c_str(),
                Printable(output.At(range.first)).c_str(), header.width, header.height,
                DepthName(plan.depth), header.nchannels == 4 ? "RGBA" : "RGB",
                Printable(stored).c_str());
  }
}

// The folder of a batch's outputs, ending in "/".
std::string BatchPrefix(const RenderOptions& options) {
  // Turns "out" into "out/" and leaves "out/" alone. RunBatch and OutputsOf both build paths with
  // it, so the paths listed are those written.
  const std::string& folder = options.outputDir;
  return folder.ends_with('/') ? folder : folder + "/";
}

void RunBatch(const RenderOptions& options, bool render) {
  if (!options.frames.empty())
    throw UsageError("--frames renders a sequence into OUTPUT; it is not taken with --output-dir");
  const std::string& folder = options.outputDir;
  struct stat info {};
  const bool folderExists = stat(folder.c_str(), &info) == 0;
  if (folderExists && !S_ISDIR(info.st_mode))
    throw UsageError("--output-dir " + folder + " is not a folder");
  const std::string prefix = BatchPrefix(options);

  // Refusals first, before any file is read: outputs that are inputs, and
  // inputs that would write one output.
  std::vector<Job> jobs;
  std::map<std::string, std::string> inputOfOutput;
  std::set<FileId> inputIds;
  for (const std::string& input : options.inputs)
    if (const auto id = IdOf(input)) inputIds.insert(*id);
  const std::size_t nameLimit = NameLimit(folder);
  for (const std::string& input : options.inputs) {
    const std::string name = OutputName(options.name, NameOf(input));
    if (name.size() > nameLimit)
      throw UsageError("--name " + options.name + ": " + input + " would be written as \"" + name +
                       "\", longer than the " + std::to_string(nameLimit) +
                       " bytes a file name may have here");
    const std::string output = prefix + name;
    const auto [known, fresh] = inputOfOutput.emplace(output, input);
    if (!fresh)
      throw UsageError("inputs " + known->second + " and " + input + " would both be written to " +
                       output);
    const auto id = IdOf(output);
    if (id && inputIds.count(*id)) ThrowOverwrite(output);
    jobs.push_back({input, output, TimeOfFrame(FrameRange{}.first)});
  }
  // The chunk is cut from all inputs, so that every chunk of one command
  // line refuses the same mistakes.
  if (options.chunk) {
    const Span span = ChosenChunk(*options.chunk, static_cast<std::int64_t>(jobs.size()),
                                  std::to_string(jobs.size()) + " files", "files");
    jobs = std::vector<Job>(jobs.begin() + span.first, jobs.begin() + span.first + span.count);
  }
  std::size_t skipped = 0;
  if (options.skipExisting) {
    const auto done = [](const Job& job) { return OutputExists(job.output); };
    skipped = static_cast<std::size_t>(std::count_if(jobs.begin(), jobs.end(), done));
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(), done), jobs.end());
  }

  const ColorManagement color(options.color);
  Session session(options.session);
  // Every file's header and plan, before anything is rendered; a file that
  // cannot be read fails here, and one whose colour space is not known
  // stops the run.
  std::vector<std::string> failures(jobs.size());
  std::vector<std::size_t> runnable;  // indices of the jobs that go on
  std::map<std::string, std::pair<std::string, OutputPlan>> kinds;  // by WritableKey
  std::size_t bytesPerFile = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    try {
      const InputHeader input = ReadHeader(jobs[i].input);
      color.For(input.header, input.format, jobs[i].input);
      const OutputPlan plan = PlanOutput(input, jobs[i].output, options.outputs);
      kinds.emplace(WritableKey(plan), std::make_pair(jobs[i].output, plan));
      bytesPerFile = std::max(bytesPerFile, BytesPerFile(plan, color));
      runnable.push_back(i);
    } catch (const Failure& failure) {
      if (!options.keepGoing) throw;
      failures[i] = failure.what();
    }
  }

  // A check refuses what a render would fail on at once, even where
  // --keep-going would render on past it.
  if (!render)
    for (const std::string& message : failures)
      if (!message.empty()) throw Failure(message);

  // The folder, made when it is missing, holds the probes and the outputs;
  // a run refused by a probe leaves none of it.
  if (!folderExists && mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
    throw Failure("cannot make the output folder " + folder + ": " + std::strerror(errno));
  std::set<std::string> checked;
  try {
    for (const auto& [key, kind] : kinds) {
      CheckWritable(kind.first, kind.second, options.outputs);
      checked.insert(key);
    }
  } catch (...) {
    if (!folderExists) rmdir(folder.c_str());
    throw;
  }
  if (!render) return;

  std::vector<Job> work;
  for (const std::size_t i : runnable) work.push_back(jobs[i]);
  const std::size_t count = work.size();
  const unsigned workers = Workers(session, std::max<std::size_t>(1, count), bytesPerFile);
  JobRenderer renderer(options, session, color, std::move(work),
                       options.keepGoing ? RunKind::kBatchKeepGoing : RunKind::kBatch,
                       std::move(checked));
  const Clock::time_point start = Clock::now();
  if (count > 0) renderer.Run(workers, isatty(STDERR_FILENO), "files");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  const std::vector<std::string> late = renderer.FailureSlots();
  for (std::size_t slot = 0; slot < late.size(); ++slot)
    if (!late[slot].empty()) failures[runnable[slot]] = late[slot];
  const int done = renderer.Done();
  const int total = static_cast<int>(jobs.size());
  std::string rendered =
      done == total ? std::to_string(total) : std::to_string(done) + " of " + std::to_string(total);
  rendered += " files";
  if (skipped > 0) rendered += " (" + Skipped(skipped) + ")";
  std::printf("rendered %s into %s in %.2f s: %.1f files per second\n", rendered.c_str(),
              Printable(folder).c_str(), seconds, seconds > 0 ? done / seconds : 0.0);
  int failed = 0;
  for (const std::string& message : failures) {
    if (message.empty()) continue;
    PrintError(message);
    ++failed;
  }
  if (failed > 0)
    throw Failure(std::to_string(failed) + " of " + std::to_string(total) + " files failed");
}

}  // namespace

// Scans `name` once from left to right and does not scan what it inserts, so braces in an input's
// file name stay as they are. "{stem}_v2.{ext}" with "shot.tar.gz" gives "shot.tar_v2.gz", as the
// last dot splits the name.
std::string OutputName(const std::string& name, const std::string& input) {
  const auto dot = input.find_last_of('.');
  // A leading dot starts no extension: ".hidden" is all stem, with an empty {ext}.
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string stem = hasExtension ? input.substr(0, dot) : input;
  const std::string extension = hasExtension ? input.substr(dot + 1) : std::string();
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // Doubled braces are tested before fields, so "{{stem}}" comes out as the text "{stem}".
    if ((c == '{' || c == '}') && i + 1 < name.size() && name[i + 1] == c) {
      out += c;
      ++i;
      continue;
    }
    if (c == '}') throw UsageError("--name " + name + ": a lone }; write }} for a brace");
    if (c != '{') {
      out += c;
      continue;
    }
    const auto close = name.find('}', i);
    const std::string field =
        name.substr(i + 1, close == std::string::npos ? close : close - i - 1);
    if (close == std::string::npos || (field != "name" && field != "stem" && field != "ext"))
      throw UsageError("--name " + name +
                       ": the fields are {name}, {stem} and {ext}; write {{ for a brace");
    out += field == "name" ? input : field == "stem" ? stem : extension;
    // Leaves the index on the closing brace; the loop's own step moves past it.
    i = close;
  }
  // The fields can yield a name that is unusable for one input only: "{ext}" is empty for a file
  // without an extension. A slash would place the output outside the batch's folder.
  if (out.empty() || out == "." || out == ".." || out.find('/') != std::string::npos)
    throw UsageError("--name " + name + ": " + input + " would be written as \"" + out +
                     "\", which is not a file name");
  return out;
}

// outputDir alone chooses the form of the render.
void RunRender(const RenderOptions& options) {
  if (options.outputDir.empty())
    RunSequence(options, true);
  else
    RunBatch(options, true);
}

void CheckRender(const RenderOptions& options) {
  if (options.outputDir.empty())
    RunSequence(options, false);
  else
    RunBatch(options, false);
}

// Works from the options and patterns alone, without a Session or any header. It uses WholeRange
// and not CheckFrames, so neither a chunk nor --skip-existing shortens the list.
RenderOutputs OutputsOf(const RenderOptions& options) {
  RenderOutputs outputs;
  if (!options.outputDir.empty()) {
    for (const std::string& input : options.inputs)
      outputs.paths.push_back(BatchPrefix(options) + OutputName(options.name, NameOf(input)));
    return outputs;
  }
  if (options.inputs.size() != 1)
    throw UsageError("several inputs need --output-dir DIR for their outputs");
  const FramePattern output("output", options.output);
  const FrameRange range =
      WholeRange(options, FramePattern("input", options.inputs.front()), output);
  for (std::int32_t frame = range.first; frame <= range.last; ++frame)
    outputs.paths.push_back(output.At(frame));
  outputs.frames = range;
  return outputs;
}

}  // namespace duskara::cli
