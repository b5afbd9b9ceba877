// The bridge to OpenImageIO: the tool links none of it, loads it only for
// a file that needs it (in the decoders too), and without it still renders
// what its own codecs read and write.
#include <OpenImageIO/imageio.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/files/Formats.h"
#include "cli/files/ImageLibrary.h"
#include "tests/cli/support/CliSupport.h"

namespace duskara::testing {
namespace {

namespace fs = std::filesystem;

// What a program's dynamic section names as NEEDED, by readelf.
std::vector<std::string> Needed(const std::string& path) {
  std::vector<std::string> needed;
  FILE* pipe = popen(("readelf -d '" + path + "'").c_str(), "r");
  if (!pipe) return needed;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    const std::string line = buffer;
    const auto open = line.find('[');
    const auto close = line.rfind(']');
    if (line.find("(NEEDED)") != std::string::npos && open != std::string::npos &&
        close != std::string::npos && close > open)
      needed.push_back(line.substr(open + 1, close - open - 1));
  }
  pclose(pipe);
  return needed;
}

bool NamesOpenImageIo(std::string library) {
  for (char& c : library) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* name : {"openimageio", "openvdb", "gdal", "duskara-oiio"})
    if (library.find(name) != std::string::npos) return true;
  return false;
}

// The sanitizers' tool has the bridge loaded at its start (the build says
// why); what is loaded when cannot be told there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLoadedAtStart = true;
#else
constexpr bool kLoadedAtStart = false;
#endif
#define SKIP_WHEN_LOADED_AT_START() \
  if (kLoadedAtStart) GTEST_SKIP() << "the sanitizers' tool loads the bridge at its start"

class BridgeTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    const FileImage<std::uint8_t> eight{24, 16, 3, OIIO::TypeDesc::UINT8, Noise8(24 * 16 * 3, 7)};
    for (const char* name : {"in.tif", "in.png", "in.jpg", "in.bmp"}) WriteImage(name, eight);
    WriteImage("in.exr",
               FileImage<float>{24, 16, 3, OIIO::TypeDesc::HALF, NoiseF32(24 * 16 * 3, 8)});
  }

  // Runs the tool with the dynamic loader's account of the files each of
  // its processes loaded (the decoders are forked, and write to the same
  // account): the lines of the tool's own process, and of all of them.
  struct Loaded {
    Outcome run;
    std::string tool;
    std::string all;
  };
  Loaded WithLoaderAccount(const std::vector<std::string>& args) {
    const std::string folder = Path("loader");
    fs::remove_all(folder);
    fs::create_directory(folder);
    setenv("LD_DEBUG", "files", 1);
    setenv("LD_DEBUG_OUTPUT", (folder + "/account").c_str(), 1);
    Loaded loaded;
    loaded.run = Duskara(args);
    unsetenv("LD_DEBUG");
    unsetenv("LD_DEBUG_OUTPUT");
    for (const auto& entry : fs::directory_iterator(folder)) {
      // account.PID, PID the tool's own.
      const std::string pid = entry.path().extension().string().substr(1);
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        loaded.all += line + "\n";
        const auto digits = line.find_first_not_of(' ');
        if (digits != std::string::npos && line.compare(digits, pid.size() + 1, pid + ":") == 0)
          loaded.tool += line + "\n";
      }
    }
    fs::remove_all(folder);
    return loaded;
  }
};

TEST_F(BridgeTest, TheToolLinksNothingOfOpenImageIoAndTheBridgeDoes) {
  SKIP_WHEN_LOADED_AT_START();
  const std::vector<std::string> tool = Needed(DUSKARA_CLI_PATH);
  ASSERT_FALSE(tool.empty());
  for (const std::string& library : tool) EXPECT_FALSE(NamesOpenImageIo(library)) << library;
  const std::vector<std::string> bridge = Needed(cli::ImageLibraryPath());
  EXPECT_TRUE(std::any_of(bridge.begin(), bridge.end(), [](const std::string& library) {
    return library.starts_with("libOpenImageIO.so");
  }));
}

