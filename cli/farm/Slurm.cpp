#include "cli/farm/Slurm.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "cli/base/Errors.h"
#include "cli/base/Interrupts.h"
#include "cli/base/Numbers.h"
#include "cli/base/Terminal.h"
#include "cli/farm/Processes.h"
#include "cli/looks/PresetControls.h"
#include "cli/render/Render.h"

namespace duskara::cli {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The script every task runs: the render's command comes as its arguments
// (sbatch passes them as given), the chunk is the task's index. It holds
// nothing a user typed.
constexpr const char* kJobScript =
    "#!/bin/sh\n"
    "# One chunk of a duskara render: the command is this script's arguments,\n"
    "# the chunk the task's index in the job array.\n"
    "exec \"$@\" --chunk \"$SLURM_ARRAY_TASK_ID\"\n";

// How often a waiting submit asks the controller about its job: sbatch
// --wait asks far less often, and a chunk often takes less than a second.
constexpr auto kPollInterval = std::chrono::milliseconds(250);

// A path as every node sees it on the shared file system: absolute, with
// no "." parts (".." stays: it means something else past a symbolic link).
std::string Absolute(const std::string& path) {
  fs::path clean;
  for (const fs::path& part : fs::absolute(path))
    if (part != ".") clean /= part;
  std::string text = clean.string();
  // A folder's trailing "/" stays, and stays meaningful.
  if (path.ends_with('/') && !text.ends_with('/')) text += '/';
  return text;
}

std::string Executable() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) throw Failure("cannot find this program's own path: " + error.message());
  return self.string();
}

std::string HostVersion(const RenderOptions& render) {
  if (!render.session.hostVersion.empty()) return render.session.hostVersion;
  const hostsim::HostSettings host;
  return std::to_string(host.majorVersion) + "." + std::to_string(host.minorVersion);
}

// "15-21, 30, 33-34" for sorted numbers.
std::string Ranges(const std::vector<std::int64_t>& numbers, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!text.empty()) text += separator;
    text += std::to_string(numbers[i]);
    // Appended apart: GCC 12 at -O3 takes "-" + std::string for an
    // overlapping copy (-Wrestrict), a false positive of its inlining.
    if (j > i) text.append("-").append(std::to_string(numbers[j]));
    i = j + 1;
  }
  return text;
}

// What the render covers, and how the report names its parts.
struct Work {
  RenderOptions render;
  RenderOutputs outputs;
  std::int64_t chunkSize = 1;

  std::int64_t Items() const { return static_cast<std::int64_t>(outputs.paths.size()); }
  const char* Unit() const { return outputs.frames ? "frames" : "files"; }
  // Item i's number as the user knows it: its frame, or its place from 1.
  std::int64_t Number(std::int64_t item) const {
    return outputs.frames ? outputs.frames->first + item : item + 1;
  }
  std::string ChunkText(std::int64_t chunk) const {
    const Span span = ChunkSpan(Items(), chunkSize, chunk);
    const std::int64_t first = Number(span.first);
    const std::int64_t last = Number(span.first + span.count - 1);
    const std::string unit = span.count == 1 ? (outputs.frames ? "frame" : "file") : Unit();
    return unit + " " + std::to_string(first) + (span.count > 1 ? "-" + std::to_string(last) : "");
  }
  bool Exists(std::int64_t item) const {
    struct stat info {};
    const std::string& path = outputs.paths[static_cast<std::size_t>(item)];
    return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
  }
};

// A task's record as the job-completion file gives it: the first value of
// every KEY=VALUE word. Only names of the tool's own letters are in it (a
// job name holds no space or "="), so the words are the record's.
using Record = std::map<std::string, std::string>;

Record ParseRecord(const std::string& line) {
  Record record;
  std::istringstream words(line);
  for (std::string word; words >> word;) {
    const auto equals = word.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    record.emplace(word.substr(0, equals), word.substr(equals + 1));
  }
  return record;
}

