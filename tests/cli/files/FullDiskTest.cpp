// A disk that fills up, made by a file size limit so that the tests run
// anywhere: every write past it fails with EFBIG, as writes on a full disk
// fail with ENOSPC. Whatever the format, the tool then fails with the
// system's reason and leaves neither the output nor a hidden file.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "cli/files/Decoder.h"
#include "cli/files/Formats.h"
#include "cli/files/TiffOutput.h"
#include "tests/cli/support/CliSupport.h"

namespace duskara::testing {
namespace {

using OIIO::TypeDesc;

constexpr long kAlreadyFull = 1;        // not even the format's probe fits
constexpr long kFillsUp = 64 << 10;     // the probe fits, the image does not
constexpr long kRoomEnough = 64 << 20;  // everything fits

class FullDiskTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // Noise, which no format compresses to less than the limit.
    constexpr int kSide = 400;
    constexpr std::size_t kCount = std::size_t{kSide} * kSide * 3;
    WriteImage("in.png",
               FileImage<std::uint8_t>{kSide, kSide, 3, TypeDesc::UINT8, Noise8(kCount, 1)});
    WriteImage("in.exr", FileImage<float>{kSide, kSide, 3, TypeDesc::HALF, NoiseF32(kCount, 2)});
    for (int i = 0; i < 4; ++i)
      std::filesystem::copy_file(Path("in.png"), Path("shot" + std::to_string(i) + ".png"));
  }
};

TEST_F(FullDiskTest, EveryWrittenFormatFailsWithTheSystemsReasonAndLeavesNothing) {
  // An extension of each format the tool writes; a test that fails here
  // names a format added to the list without one.
  const std::map<std::string, const char*> extensions = {
      {"openexr", "exr"}, {"tiff", "tif"},  {"png", "png"}, {"jpeg", "jpg"}, {"dpx", "dpx"},
      {"bmp", "bmp"},     {"targa", "tga"}, {"pnm", "ppm"}, {"hdr", "hdr"},  {"webp", "webp"}};
  const auto before = Entries();
  for (const std::string& format : cli::WrittenFormats()) {
    ASSERT_EQ(extensions.count(format), 1u) << format;
    const std::string output = std::string("out.") + extensions.at(format);
    // Formats of floating-point values from the half file, the rest from
    // the 8-bit one.
    std::vector<std::string> args{"render", "in.png", output};
    if (format == "openexr") args[1] = "in.exr";
    if (format == "hdr") args = {"render", "in.exr", output, "--data-type", "float"};
    for (const long limit : {kAlreadyFull, kFillsUp}) {
      SCOPED_TRACE(output + " with files limited to " + std::to_string(limit) + " bytes");
      const Outcome run = DuskaraWithFileLimit(args, limit);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, "duskara: error: cannot write " + output + ": File too large\n");
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(Entries(), before);
    }
    // The failures above come from the limit alone.
    SCOPED_TRACE(output + " with room enough");
    const Outcome run = DuskaraWithFileLimit(args, kRoomEnough);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(Path(output)));
    std::filesystem::remove(Path(output));
  }
}

TEST_F(FullDiskTest, TheDirectTiffWriterFailsAlike) {
  // A TIFF of noise, which the tool writes back through libtiff directly
  // (the PNG input above goes through OpenImageIO's writer), compressed on
  // several threads or not.
  constexpr int kSide = 400;
  constexpr std::size_t kCount = std::size_t{kSide} * kSide * 3;
  for (const char* compression : {"zip", "none"}) {
    OIIO::ImageSpec like;
    like.attribute("compression", compression);
    WriteImage("in.tif",
               FileImage<std::uint8_t>{kSide, kSide, 3, TypeDesc::UINT8, Noise8(kCount, 3)}, like);
    const cli::OutputPlan plan =
        cli::PlanOutput(cli::DecodeHeader({Path("in.tif"), nullptr}), Path("out.tif"), {});
    ASSERT_EQ(cli::TiffWriterRefuses(plan.header, plan.depth), "");
    const auto before = Entries();
    for (const long limit : {kAlreadyFull, kFillsUp}) {
      SCOPED_TRACE(std::string(compression) + " with files limited to " + std::to_string(limit) +
                   " bytes");
      const Outcome run = DuskaraWithFileLimit({"render", "in.tif", "out.tif"}, limit);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err, "duskara: error: cannot write out.tif: File too large\n");
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(Entries(), before);
    }
    const Outcome run = DuskaraWithFileLimit({"render", "in.tif", "out.tif"}, kRoomEnough);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::filesystem::remove(Path("out.tif"));
  }
}

