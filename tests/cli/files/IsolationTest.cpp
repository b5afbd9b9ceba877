// Readers in sandboxed child processes: a file whose reader crashes, runs
// out of its memory, hangs or claims more than it holds costs that file
// alone, with one line naming it; the files around it render exactly as
// they do read in the tool's own process.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "cli/files/Sandbox.h"
#include "tests/cli/support/BadFiles.h"
#include "tests/cli/support/CliSupport.h"

namespace duskara::testing {
namespace {

namespace fs = std::filesystem;
using OIIO::TypeDesc;

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The error lines a run printed, each naming its file.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class IsolationTest : public CliTest {
 protected:
  // Good files of four formats, noise of the test's own.
  std::vector<std::string> WriteGoodFiles() const {
    constexpr int kW = 40;
    constexpr int kH = 30;
    const std::size_t rgba = std::size_t{kW} * kH * 4;
    WriteImage("good1.png", FileImage<std::uint8_t>{kW, kH, 4, TypeDesc::UINT8, Noise8(rgba, 1)});
    OIIO::ImageSpec zip;
    zip.attribute("compression", "zip");
    WriteImage("good2.tif", FileImage<std::uint16_t>{kW, kH, 4, TypeDesc::UINT16, Noise16(rgba, 2)},
               zip);
    WriteImage("good3.exr", FileImage<float>{kW, kH, 4, TypeDesc::HALF, NoiseF32(rgba, 3)});
    WriteImage("good4.dpx",
               FileImage<std::uint16_t>{kW, kH, 3, TypeDesc::UINT16, Noise16(rgba * 3 / 4, 4)});
    return {"good1.png", "good2.tif", "good3.exr", "good4.dpx"};
  }

  // Each file rendered alone in the tool's own process, into ref/.
  void RenderReferences(const std::vector<std::string>& files) const {
    for (const std::string& file : files) {
      const Outcome run = Duskara({"render", file, "ref/" + file + ".tif", "--no-isolation"});
      ASSERT_EQ(run.exitCode, 0) << run.err;
    }
  }

  // Only the good files' outputs in `folder`: no hidden file, nothing of a
  // bad one.
  void ExpectOnlyTheGoodOutputs(const std::string& folder) const {
    std::set<std::string> outputs;
    for (const auto& entry : fs::directory_iterator(Path(folder)))
      outputs.insert(entry.path().filename().string());
    EXPECT_EQ(outputs, (std::set<std::string>{"good1.png.tif", "good2.tif.tif", "good3.exr.tif",
                                              "good4.dpx.tif"}));
  }

  // The decoders below `tool`, by the name they give themselves, each with
  // what its descriptors name.
  static std::map<pid_t, std::set<std::string>> Decoders(pid_t tool) {
    const auto parentOf = [](pid_t pid) {
      std::ifstream status("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; std::getline(status, line);)
        if (line.starts_with("PPid:")) return static_cast<pid_t>(std::stol(line.substr(5)));
      return pid_t{0};
    };
    std::map<pid_t, std::set<std::string>> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      std::ifstream comm(entry.path() / "comm");
      std::string command;
      if (!std::getline(comm, command) || command != "duskara-decode") continue;
      bool below = false;
      for (pid_t up = parentOf(pid); up > 1 && !below; up = parentOf(up)) below = up == tool;
      if (!below) continue;
      std::set<std::string>& files = found[pid];
      std::error_code error;
      for (const auto& fd : fs::directory_iterator(entry.path() / "fd", error))
        files.insert(fs::read_symlink(fd.path(), error).string());
    }
    return found;
  }

  void ExpectRenderedExactly(const std::vector<std::string>& files, const std::string& folder) {
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      const std::string output = folder + "/" + file + ".tif";
      const std::string reference = "ref/" + file + ".tif";
      ASSERT_TRUE(fs::exists(Path(output)));
      EXPECT_EQ(ReadImage<float>(output, true).values, ReadImage<float>(reference, true).values);
      EXPECT_EQ(HeaderButTime(output), HeaderButTime(reference));
    }
  }
};

// The files of the measurements that crashed the tool, bombs, and a
// reader that never gets its bytes, among good files.
TEST_F(IsolationTest, CrashersBombsAndAHangCostOnlyTheirFilesInABatch) {
  const std::vector<std::string> good = WriteGoodFiles();
  fs::create_directory(Path("ref"));
  RenderReferences(good);

  const std::string dpx = FileBytes(Path("good4.dpx"));
  struct Bad {
    std::string name;
    std::string bytes;
    std::string says;  // how its line goes on after "cannot read NAME: "
  };
  std::vector<Bad> bad;
  const auto dpxWith = [&](std::size_t at, std::uint32_t value) {
    std::string copy = dpx;
    SetDpxField(copy, at, value);
    return copy;
  };
  bad.push_back({"assert.dpx", dpxWith(kDpxUserSize, 0x80000000), "its user data of 2147483648"});
  bad.push_back({"userbomb.dpx", dpxWith(kDpxUserSize, 0x7FFFFFFF), "its user data of 2147483647"});
  bad.push_back({"userdata.dpx", dpxWith(kDpxUserSize, 1 << 20), "its user data of 1048576"});
  {
    std::string huge = dpxWith(kDpxWidth, 30000);
    SetDpxField(huge, kDpxHeight, 30000);
    bad.push_back({"huge.dpx", huge, "its image of 30000x30000 needs 6866 MB, more than"});
  }
  {
    std::string rows = FileBytes(Path("good2.tif"));
    SetTiffTag(rows, 278, 0x80000000);  // RowsPerStrip
    bad.push_back({"rows.tif", rows, "its reader "});
  }
  bad.push_back({"bomb.png", PngBomb(), "its image of 60000x60000 needs 13732 MB, more than"});
  // A reader that waits for bytes that never come: a good file whose reads
  // the failing-reads hook holds up for ever, as a stalled disk would.
  bad.push_back({"hang.png", FileBytes(Path("good1.png")), "its reader made no progress for 2 s"});
  for (const Bad& b : bad) WriteBytes(Path(b.name), b.bytes);

  // Good and bad files taking turns.
  std::vector<std::string> args{"render"};
  for (std::size_t i = 0; i < std::max(good.size(), bad.size()); ++i) {
    if (i < bad.size()) args.push_back(bad[i].name);
    if (i < good.size()) args.push_back(good[i]);
  }
  for (const char* option : {"--output-dir", "out", "--name", "{name}.tif", "--keep-going",
                             "--reader-timeout", "2", "--threads", "2"})
    args.push_back(option);
  const Outcome run = [&] {
    const FailingReads stalled({Path("hang.png")}, "hang");
    return Duskara(args);
  }();

  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_TRUE(run.out.starts_with("rendered 4 of 11 files into out")) << run.out;
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), bad.size() + 1) << run.err;
  for (std::size_t i = 0; i < bad.size(); ++i) {
    const std::string start = "duskara: error: cannot read " + bad[i].name + ": ";
    EXPECT_TRUE(lines[i].starts_with(start + bad[i].says)) << lines[i];
  }
  EXPECT_EQ(lines.back(), "duskara: error: 7 of 11 files failed");
  ExpectRenderedExactly(good, "out");
  ExpectOnlyTheGoodOutputs("out");
}

