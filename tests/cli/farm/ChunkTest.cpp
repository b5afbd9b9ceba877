// The chunk command a render farm runs: one chunk of the frames or of the
// files, --skip-existing, and the command `submit` gives every task, which
// must carry each render option on explicitly.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "cli/commands/RenderArguments.h"
#include "cli/commands/SubmitCommand.h"
#include "cli/render/Chunks.h"
#include "tests/cli/support/CliSupport.h"

namespace duskara::testing {
namespace {

namespace fs = std::filesystem;
using OIIO::TypeDesc;

// Checks that a render cut into chunks gives the same frames as a whole one, and that a farm task
// is told what was typed. The chunk arithmetic is tested directly. The fixture's tests run the
// tool on small images and compare its outputs byte for byte with those of a reference render. The
// TaskCommand tests render nothing: they parse options registered by AddRenderOptions, turn them
// into SubmitOptions with SubmitOf, set the chunk size and read the argument list that TaskCommand
// returns.
constexpr int kWidth = 17;
constexpr int kHeight = 5;

TEST(ChunkSpans, ChunksAreDisjointCoverTheWholeAndOnlyTheLastIsShort) {
  // These totals and sizes include exact multiples, remainders and chunks larger than the whole.
  for (std::int64_t total = 1; total <= 40; ++total) {
    for (std::int64_t size = 1; size <= 12; ++size) {
      SCOPED_TRACE(std::to_string(total) + " in chunks of " + std::to_string(size));
      const std::int64_t chunks = cli::ChunkCount(total, size);
      // The first item that no chunk has covered yet. Each chunk must start exactly there, which
      // rules out gaps and overlaps, and it must end at the total.
      std::int64_t next = 0;
      for (std::int64_t index = 0; index < chunks; ++index) {
        const cli::Span span = cli::ChunkSpan(total, size, index);
        EXPECT_EQ(span.first, next);
        EXPECT_GE(span.count, 1);
        // Only the last chunk may be short: 40 in chunks of 12 makes three full ones and a last
        // one of 4.
        EXPECT_TRUE(span.count == size || index == chunks - 1);
        next = span.first + span.count;
      }
      EXPECT_EQ(next, total);
    }
  }
  // Chunks count from 0, so chunk 17 starts after 17 * 50 = 850 frames; in the range 1-5000 that
  // is frames 851 to 900.
  const cli::Span farm = cli::ChunkSpan(5000, 50, 17);  // --frames 1-5000 --chunk 17
  EXPECT_EQ(farm.first, 850);
  EXPECT_EQ(farm.count, 50);
}

class ChunkTest : public CliTest {
 protected:
  // Writes inputs numbered from 1. The number given to Noise8 changes with the frame, so that a
  // frame rendered from another frame's input can show in the comparison of bytes.
  void WriteFrames(int count) {
    for (int frame = 1; frame <= count; ++frame)
      WriteImage(FrameName("in", frame),
                 FileImage<std::uint8_t>{kWidth, kHeight, 4, TypeDesc::UINT8,
                                         Noise8(kWidth * kHeight * 4, 300u + frame)});
  }
  // Renders in.%04d.png into FOLDER/out.%04d.png with keyed controls, so
  // that a frame rendered at another frame's time would differ.
  Outcome RenderFrames(const std::string& folder, std::vector<std::string> more) {
    // An existing folder is no error here, which lets a test render into the same folder several
    // times.
    fs::create_directories(Path(folder));
    std::vector<std::string> args{"render",    "in.%04d.png", folder + "/out.%04d.png",
                                  "--tones",   "pentone",     "--blend",
                                  "0@1,100@10"};
    // The caller's options come last, after the controls that all these renders share, so that two
    // runs differ only in what the caller adds.
    args.insert(args.end(), more.begin(), more.end());
    return Duskara(args);
  }
  // The names are sorted because a directory is listed in no set order. Hidden files are listed
  // too, so a temporary file left behind would make a comparison fail.
  std::vector<std::string> FilesIn(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Path(folder)))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ChunkTest, EachChunkOfASequenceRendersExactlyItsFramesAndTogetherTheWhole) {
  WriteFrames(10);
  // The reference: all ten frames in one run, with the same controls as the chunks.
  ASSERT_EQ(RenderFrames("whole", {"--frames", "1-10"}).exitCode, 0);
  std::vector<std::string> rendered;
  // Ten frames in chunks of three make four chunks. The last holds frame 10 alone, which the tool
  // still reports as a range, 10-10.
  const char* ranges[] = {"1-3", "4-6", "7-9", "10-10"};
  for (int chunk = 0; chunk < 4; ++chunk) {
    SCOPED_TRACE(chunk);
    const Outcome run = RenderFrames(
        "chunks", {"--frames", "1-10", "--chunk-size", "3", "--chunk", std::to_string(chunk)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const int count = chunk < 3 ? 3 : 1;
    EXPECT_TRUE(run.out.starts_with("rendered " + std::to_string(count) +
                                    (count == 1 ? " frame (" : " frames (") + ranges[chunk] +
                                    ") into chunks/out.%04d.png in "))
        << run.out;
    // Chunk 2 adds frames 7 to 9; chunk 3 would add 10 to 12 and is cut at 10.
    for (int frame = chunk * 3 + 1; frame <= std::min(10, chunk * 3 + 3); ++frame)
      rendered.push_back(FrameName("out", frame));
    // The list grows from chunk to chunk, so this also shows that a chunk leaves the earlier
    // outputs in place and writes no frame outside its own. Frames are added in rising order,
    // which matches the sorted names because the numbers are padded with zeros.
    EXPECT_EQ(FilesIn("chunks"), rendered);
  }
  // Compared inside EXPECT_TRUE, so that a failure prints the frame's number and not the bytes of
  // two images.
  for (int frame = 1; frame <= 10; ++frame)
    EXPECT_TRUE(FileBytes(Path(FrameName("chunks/out", frame))) ==
                FileBytes(Path(FrameName("whole/out", frame))))
        << frame;
}

// Shot numbering rarely starts at 1: a chunk counts from the range's first
// frame, and renders those frames at their own times.
TEST_F(ChunkTest, AChunkOfARangeNotFromOneRendersItsOwnFrames) {
  // Only frames 101 to 110 exist, so a chunk counted from frame 1 would find no inputs.
  for (int frame = 101; frame <= 110; ++frame)
    WriteImage(FrameName("in", frame),
               FileImage<std::uint8_t>{kWidth, kHeight, 4, TypeDesc::UINT8,
                                       Noise8(kWidth * kHeight * 4, 300u + frame)});
  // Both runs get the same range and the same keys. Blend rises from 0 at frame 101 to 100 at
  // frame 110, so a frame rendered at its position within the chunk would come out at the wrong
  // blend.
  const std::vector<std::string> keyed{"--frames", "101-110", "--tones",
                                       "pentone",  "--blend", "0@101,100@110"};
  fs::create_directories(Path("whole"));
  fs::create_directories(Path("chunk"));
  std::vector<std::string> whole{"render", "in.%04d.png", "whole/out.%04d.png"};
  whole.insert(whole.end(), keyed.begin(), keyed.end());
  ASSERT_EQ(Duskara(whole).exitCode, 0);
  // Chunk 1 skips one chunk of three frames: it starts at 101 + 3 = 104 and ends at 106.
  std::vector<std::string> chunk{
      "render", "in.%04d.png", "chunk/out.%04d.png", "--chunk-size", "3", "--chunk", "1"};
  chunk.insert(chunk.end(), keyed.begin(), keyed.end());
  const Outcome run = Duskara(chunk);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("rendered 3 frames (104-106) into chunk/out.%04d.png in "))
      << run.out;
  EXPECT_EQ(FilesIn("chunk"),
            (std::vector<std::string>{FrameName("out", 104), FrameName("out", 105),
                                      FrameName("out", 106)}));
  // The whole run's files serve as the reference for just these three frames.
  for (int frame = 104; frame <= 106; ++frame)
    EXPECT_TRUE(FileBytes(Path(FrameName("chunk/out", frame))) ==
                FileBytes(Path(FrameName("whole/out", frame))))
        << frame;
}

// The files are given as e, a, d, b, c, which makes the chunks {e, a}, {d, b} and {c}. Had the
// tool sorted them first, chunk 0 would have written a and b.
TEST_F(ChunkTest, ABatchIsCutByFileInTheOrderGiven) {
  fs::create_directory(Path("shots"));
  std::vector<std::string> args{"render"};
  for (const char* name : {"e", "a", "d", "b", "c"}) {
    WriteImage(std::string("shots/") + name + ".png",
               FileImage<std::uint8_t>{kWidth, kHeight, 3, TypeDesc::UINT8,
                                       Noise8(kWidth * kHeight * 3, 7u)});
    args.push_back(std::string("shots/") + name + ".png");
  }
  // --chunk stands last without its value, so that each turn of the loop below can append its
  // number and take it off again.
  for (const char* option : {"--output-dir", "out", "--chunk-size", "2", "--chunk"})
    args.push_back(option);
  // What the folder holds after each chunk, sorted by name: the outputs of the earlier chunks stay
  // beside the new ones.
  const std::vector<std::string> expected[] = {{"a.png", "e.png"},
                                               {"a.png", "b.png", "d.png", "e.png"},
                                               {"a.png", "b.png", "c.png", "d.png", "e.png"}};
  for (int chunk = 0; chunk < 3; ++chunk) {
    SCOPED_TRACE(chunk);
    args.push_back(std::to_string(chunk));
    const Outcome run = Duskara(args);
    args.pop_back();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with(std::string("rendered ") + (chunk < 2 ? "2 files" : "1 file") +
                                    " into out in "))
        << run.out;
    EXPECT_EQ(FilesIn("out"), expected[chunk]);
  }
}

// Each of these is refused with exit code 2, nothing on stdout and one exact error line, and the
// folder keeps the entries it had.
TEST_F(ChunkTest, AChunkPastTheLastOrWithoutItsSizeIsRefused) {
  WriteFrames(10);
  WriteImage("still.png", FileImage<std::uint8_t>{kWidth, kHeight, 3, TypeDesc::UINT8,
                                                  Noise8(kWidth * kHeight * 3, 1u)});
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The first three cases ask for the chunk just past the last. Ten frames in threes make 4
  // chunks, so 4 is too high; frames 5-9 in fives make a single chunk, and the message then names
  // 0 alone instead of a range. The others lack one of the two options or give a number outside
  // its bounds.
  const Case cases[] = {
      {{"in.%04d.png", "out.%04d.png", "--frames", "1-10", "--chunk-size", "3", "--chunk", "4"},
       "--chunk 4: frames 1-10 in chunks of 3 frames makes 4 chunks, 0 to 3"},
      {{"in.%04d.png", "out.%04d.png", "--frames", "5-9", "--chunk-size", "5", "--chunk", "1"},
       "--chunk 1: frames 5-9 in chunks of 5 frames makes 1 chunk, 0"},
      {{"in.0001.png", "in.0002.png", "still.png", "--output-dir", "out", "--chunk-size", "2",
        "--chunk", "2"},
       "--chunk 2: 3 files in chunks of 2 files makes 2 chunks, 0 to 1"},
      {{"in.%04d.png", "out.%04d.png", "--frames", "1-10", "--chunk", "1"},
       "--chunk needs --chunk-size N, the frames or files of a chunk"},
      {{"in.%04d.png", "out.%04d.png", "--frames", "1-10", "--chunk-size", "3"},
       "--chunk-size needs --chunk I, the chunk to render (from 0)"},
      {{"in.%04d.png", "out.%04d.png", "--frames", "1-10", "--chunk-size", "3", "--chunk", "-1"},
       "--chunk: -1 is out of range 0 to 10000000"},
      {{"in.%04d.png", "out.%04d.png", "--frames", "1-10", "--chunk-size", "0", "--chunk", "0"},
       "--chunk-size: 0 is out of range 1 to 10000000"},
  };
  // Taken after the inputs are written, so that only what the refused runs might add or remove can
  // change it.
  const std::vector<std::string> before = Entries();
  for (const Case& c : cases) {
    std::vector<std::string> args{"render"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(Transcript(args, {}));
    const Outcome run = Duskara(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "duskara: error: " + c.error + "\n");
  }
  EXPECT_EQ(Entries(), before);
}

TEST_F(ChunkTest, SkipExistingRendersOnlyTheMissingOutputsAndLeavesHiddenFilesAlone) {
  WriteFrames(5);
  ASSERT_EQ(RenderFrames("whole", {"--frames", "1-5"}).exitCode, 0);
  fs::create_directory(Path("resumed"));
  // An output that exists is complete by construction: it is left as it
  // is, even were it not an image. A hidden file is a render's unfinished
  // one, perhaps still being written: neither an output nor to be removed.
  WriteText("resumed/out.0002.png", "finished elsewhere");
  // Named after frame 4's output, yet it must not count as that output: frame 4 is among the four
  // frames rendered below.
  const std::string hidden = "resumed/.out.0004.png.Kx81Qa.png";
  WriteText(hidden, "half a frame");
  const std::vector<std::string> skip{"--frames", "1-5", "--skip-existing"};

  Outcome run = RenderFrames("resumed", skip);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with(
      "rendered 4 frames (1-5, 1 skipped: its output exists) into resumed/out.%04d.png in "))
      << run.out;
  EXPECT_EQ(FileBytes(Path("resumed/out.0002.png")), "finished elsewhere");
  EXPECT_EQ(FileBytes(Path(hidden)), "half a frame");
  // The second run must not replace any output. Equal bytes could not show that, since a new
  // render would give the same ones; an unchanged inode number shows that no new file took the old
  // one's place.
  std::map<int, ino_t> inodes;
  for (const int frame : {1, 3, 4, 5}) {
    EXPECT_TRUE(FileBytes(Path(FrameName("resumed/out", frame))) ==
                FileBytes(Path(FrameName("whole/out", frame))))
        << frame;
    inodes[frame] = Inode(Path(FrameName("resumed/out", frame)));
  }

  run = RenderFrames("resumed", skip);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // All five outputs exist now, so the second run has nothing to render. Its line ends after the
  // folder's pattern, without the closing part of the other summaries, and can be compared whole.
  EXPECT_EQ(run.out,
            "rendered 0 frames (1-5, 5 skipped: their outputs exist) into "
            "resumed/out.%04d.png\n");
  for (const auto& [frame, inode] : inodes)
    EXPECT_EQ(Inode(Path(FrameName("resumed/out", frame))), inode);

  // Within a chunk, and for a batch, alike.
  fs::remove(Path("resumed/out.0005.png"));
  // Frames 1-5 in chunks of two put frame 5 alone in chunk 2. Its output was just removed, so it
  // is rendered and the line mentions no skipped frame.
  run = RenderFrames("resumed",
                     {"--frames", "1-5", "--skip-existing", "--chunk-size", "2", "--chunk", "2"});
  EXPECT_TRUE(run.out.starts_with("rendered 1 frame (5-5) into resumed/out.%04d.png in "))
      << run.out;
  fs::create_directory(Path("files"));
  // A batch output bears its input's name, so this copy stands as the finished output of
  // in.0001.png. It was rendered with controls that the batch below does not give, which is why
  // its unchanged bytes show that it was skipped.
  fs::copy_file(Path("whole/out.0001.png"), Path("files/in.0001.png"));
  run = Duskara({"render", "in.0001.png", "in.0002.png", "in.0003.png", "--output-dir", "files",
                 "--skip-existing"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("rendered 2 files (1 skipped: its output exists) into files in "))
      << run.out;
  EXPECT_TRUE(FileBytes(Path("files/in.0001.png")) == FileBytes(Path("whole/out.0001.png")));

  // An output that is an input is no finished render: refused, not skipped.
  run = Duskara({"render", "in.%04d.png", "in.%04d.png", "--frames", "1-5", "--skip-existing"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err,
            "duskara: error: output in.0001.png is an input file; refusing to overwrite it\n");
}

// What submit writes into every task's command, from what was typed.
struct PassedOn {
  std::vector<std::string> typed;  // the values given to the option
  std::vector<std::string> task;   // what the task's command holds ("true" for a flag)
};

// A presets file of one look, "mine", in a folder of the test's own.
std::string LooksFile() {
  // The process id keeps test processes that run at the same time out of each other's folder.
  // Within one process the tests write the same content to the same path again.
  const fs::path folder = fs::temp_directory_path() / ("duskara-task-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path file = folder / "looks.json";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // its path is returned. The look names only tones, shadows and blend; a later test relies on the
  // other colours being absent.
  std::ofstream(file) << R"({"presets": {"mine": {"tones": "pentone", "shadows": "#102030",
                              "blend": 12.5}}})";
  return file.string();
}