TEST_F(FullDiskTest, ABatchStopsOrListsEveryFileAndRendersNone) {
  const std::vector<std::string> inputs = {"shot0.png", "shot1.png", "shot2.png", "shot3.png"};
  {
    SCOPED_TRACE("stops at the first");
    std::vector<std::string> args{"render"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    for (const char* option : {"--output-dir", "stopped", "--threads", "1"}) args.push_back(option);
    const Outcome run = DuskaraWithFileLimit(args, kFillsUp);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "duskara: error: cannot write stopped/shot0.png: File too large\n");
    EXPECT_EQ(run.out, "");
  }
  {
    SCOPED_TRACE("keeps going");
    std::vector<std::string> args{"render"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    for (const char* option : {"--output-dir", "kept", "--keep-going"}) args.push_back(option);
    const Outcome run = DuskaraWithFileLimit(args, kFillsUp);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.starts_with("rendered 0 of 4 files into kept in ")) << run.out;
    std::string expected;
    for (const std::string& input : inputs)
      expected += "duskara: error: cannot write kept/" + input + ": File too large\n";
    EXPECT_EQ(run.err, expected + "duskara: error: 4 of 4 files failed\n");
  }
  for (const char* folder : {"stopped", "kept"})
    EXPECT_TRUE(std::filesystem::is_empty(Path(folder))) << folder;
}

TEST_F(FullDiskTest, TheSheetFailsLikeARender) {
  const Outcome run = DuskaraWithFileLimit({"sheet", "in.png", "sheet.png"}, kFillsUp);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "duskara: error: cannot write sheet.png: File too large\n");
  EXPECT_FALSE(std::filesystem::exists(Path("sheet.png")));
  for (const std::string& entry : Entries()) EXPECT_FALSE(entry.starts_with(".")) << entry;
}

TEST_F(FullDiskTest, LutFilesFailLikeARender) {
  // A .cube of 65 points a side holds about 7 MB of text, a Hald image of
  // level 8 about 1.5 MB of pixels: neither fits.
  for (const char* output : {"look.cube", "look.png", "look.tif"}) {
    for (const long limit : {kAlreadyFull, kFillsUp}) {
      SCOPED_TRACE(std::string(output) + " with files limited to " + std::to_string(limit) +
                   " bytes");
      const auto before = Entries();
      const Outcome run = DuskaraWithFileLimit({"lut", output}, limit);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_EQ(run.err,
                std::string("duskara: error: cannot write ") + output + ": File too large\n");
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(Entries(), before);
    }
  }
}

// A write-back that fails at fsync, as a network file system reports a
// write lost on its server (EIO) or a quota met only then (ENOSPC): every
// write succeeded, yet the output fails with the system's reason, and
// nothing is renamed into place. The fault is a library preloaded into the
// tool, failing fsync in the working folder after the first `passing`
// calls there (a render's probe of its format is the first).
TEST_F(FullDiskTest, AnFsyncThatFailsFailsTheOutputAndLeavesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* output;
    const char* error;
    int passing;
    const char* reason;
  };
  const Case cases[] = {
      {"a PNG's probe", {"render", "in.png", "out.png"}, "out.png", "EIO", 0, "Input/output error"},
      {"the PNG itself",
       {"render", "in.png", "out.png"},
       "out.png",
       "ENOSPC",
       1,
       "No space left on device"},
      {"an OpenEXR", {"render", "in.exr", "out.exr"}, "out.exr", "EIO", 1, "Input/output error"},
      {"a file of a batch, one at a time",
       {"render", "shot0.png", "shot1.png", "--output-dir", "graded", "--threads", "1"},
       "graded/shot0.png",
       "ENOSPC",
       1,
       "No space left on device"},
      {"a sheet", {"sheet", "in.png", "sheet.png"}, "sheet.png", "EIO", 0, "Input/output error"},
      {"a .cube", {"lut", "look.cube"}, "look.cube", "ENOSPC", 0, "No space left on device"},
      {"a Hald image", {"lut", "look.png"}, "look.png", "EIO", 0, "Input/output error"},
  };
  std::error_code error;
  const std::string folder = std::filesystem::canonical(Path("."), error).string();
  ASSERT_FALSE(error) << error.message();
  std::filesystem::create_directory(Path("graded"));
  const auto before = Entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("LD_PRELOAD", FAILING_FSYNC_PRELOAD, 1);
    setenv("DUSKARA_FAIL_FSYNC_IN", folder.c_str(), 1);
    setenv("DUSKARA_FAIL_FSYNC_ERROR", c.error, 1);
    setenv("DUSKARA_FAIL_FSYNC_AFTER", std::to_string(c.passing).c_str(), 1);
    const Outcome run = Duskara(c.args);
    // The failures come from the fault alone: past it, the run succeeds.
    setenv("DUSKARA_FAIL_FSYNC_AFTER", "1000", 1);
    const Outcome passing = Duskara(c.args);
    for (const char* name : {"LD_PRELOAD", "DUSKARA_FAIL_FSYNC_IN", "DUSKARA_FAIL_FSYNC_ERROR",
                             "DUSKARA_FAIL_FSYNC_AFTER"})
      unsetenv(name);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              std::string("duskara: error: cannot write ") + c.output + ": " + c.reason + "\n");
    EXPECT_EQ(passing.exitCode, 0) << passing.err;
    EXPECT_TRUE(std::filesystem::exists(Path(c.output)));
    std::filesystem::remove(Path(c.output));
    std::filesystem::remove(Path("graded/shot1.png"));
    EXPECT_EQ(Entries(), before);
  }
}

