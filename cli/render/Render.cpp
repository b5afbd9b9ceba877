#include "cli/render/Render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/base/Stages.h"
#include "cli/base/Terminal.h"
#include "cli/files/DataTypes.h"
#include "cli/files/WriteProbe.h"
#include "cli/files/InputFile.h"
#include "cli/files/PendingFile.h"
#include "cli/render/Frames.h"
#include "cli/render/JobRenderer.h"

namespace duskara::cli {
namespace {

using Clock = std::chrono::steady_clock;

// An output that --skip-existing leaves: a file (a folder in its place is
// no output). The hidden names outputs are written under never match one.
bool OutputExists(const std::string& path) {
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
  if (input.IsSequence() && options.frames.empty())
    throw UsageError("input " + input.text() +
                     " has a frame number; give the frames to render with --frames FIRST-LAST");
  const FrameRange range = options.frames.empty() ? FrameRange{} : ParseFrameRange(options.frames);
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
  for (std::int32_t frame = plan.range.first; frame <= plan.range.last; ++frame) {
    if (const auto id = IdOf(input.At(frame))) inputs.insert(*id);
    if (!input.IsSequence()) break;
  }
  for (std::int32_t frame = plan.range.first; frame <= plan.range.last; ++frame) {
    const std::string path = output.At(frame);
    const auto id = IdOf(path);
    if (id && inputs.count(*id)) ThrowOverwrite(path);
    if (!output.IsSequence()) break;
  }
  for (std::int32_t frame = plan.range.first; frame <= plan.range.last; ++frame)
    if (!options.skipExisting || !OutputExists(output.At(frame))) plan.frames.push_back(frame);
  if (!input.IsSequence()) return plan;  // the reader says why a still is missing
  for (const std::int32_t frame : plan.frames) {
    const std::string path = input.At(frame);
    if (!IdOf(path))
      throw Failure("--frames " + options.frames + " does not match the files: " + path +
                    " (frame " + std::to_string(frame) + ") does not exist");
  }
  return plan;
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
  // A render flushes the probe beside its work; a check waits for it.
  std::vector<std::unique_ptr<PendingFile>> probes(1);
  CheckWritable(output.At(firstFrame), plan, options.outputs, render ? &probes[0] : nullptr);
  if (!render) return;
  if (plan.depth != Depth::kFloat)
    if (const auto warning = ChannelsAboveOneWarning(session.settings())) Warn(*warning);

  std::vector<Job> jobs;
  for (const std::int32_t frame : frames.frames)
    jobs.push_back({input.At(frame), output.At(frame), TimeOfFrame(frame)});
  const unsigned workers = Workers(session, jobs.size(), BytesPerFile(plan, color));
  JobRenderer renderer(options.outputs, session, color, std::move(jobs), RunKind::kSequence,
                       {WritableKey(plan)}, std::move(probes));
  const Clock::time_point start = Clock::now();
  renderer.Run(workers, sequence && isatty(STDERR_FILENO), "frames");
  renderer.CommitAll();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  if (sequence) {
    const int count = static_cast<int>(frames.frames.size());
    const std::string skips = skipped > 0 ? ", " + Skipped(skipped) : "";
    std::printf("rendered %d %s (%d-%d%s) into %s in %.2f s: %.1f frames per second\n", count,
                count == 1 ? "frame" : "frames", range.first, range.last, skips.c_str(),
                Printable(output.text()).c_str(), seconds, seconds > 0 ? count / seconds : 0.0);
  } else {
    const Header& header = plan.header;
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

// A file's header, or why it could not be read.
struct HeaderOrFailure {
  std::optional<InputHeader> header;
  std::exception_ptr failure;
};

// The headers of the jobs' inputs, read on up to `threads` threads: each
// is read in a process of its own, whose start would otherwise come once a
// file, one after another.
std::vector<HeaderOrFailure> ReadHeaders(const std::vector<Job>& jobs, unsigned threads) {
  std::vector<HeaderOrFailure> headers(jobs.size());
  std::atomic<std::size_t> next{0};
  const auto read = [&] {
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      try {
        headers[i].header = ReadHeader(jobs[i].input);
      } catch (...) {
        headers[i].failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> readers;
  const std::size_t count = std::min<std::size_t>(std::max(threads, 1u), jobs.size());
  for (std::size_t i = 1; i < count; ++i) readers.emplace_back(read);
  read();
  for (std::thread& reader : readers) reader.join();
  return headers;
}

// The folder of a batch's outputs, ending in "/".
std::string BatchPrefix(const RenderOptions& options) {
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
  const std::vector<HeaderOrFailure> headers = ReadHeaders(jobs, session.threads());
  bool belowFloat = false;  // a file renders at 8 or 16 bits
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    try {
      if (headers[i].failure) std::rethrow_exception(headers[i].failure);
      const InputHeader& input = *headers[i].header;
      color.For(input.header, input.format, jobs[i].input);
      const OutputPlan plan = PlanOutput(input, jobs[i].output, options.outputs);
      kinds.emplace(WritableKey(plan), std::make_pair(jobs[i].output, plan));
      belowFloat = belowFloat || plan.depth != Depth::kFloat;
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
  std::vector<std::unique_ptr<PendingFile>> probes;  // flushed beside the render's work
  try {
    for (const auto& [key, kind] : kinds) {
      std::unique_ptr<PendingFile> probe;
      CheckWritable(kind.first, kind.second, options.outputs, render ? &probe : nullptr);
      if (probe) probes.push_back(std::move(probe));
      checked.insert(key);
    }
  } catch (...) {
    probes.clear();
    if (!folderExists) rmdir(folder.c_str());
    throw;
  }
  if (!render) return;
  if (belowFloat)
    if (const auto warning = ChannelsAboveOneWarning(session.settings())) Warn(*warning);

  std::vector<Job> work;
  for (const std::size_t i : runnable) work.push_back(jobs[i]);
  const std::size_t count = work.size();
  const unsigned workers = Workers(session, std::max<std::size_t>(1, count), bytesPerFile);
  JobRenderer renderer(options.outputs, session, color, std::move(work),
                       options.keepGoing ? RunKind::kBatchKeepGoing : RunKind::kBatch,
                       std::move(checked), std::move(probes));
  const Clock::time_point start = Clock::now();
  try {
    if (count > 0) renderer.Run(workers, isatty(STDERR_FILENO), "files");
  } catch (...) {
    // Refused by a probe, the run leaves no folder it made, as a probe
    // that failed before the run does.
    if (renderer.Refused() && !folderExists) rmdir(folder.c_str());
    throw;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  const std::vector<std::string> late = renderer.FailureSlots();
  for (std::size_t slot = 0; slot < late.size(); ++slot)
    if (!late[slot].empty()) failures[runnable[slot]] = late[slot];
  const int done = renderer.Done();
  const int total = static_cast<int>(jobs.size());
  std::string rendered =
      done == total ? std::to_string(total) : std::to_string(done) + " of " + std::to_string(total);
  rendered += total == 1 ? " file" : " files";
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
    throw Failure(std::to_string(failed) + " of " + std::to_string(total) +
                  (total == 1 ? " file failed" : " files failed"));
}

}  // namespace

std::string OutputName(const std::string& name, const std::string& input) {
  const auto dot = input.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && dot > 0;
  const std::string stem = hasExtension ? input.substr(0, dot) : input;
  const std::string extension = hasExtension ? input.substr(dot + 1) : std::string();
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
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
    i = close;
  }
  if (out.empty() || out == "." || out == ".." || out.find('/') != std::string::npos)
    throw UsageError("--name " + name + ": " + input + " would be written as \"" + out +
                     "\", which is not a file name");
  return out;
}

void RunRender(const RenderOptions& options) {
  if (options.outputDir.empty())
    RunSequence(options, true);
  else
    RunBatch(options, true);
  if (options.timings) {
    std::fflush(stdout);
    std::fprintf(stderr, "duskara: time in stages, summed over the threads: %s\n",
                 StagesText().c_str());
  }
}

void CheckRender(const RenderOptions& options) {
  if (options.outputDir.empty())
    RunSequence(options, false);
  else
    RunBatch(options, false);
}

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
