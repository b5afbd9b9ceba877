// Renders submitted with `duskara submit slurm` to a real Slurm cluster of
// three nodes on this machine: a sequence and a batch cut into chunks and
// spread over every node, byte for byte what one render on one machine
// gives; a chunk that fails, reported exactly, and a resubmission that
// renders only what is missing; and the mistakes refused before anything
// is submitted. Skipped, with the reason, where the cluster cannot run.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "cli/farm/Processes.h"
#include "tests/cli/support/BadFiles.h"
#include "tests/cli/support/CliSupport.h"
#include "tests/cli/support/SlurmCluster.h"

namespace duskara::testing {
namespace {

namespace fs = std::filesystem;
using OIIO::TypeDesc;

constexpr int kWidth = 48;
constexpr int kHeight = 27;
constexpr int kFrames = 42;
constexpr int kChunkSize = 7;  // 6 chunks
constexpr int kFiles = 9;      // in chunks of 4: 4, 4 and 1

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What a waiting submit printed: the job, and each chunk's line.
struct Report {
  std::string job;
  std::map<int, std::string> chunks;  // "(frames 1-7) on n1: COMPLETED, exit code 0"
  std::set<std::string> nodes;
  std::string last;  // the closing line
};

Report ParseReport(const std::string& out) {
  Report report;
  for (const std::string& line : Lines(out)) {
    const auto open = line.find(" (");
    const auto close = line.find(") on ");
    const auto colon = close == std::string::npos ? close : line.find(": ", close);
    if (line.starts_with("submitted job ")) {
      report.job = line.substr(14, line.find(':') - 14);
    } else if (line.starts_with("chunk ") && open != std::string::npos &&
               colon != std::string::npos) {
      const std::string node = line.substr(close + 5, colon - close - 5);
      report.chunks[std::stoi(line.substr(6, open - 6))] =
          line.substr(open + 1, close - open) + " " + line.substr(colon + 2);
      report.nodes.insert(node);
    } else {
      report.last = line;
    }
  }
  return report;
}

// A line of the job-completion file: its KEY=VALUE words, the first of each.
using Record = std::map<std::string, std::string>;
Record ParseRecord(const std::string& line) {
  Record record;
  std::istringstream words(line);
  for (std::string word; words >> word;) {
    const auto equals = word.find('=');
    if (equals != std::string::npos)
      record.emplace(word.substr(0, equals), word.substr(equals + 1));
  }
  return record;
}

class SlurmTest : public CliTest {
 protected:
  static void SetUpTestSuite() {
    // Two CPUs a node and two a task: every node takes one chunk at a
    // time, so the first three chunks start on three nodes.
    cluster_ = SlurmCluster::Start({{"n1", 2, {}}, {"n2", 2, {}}, {"n3", 2, {}}}, reason_);
  }
  static void TearDownTestSuite() { cluster_.reset(); }
  void SetUp() override {
    CliTest::SetUp();
    if (!cluster_) GTEST_SKIP() << "no Slurm cluster here: " << reason_;
    fs::create_directory(Path("logs"));
  }
  void TearDown() override {
    if (cluster_) cluster_->CancelAll();
    CliTest::TearDown();
  }

  void WriteFrame(int frame) {
    WriteImage(FrameName("in", frame),
               FileImage<std::uint8_t>{kWidth, kHeight, 4, TypeDesc::UINT8,
                                       Noise8(kWidth * kHeight * 4, 500u + frame)});
  }
  void WriteFrames() {
    for (int frame = 1; frame <= kFrames; ++frame) WriteFrame(frame);
  }
  void WriteFile(int i) {
    WriteImage(BatchInput(i), FileImage<float>{kWidth, kHeight, 3, TypeDesc::HALF,
                                               NoiseF32(kWidth * kHeight * 3, 900u + i)});
  }
  static std::string BatchInput(int i) { return "shots/s" + std::to_string(i) + ".exr"; }

  // Half of a real file: its header reads, its pixels do not. The whole
  // file is kept aside, so that the repair gives back the very file the
  // one machine rendered (OpenEXR files hold the time they were written).
  void CutFile(const std::string& name) {
    fs::copy_file(Path(name), Path(name + ".whole"));
    fs::resize_file(Path(name), fs::file_size(Path(name)) / 2);
  }
  void Repair(const std::string& name) { fs::rename(Path(name + ".whole"), Path(name)); }