// The fault above, on the calls after the first `passing` (a render's probe
// is the first): `count` of them fail with `error`, or get an interrupt
// while they are under way.
class BackgroundSyncTest : public FullDiskTest {
 protected:
  void SetUp() override {
    FullDiskTest::SetUp();
    for (int i = 4; i < kShots; ++i)
      std::filesystem::copy_file(Path("in.png"), Path("shot" + std::to_string(i) + ".png"));
    std::error_code error;
    folder_ = std::filesystem::canonical(Path("."), error).string();
    ASSERT_FALSE(error) << error.message();
    // The outputs as a run without the fault writes them.
    const Outcome run = Duskara(Batch("reference", "6"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }

  static constexpr int kShots = 6;

  static std::vector<std::string> Batch(const std::string& folder, const char* threads) {
    std::vector<std::string> args{"render"};
    for (int i = 0; i < kShots; ++i) args.push_back("shot" + std::to_string(i) + ".png");
    for (const char* option : {"--output-dir", folder.c_str(), "--threads", threads})
      args.push_back(option);
    return args;
  }

  Outcome WithFault(const std::vector<std::string>& args, const char* error, int passing,
                    int count) const {
    setenv("LD_PRELOAD", FAILING_FSYNC_PRELOAD, 1);
    setenv("DUSKARA_FAIL_FSYNC_IN", folder_.c_str(), 1);
    setenv("DUSKARA_FAIL_FSYNC_ERROR", error, 1);
    setenv("DUSKARA_FAIL_FSYNC_AFTER", std::to_string(passing).c_str(), 1);
    setenv("DUSKARA_FAIL_FSYNC_COUNT", std::to_string(count).c_str(), 1);
    const Outcome run = Duskara(args);
    for (const char* name : {"LD_PRELOAD", "DUSKARA_FAIL_FSYNC_IN", "DUSKARA_FAIL_FSYNC_ERROR",
                             "DUSKARA_FAIL_FSYNC_AFTER", "DUSKARA_FAIL_FSYNC_COUNT"})
      unsetenv(name);
    return run;
  }

  // The entries of a folder of the working one, hidden ones included.
  std::set<std::string> EntriesOf(const std::string& folder) const {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Path(folder), error))
      names.insert(entry.path().filename().string());
    return names;
  }

  // The batch's outputs in `folder` are whole, each as the reference run
  // wrote it, and no hidden file is left; the names of those missing.
  std::vector<std::string> MissingOutputs(const std::string& folder) const {
    std::vector<std::string> missing;
    const std::set<std::string> entries = EntriesOf(folder);
    for (const std::string& entry : entries) EXPECT_FALSE(entry.starts_with(".")) << entry;
    for (int i = 0; i < kShots; ++i) {
      const std::string name = "shot" + std::to_string(i) + ".png";
      if (!entries.count(name)) {
        missing.push_back(name);
        continue;
      }
      EXPECT_EQ(FileBytes(Path(folder + "/" + name)), FileBytes(Path("reference/" + name))) << name;
    }
    return missing;
  }

  std::string folder_;
};