// Each decoder a batch starts runs behind the seccomp filter, in a process
// of its own: caught while it waits for a file's bytes (held up by the
// failing-reads hook), it shows the filter in /proc, and a crash of it (a
// signal from here) costs its file alone.
TEST_F(IsolationTest, EveryDecoderOfABatchIsFilteredAndItsCrashCostsItsFile) {
  const std::vector<std::string> good = WriteGoodFiles();
  fs::create_directory(Path("ref"));
  RenderReferences(good);
  const std::vector<std::string> waits = {"wait1.png", "wait2.png"};
  for (const std::string& wait : waits) WriteBytes(Path(wait), FileBytes(Path(good[0])));
  // Every read of them waits until the file is emptied.
  const auto release = [&](const std::string& wait) {
    ASSERT_EQ(truncate(Path(wait).c_str(), 0), 0);
  };
  const pid_t tool = [&] {
    const FailingReads held({Path(waits[0]), Path(waits[1])}, "wait");
    return StartDuskara({"render", good[0], waits[0], good[1], waits[1], good[2], good[3],
                         "--output-dir", "out", "--name", "{name}.tif", "--keep-going"});
  }();
  ASSERT_GT(tool, 0);

  // The decoders below the tool that read a waiting file, by its index.
  const auto decoders = [&] {
    std::map<pid_t, std::size_t> found;
    for (const auto& [pid, files] : Decoders(tool))
      for (std::size_t i = 0; i < waits.size(); ++i)
        if (files.count(Path(waits[i]))) found[pid] = i;
    return found;
  };
  const auto seccomp = [](pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("Seccomp:")) return line;
    return std::string("no Seccomp line");
  };
  // Each waiting file holds up its decoder (the headers are read first,
  // several at once): the first's is crashed, the second is given an empty
  // file.
  std::set<std::size_t> handled;
  for (int tries = 0; tries < 6000 && handled.size() < waits.size(); ++tries) {
    for (const auto& [pid, index] : decoders()) {
      if (handled.count(index)) continue;
      EXPECT_EQ(seccomp(pid), "Seccomp:\t2") << waits[index];
      if (index == 0)
        kill(pid, SIGSEGV);
      else
        release(waits[index]);
      handled.insert(index);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(handled.size(), waits.size());
  for (const std::string& wait : waits) release(wait);
  const Outcome run = FinishDuskara(tool);
  EXPECT_EQ(run.exitCode, 1);
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 3u) << run.err;
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer takes the signal, reports it and exits.
  EXPECT_TRUE(
      lines[0].starts_with("duskara: error: cannot read wait1.png: its reader ended the "
                           "process (exit status 1): SUMMARY: AddressSanitizer: SEGV"))
      << lines[0];
#else
  EXPECT_EQ(lines[0],
            "duskara: error: cannot read wait1.png: its reader crashed (segmentation fault)");
#endif
  EXPECT_TRUE(lines[1].starts_with("duskara: error: cannot read wait2.png: ")) << lines[1];
  EXPECT_EQ(lines[2], "duskara: error: 2 of 6 files failed");
  ExpectRenderedExactly(good, "out");
}