bool Finished(const std::string& state) {
  for (const char* end : {"COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "PREEMPTED",
                          "BOOT_FAIL", "DEADLINE", "OUT_OF_MEMORY"})
    if (state == end) return true;
  return false;
}

// One task's end as the report shows it.
struct TaskEnd {
  std::string state;
  std::string exitCode;  // Slurm's "CODE:SIGNAL"
  std::string node;
};

std::optional<std::int64_t> TaskIndex(const Record& record) {
  const auto found = record.find("ArrayTaskId");
  if (found == record.end()) return std::nullopt;
  const auto index = DecimalInteger(found->second, 0, kMaxChunkSize);
  if (!index) return std::nullopt;  // a range of tasks not yet started
  return *index;
}

std::string Field(const Record& record, const char* key) {
  const auto found = record.find(key);
  return found == record.end() ? std::string() : found->second;
}

TaskEnd EndOf(const Record& record) {
  std::string node = Field(record, "BatchHost");
  if (node.empty() || node == "(null)") node = Field(record, "NodeList");
  return {Field(record, "JobState"), Field(record, "ExitCode"), node};
}

// "exit code 1", or the signal that ended the task.
std::string ExitText(const std::string& slurm) {
  const auto colon = slurm.find(':');
  const std::string code = slurm.substr(0, colon);
  const std::string signal = colon == std::string::npos ? "0" : slurm.substr(colon + 1);
  if (code.empty()) return "no exit code";
  if (signal != "0") return "signal " + signal;
  return "exit code " + code;
}

// The job's tasks from squeue: nothing once the controller forgot the
// job; done once every task has ended.
struct JobState {
  bool known = false;
  bool done = false;
  std::map<std::int64_t, TaskEnd> tasks;
};

// A number of squeue's JSON: a number, or (in later Slurm) an object that
// says whether it is set.
std::optional<std::int64_t> JsonNumber(const Json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end()) return std::nullopt;
  const Json* value = &*found;
  if (value->is_object()) {
    const auto set = value->find("set");
    const auto number = value->find("number");
    if (set == value->end() || !set->is_boolean() || !set->get<bool>() || number == value->end())
      return std::nullopt;
    value = &*number;
  }
  if (!value->is_number_integer()) return std::nullopt;
  return value->get<std::int64_t>();
}

// A text of squeue's JSON: a string, or (in later Slurm) a list of them.
std::string JsonText(const Json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end()) return {};
  if (found->is_string()) return found->get<std::string>();
  if (found->is_array() && !found->empty() && found->front().is_string())
    return found->front().get<std::string>();
  return {};
}

// Slurm's "CODE:SIGNAL" of a wait status, as squeue's exit_code holds it.
std::string ExitOfStatus(std::optional<std::int64_t> status) {
  if (!status) return {};
  const int wait = static_cast<int>(*status);
  if (WIFSIGNALED(wait)) return "0:" + std::to_string(WTERMSIG(wait));
  return std::to_string(WEXITSTATUS(wait)) + ":0";
}

// Asks squeue for the job's tasks as JSON: each task a record of its index,
// state, wait status and node, read as data whatever the job's name and
// command hold. A record without an index stands for tasks not yet
// started.
JobState AskController(const std::string& job) {
  const ProgramRun run = RunProgram({"squeue", "--states=all", "--json", "--jobs=" + job});
  JobState state;
  if (run.exitCode != 0) {
    if (run.err.find("Invalid job id") != std::string::npos) return state;
    throw Failure("squeue --jobs=" + job + " failed: " + ShortReason(run.err));
  }
  const Json reply = Json::parse(run.out, nullptr, false);
  const auto jobs = reply.is_object() ? reply.find("jobs") : reply.end();
  if (reply.is_discarded() || !reply.is_object() || jobs == reply.end() || !jobs->is_array())
    throw Failure("squeue --jobs=" + job + " gave no list of jobs: " + ShortReason(run.out));
  state.done = true;
  for (const Json& record : *jobs) {
    if (!record.is_object()) continue;
    const auto arrayJob = JsonNumber(record, "array_job_id");
    if (!arrayJob || std::to_string(*arrayJob) != job) continue;
    state.known = true;
    std::string node = JsonText(record, "batch_host");
    if (node.empty()) node = JsonText(record, "nodes");
    const TaskEnd end{JsonText(record, "job_state"), ExitOfStatus(JsonNumber(record, "exit_code")),
                      node};
    const auto index = JsonNumber(record, "array_task_id");
    if (!index || *index < 0 || !Finished(end.state)) state.done = false;
    if (index && *index >= 0) state.tasks[*index] = end;
  }
  state.done = state.done && state.known;
  return state;
}