// Several outputs are flushed at once; one whose flush fails fails alone,
// its line in the order of the files, and those around it are written whole.
TEST_F(BackgroundSyncTest, OutputsInFlightFailOnlyWhereTheirFsyncFails) {
  struct Case {
    const char* name;
    const char* threads;
    bool keepGoing;
    int failing;
  };
  const Case cases[] = {
      {"one of six, keeping going", "6", true, 1},
      {"two of six, keeping going", "6", true, 2},
      {"two of six on one worker, keeping going", "1", true, 2},
      {"one of six, stopping", "6", false, 1},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "graded" + std::to_string(index++);
    std::vector<std::string> args = Batch(folder, c.threads);
    if (c.keepGoing) args.push_back("--keep-going");
    const Outcome run = WithFault(args, "EIO", 1, c.failing);
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> missing = MissingOutputs(folder);
    std::string lines;
    for (const std::string& name : missing)
      lines += "duskara: error: cannot write " + folder + "/" + name + ": Input/output error\n";
    if (c.keepGoing) {
      ASSERT_EQ(missing.size(), static_cast<std::size_t>(c.failing));
      EXPECT_TRUE(run.out.starts_with("rendered " + std::to_string(kShots - c.failing) + " of " +
                                      std::to_string(kShots) + " files into " + folder + " in "))
          << run.out;
      EXPECT_EQ(run.err, lines + "duskara: error: " + std::to_string(c.failing) + " of " +
                             std::to_string(kShots) + " files failed\n");
    } else {
      // Files not yet begun when the failure came are not rendered; the
      // one that failed is the run's one line.
      ASSERT_FALSE(missing.empty());
      EXPECT_EQ(run.out, "");
      const std::string first = "duskara: error: cannot write " + folder + "/";
      EXPECT_TRUE(run.err.starts_with(first) && run.err.ends_with(": Input/output error\n") &&
                  run.err.find('\n') == run.err.size() - 1)
          << run.err;
      const std::string named =
          run.err.substr(first.size(), run.err.find(':', first.size()) - first.size());
      EXPECT_NE(std::find(missing.begin(), missing.end(), named), missing.end()) << run.err;
    }
  }
}

// A probe's flush runs beside the render's first work, yet a folder whose
// flushes fail still refuses the whole run, --keep-going or not: no output,
// and no folder the run made.
TEST_F(BackgroundSyncTest, AProbeWhoseFlushFailsRefusesTheRunAndLeavesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* output;
  };
  std::vector<std::string> kept = Batch("kept", "6");
  kept.push_back("--keep-going");
  const Case cases[] = {
      {"a batch", Batch("graded", "6"), "graded/shot0.png"},
      {"a batch on one thread", Batch("graded", "1"), "graded/shot0.png"},
      {"a batch keeping going", kept, "kept/shot0.png"},
      {"a sequence", {"render", "shot%d.png", "frame%d.png", "--frames", "0-5"}, "frame0.png"},
  };
  const auto before = Entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = WithFault(c.args, "EIO", 0, 1);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              std::string("duskara: error: cannot write ") + c.output + ": Input/output error\n");
    EXPECT_EQ(Entries(), before);
  }
}

// Ctrl-C while outputs are being flushed: the run ends as interrupted, once
// what it had written is settled, and leaves no hidden file and no output
// cut short; a sequence, all or nothing, leaves no frame.
TEST_F(BackgroundSyncTest, AnInterruptWhileOutputsSyncLeavesNoHiddenFileAndNoHalfOutput) {
  for (const char* threads : {"6", "1"}) {
    SCOPED_TRACE(std::string("a batch on ") + threads + " threads");
    const std::string folder = std::string("interrupted-") + threads;
    const Outcome run = WithFault(Batch(folder, threads), "INTERRUPT", 1, 1);
    EXPECT_EQ(run.exitCode, 130);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "duskara: error: interrupted\n");
    MissingOutputs(folder);
  }
  const auto before = Entries();
  const std::vector<std::string> sequences[] = {
      {"render", "shot%d.png", "frame%d.png", "--frames", "0-5"},
      {"render", "shot%d.png", "frame%d.png", "--frames", "0-5", "--threads", "1"},
      {"render", "in.png", "out.png"},
  };
  for (const std::vector<std::string>& args : sequences) {
    std::string shown;
    for (const std::string& arg : args) shown += " " + arg;
    SCOPED_TRACE(shown);
    const Outcome run = WithFault(args, "INTERRUPT", 1, 1);
    EXPECT_EQ(run.exitCode, 130);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "duskara: error: interrupted\n");
    EXPECT_EQ(Entries(), before);
  }
}

}  // namespace
}  // namespace duskara::testing