  // The submit command of a sequence; the tasks run in / so that a path
  // not made absolute fails them.
  static std::vector<std::string> Submit(std::vector<std::string> render) {
    std::vector<std::string> args{"submit", "slurm"};
    args.insert(args.end(), render.begin(), render.end());
    for (const char* option :
         {"--chunk-size", "7", "--cpus-per-task", "2", "--log-dir", "logs", "--wait",
          "--sbatch-arg=--chdir=/", "--tones", "pentone", "--blend", "0@1,100@42"})
      args.push_back(option);
    return args;
  }

  // Every output of the farm equals the one machine's, byte for byte.
  void ExpectSame(const std::vector<std::string>& farm, const std::vector<std::string>& local) {
    ASSERT_EQ(farm.size(), local.size());
    for (std::size_t i = 0; i < farm.size(); ++i) {
      SCOPED_TRACE(farm[i]);
      ASSERT_TRUE(fs::exists(Path(farm[i])));
      EXPECT_TRUE(FileBytes(Path(farm[i])) == FileBytes(Path(local[i])));
    }
  }

  static std::unique_ptr<SlurmCluster> cluster_;
  static std::string reason_;
};

std::unique_ptr<SlurmCluster> SlurmTest::cluster_;
std::string SlurmTest::reason_;

// The controller's jobs, finished ones included.
std::string JobsKnown() {
  const cli::ProgramRun run =
      cli::RunProgram({"squeue", "--noheader", "--states=all", "--format=%i"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return run.out;
}

std::vector<std::string> Frames(const std::string& folder) {
  std::vector<std::string> names;
  for (int frame = 1; frame <= kFrames; ++frame) names.push_back(FrameName(folder + "/out", frame));
  return names;
}

TEST_F(SlurmTest, ASequenceSpreadOverEveryNodeIsWhatOneMachineRenders) {
  WriteFrames();
  fs::create_directory(Path("local"));
  fs::create_directory(Path("farm"));
  const Outcome local = Duskara({"render", "in.%04d.png", "local/out.%04d.png", "--frames", "1-42",
                                 "--tones", "pentone", "--blend", "0@1,100@42"});
  ASSERT_EQ(local.exitCode, 0) << local.err;

  const Outcome run = Duskara(Submit({"in.%04d.png", "farm/out.%04d.png", "--frames", "1-42"}));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const Report report = ParseReport(run.out);
  EXPECT_EQ(report.nodes, (std::set<std::string>{"n1", "n2", "n3"})) << run.out;
  ASSERT_EQ(report.chunks.size(), 6u) << run.out;
  for (int chunk = 0; chunk < 6; ++chunk) {
    const int first = 1 + chunk * kChunkSize;
    EXPECT_EQ(report.chunks.at(chunk), "(frames " + std::to_string(first) + "-" +
                                           std::to_string(first + kChunkSize - 1) +
                                           ") COMPLETED, exit code 0");
  }
  EXPECT_EQ(report.last, "job " + report.job +
                             ": every output of the 42 frames exists (exit codes from squeue)");
  ExpectSame(Frames("farm"), Frames("local"));

  // Each task's log, where it was asked for, says what the chunk rendered.
  for (int chunk = 0; chunk < 6; ++chunk) {
    const std::string log =
        FileBytes(Path("logs/duskara-" + report.job + "_" + std::to_string(chunk) + ".log"));
    const int first = 1 + chunk * kChunkSize;
    EXPECT_NE(log.find("rendered 7 frames (" + std::to_string(first) + "-" +
                       std::to_string(first + 6) + ") into " + Path("farm/out.%04d.png")),
              std::string::npos)
        << log;
  }
}

TEST_F(SlurmTest, AFailingChunkIsReportedAndTheResubmissionRendersOnlyWhatIsMissing) {
  WriteFrames();
  fs::create_directory(Path("local"));
  fs::create_directory(Path("farm"));
  const Outcome local = Duskara({"render", "in.%04d.png", "local/out.%04d.png", "--frames", "1-42",
                                 "--tones", "pentone", "--blend", "0@1,100@42"});
  ASSERT_EQ(local.exitCode, 0) << local.err;
  fs::rename(Path(FrameName("in", 17)), Path("whole.png"));
  WriteText(FrameName("in", 17), "not an image");  // in chunk 2, frames 15 to 21
  const std::vector<std::string> submit =
      Submit({"in.%04d.png", "farm/out.%04d.png", "--frames", "1-42"});

  const Outcome failed = Duskara(submit);
  EXPECT_EQ(failed.exitCode, 1);
  Report report = ParseReport(failed.out);
  EXPECT_EQ(report.chunks.size(), 6u) << failed.out;
  EXPECT_EQ(report.chunks[2], "(frames 15-21) FAILED, exit code 1") << failed.out;
  EXPECT_EQ(failed.err, "duskara: error: job " + report.job +
                            ": 7 of 42 frames have no output: frames 15-21 (exit codes from "
                            "squeue)\n");
  const std::string log = FileBytes(Path("logs/duskara-" + report.job + "_2.log"));
  EXPECT_NE(log.find("duskara: error: cannot read " + Path(FrameName("in", 17))), std::string::npos)
      << log;
  const std::vector<std::string> outputs = Frames("farm");
  std::map<std::string, ino_t> inodes;
  for (int frame = 1; frame <= kFrames; ++frame) {
    const bool inFailed = frame >= 15 && frame <= 21;
    EXPECT_EQ(fs::exists(Path(outputs[frame - 1])), !inFailed) << frame;
    if (!inFailed) inodes[outputs[frame - 1]] = Inode(Path(outputs[frame - 1]));
  }
  // What a render killed on a node leaves: a hidden file, never an output,
  // never removed by another render (its own may still be running).
  const std::string leftover = "farm/.out.0016.png.AbCdEf.png";
  WriteText(leftover, "half a frame");

  fs::rename(Path("whole.png"), Path(FrameName("in", 17)));
  const Outcome resumed = Duskara(submit);
  ASSERT_EQ(resumed.exitCode, 0) << resumed.out << resumed.err;
  report = ParseReport(resumed.out);
  EXPECT_NE(resumed.out.find(": 1 of 6 chunks of 7 frames"), std::string::npos) << resumed.out;
  ASSERT_EQ(report.chunks.size(), 1u) << resumed.out;
  EXPECT_EQ(report.chunks[2], "(frames 15-21) COMPLETED, exit code 0");
  for (const auto& [output, inode] : inodes)
    EXPECT_EQ(Inode(Path(output)), inode) << output << " was rendered again";
  EXPECT_EQ(FileBytes(Path(leftover)), "half a frame");
  ExpectSame(outputs, Frames("local"));

  const Outcome again = Duskara(submit);
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.out, "nothing to submit: all 42 frames have their outputs\n");
}

TEST_F(SlurmTest, OnceTheControllerForgetsTheJobTheExitCodesComeFromTheJobCompletionFile) {
  WriteFrames();
  fs::create_directory(Path("farm"));
  WriteText(FrameName("in", 30), "not an image");  // in chunk 4, frames 29 to 35
  std::vector<std::string> submit =
      Submit({"in.%04d.png", "farm/out.%04d.png", "--frames", "1-42"});
  submit.erase(std::find(submit.begin(), submit.end(), "--wait"));
  const Outcome submitted = Duskara(submit);
  ASSERT_EQ(submitted.exitCode, 0) << submitted.err;
  const std::string job = ParseReport(submitted.out).job;
  ASSERT_FALSE(job.empty()) << submitted.out;
  cluster_->WaitUntilIdle();
  std::string reason;
  ASSERT_TRUE(cluster_->RestartControllerWithoutState(reason)) << reason;

  submit.push_back("--wait-for");
  submit.push_back(job);
  const Outcome waited = Duskara(submit);
  EXPECT_EQ(waited.exitCode, 1);
  const Report report = ParseReport(waited.out);
  ASSERT_EQ(report.chunks.size(), 6u) << waited.out;
  EXPECT_EQ(report.chunks.at(0), "(frames 1-7) COMPLETED, exit code 0");
  EXPECT_EQ(report.chunks.at(4), "(frames 29-35) FAILED, exit code 1");
  EXPECT_EQ(waited.err, "duskara: error: job " + job +
                            ": 7 of 42 frames have no output: frames 29-35 (exit codes from the "
                            "job-completion file " +
                            cluster_->completionFile() + ")\n");
}

// A task that ran twice, failed and then requeued as after a node failure,
// has several lines in the job-completion file: the last one counts.
TEST_F(SlurmTest, ATaskThatRanTwiceIsReportedByItsLastRecord) {
  for (int frame = 1; frame <= 14; ++frame) WriteFrame(frame);
  fs::create_directory(Path("farm"));
  fs::rename(Path(FrameName("in", 3)), Path("whole.png"));
  WriteText(FrameName("in", 3), "not an image");  // in chunk 0, frames 1 to 7
  std::vector<std::string> submit =
      Submit({"in.%04d.png", "farm/out.%04d.png", "--frames", "1-14"});
  submit.erase(std::find(submit.begin(), submit.end(), "--wait"));
  const Outcome submitted = Duskara(submit);
  ASSERT_EQ(submitted.exitCode, 0) << submitted.err;
  const std::string job = ParseReport(submitted.out).job;
  ASSERT_FALSE(job.empty()) << submitted.out;
  cluster_->WaitUntilIdle();
  fs::rename(Path("whole.png"), Path(FrameName("in", 3)));
  const std::string task = "JobId=" + job + "_0";
  const cli::ProgramRun requeue = cli::RunProgram({"scontrol", "requeue", job + "_0"});
  ASSERT_EQ(requeue.exitCode, 0) << requeue.err;
  // A requeued task may start again only two minutes later by default.
  const cli::ProgramRun now = cli::RunProgram({"scontrol", "update", task, "StartTime=now"});
  ASSERT_EQ(now.exitCode, 0) << now.err;
  cluster_->WaitUntilIdle();
  // The task's records: its failure first, its second run last.
  std::vector<std::string> states;
  std::istringstream completions(FileBytes(cluster_->completionFile()));
  for (std::string line; std::getline(completions, line);) {
    const Record record = ParseRecord(line);
    if (record.count("ArrayJobId") && record.at("ArrayJobId") == job &&
        record.count("ArrayTaskId") && record.at("ArrayTaskId") == "0")
      states.push_back(record.count("JobState") ? record.at("JobState") : "");
  }
  ASSERT_GE(states.size(), 2u) << FileBytes(cluster_->completionFile());
  EXPECT_EQ(states.front(), "FAILED");
  EXPECT_EQ(states.back(), "COMPLETED");
  std::string reason;
  ASSERT_TRUE(cluster_->RestartControllerWithoutState(reason)) << reason;

  submit.push_back("--wait-for");
  submit.push_back(job);
  const Outcome waited = Duskara(submit);
  EXPECT_EQ(waited.exitCode, 0) << waited.err;
  const Report report = ParseReport(waited.out);
  EXPECT_EQ(report.chunks,
            (std::map<int, std::string>{{0, "(frames 1-7) COMPLETED, exit code 0"},
                                        {1, "(frames 8-14) COMPLETED, exit code 0"}}))
      << waited.out;
  EXPECT_EQ(report.last, "job " + job +
                             ": every output of the 14 frames exists (exit codes from the "
                             "job-completion file " +
                             cluster_->completionFile() + ")");
}

// A path through ".." past a symbolic link, and a preset with a blend of
// its own and no --blend beside it: every task reads the frames the path
// names here and renders the preset's look, as one machine does.
TEST_F(SlurmTest, APathThroughDotDotAndAPresetReachTheTasksAsTyped) {
  // comp is a link to deep/comp, so that comp/.. is deep, not the working
  // folder: the frames are in deep/shots.
  fs::create_directories(Path("deep/comp"));
  fs::create_directories(Path("deep/shots"));
  fs::create_directory_symlink("deep/comp", Path("comp"));
  for (int frame = 1; frame <= 6; ++frame)
    WriteImage(FrameName("deep/shots/a", frame),
               FileImage<std::uint8_t>{kWidth, kHeight, 4, TypeDesc::UINT8,
                                       Noise8(kWidth * kHeight * 4, 700u + frame)});
  WriteText("looks.json", R"({"presets": {"mine": {"tones": "pentone", "blend": 12.5}}})");
  fs::create_directory(Path("local"));
  fs::create_directory(Path("farm"));
  const std::vector<std::string> look{"--frames", "1-6",           "--preset",
                                      "mine",     "--preset-file", "looks.json"};
  std::vector<std::string> local{"render", "comp/../shots/a.%04d.png", "local/out.%04d.png"};
  local.insert(local.end(), look.begin(), look.end());
  const Outcome rendered = Duskara(local);
  ASSERT_EQ(rendered.exitCode, 0) << rendered.err;

  std::vector<std::string> submit{"submit",
                                  "slurm",
                                  "comp/../shots/a.%04d.png",
                                  "farm/out.%04d.png",
                                  "--chunk-size",
                                  "3",
                                  "--cpus-per-task",
                                  "2",
                                  "--log-dir",
                                  "logs",
                                  "--wait",
                                  "--sbatch-arg=--chdir=/"};
  submit.insert(submit.end(), look.begin(), look.end());
  const Outcome run = Duskara(submit);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const Report report = ParseReport(run.out);
  EXPECT_EQ(report.chunks, (std::map<int, std::string>{{0, "(frames 1-3) COMPLETED, exit code 0"},
                                                       {1, "(frames 4-6) COMPLETED, exit code 0"}}))
      << run.out;
  std::vector<std::string> farm;
  std::vector<std::string> expected;
  for (int frame = 1; frame <= 6; ++frame) {
    farm.push_back(FrameName("farm/out", frame));
    expected.push_back(FrameName("local/out", frame));
  }
  ExpectSame(farm, expected);
}

TEST_F(SlurmTest, ABatchCutIntoChunksFailsAndResumesTheSameWay) {
  fs::create_directory(Path("shots"));
  std::vector<std::string> inputs;
  for (int i = 0; i < kFiles; ++i) {
    WriteFile(i);
    inputs.push_back(BatchInput(i));
  }
  std::vector<std::string> local{"render"};
  local.insert(local.end(), inputs.begin(), inputs.end());
  for (const char* option : {"--output-dir", "local", "--tones", "duotone", "--blend", "30"})
    local.push_back(option);
  ASSERT_EQ(Duskara(local).exitCode, 0);

  CutFile(BatchInput(5));  // the sixth file, in chunk 1 (files 5 to 8)
  std::vector<std::string> submit{"submit", "slurm"};
  submit.insert(submit.end(), inputs.begin(), inputs.end());
  for (const char* option : {"--output-dir", "farm", "--keep-going", "--chunk-size", "4",
                             "--cpus-per-task", "2", "--log-dir", "logs", "--wait",
                             "--sbatch-arg=--chdir=/", "--tones", "duotone", "--blend", "30"})
    submit.push_back(option);

  const Outcome failed = Duskara(submit);
  EXPECT_EQ(failed.exitCode, 1);
  Report report = ParseReport(failed.out);
  EXPECT_EQ(report.nodes, (std::set<std::string>{"n1", "n2", "n3"})) << failed.out;
  EXPECT_EQ(report.chunks, (std::map<int, std::string>{{0, "(files 1-4) COMPLETED, exit code 0"},
                                                       {1, "(files 5-8) FAILED, exit code 1"},
                                                       {2, "(file 9) COMPLETED, exit code 0"}}))
      << failed.out;
  EXPECT_EQ(failed.err, "duskara: error: job " + report.job +
                            ": 1 of 9 files have no output: files 6 (exit codes from squeue)\n");
  std::vector<std::string> farm;
  std::vector<std::string> expected;
  std::map<std::string, ino_t> inodes;
  for (int i = 0; i < kFiles; ++i) {
    farm.push_back("farm/s" + std::to_string(i) + ".exr");
    expected.push_back("local/s" + std::to_string(i) + ".exr");
    EXPECT_EQ(fs::exists(Path(farm.back())), i != 5) << farm.back();
    if (i != 5) inodes[farm.back()] = Inode(Path(farm.back()));
  }

  Repair(BatchInput(5));
  const Outcome resumed = Duskara(submit);
  ASSERT_EQ(resumed.exitCode, 0) << resumed.out << resumed.err;
  report = ParseReport(resumed.out);
  EXPECT_EQ(report.chunks, (std::map<int, std::string>{{1, "(files 5-8) COMPLETED, exit code 0"}}))
      << resumed.out;
  for (const auto& [output, inode] : inodes)
    EXPECT_EQ(Inode(Path(output)), inode) << output << " was rendered again";
  ExpectSame(farm, expected);
}

// The files that crashed, exhausted or hung the readers in the tool's own
// process, among good files in the chunks of a --keep-going batch: each
// chunk renders its good files as one machine does, and names each bad one
// in a line of its log. The job is held while good files become the bad
// ones, as files still being written may when the check before the
// submission has read them.
TEST_F(SlurmTest, DamagedFilesInAChunkCostOnlyThemselves) {
  fs::create_directory(Path("shots"));
  // Good files in turns with those that will be bad: a zip TIFF, two PNGs
  // and a DPX.
  const std::vector<std::string> inputs = {"shots/g0.png", "shots/b1.tif", "shots/g2.png",
                                           "shots/b3.png", "shots/b4.dpx", "shots/g5.png",
                                           "shots/b6.png", "shots/g7.png"};
  const std::size_t rgba = std::size_t{kWidth} * kHeight * 4;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& input = inputs[i];
    const std::uint32_t seed = 300u + static_cast<std::uint32_t>(i);
    if (input.ends_with(".png")) {
      WriteImage(input,
                 FileImage<std::uint8_t>{kWidth, kHeight, 4, TypeDesc::UINT8, Noise8(rgba, seed)});
    } else if (input.ends_with(".tif")) {
      OIIO::ImageSpec zip;
      zip.attribute("compression", "zip");
      WriteImage(
          input,
          FileImage<std::uint16_t>{kWidth, kHeight, 4, TypeDesc::UINT16, Noise16(rgba, seed)}, zip);
    } else {
      WriteImage(input, FileImage<std::uint16_t>{kWidth, kHeight, 3, TypeDesc::UINT16,
                                                 Noise16(rgba * 3 / 4, seed)});
    }
  }
  std::vector<std::string> good;
  for (const std::string& input : inputs)
    if (input.starts_with("shots/g")) good.push_back(input);
  const std::vector<std::string> look = {"--tones", "duotone", "--blend", "30"};
  std::vector<std::string> local{"render"};
  local.insert(local.end(), good.begin(), good.end());
  local.insert(local.end(), {"--output-dir", "local"});
  local.insert(local.end(), look.begin(), look.end());
  ASSERT_EQ(Duskara(local).exitCode, 0);

  std::vector<std::string> submit{"submit", "slurm"};
  submit.insert(submit.end(), inputs.begin(), inputs.end());
  submit.insert(submit.end(),
                {"--output-dir", "farm", "--keep-going", "--reader-timeout", "1", "--chunk-size",
                 "4", "--cpus-per-task", "2", "--log-dir", "logs", "--sbatch-arg=--chdir=/"});
  submit.insert(submit.end(), look.begin(), look.end());
  std::vector<std::string> held = submit;
  held.push_back("--sbatch-arg=--hold");
  // A reader that waits for bytes that never come: a good file whose reads
  // the failing-reads hook, put into the job's environment alone, holds up
  // for ever, as a stalled disk would.
  std::string stalled = "--sbatch-arg=--export=ALL";
  for (const std::string& entry : FailingReads::Environment({Path("shots/b6.png")}, "hang"))
    stalled += "," + entry;
  held.push_back(stalled);
  const Outcome submitted = Duskara(held);
  ASSERT_EQ(submitted.exitCode, 0) << submitted.out << submitted.err;
  const std::string job = ParseReport(submitted.out).job;
  ASSERT_FALSE(job.empty()) << submitted.out;

  // The bad files, made from the good ones.
  std::string rows = FileBytes(Path("shots/b1.tif"));
  SetTiffTag(rows, 278, 0x80000000);  // RowsPerStrip: its reader aborts
  WriteText("shots/b1.tif", rows);
  WriteText("shots/b3.png", PngBomb());
  std::string dpx = FileBytes(Path("shots/b4.dpx"));
  SetDpxField(dpx, kDpxUserSize, 0x80000000);  // its reader asserts on the header
  WriteText("shots/b4.dpx", dpx);
  // How each bad file's line goes on after "cannot read PATH: ".
  const std::map<std::string, std::string> bad = {
      {"shots/b1.tif", "its reader "},
      {"shots/b3.png", "its image of 60000x60000 needs 13732 MB, more than"},
      {"shots/b4.dpx", "its user data of 2147483648"},
      {"shots/b6.png", "its reader made no progress for 1 s"}};

  const cli::ProgramRun release = cli::RunProgram({"scontrol", "release", job});
  ASSERT_EQ(release.exitCode, 0) << release.err;
  cluster_->WaitUntilIdle();

  // Both tasks failed, as a render with a file that fails does, and each
  // ran to its end: its log names its bad files and counts them.
  std::map<std::string, std::string> states;  // by task
  std::istringstream completions(FileBytes(cluster_->completionFile()));
  for (std::string line; std::getline(completions, line);) {
    const Record record = ParseRecord(line);
    if (record.count("ArrayJobId") && record.at("ArrayJobId") == job && record.count("ArrayTaskId"))
      states[record.at("ArrayTaskId")] = record.count("JobState") ? record.at("JobState") : "";
  }
  EXPECT_EQ(states, (std::map<std::string, std::string>{{"0", "FAILED"}, {"1", "FAILED"}}))
      << FileBytes(cluster_->completionFile());
  for (int chunk = 0; chunk < 2; ++chunk) {
    SCOPED_TRACE(chunk);
    const std::string log =
        FileBytes(Path("logs/duskara-" + job + "_" + std::to_string(chunk) + ".log"));
    std::vector<std::string> errors;
    for (const std::string& line : Lines(log))
      if (line.starts_with("duskara: error: ")) errors.push_back(line);
    ASSERT_EQ(errors.size(), 3u) << log;
    auto said = bad.begin();
    std::advance(said, 2 * chunk);
    for (std::size_t i = 0; i < 2; ++i, ++said)
      EXPECT_TRUE(errors[i].starts_with("duskara: error: cannot read " + Path(said->first) + ": " +
                                        said->second))
          << errors[i];
    EXPECT_EQ(errors[2], "duskara: error: 2 of 4 files failed") << log;
  }
  // The good files' outputs alone, each as one machine renders it.
  std::set<std::string> outputs;
  for (const auto& entry : fs::directory_iterator(Path("farm")))
    outputs.insert(entry.path().filename().string());
  EXPECT_EQ(outputs, (std::set<std::string>{"g0.png", "g2.png", "g5.png", "g7.png"}));
  std::vector<std::string> farm;
  std::vector<std::string> expected;
  for (const std::string& input : good) {
    const std::string name = fs::path(input).filename().string();
    farm.push_back("farm/" + name);
    expected.push_back("local/" + name);
  }
  ExpectSame(farm, expected);
}

// Names hold what a reply of Slurm's holds as syntax: line breaks, spaces,
// KEY=VALUE text. The wait reads the replies as data, ends when the tasks
// have, and reports each as it ended. An sbatch option given without its
// value changes which script runs no more than a name does.
TEST_F(SlurmTest, NamesThatLookLikeSlurmsRepliesChangeNothing) {
  const std::string folder = "a\nb JobState=COMPLETED ExitCode=0:0";
  fs::create_directory(Path(folder));
  fs::create_directory(Path("farm"));
  for (int frame = 1; frame <= 3; ++frame) {
    WriteFrame(frame);
    fs::rename(Path(FrameName("in", frame)), Path(FrameName(folder + "/in", frame)));
  }
  const Outcome run = Duskara({"submit", "slurm", folder + "/in.%04d.png", "farm/out.%04d.png",
                               "--frames", "1-3", "--chunk-size", "1", "--cpus-per-task", "2",
                               "--log-dir", "logs", "--wait", "--sbatch-arg=--chdir=/",
                               // Without its value: it takes the tool's next word, never
                               // the script, and the job is found all the same.
                               "--sbatch-arg=--comment"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const Report report = ParseReport(run.out);
  ASSERT_EQ(report.chunks.size(), 3u) << run.out;
  for (int chunk = 0; chunk < 3; ++chunk)
    EXPECT_EQ(report.chunks.at(chunk),
              "(frame " + std::to_string(chunk + 1) + ") COMPLETED, exit code 0");
  EXPECT_EQ(report.last,
            "job " + report.job + ": every output of the 3 frames exists (exit codes from squeue)");
}

TEST_F(SlurmTest, WhatRenderWouldRefuseIsRefusedBeforeAnythingIsSubmitted) {
  WriteFrames();
  fs::create_directory(Path("farm"));
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string error;  // the start of stderr
  };
  const std::string sequence = "in.%04d.png";
  const Case cases[] = {
      {{sequence, "farm/out.%04d.png", "--frames", "1-50", "--chunk-size", "7"},
       1,
       "duskara: error: --frames 1-50 does not match the files: in.0043.png (frame 43) does not "
       "exist"},
      {{sequence, "in.%04d.png", "--frames", "1-42", "--chunk-size", "7"},
       2,
       "duskara: error: output in.0001.png is an input file; refusing to overwrite it"},
      {{sequence, "farm/out.%04d.png", "--frames", "1-42", "--chunk-size", "7", "--tones", "sepia"},
       2,
       "duskara: error: --tones: unknown choice \"sepia\""},
      {{sequence, "farm/out.%04d.exr", "--frames", "1-42", "--chunk-size", "7"},
       2,
       "duskara: error: cannot write farm/out.0001.exr: openexr files cannot hold 8-bit pixels"},
      {{sequence, "farm/out.%04d.png", "--frames", "1-42"},
       2,
       "duskara: error: --chunk-size is required"},
      {{sequence, "farm/out.%04d.png", "--frames", "1-42", "--chunk-size", "7", "--chunk", "1"},
       2,
       "duskara: error: submit slurm: unknown option --chunk; did you mean --chunk-size? (see "
       "duskara submit slurm --help)"},
      {{sequence, "farm/out.%04d.png", "--frames", "1-42", "--chunk-size", "0"},
       2,
       "duskara: error: --chunk-size: 0 is out of range 1 to 10000000"},
      {{sequence, "farm/out.%04d.png", "--frames", "1-42", "--chunk-size", "7", "--log-dir",
        "none"},
       2,
       "duskara: error: --log-dir " + Path("none") + " is not a folder"},
      // What would be parsed as the job's record, or would run another script.
      {{sequence, "farm/out.%04d.png", "--frames", "1-42", "--chunk-size", "7", "--job-name",
        "dk JobState=COMPLETED ExitCode=0:0"},
       2,
       "duskara: error: --job-name \"dk JobState=COMPLETED ExitCode=0:0\": a job name is "
       "letters, digits, \".\", \"_\" and \"-\"\n"},
      {{sequence, "farm/out.%04d.png", "--frames", "1-42", "--chunk-size", "7", "--job-name",
        "two\nlines"},
       2,
       "duskara: error: --job-name \"two\\nlines\": a job name is letters"},
      {{sequence, "farm/out.%04d.png", "--frames", "1-42", "--chunk-size", "7",
        "--sbatch-arg=" + Path("other.sh")},
       2,
       "duskara: error: --sbatch-arg \"" + Path("other.sh") +
           "\": give sbatch options as --name=value or --flag, a value in the same argument; the "
           "job script is the tool's own\n"},
      {{sequence, "farm/out.%04d.png", "--frames", "1-42", "--chunk-size", "7",
        "--sbatch-arg=--partition", "--sbatch-arg=debug"},
       2,
       "duskara: error: --sbatch-arg \"debug\": give sbatch options as --name=value or --flag"},
      {{sequence, "farm/out.%04d.png", "--frames", "1-42", "--chunk-size", "7", "--sbatch-arg=-p"},
       2,
       "duskara: error: --sbatch-arg \"-p\": give sbatch options as --name=value or --flag"},
      {{sequence, "farm/out.%04d.png", "--frames", "1-42", "--chunk-size", "7",
        "--sbatch-arg=--wrap=rm -rf /"},
       2,
       "duskara: error: --sbatch-arg \"--wrap=rm -rf /\": the tool sets --wrap itself; it runs "
       "its own script as a job array\n"},
      {{sequence, "farm/out.%04d.png", "--frames", "1-42", "--chunk-size", "7",
        "--sbatch-arg=--array=0-1000"},
       2,
       "duskara: error: --sbatch-arg \"--array=0-1000\": the tool sets --array itself"},
  };
  const std::string known = JobsKnown();
  for (const Case& c : cases) {
    std::vector<std::string> args{"submit", "slurm"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(Transcript(args, {}));
    const Outcome run = Duskara(args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with(c.error)) << run.err;
  }
  // Nothing reached the controller, and nothing was rendered.
  EXPECT_EQ(JobsKnown(), known);
  EXPECT_TRUE(fs::is_empty(Path("farm")));
}

}  // namespace
}  // namespace duskara::testing