// A reader that crashes, stalls or fails partway through a file rendered
// band by band, after its first bands were rendered and written: that
// file's one line, and nothing of its output left, hidden or not; the
// batch around it goes on. The fault alone makes it: past it, the same
// file renders as it does read in the tool's own process.
TEST_F(IsolationTest, AReaderLostInTheMiddleOfAStreamCostsItsFileAlone) {
  // Three of the decoder's bands of about 4 MB, in strips of 16 rows.
  constexpr int kW = 1000;
  constexpr int kH = 3500;
  OIIO::ImageSpec strips;
  strips.attribute("tiff:RowsPerStrip", 16);
  WriteImage(
      "long.tif",
      FileImage<std::uint8_t>{kW, kH, 3, TypeDesc::UINT8, Noise8(std::size_t{kW} * kH * 3, 9)},
      strips);
  std::vector<std::string> files = WriteGoodFiles();
  fs::create_directory(Path("ref"));
  RenderReferences(files);
  RenderReferences({"long.tif"});
  files.insert(files.begin() + 1, "long.tif");
  struct stat info {};
  ASSERT_EQ(stat(Path("long.tif").c_str(), &info), 0);
  // The third band's bytes, the first two sent.
  const auto after = static_cast<std::uint64_t>(info.st_size / 10 * 9);

  struct Case {
    const char* then;
    const char* says;  // how the line goes on after "cannot read long.tif: "
  };
  const Case cases[] = {
      {"abort", "its reader crashed (abort)"},
      {"hang", "its reader made no progress for 2 s"},
      {"eio", ""},
  };
  const auto run = [&](const std::vector<std::string>& args, std::uint64_t passing,
                       const char* then) {
    const FailingReads failing({Path("long.tif")}, then, passing);
    std::vector<std::string> all = args;
    for (const char* option : {"--reader-timeout", "2", "--threads", "2"}) all.push_back(option);
    return Duskara(all);
  };
  const auto before = Entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.then);
    const std::string start = "duskara: error: cannot read long.tif: ";
    // One file alone, which a failure leaves no output of.
    const Outcome one = run({"render", "long.tif", "one.tif"}, after, c.then);
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(one.out, "");
    const std::vector<std::string> oneLines = Lines(one.err);
    ASSERT_EQ(oneLines.size(), 1u) << one.err;
    EXPECT_TRUE(oneLines[0].starts_with(start + c.says)) << oneLines[0];
    EXPECT_EQ(Entries(), before);

    // A batch going on past it.
    std::vector<std::string> args{"render"};
    args.insert(args.end(), files.begin(), files.end());
    for (const char* option : {"--output-dir", "out", "--name", "{name}.tif", "--keep-going"})
      args.push_back(option);
    const Outcome batch = run(args, after, c.then);
    EXPECT_EQ(batch.exitCode, 1);
    const std::vector<std::string> lines = Lines(batch.err);
    ASSERT_EQ(lines.size(), 2u) << batch.err;
    EXPECT_TRUE(lines[0].starts_with(start + c.says)) << lines[0];
    EXPECT_EQ(lines[1], "duskara: error: 1 of 5 files failed");
    std::vector<std::string> good = files;
    good.erase(good.begin() + 1);
    ExpectRenderedExactly(good, "out");
    ExpectOnlyTheGoodOutputs("out");
    fs::remove_all(Path("out"));
  }
  fs::create_directory(Path("out"));
  const Outcome passing = run({"render", "long.tif", "out/long.tif.tif"}, 1000000000, "abort");
  ASSERT_EQ(passing.exitCode, 0) << passing.err;
  ExpectRenderedExactly({"long.tif"}, "out");
}

