// What the duskara tests share: a fresh working folder per test, running
// the real executable in it with its output captured, image files written
// and read exactly, and golden files of expected output.
#pragma once

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli/bridge/ImageLibraryOiio.h"
#include "cli/files/InputFile.h"
#include "cli/files/OutputPlan.h"

namespace duskara::testing {

// One run of the tool.
struct Outcome {
  int exitCode = -1;
  std::string out;  // stdout
  std::string err;  // stderr
};

// Pixel values as a file holds them, interleaved, with their layout.
template <typename T>
struct FileImage {
  int width = 0;
  int height = 0;
  int channels = 0;
  OIIO::TypeDesc type;  // as the file stores it
  std::vector<T> values;
};

class CliTest : public ::testing::Test {
 protected:
  // Makes the working folder, and an empty configuration folder of the
  // test's own the tool's children find through XDG_CONFIG_HOME.
  void SetUp() override;
  void TearDown() override;

  // Runs duskara with `args` in the working folder, stdout and stderr
  // captured; with `terminal`, stderr is a pseudo-terminal.
  Outcome Duskara(const std::vector<std::string>& args, bool terminal = false) const;
  // Runs duskara as a process whose files may not grow past `bytes`, as on
  // a disk that fills up: its writes past it fail with EFBIG. Its stdout
  // and stderr go through pipes, which the limit does not touch.
  Outcome DuskaraWithFileLimit(const std::vector<std::string>& args, long bytes) const {
    return DuskaraWithLimit(args, RLIMIT_FSIZE, bytes);
  }
  // Starts duskara as Duskara does and returns at once: its process id,
  // for FinishDuskara to wait for and take what it printed.
  pid_t StartDuskara(const std::vector<std::string>& args) const;
  Outcome FinishDuskara(pid_t child) const;
  // Runs duskara with a resource limit (setrlimit's), stdout and stderr
  // through pipes.
  Outcome DuskaraWithLimit(const std::vector<std::string>& args, int resource, long bytes) const;

  // Runs the tool at `program` (a copy of it) from now on in this test.
  void UseProgram(const std::string& program) { program_ = program; }

  // A path inside the working folder.
  std::string Path(const std::string& name) const { return work_ + "/" + name; }
  // The working folder's entries, hidden ones included, sorted.
  std::vector<std::string> Entries() const;
  void WriteText(const std::string& name, const std::string& text) const;

  // Writes pixel values unchanged (alpha unassociated) as `type`, with the
  // attributes, tiles and windows `like` has.
  template <typename T>
  void WriteImage(const std::string& name, const FileImage<T>& image,
                  const OIIO::ImageSpec& like = {}) const;
  // The header of a file's first image, as OpenImageIO reads it.
  OIIO::ImageSpec ReadHeader(const std::string& name) const;
  // That header as text, but the time the file was written.
  std::string HeaderButTime(const std::string& name) const;
  // Reads every value of the file's first image as T, unconverted when T is
  // the file's type (the test fails otherwise, unless `convert`).
  template <typename T>
  FileImage<T> ReadImage(const std::string& name, bool convert = false) const;

 private:
  std::string root_;  // holds the working folder and the captured output
  std::string work_;
  std::string program_ = DUSKARA_CLI_PATH;
};

// Deterministic noise in 0..max (integers) or -0.25..1.25 (floats).
std::vector<std::uint8_t> Noise8(std::size_t count, std::uint32_t seed);
std::vector<std::uint16_t> Noise16(std::size_t count, std::uint32_t seed);
std::vector<float> NoiseF32(std::size_t count, std::uint32_t seed);

// A small but complete ICC display profile of RGB colour: the header, a
// white point, primaries and tone curves. What libpng checks of a profile
// holds, unless `illuminantX` (of D50 in the PCS) is changed.
std::vector<std::uint8_t> IccProfile(std::uint32_t illuminantX = 0xF6D6);

// A golden file of blocks, each headed by "== NAME". Comparing a block
// that differs fails with both texts; with DUSKARA_UPDATE_GOLDEN=1 in the
// environment the file is rewritten with the actual blocks instead.
class Golden {
 public:
  explicit Golden(std::string file);
  ~Golden();
  void Expect(const std::string& name, const std::string& actual);

 private:
  std::string file_;
  std::map<std::string, std::string> expected_;
  std::vector<std::pair<std::string, std::string>> actual_;
  bool update_;
};

// A refusal as the tool prints it: nothing on stdout, and one line,
// ended, on stderr.
void ExpectOneErrorLine(const Outcome& run);

// A run as a golden block: the command, the exit code, and what it printed.
std::string Transcript(const std::vector<std::string>& args, const Outcome& run);

// A file's bytes, "" for a file that cannot be read.
std::string FileBytes(const std::string& path);
// A file's inode, 0 for a missing file: the same number means the same
// file, left in place rather than written again.
ino_t Inode(const std::string& path);
// While it lives, every tool the test starts runs with the failing-reads
// hook (support/FailingReads.c) preloaded: reads of `files` past their
// first `after` bytes go as `then` says, "abort", "hang", "wait" (until the
// test empties the file) or "eio".
class FailingReads {
 public:
  FailingReads(const std::vector<std::string>& files, const std::string& then,
               std::uint64_t after = 0);
  ~FailingReads();
  // The same as "NAME=VALUE" entries, for a process started elsewhere.
  static std::vector<std::string> Environment(const std::vector<std::string>& files,
                                              const std::string& then, std::uint64_t after = 0);
  FailingReads(const FailingReads&) = delete;
  FailingReads& operator=(const FailingReads&) = delete;
};

// "STEM.0007.png", a frame's file name, or with another extension.
std::string FrameName(const std::string& stem, int frame, const std::string& extension = "png");

}  // namespace duskara::testing

#include "tests/cli/support/CliSupport.inl"
