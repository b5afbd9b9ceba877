// Hostile files: damaged ones of every format the tool reads, files of
// formats it does not read, attributes that a reader or writer would divide
// by or loop on, and headers that claim more than the file holds. Each is
// refused with one line, or rendered; none crashes or hangs the tool, and
// none stops the other files of a batch. And the manual's table of the
// formats read and written, which must say what the tool does.
#include <OpenImageIO/strutil.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "cli/files/Formats.h"
#include "tests/cli/support/CliSupport.h"
#include "tests/cli/support/Programs.h"

namespace duskara::testing {
namespace {

using OIIO::ImageSpec;
using OIIO::TypeDesc;

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Copies of `file` damaged in the ways damage comes: cut short, runs of
// bytes changed, and sizes and offsets in the header set to the values that
// overflow or divide by zero.
std::vector<std::string> Damaged(const std::string& file, std::uint32_t seed) {
  std::vector<std::string> copies;
  std::mt19937 random(seed);
  for (const std::size_t eighths : {1u, 2u, 3u, 5u, 7u})
    copies.push_back(file.substr(0, file.size() * eighths / 8));
  for (const std::size_t size : {4u, 16u, 40u}) copies.push_back(file.substr(0, size));
  const std::size_t header = std::min<std::size_t>(file.size(), 512);
  constexpr std::uint32_t kValues[] = {0, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x0000FFFF};
  for (int i = 0; i < 20; ++i) {
    std::string copy = file;
    const std::size_t at = random() % (header - 4);
    const std::uint32_t value = kValues[random() % std::size(kValues)];
    for (std::size_t b = 0; b < 4; ++b) copy[at + b] = static_cast<char>(value >> (8 * b));
    copies.push_back(copy);
  }
  for (int i = 0; i < 20; ++i) {
    std::string copy = file;
    const std::size_t span = i % 2 == 0 ? header : copy.size();
    for (int n = 1 + static_cast<int>(random() % 8); n > 0; --n)
      copy[random() % span] = static_cast<char>(random());
    copies.push_back(copy);
  }
  return copies;
}

// A file of each read format to damage: written by OpenImageIO, or, for
// the formats it does not write (or writes no image of: its JPEG 2000
// writer), an 8-bit PNG of it converted by ImageMagick with `convert`'s
// options.
struct Sample {
  const char* extension;
  int channels;
  TypeDesc::BASETYPE type;
  std::vector<std::string> convert = {};
};
const std::map<std::string, Sample>& Samples() {
  static const std::map<std::string, Sample> samples = {
      {"openexr", {"exr", 4, TypeDesc::HALF}},
      {"tiff", {"tif", 4, TypeDesc::UINT16}},
      {"png", {"png", 4, TypeDesc::UINT8}},
      {"jpeg", {"jpg", 3, TypeDesc::UINT8}},
      {"dpx", {"dpx", 3, TypeDesc::UINT16}},
      {"bmp", {"bmp", 3, TypeDesc::UINT8}},
      {"targa", {"tga", 4, TypeDesc::UINT8}},
      {"pnm", {"ppm", 3, TypeDesc::UINT8}},
      {"hdr", {"hdr", 3, TypeDesc::FLOAT}},
      {"webp", {"webp", 3, TypeDesc::UINT8}},
      {"gif", {"gif", 3, TypeDesc::UINT8}},
      {"iff", {"iff", 4, TypeDesc::UINT8}},
      {"jpeg2000", {"jp2", 3, TypeDesc::UINT8, {}}},
      {"psd", {"psd", 3, TypeDesc::UINT8, {"-compress", "RLE"}}},
      {"dds", {"dds", 4, TypeDesc::UINT8, {"-define", "dds:compression=none"}}},
  };
  return samples;
}

// The formats ImageMagick's samples are converted to.
bool Converted(const std::string& format) {
  return format == "jpeg2000" || format == "psd" || format == "dds";
}

class DamagedTest : public CliTest {
 protected:
  // The tool run on damaged files. libpng jumps past OpenImageIO's clean-up
  // on a damaged file, which the leak checker would report as the tool's:
  // what is checked here is that nothing crashes.
  Outcome DuskaraOnDamagedFiles(const std::vector<std::string>& args) const {
#if defined(__SANITIZE_ADDRESS__)
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string kept = options != nullptr ? options : "";
    setenv("ASAN_OPTIONS", (kept + ":detect_leaks=0").c_str(), 1);
#endif
    Outcome run = Duskara(args);
#if defined(__SANITIZE_ADDRESS__)
    if (options != nullptr)
      setenv("ASAN_OPTIONS", kept.c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
#endif
    return run;
  }

  // A good file of `format` (one of Samples()) named `name`, of noise.
  void WriteSample(const std::string& format, const std::string& name, std::uint32_t seed) const {
    const Sample& sample = Samples().at(format);
    constexpr int kW = 40;
    constexpr int kH = 30;
    const std::size_t count = std::size_t{kW} * kH * static_cast<std::size_t>(sample.channels);
    const std::string written = Converted(format) ? name + ".png" : name;
    if (sample.type == TypeDesc::UINT8)
      WriteImage(written, FileImage<std::uint8_t>{kW, kH, sample.channels, sample.type,
                                                  Noise8(count, seed)});
    else if (sample.type == TypeDesc::UINT16)
      WriteImage(name, FileImage<std::uint16_t>{kW, kH, sample.channels, sample.type,
                                                Noise16(count, seed)});
    else
      WriteImage(name,
                 FileImage<float>{kW, kH, sample.channels, sample.type, NoiseF32(count, seed)});
    if (!Converted(format)) return;
    // ImageMagick's caches and captured output, in a folder removed after.
    const std::string home = Path("convert-home");
    std::filesystem::create_directory(home);
    std::vector<std::string> args{"convert", written};
    args.insert(args.end(), sample.convert.begin(), sample.convert.end());
    args.push_back(name);
    const ProgramRun run = RunProgram(args, Path(""), home);
    std::filesystem::remove_all(home);
    std::filesystem::remove(Path(written));
    ASSERT_EQ(run.exitCode, 0) << CommandLine(args) << "\n" << run.err;
    ASSERT_EQ(ReadHeader(name).width, kW) << CommandLine(args);
  }

  // A Maya IFF file whose header's tile count is 128, which crashes
  // OpenImageIO 2.4's IFF reader (it frees memory it does not hold).
  std::string IffCrasher() const {
    WriteImage("crasher.iff",
               FileImage<std::uint8_t>{40, 30, 4, TypeDesc::UINT8, Noise8(40 * 30 * 4, 9)});
    std::string bytes = FileBytes(Path("crasher.iff"));
    std::filesystem::remove(Path("crasher.iff"));
    bytes[47] = '\x80';
    return bytes;
  }
};

TEST_F(DamagedTest, DamagedFilesOfEveryReadFormatAreRefusedOrRenderedInABatch) {
  std::uint32_t seed = 500;
  for (const std::string& format : cli::ReadFormats()) {
    SCOPED_TRACE(format);
    ASSERT_EQ(Samples().count(format), 1u) << "a read format without a sample";
    const Sample& sample = Samples().at(format);
    const std::string name = std::string("good.") + sample.extension;
    WriteSample(format, name, seed);
    const std::string folder = "damaged-" + format;
    std::filesystem::create_directory(Path(folder));
    // Half under the format's extension, half under one that names no
    // format, which the read formats' readers are offered in turn.
    std::vector<std::string> args{"render"};
    const auto copies = Damaged(FileBytes(Path(name)), seed++);
    for (std::size_t i = 0; i < copies.size(); ++i) {
      const std::string copy = folder + "/" + std::to_string(i) + (i % 2 ? ".data" : ".") +
                               (i % 2 ? "" : sample.extension);
      WriteBytes(Path(copy), copies[i]);
      args.push_back(copy);
    }
    for (const char* option : {"--output-dir", "out", "--name", "{name}.exr", "--data-type", "half",
                               "--keep-going", "--threads", "4"})
      args.push_back(option);
    std::filesystem::remove(Path(name));
    const Outcome run = DuskaraOnDamagedFiles(args);
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode << "\n" << run.err;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(line.starts_with("duskara: error: ") || line.starts_with("duskara: warning: "))
          << line;
  }
  for (const std::string& entry : Entries())
    EXPECT_EQ(entry.find("/."), std::string::npos) << "a hidden file stayed: " << entry;
}

// The manual's table: one row for every format OpenImageIO knows, each
// saying what the tool's lists do with it.
TEST(FormatsTable, TheManualsTableOfFormatsIsTheToolsLists) {
  std::ifstream manual(DUSKARA_MANUAL);
  ASSERT_TRUE(manual) << DUSKARA_MANUAL;
  std::string line;
  while (std::getline(manual, line) && !line.starts_with("<!-- formats:")) {
  }
  ASSERT_TRUE(manual) << "no table of formats";
  std::getline(manual, line);  // the heading
  std::getline(manual, line);  // its rule
  std::set<std::string> listed;
  for (; std::getline(manual, line) && line.starts_with("|");) {
    std::vector<std::string> cells;
    std::istringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) {
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      cells.push_back(cell);
    }
    ASSERT_EQ(cells.size(), 5u) << line;
    SCOPED_TRACE(line);
    const std::string& read = cells[2];
    const std::string& written = cells[3];
    EXPECT_TRUE(read == "yes" || read == "sandbox only" || read == "no");
    EXPECT_TRUE(written == "yes" || written == "no");
    EXPECT_EQ(cells[4].empty(), read == "yes" && written == "yes") << "a reason for each no";
    // Each `name` of the second cell.
    for (std::size_t at = cells[1].find('`'); at != std::string::npos;
         at = cells[1].find('`', cells[1].find('`', at + 1) + 1)) {
      const std::string name = cells[1].substr(at + 1, cells[1].find('`', at + 1) - at - 1);
      SCOPED_TRACE(name);
      EXPECT_TRUE(listed.insert(name).second) << "listed twice";
      EXPECT_EQ(read == "yes", cli::IsReadFormat(name) && !cli::IsSandboxedReadFormat(name));
      EXPECT_EQ(read == "sandbox only", cli::IsSandboxedReadFormat(name));
      EXPECT_EQ(written == "yes", cli::IsWrittenFormat(name));
    }
  }
  std::set<std::string> known;
  for (const char* list : {"input_format_list", "output_format_list"})
    for (const auto& name : OIIO::Strutil::splitsv(OIIO::get_string_attribute(list), ","))
      known.emplace(name);
  EXPECT_EQ(listed, known);
}

// Every read format's damaged copies in one batch, good files of every
// format among them, as a farm's chunk of them too: each good file renders
// exactly as read in the tool's own process (or, for a format read only in
// the sandbox, as read alone), each damaged one renders or
// has its one line, and the count of failures is the count of outputs
// missing.
TEST_F(DamagedTest, OneBatchOfEveryFormatsDamagedCopiesRendersTheGoodFilesAmongThemExactly) {
  std::vector<std::string> inputs, good, damaged;
  std::uint32_t seed = 700;
  std::filesystem::create_directory(Path("ref"));
  for (const std::string& format : cli::ReadFormats()) {
    const Sample& sample = Samples().at(format);
    const std::string name = "good-" + format + "." + sample.extension;
    WriteSample(format, name, seed);
    // Formats read only in the sandbox: the good file rendered alone.
    std::vector<std::string> alone{"render", name, "ref/" + name + ".exr", "--data-type", "half"};
    if (!cli::IsSandboxedReadFormat(format)) alone.push_back("--no-isolation");
    const Outcome reference = Duskara(alone);
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    const auto copies = Damaged(FileBytes(Path(name)), seed++);
    for (std::size_t i = 0; i < copies.size(); ++i) {
      const std::string copy = "bad-" + format + "-" + std::to_string(i) +
                               (i % 2 ? ".data" : std::string(".") + sample.extension);
      WriteBytes(Path(copy), copies[i]);
      inputs.push_back(copy);
      damaged.push_back(copy);
      if (i == copies.size() / 2) inputs.push_back(name);
    }
    good.push_back(name);
  }
  // A reader that crashes, for certain, among them.
  WriteBytes(Path("bad-iff-crasher.iff"), IffCrasher());
  inputs.insert(inputs.begin() + static_cast<std::ptrdiff_t>(inputs.size() / 2),
                "bad-iff-crasher.iff");
  damaged.push_back("bad-iff-crasher.iff");
  const auto render = [&](const std::string& folder, std::vector<std::string> extra) {
    std::vector<std::string> args{"render"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    for (const char* option : {"--name", "{name}.exr", "--data-type", "half", "--keep-going"})
      args.push_back(option);
    args.push_back("--output-dir");
    args.push_back(folder);
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome run = DuskaraOnDamagedFiles(args);
    return run;
  };
  // The header as text, but the time it was written.
  const auto header = [&](const std::string& name) {
    std::istringstream text(ReadHeader(name).serialize(OIIO::ImageSpec::SerialText));
    std::string kept;
    for (std::string line; std::getline(text, line);)
      if (line.find("DateTime") == std::string::npos) kept += line + "\n";
    return kept;
  };
  // Checks a run over `chosen` of the inputs; the damaged files' outputs.
  const auto check = [&](const Outcome& run, const std::string& folder,
                         const std::vector<std::string>& chosen) {
    std::set<std::string> rendered;
    std::map<std::string, int> linesOf;
    std::istringstream lines(run.err);
    std::string last;
    for (std::string line; std::getline(lines, line); last = line) {
      EXPECT_TRUE(line.starts_with("duskara: error: ") || line.starts_with("duskara: warning: "))
          << line;
      if (!line.starts_with("duskara: error: cannot ")) continue;
      const auto name = line.find(' ', std::strlen("duskara: error: cannot ") + 1);
      const auto colon = line.find(": ", name);
      if (name != std::string::npos && colon != std::string::npos)
        ++linesOf[line.substr(name + 1, colon - name - 1)];
    }
    std::size_t failed = 0;
    for (const std::string& input : chosen) {
      SCOPED_TRACE(input);
      const bool made = std::filesystem::exists(Path(folder + "/" + input + ".exr"));
      const bool isGood = std::find(good.begin(), good.end(), input) != good.end();
      if (made) rendered.insert(input);
      if (!made) ++failed;
      EXPECT_EQ(linesOf[input], made ? 0 : 1);
      if (isGood) {
        EXPECT_TRUE(made) << run.err;
        if (!made) continue;
        const std::string output = folder + "/" + input + ".exr";
        const std::string reference = "ref/" + input + ".exr";
        EXPECT_EQ(ReadImage<float>(output, true).values, ReadImage<float>(reference, true).values);
        EXPECT_EQ(header(output), header(reference));
      }
    }
    EXPECT_EQ(run.exitCode, failed > 0 ? 1 : 0) << run.err;
    if (failed > 0) {
      EXPECT_EQ(last, "duskara: error: " + std::to_string(failed) + " of " +
                          std::to_string(chosen.size()) + " files failed");
    }
    for (const auto& entry : std::filesystem::directory_iterator(Path(folder)))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "a hidden file stayed";
    return rendered;
  };
  const Outcome whole = render("out", {});
  const std::set<std::string> rendered = check(whole, "out", inputs);
  EXPECT_LT(rendered.size(), inputs.size());
  EXPECT_NE(whole.err.find("duskara: error: cannot read bad-iff-crasher.iff: its reader "),
            std::string::npos)
      << whole.err;

  // A farm's task: the chunk of the inputs it was given, whatever the
  // other chunks hold, rendered as in the whole batch.
  constexpr std::size_t kChunk = 100;
  const std::vector<std::string> chunk(inputs.begin() + kChunk, inputs.begin() + 2 * kChunk);
  const std::set<std::string> chunkRendered = check(
      render("chunk", {"--chunk-size", std::to_string(kChunk), "--chunk", "1"}), "chunk", chunk);
  std::set<std::string> expected;
  for (const std::string& input : chunk)
    if (rendered.count(input)) expected.insert(input);
  EXPECT_EQ(chunkRendered, expected);
}

// The crashing IFF file: read in the sandbox alone, it costs its own file and no other;
// refused unread with --no-isolation, also under another format's name. A format whose reader
// opens files by name (SGI's) is refused unread.
TEST_F(DamagedTest, AFileOfAFormatNotReadIsRefusedUnread) {
  const std::string bytes = IffCrasher();
  WriteBytes(Path("damaged.iff"), bytes);
  WriteBytes(Path("damaged.png"), bytes);
  WriteImage("picture.sgi",
             FileImage<std::uint8_t>{40, 30, 3, TypeDesc::UINT8, Noise8(40 * 30 * 3, 9)});
  const auto before = Entries();
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer finds the reader's fault first, reports it and exits.
  const std::string crashed =
      "its reader ended the process (exit status 1): SUMMARY: "
      "AddressSanitizer: ";
#else
  const std::string crashed = "its reader crashed (";
#endif
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"damaged.iff"}, "cannot read damaged.iff: " + crashed},
      {{"damaged.iff", "--no-isolation"},
       "cannot read damaged.iff: iff files are read only in the sandboxed decoder, which "
       "--no-isolation turns off\n"},
      // Not a PNG, it is offered to the other readers, IFF's among them.
      {{"damaged.png"}, "cannot read damaged.png: " + crashed},
      {{"damaged.png", "--no-isolation"}, "cannot read damaged.png: Not a PNG file"},
      {{"picture.sgi"}, "cannot read picture.sgi: sgi files are not read; duskara reads "},
      {{"picture.sgi", "--no-isolation"},
       "cannot read picture.sgi: sgi files are not read; duskara reads "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CommandLine(c.args));
    std::vector<std::string> args{"render", c.args[0], "out.png"};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const Outcome run = Duskara(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.starts_with("duskara: error: " + c.error)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(Entries(), before);
  }
}

// What is not a regular file is refused at once, by every command that
// reads an input or an effect library, with one line and nothing written:
// a pipe is never waited on (one that a writer holds open but never writes
// to would hold a reader for ever), a device never read, and what a name
// leads to is told from the opened file. A batch goes on past such an
// input.
TEST_F(DamagedTest, WhatIsNotARegularFileIsRefusedAtOnceByEveryCommand) {
  namespace fs = std::filesystem;
  WriteImage("good.png", FileImage<std::uint8_t>{16, 8, 4, TypeDesc::UINT8, Noise8(16 * 8 * 4, 5)});
  ASSERT_EQ(mkfifo(Path("pipe.png").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(Path("held.png").c_str(), 0600), 0);
  const int held = open(Path("held.png").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  fs::create_symlink(Path("held.png"), Path("link.png"));
  fs::create_symlink("/dev/zero", Path("zero.png"));
  fs::create_directory(Path("folder.png"));
  const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = Path("socket.png");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  struct Input {
    const char* name;
    const char* says;  // how an input's line goes on after "cannot read NAME: "
  };
  const Input inputs[] = {
      {"pipe.png", "not a regular file"}, {"held.png", "not a regular file"},
      {"link.png", "not a regular file"}, {"/dev/null", "not a regular file"},
      {"zero.png", "not a regular file"}, {"socket.png", "not a regular file"},
      {"folder.png", "it is a folder"},
  };
  // Every kind in a batch, in the tool's process and in the decoders: a
  // line each, and the good file among them rendered.
  for (const char* isolation : {"", "--no-isolation"}) {
    SCOPED_TRACE(isolation);
    std::vector<std::string> args{"render"};
    std::string lines;
    for (const Input& input : inputs) {
      args.push_back(input.name);
      lines += "duskara: error: cannot read " + std::string(input.name) + ": " + input.says + "\n";
    }
    args.push_back("good.png");
    for (const char* option : {"--output-dir", "out", "--keep-going", "--blend", "100", isolation})
      if (*option != '\0') args.push_back(option);
    const Outcome batch = Duskara(args);
    EXPECT_EQ(batch.exitCode, 1);
    EXPECT_EQ(batch.err, lines + "duskara: error: 7 of 8 files failed\n");
    EXPECT_EQ(ReadImage<std::uint8_t>("out/good.png").values,
              ReadImage<std::uint8_t>("good.png").values);
    fs::remove_all(Path("out"));
  }

  // Every other command that reads an input, given the pipe a writer holds;
  // and every kind as the effect library, refused in the host's words.
  const auto before = Entries();
  const auto expectRefused = [&](const std::vector<std::string>& args, const std::string& line) {
    SCOPED_TRACE(CommandLine(args));
    const Outcome run = Duskara(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "duskara: error: " + line + "\n");
    EXPECT_EQ(Entries(), before);
  };
  const std::vector<std::string> commands[] = {
      {"render", "held.png", "out.png"},
      {"render", "held.png", "out.png", "--no-isolation"},
      {"render", "held.png", "out.%04d.png", "--frames", "1"},
      {"sheet", "held.png", "sheet.png"},
      {"sheet", "held.png", "sheet.png", "--no-isolation"},
      {"studio", "good.png", "held.png"},
  };
  for (const std::vector<std::string>& args : commands)
    expectRefused(args, "cannot read held.png: not a regular file");
  for (const Input& input : inputs)
    expectRefused({"info", input.name}, "effect library " + std::string(input.name) +
                                            " refused: cannot read " + input.name +
                                            ": not a regular file");
  expectRefused({"render", "good.png", "out.png", "--library", "held.png"},
                "effect library held.png refused: cannot read held.png: not a regular file");

  // The tool's standard input given by name: a pipe is refused as any
  // other, a file redirected into it is read.
  for (const char* isolation : {"", " --no-isolation"}) {
    SCOPED_TRACE(isolation);
    const std::string tool = std::string("\"") + DUSKARA_CLI_PATH + "\" render /dev/stdin ";
    const std::string home = Path("home");
    fs::create_directory(home);
    const ProgramRun piped = RunProgram(
        {"sh", "-c", "cat good.png | " + tool + "piped.png" + isolation}, Path(""), home);
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_EQ(piped.err, "duskara: error: cannot read /dev/stdin: not a regular file\n");
    EXPECT_FALSE(fs::exists(Path("piped.png")));
    const ProgramRun redirected =
        RunProgram({"sh", "-c", tool + "redirected.png --blend 100" + isolation + " < good.png"},
                   Path(""), home);
    ASSERT_EQ(redirected.exitCode, 0) << redirected.err;
    EXPECT_EQ(ReadImage<std::uint8_t>("redirected.png").values,
              ReadImage<std::uint8_t>("good.png").values);
    fs::remove_all(home);
    fs::remove(Path("redirected.png"));
  }
  close(held);
  close(listening);
}

TEST_F(DamagedTest, AFileOfAReadFormatUnderAnotherNameIsReadAllTheSame) {
  WriteImage("photo.jpg",
             FileImage<std::uint8_t>{16, 8, 3, TypeDesc::UINT8, Noise8(16 * 8 * 3, 4)});
  std::filesystem::copy_file(Path("photo.jpg"), Path("photo.png"));
  std::filesystem::copy_file(Path("photo.jpg"), Path("photo.data"));
  for (const char* input : {"photo.png", "photo.data"}) {
    SCOPED_TRACE(input);
    const Outcome run = Duskara({"render", input, "out.png", "--blend", "100"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadImage<std::uint8_t>("out.png").values,
              ReadImage<std::uint8_t>("photo.jpg").values);
  }
}

TEST_F(DamagedTest, AStripCountAReaderWouldDivideByOrLoopOnIsRefused) {
  // An OpenEXR file with an integer attribute tiff:RowsPerStrip, which
  // OpenImageIO's reading of every format rounds its chunks of rows to. Its
  // writer leaves other formats' attributes out: the name is put in place
  // in the written file.
  const auto writeExr = [&](const std::string& name, int rows) {
    ImageSpec like;
    like.attribute("tiff_RowsPerStrip", rows);
    WriteImage(name, FileImage<float>{20, 9, 3, TypeDesc::HALF, NoiseF32(20 * 9 * 3, 3)}, like);
    std::string bytes = FileBytes(Path(name));
    const auto at = bytes.find("tiff_RowsPerStrip");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 4] = ':';
    WriteBytes(Path(name), bytes);
    ASSERT_EQ(ReadHeader(name).get_int_attribute("tiff:RowsPerStrip", -1), rows);
  };
  struct Case {
    int rows;
    const char* shown;
  };
  for (const Case c :
       {Case{0, "0"}, Case{2147483647, "2147483647"}, Case{-2147483647 - 1, "-2147483648"}}) {
    SCOPED_TRACE(c.shown);
    writeExr("strips.exr", c.rows);
    const auto before = Entries();
    const Outcome run = Duskara({"render", "strips.exr", "out.exr"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              std::string("duskara: error: cannot read strips.exr: its tiff:RowsPerStrip ") +
                  c.shown + " is not a count of rows\n");
    EXPECT_EQ(Entries(), before);
  }
  {
    SCOPED_TRACE("the other files of a batch carry on");
    writeExr("a.exr", 8);
    writeExr("b.exr", 0);
    writeExr("c.exr", 8);
    const Outcome run =
        Duskara({"render", "a.exr", "b.exr", "c.exr", "--output-dir", "out", "--keep-going"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "duskara: error: cannot read b.exr: its tiff:RowsPerStrip 0 is not a count of rows\n"
              "duskara: error: 1 of 3 files failed\n");
    EXPECT_TRUE(std::filesystem::exists(Path("out/a.exr")));
    EXPECT_TRUE(std::filesystem::exists(Path("out/c.exr")));
  }
  {
    SCOPED_TRACE("a count that holds is not handed to another format's writer");
    writeExr("eight.exr", 3);
    const Outcome run = Duskara({"render", "eight.exr", "out.tif"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(ReadHeader("out.tif").get_int_attribute("tiff:RowsPerStrip"), 3);
  }
}

// 68 bytes that claim 16000 x 16000 pixels, 2 GB of host buffers: the file
// is read before they are made, and fails first.
TEST_F(DamagedTest, AHeaderThatClaimsAHugeImageFailsBeforeTheFrameIsMade) {
  // The signature, a header, ten zero bytes compressed, the end.
  const unsigned char png[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x3E, 0x80, 0x00, 0x00, 0x3E, 0x80, 0x08, 0x06, 0x00, 0x00,
      0x00, 0x41, 0x7E, 0xDF, 0xDE, 0x00, 0x00, 0x00, 0x0B, 0x49, 0x44, 0x41, 0x54, 0x78,
      0x9C, 0x63, 0x60, 0x80, 0x01, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x7F, 0x80, 0x74, 0x5E,
      0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  WriteBytes(Path("huge.png"), std::string(reinterpret_cast<const char*>(png), sizeof png));
  ASSERT_EQ(ReadHeader("huge.png").width, 16000);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers reserve address space by the terabyte.
  const Outcome run = Duskara({"render", "huge.png", "out.png"});
#else
  // Room for what OpenImageIO's reader reserves, not for the frame too.
  const Outcome run =
      DuskaraWithLimit({"render", "huge.png", "out.png", "--threads", "1"}, RLIMIT_AS, 1536L << 20);
#endif
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.err.starts_with("duskara: error: cannot read huge.png: PNG read error"))
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(Path("out.png")));
}

}  // namespace
}  // namespace duskara::testing