TEST_F(BridgeTest, RunsThatStayOnTheToolsOwnCodecsNeverLoadIt) {
  SKIP_WHEN_LOADED_AT_START();
  const std::vector<std::pair<std::vector<std::string>, int>> runs = {
      {{"--help"}, 0},
      {{"render", "--no-such-option"}, 2},
      {{"render", "in.tif"}, 2},
      {{"render", "in.tif", "out.tif"}, 0},
      {{"render", "--no-isolation", "in.tif", "out.tif"}, 0},
      {{"render", "in.png", "out.png", "--tones", "tritone"}, 0},
      {{"render", "in.jpg", "out.jpg"}, 0},
      {{"render", "in.exr", "out.exr"}, 0},
      {{"render", "--output-dir", "many", "in.tif", "in.png", "in.jpg", "in.exr"}, 0},
  };
  for (const auto& [args, code] : runs) {
    const Loaded loaded = WithLoaderAccount(args);
    const std::string shown = Transcript(args, loaded.run);
    EXPECT_EQ(loaded.run.exitCode, code) << shown;
    EXPECT_NE(loaded.all.find("libseccomp"), std::string::npos) << "no account of " << shown;
    EXPECT_EQ(loaded.all.find(cli::kImageLibraryFile), std::string::npos) << shown;
    EXPECT_EQ(loaded.all.find("libOpenImageIO"), std::string::npos) << shown;
  }
}

TEST_F(BridgeTest, AFileThatNeedsItHasItLoadedWhereItIsRead) {
  // Isolated, the decoders' parent loads it, and the tool, writing a PNG
  // with its own codec, does not.
  const Loaded isolated = WithLoaderAccount({"render", "in.bmp", "isolated.png"});
  ASSERT_EQ(isolated.run.exitCode, 0) << isolated.run.err;
  EXPECT_NE(isolated.all.find(cli::kImageLibraryFile), std::string::npos);
  if (!kLoadedAtStart) {
    EXPECT_EQ(isolated.tool.find(cli::kImageLibraryFile), std::string::npos);
  }
  // Read in the tool's own process, it is loaded there.
  const Loaded here = WithLoaderAccount({"render", "--no-isolation", "in.bmp", "here.png"});
  ASSERT_EQ(here.run.exitCode, 0) << here.run.err;
  EXPECT_NE(here.tool.find(cli::kImageLibraryFile), std::string::npos);
  EXPECT_EQ(FileBytes(Path("isolated.png")), FileBytes(Path("here.png")));
  // Written by it, it is loaded in the tool.
  const Loaded written = WithLoaderAccount({"render", "in.tif", "out.bmp"});
  ASSERT_EQ(written.run.exitCode, 0) << written.run.err;
  EXPECT_NE(written.tool.find(cli::kImageLibraryFile), std::string::npos);
  // Files of both kinds in one batch: each decoder reads its own.
  const Loaded batch = WithLoaderAccount(
      {"render", "--output-dir", "batch", "in.bmp", "in.tif", "in.png", "out.bmp"});
  ASSERT_EQ(batch.run.exitCode, 0) << batch.run.err;
  ASSERT_EQ(Duskara({"render", "in.bmp", "alone.bmp"}).exitCode, 0);
  EXPECT_EQ(FileBytes(Path("batch/in.bmp")), FileBytes(Path("alone.bmp")));
  ASSERT_EQ(Duskara({"render", "in.tif", "alone.tif"}).exitCode, 0);
  EXPECT_EQ(FileBytes(Path("batch/in.tif")), FileBytes(Path("alone.tif")));
}