// Works in two passes. Each option that is registered for submit is typed with its row's values,
// and an option without a row fails the test. The resulting task command is then parsed with
// render's own options and compared with the same rows, so the check does not depend on how the
// command spells or orders its arguments.
TEST(TaskCommand, EveryRenderOptionReachesTheTaskExplicitly) {
  // The typed paths are relative, and the task must hold them resolved against this folder.
  const std::string here = fs::current_path().string();
  const std::string looks = LooksFile();
  // Every option render takes. An option added to render must be added
  // here, with how the task gets it: a value passed on, a path made
  // absolute, or what a node would look up expanded into values.
  const std::map<std::string, PassedOn> options = {
      // ".." stays: past a symbolic link it is not the folder the path
      // names without it.
      {"FILES",
       {{"a.exr", "sub/./b.exr", "../shots/c.exr"},
        {here + "/a.exr", here + "/sub/b.exr", here + "/../shots/c.exr"}}},
      {"--frames", {{"3-9"}, {"3-9"}}},
      {"--output-dir", {{"graded/"}, {here + "/graded/"}}},
      {"--name", {{"-{stem}.tif"}, {"-{stem}.tif"}}},
      {"--keep-going", {{}, {"true"}}},
      {"--chunk-size", {{"5"}, {"4"}}},  // the submit's own, below
      {"--skip-existing", {{}, {"true"}}},
      {"--depth", {{"16"}, {"16"}}},
      {"--data-type", {{"half"}, {"half"}}},
      {"--compression", {{"zip:4"}, {"zip:4"}}},
      {"--quality", {{"80"}, {"80"}}},
      {"--channels", {{"rgb"}, {"rgb"}}},
      {"--max-memory", {{"8G"}, {"8G"}}},
      {"--reader-timeout", {{"30"}, {"30"}}},
      {"--no-isolation", {{}, {"true"}}},
      {"--tones", {{"solid@1,duotone@5"}, {"solid@1,duotone@5"}}},
      {"--highlights", {{"#FFEEDD"}, {"#FFEEDD"}}},
      {"--brights", {{"-0.5,0.25,2"}, {"-0.5,0.25,2"}}},
      {"--midtones", {{"#101010@1,#202020@9"}, {"#101010@1,#202020@9"}}},
      {"--darktones", {{"0,0,0"}, {"0,0,0"}}},
      {"--shadows", {{"#000000"}, {"#000000"}}},
      {"--blend", {{"0@3,100@9"}, {"0@3,100@9"}}},
      {"--host-version", {{"12.10"}, {"12.10"}}},
      {"--planned", {{}, {"true"}}},
      {"--through-effect", {{}, {"true"}}},
      {"--threads", {{"3"}, {"6"}}},  // --cpus-per-task's, below
      {"--library", {{"lib/effect.so"}, {here + "/lib/effect.so"}}},
      // Every control is given, so the preset gives the task nothing; the
      // next test shows a preset written out as its values.
      {"--preset", {{"mine"}, {}}},
      {"--preset-file", {{looks}, {}}},
      {"--colorconfig", {{"looks/config.ocio"}, {here + "/looks/config.ocio"}}},
      {"--working-space", {{"sRGB"}, {"sRGB"}}},
      {"--input-space", {{"linear"}, {"linear"}}},
      {"--output-space", {{"Rec709"}, {"Rec709"}}},
      {"--unpremult", {{}, {"true"}}},
  };
  cli::RenderArguments arguments;
  CLI::App typed("duskara submit slurm");
  // With false, --chunk is not among the options: it has no row in the table, and the loop below
  // demands one for each option but --help. The parser of the task's command passes true and does
  // take --chunk.
  cli::AddRenderOptions(typed, arguments, false);
  std::vector<std::string> argv{"duskara"};
  for (const CLI::Option* option : typed.get_options()) {
    const std::string name = option->get_name();
    // CLI11 adds --help by itself, and giving it would end the parse with an exception.
    if (name == "--help") continue;
    const auto found = options.find(name);
    ASSERT_NE(found, options.end()) << name << " is not in this test: say how a task gets it";
    // The positional's key is FILES, which is no word of the command line, so only its values are
    // added. A flag is the reverse: its name is added and it has no values.
    if (name != "FILES") argv.push_back(name);
    for (const std::string& value : found->second.typed) argv.push_back(value);
  }
  // These pointers lead into the strings of argv, which must not be changed from here until the
  // parse is done.
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  typed.parse(static_cast<int>(pointers.size()), pointers.data());
  cli::SubmitOptions submit = cli::SubmitOf(typed, arguments);
  // Set after parsing, and to other numbers than those typed, so that the result shows which one
  // wins: the task gets 4 and not 5 as its chunk size, and 6 threads and not 3.
  submit.chunkSize = 4;
  submit.slurm.cpusPerTask = 6;

  const std::vector<std::string> task = cli::TaskCommand(submit);
  ASSERT_GE(task.size(), 2u);
  // The task runs the very program that built the command, by its full path; in this test that is
  // the test's own executable.
  EXPECT_EQ(task[0], fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(task[1], "render");
  cli::RenderArguments again;
  CLI::App parsed("duskara render");
  cli::AddRenderOptions(parsed, again, true);
  // Only the program's path is dropped. "render" then stands where the parser expects a program
  // name, which it does not read as an argument.
  std::vector<std::string> taskArgv(task.begin() + 1, task.end());
  // TaskCommand gives no chunk number, as one command serves all tasks; render wants --chunk
  // beside --chunk-size, so one is added here.
  taskArgv.push_back("--chunk");
  taskArgv.push_back("0");
  pointers.clear();
  for (std::string& arg : taskArgv) pointers.push_back(arg.data());
  parsed.parse(static_cast<int>(pointers.size()), pointers.data());
  for (const auto& [name, passed] : options) {
    SCOPED_TRACE(name);
    const CLI::Option* option = parsed.get_option(name);
    // An option that must not reach the task, such as --preset, has an empty list in its row and
    // so must be counted 0 times.
    EXPECT_EQ(option->count(), passed.task.size());
    EXPECT_EQ(option->results(), passed.task);
  }
}

// Compares the complete list in its order. Beyond what was typed and the chunk size, the task gets
// --skip-existing, the host's version and the effect's library, so that these do not depend on the
// node it runs on.
TEST(TaskCommand, DefaultsANodeWouldLookUpAreWrittenOut) {
  cli::RenderArguments arguments;
  CLI::App typed("duskara submit slurm");
  cli::AddRenderOptions(typed, arguments, false);
  const char* argv[] = {"duskara", "/in.%04d.png", "/out.%04d.png", "--frames", "1-8"};
  typed.parse(5, const_cast<char**>(argv));
  cli::SubmitOptions submit = cli::SubmitOf(typed, arguments);
  submit.chunkSize = 2;
  const std::vector<std::string> task = cli::TaskCommand(submit);
  // Default settings supply the version expected when none is typed, so a new default needs no
  // change here.
  const hostsim::HostSettings host;
  const std::vector<std::string> expected{fs::read_symlink("/proc/self/exe").string(),
                                          "render",
                                          "/in.%04d.png",
                                          "/out.%04d.png",
                                          "--frames=1-8",
                                          "--chunk-size=2",
                                          "--skip-existing",
                                          "--host-version=" + std::to_string(host.majorVersion) +
                                              "." + std::to_string(host.minorVersion),
                                          "--library=" + hostsim::DefaultEffectPath()};
  EXPECT_EQ(task, expected);
}

TEST(TaskCommand, APresetAndTheColourConfigurationAreWrittenOut) {
  const std::string looks = LooksFile();
  cli::RenderArguments arguments;
  CLI::App typed("duskara submit slurm");
  cli::AddRenderOptions(typed, arguments, false);
  // A named string, because argv keeps only a pointer to its characters and they must last until
  // the parse.
  const std::string preset = "--preset-file=" + looks;
  const char* argv[] = {"duskara",      "/in.%04d.exr", "/out.%04d.exr",       "--preset=mine",
                        preset.c_str(), "--blend=50",   "--working-space=sRGB"};
  typed.parse(7, const_cast<char**>(argv));
  cli::SubmitOptions submit = cli::SubmitOf(typed, arguments);
  submit.chunkSize = 2;
  // $OCIO names the configuration here; the nodes are told it by path.
  setenv("OCIO", "looks/config.ocio", 1);
  // The variable is set after the options are parsed and removed straight after this call, so it
  // is read here and cannot reach later tests.
  const std::vector<std::string> task = cli::TaskCommand(submit);
  unsetenv("OCIO");
  const auto has = [&](const std::string& arg) {
    return std::find(task.begin(), task.end(), arg) != task.end();
  };
  // The preset's values where no option is given (a colour it leaves out
  // takes the effect's own), the option where one is.
  for (const char* arg :
       {"--tones=pentone", "--highlights=#FFFFFF", "--brights=#C0AA78", "--midtones=#806446",
        "--darktones=#40320A", "--shadows=#102030", "--blend=50", "--working-space=sRGB"})
    EXPECT_TRUE(has(arg)) << arg;
  // $OCIO held a relative path, which would mean another file in a node's own folder; the task
  // gets it resolved against the current one.
  EXPECT_TRUE(has("--colorconfig=" + (fs::current_path() / "looks/config.ocio").string()));
  // The presets file may not exist on a node, so neither --preset nor --preset-file may remain in
  // the command.
  for (const std::string& arg : task) {
    EXPECT_FALSE(arg.starts_with("--preset")) << arg;
    EXPECT_FALSE(arg == "--blend=12.5%") << arg;
  }
}

// A preset's blend without --blend beside it reaches the task as the
// percentage --blend takes, as the presets file gives it.
TEST(TaskCommand, APresetsBlendIsWrittenOutAsAPercentage) {
  const std::string looks = LooksFile();
  cli::RenderArguments arguments;
  CLI::App typed("duskara submit slurm");
  cli::AddRenderOptions(typed, arguments, false);
  const std::string preset = "--preset-file=" + looks;
  const char* argv[] = {"duskara", "/in.%04d.exr", "/out.%04d.exr", "--preset=mine",
                        preset.c_str()};
  typed.parse(5, const_cast<char**>(argv));
  cli::SubmitOptions submit = cli::SubmitOf(typed, arguments);
  submit.chunkSize = 2;
  const std::vector<std::string> task = cli::TaskCommand(submit);
  // --blend takes a percentage with or without its sign.
  std::vector<std::string> blends;
  // Taken by value, since the percent sign is cut from the copy.
  for (std::string arg : task) {
    if (!arg.starts_with("--blend")) continue;
    if (arg.ends_with('%')) arg.pop_back();
    blends.push_back(arg);
  }
  // A list of exactly one entry also fails when --blend is missing or given twice. The value must
  // stay the percentage 12.5 and not turn into 8192, the same blend in 65536ths.
  EXPECT_EQ(blends, std::vector<std::string>{"--blend=12.5"});
}

}  // namespace
}  // namespace duskara::testing