// The cluster's job-completion file, where jobcomp/filetxt writes one line
// per finished task; empty when it keeps none.
std::string CompletionFile() {
  const ProgramRun run = RunProgram({"scontrol", "show", "config"});
  if (run.exitCode != 0) throw Failure("scontrol show config failed: " + OneLine(run.err));
  std::string type;
  std::string location;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = OneLine(line.substr(0, equals));
    const std::string value = OneLine(line.substr(equals + 1));
    if (key == "JobCompType") type = value;
    if (key == "JobCompLoc") location = value;
  }
  return type == "jobcomp/filetxt" ? location : std::string();
}

std::map<std::int64_t, TaskEnd> ReadCompletionFile(const std::string& file,
                                                   const std::string& job) {
  std::map<std::int64_t, TaskEnd> tasks;
  std::ifstream in(file);
  // A task run again has a later line, which is the one that counts.
  for (std::string line; std::getline(in, line);) {
    const Record record = ParseRecord(line);
    if (Field(record, "ArrayJobId") != job) continue;
    if (const auto index = TaskIndex(record)) tasks[*index] = EndOf(record);
  }
  return tasks;
}

// Waits for the job to end; the tasks' ends and where they came from.
std::map<std::int64_t, TaskEnd> WaitFor(const std::string& job, std::string& source) {
  for (;;) {
    if (InterruptRequested()) {
      Warn("stopped waiting; job " + job + " goes on (scancel " + job + " ends it)");
      throw Interrupted();
    }
    JobState state = AskController(job);
    if (state.known && state.done) {
      source = "exit codes from squeue";
      return state.tasks;
    }
    if (!state.known) {
      const std::string file = CompletionFile();
      if (file.empty()) {
        source =
            "the controller no longer knows the job and the cluster keeps no job-completion "
            "file: no exit codes";
        return {};
      }
      source = "exit codes from the job-completion file " + file;
      return ReadCompletionFile(file, job);
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

// The script, written where sbatch reads it at submission (it keeps a copy
// of its own), and removed after.
class ScriptFile {
 public:
  ScriptFile() {
    const char* folder = std::getenv("TMPDIR");
    path_ =
        std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/duskara-job-XXXXXX";
    const int fd = mkstemp(path_.data());
    if (fd < 0) throw Failure("cannot write the job script: " + std::string(std::strerror(errno)));
    const std::size_t size = std::strlen(kJobScript);
    const bool written = write(fd, kJobScript, size) == static_cast<ssize_t>(size);
    close(fd);
    if (!written) {
      std::remove(path_.c_str());
      throw Failure("cannot write the job script " + path_);
    }
  }
  ~ScriptFile() { std::remove(path_.c_str()); }
  ScriptFile(const ScriptFile&) = delete;
  ScriptFile& operator=(const ScriptFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Submits the chunks as one job array; the job's id.
std::string Submit(const SubmitOptions& options, const std::vector<std::string>& task,
                   const Work& work, const std::vector<std::int64_t>& pending,
                   const std::string& logDir) {
  const ScriptFile script;
  std::string array = "--array=" + Ranges(pending, ",");
  if (options.slurm.maxRunning) array += "%" + std::to_string(*options.slurm.maxRunning);
  const std::string log = logDir + (logDir.ends_with('/') ? "" : "/") + options.slurm.jobName;
  // The user's arguments first: the tool's own after them take the place
  // of any they repeat, and an option of theirs that wants a value takes
  // one of the tool's rather than the script's path.
  std::vector<std::string> sbatch{"sbatch"};
  sbatch.insert(sbatch.end(), options.slurm.sbatchArguments.begin(),
                options.slurm.sbatchArguments.end());
  for (const std::string& own :
       {std::string("--parsable"), array, "--job-name=" + options.slurm.jobName,
        "--output=" + log + "-%A_%a.log"})
    sbatch.push_back(own);
  if (!options.slurm.partition.empty()) sbatch.push_back("--partition=" + options.slurm.partition);
  if (!options.slurm.timeLimit.empty()) sbatch.push_back("--time=" + options.slurm.timeLimit);
  if (options.slurm.cpusPerTask)
    sbatch.push_back("--cpus-per-task=" + std::to_string(*options.slurm.cpusPerTask));
  sbatch.push_back(script.path());
  sbatch.insert(sbatch.end(), task.begin(), task.end());

  const ProgramRun run = RunProgram(sbatch);
  if (run.exitCode != 0)
    throw Failure("sbatch refused the job: " + OneLine(run.err.empty() ? run.out : run.err));
  std::string job = OneLine(run.out);
  job = job.substr(0, job.find(';'));  // "ID;CLUSTER" on a federation
  // sbatch's own words, when an option of the user's without its value took
  // --parsable as its value: the job was submitted all the same.
  constexpr std::string_view kSubmitted = "Submitted batch job ";
  if (job.starts_with(kSubmitted)) job = job.substr(kSubmitted.size());
  if (job.empty() || job.find_first_not_of("0123456789") != std::string::npos)
    throw Failure("sbatch gave no job id: " + ShortReason(run.out));
  std::printf("submitted job %s: %zu of %lld chunks of %lld %s, logs %s-%s_*.log\n", job.c_str(),
              pending.size(), static_cast<long long>(ChunkCount(work.Items(), work.chunkSize)),
              static_cast<long long>(work.chunkSize), work.Unit(), Printable(log).c_str(),
              job.c_str());
  std::fflush(stdout);
  return job;
}

// Waits for the job, prints every chunk's end (those of `chunks`, or all
// that have one), and throws Failure unless every output exists.
void Report(const std::string& job, const Work& work, std::vector<std::int64_t> chunks) {
  std::string source;
  const std::map<std::int64_t, TaskEnd> ends = WaitFor(job, source);
  if (chunks.empty())
    for (const auto& [chunk, end] : ends)
      if (chunk < ChunkCount(work.Items(), work.chunkSize)) chunks.push_back(chunk);
  for (const std::int64_t chunk : chunks) {
    const auto end = ends.find(chunk);
    std::string how = "no record";
    if (end != ends.end())
      how = (end->second.node.empty() ? "" : "on " + end->second.node + ": ") + end->second.state +
            ", " + ExitText(end->second.exitCode);
    std::printf("chunk %lld (%s) %s\n", static_cast<long long>(chunk),
                work.ChunkText(chunk).c_str(), Printable(how).c_str());
  }
  std::vector<std::int64_t> missing;
  for (std::int64_t item = 0; item < work.Items(); ++item)
    if (!work.Exists(item)) missing.push_back(work.Number(item));
  if (missing.empty()) {
    std::printf("job %s: every output of the %lld %s exists (%s)\n", job.c_str(),
                static_cast<long long>(work.Items()), work.Unit(), source.c_str());
    return;
  }
  throw Failure("job " + job + ": " + std::to_string(missing.size()) + " of " +
                std::to_string(work.Items()) + " " + work.Unit() +
                " have no output: " + (work.outputs.frames ? "frames " : "files ") +
                Ranges(missing, ", ") + " (" + source + ")");
}

}  // namespace

std::vector<std::string> TaskCommand(const SubmitOptions& options) {
  const TypedRender& typed = options.typed;
  const RenderOptions& render = options.render;
  std::vector<std::string> argv{Executable(), "render"};
  // Absolute paths never begin with "-", so none is taken for an option.
  for (const std::string& file : typed.files) argv.push_back(Absolute(file));
  // NAME=VALUE, so that a value beginning with "-" stays a value.
  const auto value = [&](const std::string& name, const std::string& text) {
    if (!text.empty()) argv.push_back("--" + name + "=" + text);
  };
  value("frames", render.frames);
  if (!render.outputDir.empty()) {
    value("output-dir", Absolute(render.outputDir));
    value("name", render.name);
    if (render.keepGoing) argv.push_back("--keep-going");
  }
  value("chunk-size", std::to_string(options.chunkSize));
  argv.push_back("--skip-existing");
  value("depth", typed.depth);
  value("data-type", typed.dataType);
  value("compression", typed.compression);
  value("quality", typed.quality);
  value("channels", typed.channels);
  value("max-memory", typed.maxMemory);
  value("reader-timeout", typed.readerTimeout);
  if (typed.noIsolation) argv.push_back("--no-isolation");
  // The controls as typed, and a preset's values for the others: values,
  // never a name a node would look up in presets files of its own.
  for (const ControlOption& control : kControlOptions) {
    const auto given = render.session.controls.find(control.name);
    if (given != render.session.controls.end())
      value(control.name, given->second);
    else if (render.session.preset)
      value(control.name, PresetOptionText(*render.session.preset, control));
  }
  // The colour configuration by its absolute path, also where $OCIO names
  // it here, as the render reads $OCIO only when a space is named.
  const ColorOptions& color = render.color;
  const char* ocio = std::getenv("OCIO");
  const bool named = color.workingSpace || color.inputSpace || color.outputSpace;
  if (color.config)
    value("colorconfig", Absolute(*color.config));
  else if (named && ocio != nullptr && *ocio != '\0')
    value("colorconfig", Absolute(ocio));
  value("working-space", color.workingSpace.value_or(""));
  value("input-space", color.inputSpace.value_or(""));
  value("output-space", color.outputSpace.value_or(""));
  if (color.unpremult) argv.push_back("--unpremult");
  value("host-version", HostVersion(render));
  if (render.session.planned) argv.push_back("--planned");
  if (render.session.throughEffect) argv.push_back("--through-effect");
  const std::string threads =
      options.slurm.cpusPerTask ? std::to_string(*options.slurm.cpusPerTask) : typed.threads;
  value("threads", threads);
  value("library", Absolute(render.session.library.empty() ? hostsim::DefaultEffectPath()
                                                           : render.session.library));
  return argv;
}

void RunSubmitSlurm(const SubmitOptions& options) {
  const std::vector<std::string> task = TaskCommand(options);
  Work work;
  work.render = options.render;
  work.render.skipExisting = true;
  work.chunkSize = options.chunkSize;
  // Whatever the tasks would refuse is refused here, once.
  CheckRender(work.render);
  work.outputs = OutputsOf(work.render);

  const std::string logDir = Absolute(options.slurm.logDir.empty() ? "." : options.slurm.logDir);
  if (logDir.find('%') != std::string::npos)
    throw UsageError("--log-dir " + logDir +
                     ": Slurm reads % in a log path as a field; "
                     "choose a folder without one");
  struct stat info {};
  if (stat(logDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw UsageError("--log-dir " + logDir + " is not a folder");

  const std::int64_t chunks = ChunkCount(work.Items(), work.chunkSize);
  std::vector<std::int64_t> pending;
  for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
    const Span span = ChunkSpan(work.Items(), work.chunkSize, chunk);
    for (std::int64_t item = span.first; item < span.first + span.count; ++item) {
      if (!work.Exists(item)) {
        pending.push_back(chunk);
        break;
      }
    }
  }
  std::string job = options.slurm.waitFor;
  if (job.empty()) {
    if (pending.empty()) {
      std::printf("nothing to submit: all %lld %s have their outputs\n",
                  static_cast<long long>(work.Items()), work.Unit());
      return;
    }
    job = Submit(options, task, work, pending, logDir);
    if (!options.slurm.wait) return;
  } else {
    pending.clear();  // the job's own chunks, whichever they were
  }
  Report(job, work, pending);
}

}  // namespace duskara::cli