// The tool copied with its effect into a folder of its own, with the bridge
// missing, or broken.
TEST_F(BridgeTest, WithoutAWorkingBridgeOnlyFilesThatNeedItFail) {
  SKIP_WHEN_LOADED_AT_START();
  const std::string folder = Path("copy");
  fs::create_directory(folder);
  const fs::path built = fs::path(DUSKARA_CLI_PATH).parent_path();
  fs::copy_file(DUSKARA_CLI_PATH, folder + "/duskara");
  fs::copy_file(built / "libduskara.so", folder + "/libduskara.so");
  UseProgram(folder + "/duskara");
  const std::string bridge = folder + "/" + cli::kImageLibraryFile;
  const struct {
    const char* name;
    std::string bytes;  // the bridge's; none when empty
    std::string why;
  } cases[] = {
      {"missing", "", bridge + ": cannot open shared object file: No such file or directory"},
      {"not a library", "not a library\n", bridge + ": file too short"},
      {"another library", FileBytes(built / "libduskara.so"),
       bridge + " is not duskara's bridge to OpenImageIO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bridge);
    if (!c.bytes.empty()) std::ofstream(bridge, std::ios::binary) << c.bytes;
    EXPECT_EQ(Duskara({"render", "in.tif", "out.tif"}).exitCode, 0);
    EXPECT_EQ(Duskara({"--help"}).exitCode, 0);
    for (const char* isolation : {"--isolation", "--no-isolation"}) {
      std::vector<std::string> args = {"render", "in.bmp", "out.png"};
      if (std::string(isolation) == "--no-isolation") args.insert(args.begin() + 1, isolation);
      const Outcome run = Duskara(args);
      EXPECT_EQ(run.exitCode, 1) << Transcript(args, run);
      ExpectOneErrorLine(run);
      EXPECT_EQ(run.err,
                "duskara: error: cannot read in.bmp: OpenImageIO is needed, and its "
                "bridge cannot be loaded: " +
                    c.why + "\n");
      EXPECT_FALSE(fs::exists(Path("out.png")));
    }
    const Outcome written = Duskara({"render", "in.tif", "out.bmp"});
    EXPECT_EQ(written.exitCode, 1);
    ExpectOneErrorLine(written);
    EXPECT_NE(written.err.find("cannot write out.bmp: OpenImageIO is needed"), std::string::npos)
        << written.err;
  }
}

TEST(BridgeEntry, GivesTheLibraryOnlyToAToolBuiltWithIt) {
  void* handle = dlopen(cli::ImageLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  using Entry = const cli::ImageLibrary* (*)(const cli::ImageLibraryAbi*);
  const auto entry = reinterpret_cast<Entry>(dlsym(handle, cli::kImageLibraryEntry));
  ASSERT_NE(entry, nullptr);
  const cli::ImageLibraryAbi own = cli::ImageLibraryAbiOf(DUSKARA_PROJECT_VERSION);
  EXPECT_NE(entry(&own), nullptr);
  cli::ImageLibraryAbi other = own;
  other.interface += 1;
  EXPECT_EQ(entry(&other), nullptr);
  EXPECT_EQ(entry(nullptr), nullptr);
  const cli::ImageLibraryAbi older = cli::ImageLibraryAbiOf("0.0.1");
  EXPECT_EQ(entry(&older), nullptr);
  other = own;
  other.header += 8;
  EXPECT_EQ(entry(&other), nullptr);
  dlclose(handle);
}

// The tool tells a file's format without the library: its table must be
// the library's own, and give the writer the library would choose.
TEST(BridgeFormats, TheToolsTableIsTheLibrarysOwn) {
  EXPECT_EQ(cli::Images().ExtensionList(), cli::kLibraryExtensions);
  std::vector<std::string> paths = {"png",       "a/tiff",    "x.",        ".png",
                                    "x.tif ",    "dir.png/x", "x.tar.exr", "X.EXR",
                                    "x.openexr", "x.OpenEXR", "x.jpeg2000"};
  for (const std::string& entry : {std::string(cli::kLibraryExtensions)}) {
    std::stringstream formats(entry);
    for (std::string format; std::getline(formats, format, ';');) {
      const auto colon = format.find(':');
      paths.push_back(format.substr(0, colon));
      paths.push_back("out." + format.substr(0, colon));
      std::stringstream extensions(format.substr(colon + 1));
      for (std::string extension; std::getline(extensions, extension, ',');) {
        paths.push_back("out." + extension);
        std::string upper = extension;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        paths.push_back("dir/out." + upper);
        paths.push_back(extension);
      }
    }
  }
  for (const std::string& path : paths) {
    const auto writer = OIIO::ImageOutput::create(path);
    OIIO::geterror();
    const std::string theirs = writer ? writer->format_name() : "";
    const std::string ours = cli::WriterFormatOf(path);
    // The tool takes its own answer for the formats it writes, and any
    // writer the library has is the one the table names.
    if (cli::IsWrittenFormat(ours) || !theirs.empty()) {
      EXPECT_EQ(ours, theirs) << path;
    }
  }
}

}  // namespace
}  // namespace duskara::testing