// The decoder that waits, behind its filter, for the next file: killed
// from outside while it waits (as a machine short of memory may), it costs
// no file, the next file's read taking a decoder forked for it.
TEST_F(IsolationTest, ADecoderKilledWhileItWaitsForAFileCostsNoFile) {
  const std::vector<std::string> good = WriteGoodFiles();
  fs::create_directory(Path("ref"));
  RenderReferences(good);
  // A file whose every read waits, by the failing-reads hook, until this
  // test empties it. One header at a time: while it holds up its reader,
  // the other decoder waits for the next file.
  WriteBytes(Path("wait.png"), FileBytes(Path(good[0])));
  std::vector<std::string> args{"render", "wait.png"};
  args.insert(args.end(), good.begin(), good.end());
  for (const char* option :
       {"--output-dir", "out", "--name", "{name}.tif", "--keep-going", "--threads", "1"})
    args.push_back(option);
  const pid_t tool = [&] {
    const FailingReads held({Path("wait.png")}, "wait");
    return StartDuskara(args);
  }();
  ASSERT_GT(tool, 0);
  bool killed = false;
  for (int tries = 0; tries < 6000 && !killed; ++tries) {
    const auto found = Decoders(tool);
    const auto reading = std::find_if(found.begin(), found.end(), [&](const auto& decoder) {
      return decoder.second.count(Path("wait.png")) > 0;
    });
    if (reading != found.end() && found.size() == 2) {
      for (const auto& [pid, files] : found)
        if (pid != reading->first) kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(killed);
  ASSERT_EQ(truncate(Path("wait.png").c_str(), 0), 0);
  const Outcome run = FinishDuskara(tool);
  EXPECT_EQ(run.exitCode, 1);
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 2u) << run.err;
  EXPECT_TRUE(lines[0].starts_with("duskara: error: cannot read wait.png: ")) << lines[0];
  EXPECT_EQ(lines[1], "duskara: error: 1 of 5 files failed");
  ExpectRenderedExactly(good, "out");
}

// What a reader taken over by a damaged file might try, behind the filter:
// each forbidden act fails with an error (the process goes on, to report
// it), and what a reader needs still works.
TEST_F(IsolationTest, TheFilterStopsEachForbiddenActAndLeavesWhatReadersNeed) {
  WriteText("kept.txt", "kept");
  const std::string kept = Path("kept.txt");
  const std::string made = Path("made");
  struct Act {
    const char* what;
    int error;                 // errno expected, 0 for success
    std::function<int()> run;  // -1 with errno on failure
  };
  const int opened = open(kept.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  const std::vector<Act> acts = {
      {"open", EPERM, [&] { return open(kept.c_str(), O_RDONLY); }},
      {"openat", EPERM, [&] { return openat(AT_FDCWD, kept.c_str(), O_RDONLY); }},
      {"open to write", EPERM, [&] { return open(made.c_str(), O_WRONLY | O_CREAT, 0600); }},
      {"creat", EPERM, [&] { return creat(made.c_str(), 0600); }},
      {"execve", EPERM,
       [] {
         char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
         return execve("/bin/true", argv, environ);
       }},
      {"socket inet", EPERM, [] { return socket(AF_INET, SOCK_STREAM, 0); }},
      {"socket unix", EPERM, [] { return socket(AF_UNIX, SOCK_DGRAM, 0); }},
      {"fork", EPERM, [] { return static_cast<int>(fork()); }},
      {"clone of a process", EPERM,
       [] { return static_cast<int>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, 0)); }},
      {"clone3", ENOSYS, [] { return static_cast<int>(syscall(SYS_clone3, nullptr, 0)); }},
      {"kill the parent", EPERM, [] { return kill(getppid(), 0); }},
      {"unlink", EPERM, [&] { return unlink(kept.c_str()); }},
      {"rename", EPERM, [&] { return rename(kept.c_str(), made.c_str()); }},
      {"mkdir", EPERM, [&] { return mkdir(made.c_str(), 0700); }},
      {"thread", 0,
       [] {
         int ran = 0;
         std::thread([&] { ran = 1; }).join();
         return ran == 1 ? 0 : -1;
       }},
      {"read the given file", 0,
       [&] {
         char text[4];
         return pread(opened, text, sizeof text, 0) == 4 ? 0 : -1;
       }},
      {"map memory", 0,
       [] {
         void* p =
             mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         return p == MAP_FAILED ? -1 : munmap(p, 1 << 20);
       }},
      {"signal itself", 0, [] { return kill(getpid(), 0); }},
  };
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(results[0]);
    if (!cli::EnterSandbox()) _exit(2);
    for (const Act& act : acts) {
      errno = 0;
      const int got = act.run();
      const int error = got < 0 ? errno : 0;
      if (got > 0 && std::string(act.what) == "fork") _exit(3);  // the copy must not go on
      if (write(results[1], &error, sizeof error) != sizeof error) _exit(4);
    }
    _exit(0);
  }
  close(results[1]);
  for (const Act& act : acts) {
    int error = -1;
    ASSERT_EQ(read(results[0], &error, sizeof error), static_cast<ssize_t>(sizeof error))
        << act.what;
    EXPECT_EQ(error, act.error) << act.what << ": " << std::strerror(error);
  }
  close(results[0]);
  close(opened);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(made));
}

}  // namespace
}  // namespace duskara::testing
