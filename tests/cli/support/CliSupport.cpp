/*
 * Runs the duskara program in child processes for the tests and collects its exit code, stdout and
 * stderr, through files, a pseudo-terminal or pipes. Each test gets a temporary folder: the
 * program works in a subfolder, while captured output stays beside it. Other helpers make
 * repeatable noise and an ICC profile, read results back, compare text with blocks of a golden
 * file, and set up the environment that makes reads of chosen files fail in the children.
 */
#include "tests/cli/support/CliSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace duskara::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a golden file that does not exist yet
// simply has no blocks.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A death by signal is reported as a shell does it: SIGKILL, signal 9, gives 137.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// duskara's argument vector, made before fork: the child of a process
// with threads must not allocate (another thread may have held the
// allocator's lock at the fork, and the child would wait for it forever).
std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
  // The pointers lead into the strings of args, which must outlive the vector. execv needs the
  // null pointer at the end.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("duskara"));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// In the child: becomes `program` (duskara), or exits 127.
[[noreturn]] void Exec(const std::string& work, const std::string& program,
                       std::vector<char*>& argv) {
  // Changing folder first makes relative file names in the arguments resolve inside the test's
  // work folder. execv returns only on failure, and _exit then leaves without running the parent's
  // exit handlers or flushing its copied stdio buffers.
  if (chdir(work.c_str()) != 0) _exit(127);
  execv(program.c_str(), argv.data());
  _exit(127);
}

bool Redirect(int fd, const std::string& path) {
  // O_TRUNC drops what an earlier run in the same test left in the file. After dup2 the spare
  // descriptor is closed, so the program does not inherit it.
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  return file >= 0 && dup2(file, fd) >= 0 && close(file) == 0;
}

// An argument as a shell would take it back; control characters in the
// shell's $'...' form, so that a command stays on one line.
std::string Quote(const std::string& arg) {
  const bool control = std::any_of(arg.begin(), arg.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // would count as control characters.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (control) {
    std::string quoted = "$'";
    for (const char c : arg) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '\n') {
        quoted += "\\n";
      } else if (c == '\t') {
        quoted += "\\t";
      } else if (c == '\r') {
        quoted += "\\r";
      } else if (byte < 0x20 || byte == 0x7F) {
        char escaped[8];
        // Two digits each time, so that a hex digit following in the argument is not read as part
        // of the escape: byte 0x1B gives \x1B.
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        quoted += escaped;
      } else {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
      }
    }
    return quoted + "'";
  }
  // An empty argument is quoted too, as '', or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \"'#$*?;&|<>()\\") == std::string::npos) return arg;
  return "'" + arg + "'";
}

}  // namespace

void CliTest::SetUp() {
  // mkdtemp writes the folder's real name over the X's, so it needs a buffer it can change.
  std::string pattern = (fs::temp_directory_path() / "duskara-cli-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  // The work folder lies below the root, so that the captured stdout and stderr and the
  // configuration folder do not show up in Entries().
  work_ = root_ + "/work";
  fs::create_directory(work_);
  // The tool reads the user's presets from the configuration folder: an
  // empty one of the test's own, so that a developer's presets change
  // nothing here.
  setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
}

void CliTest::TearDown() {
  // With an error code remove_all reports failure instead of throwing, and a folder that cannot be
  // removed does not fail the test.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

Outcome CliTest::Duskara(const std::vector<std::string>& args, bool terminal) const {
  const std::string out = root_ + "/stdout";
  const std::string err = root_ + "/stderr";
  Outcome run;
  std::vector<char*> argv = ArgvOf(args);
  pid_t child = -1;
  int master = -1;
  if (terminal) {
    // forkpty makes the new terminal the child's stdin, stdout and stderr. Stdout is then sent to
    // its file, so what arrives at the master is what the program wrote to stderr.
    child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
      if (!Redirect(STDOUT_FILENO, out)) _exit(127);
      Exec(work_, program_, argv);
    }
  } else {
    child = fork();
    if (child == 0) {
      if (!Redirect(STDOUT_FILENO, out) || !Redirect(STDERR_FILENO, err)) _exit(127);
      Exec(work_, program_, argv);
    }
  }
  if (child < 0) {
    ADD_FAILURE() << "cannot start duskara: " << std::strerror(errno);
    return run;
  }
  if (terminal) {
    // Read until the child's side closes (EIO on Linux).
    char buffer[4096];
    for (;;) {
      // The output is drained before waitpid: a child that fills the terminal's buffer blocks
      // until someone reads, and would not exit while the parent waited for it.
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        run.err.append(buffer, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    close(master);
  }
  int status = 0;
  // A signal can interrupt the wait; it is then started again, or the child would stay unreaped.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitCode = ExitCodeOf(status);
  run.out = ReadFile(out);
  // In a terminal run nothing goes to the stderr file, which may still hold an earlier run's text.
  if (!terminal) run.err = ReadFile(err);
  return run;
}

// Returns while the program is still running, so that a test can act on it meanwhile;
// FinishDuskara must follow to reap it. Its output goes to the same two files that Duskara uses,
// so no other run through them may overlap. If the fork fails, the test fails and the result is
// negative.
pid_t CliTest::StartDuskara(const std::vector<std::string>& args) const {
  std::vector<char*> argv = ArgvOf(args);
  const std::string out = root_ + "/stdout";
  const std::string err = root_ + "/stderr";
  const pid_t child = fork();
  if (child == 0) {
    if (!Redirect(STDOUT_FILENO, out) || !Redirect(STDERR_FILENO, err)) _exit(127);
    Exec(work_, program_, argv);
  }
  if (child < 0) ADD_FAILURE() << "cannot start duskara: " << std::strerror(errno);
  return child;
}

// Takes a pid from StartDuskara. The files are read only after the child has ended, when its
// output is complete.
Outcome CliTest::FinishDuskara(pid_t child) const {
  Outcome run;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitCode = ExitCodeOf(status);
  run.out = ReadFile(root_ + "/stdout");
  run.err = ReadFile(root_ + "/stderr");
  return run;
}

Outcome CliTest::DuskaraWithLimit(const std::vector<std::string>& args, int resource,
                                  long bytes) const {
  Outcome run;
  // Pipes instead of files, because a limit on file size, if that is the resource, would also
  // apply to captured output written to files.
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    ADD_FAILURE() << "cannot make pipes: " << std::strerror(errno);
    return run;
  }
  std::vector<char*> argv = ArgvOf(args);
  const pid_t child = fork();
  if (child == 0) {
    // The soft and the hard limit are the same, so an unprivileged program cannot raise its limit
    // again. The limit is set in the child alone and survives execv.
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    if (dup2(out[1], STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0 ||
        setrlimit(static_cast<__rlimit_resource>(resource), &limit) != 0)
      _exit(127);
    close(out[0]);
    close(err[0]);
    close(out[1]);
    close(err[1]);
    Exec(work_, program_, argv);
  }
  // The parent must give up its write ends: while one stays open, read does not report the end of
  // the stream and the loop below would not finish.
  close(out[1]);
  close(err[1]);
  if (child < 0) {
    ADD_FAILURE() << "cannot start duskara: " << std::strerror(errno);
    close(out[0]);
    close(err[0]);
    return run;
  }
  // Both streams are watched together. Reading one to its end first could lock up, with the child
  // blocked on the other full pipe.
  pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    if (poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not only POLLIN: a closed pipe may report just POLLHUP, and the
      // read then returns 0 and ends the stream.
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(streams[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(streams[i].fd);
        // poll skips negative descriptors, so a finished stream is no longer watched while the
        // other one goes on.
        streams[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitCode = ExitCodeOf(status);
  return run;
}

// Lists folders as well as files, at any depth, with paths relative to the work folder. Sorting is
// needed because directory iteration has no fixed order.
std::vector<std::string> CliTest::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(work_))
    names.push_back(fs::relative(entry.path(), work_).string());
  std::sort(names.begin(), names.end());
  return names;
}

OIIO::ImageSpec CliTest::ReadHeader(const std::string& name) const {
  OIIO::ImageSpec config;
  // Asks OpenImageIO to leave colour values unmultiplied when the file's alpha is unassociated.
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(Path(name), &config);
  EXPECT_TRUE(in) << name << ": " << OIIO::geterror();
  return in ? cli::HeaderOf(*in) : OIIO::ImageSpec();
}

// Two runs write different times, so lines that mention DateTime are left out and the rest can be
// compared as text.
std::string CliTest::HeaderButTime(const std::string& name) const {
  std::istringstream text(ReadHeader(name).serialize(OIIO::ImageSpec::SerialText));
  std::string kept;
  for (std::string line; std::getline(text, line);)
    if (line.find("DateTime") == std::string::npos) kept += line + "\n";
  return kept;
}

void CliTest::WriteText(const std::string& name, const std::string& text) const {
  // The temporary stream closes at the end of the statement, so the file is complete when a
  // program is started next.
  std::ofstream(Path(name), std::ios::binary) << text;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes with every library.
std::vector<std::uint8_t> Noise8(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> values(count);
  for (auto& v : values) v = static_cast<std::uint8_t>(random() & 0xFF);
  return values;
}

std::vector<std::uint16_t> Noise16(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint16_t> values(count);
  for (auto& v : values) v = static_cast<std::uint16_t>(random() & 0xFFFF);
  return values;
}

std::vector<float> NoiseF32(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  // The range goes past 0 and 1 on both sides, so float tests also cover values that integer files
  // cannot hold. The standard does not fix this distribution's algorithm, so the values may differ
  // between libraries.
  std::uniform_real_distribution<float> spread(-0.25f, 1.25f);
  std::vector<float> values(count);
  for (auto& v : values) v = spread(random);
  return values;
}

Golden::Golden(std::string file)
    : file_(std::string(DUSKARA_CLI_GOLDEN_DIR) + "/" + std::move(file)),
      update_(std::getenv("DUSKARA_UPDATE_GOLDEN") != nullptr) {
  // A line "== name" opens a block, and the lines up to the next such line are its text. Lines
  // before the first heading are ignored.
  std::istringstream in(ReadFile(file_));
  std::string line;
  std::string name;
  while (std::getline(in, line)) {
    if (line.rfind("== ", 0) == 0) {
      name = line.substr(3);
      // Creates the entry even if no text follows, so that an empty block is told apart from one
      // that does not exist.
      expected_[name];
    } else if (!name.empty()) {
      expected_[name] += line + "\n";
    }
  }
  // The blank line that separates blocks is not part of them.
  for (auto& [key, text] : expected_)
    while (text.size() >= 2 && text.ends_with("\n\n")) text.pop_back();
}

// In update mode the file is written anew from the texts given to Expect, in the order of the
// calls. A block that was not asked for in this run is therefore dropped from the file.
Golden::~Golden() {
  if (!update_) return;
  std::ofstream out(file_, std::ios::binary);
  for (std::size_t i = 0; i < actual_.size(); ++i)
    out << (i ? "\n" : "") << "== " << actual_[i].first << "\n" << actual_[i].second;
}

// In update mode the text is only recorded and nothing is compared; otherwise a block without an
// entry fails and shows the actual text, ready to be copied.
void Golden::Expect(const std::string& name, const std::string& actual) {
  actual_.emplace_back(name, actual);
  if (update_) return;
  const auto found = expected_.find(name);
  if (found == expected_.end()) {
    ADD_FAILURE() << "no block \"" << name << "\" in " << file_ << "; actual:\n" << actual;
    return;
  }
  EXPECT_EQ(actual, found->second)
      << "block \"" << name << "\" of " << file_ << " (DUSKARA_UPDATE_GOLDEN=1 rewrites it)";
}

std::string Transcript(const std::vector<std::string>& args, const Outcome& run) {
  std::string text = "$ duskara";
  // Appended piece by piece: GCC 12 at -O3 takes " " + string for an
  // overlapping copy (-Wrestrict).
  for (const std::string& arg : args) {
    text += ' ';
    text += Quote(arg);
  }
  text += "\nexit " + std::to_string(run.exitCode) + "\n";
  // Each line of output gets the prefix, and an empty line the prefix alone, without a trailing
  // space. A stream with no output adds nothing.
  const auto lines = [&](const std::string& prefix, const std::string& output) {
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) text += prefix + (line.empty() ? "" : " " + line) + "\n";
  };
  lines("stdout:", run.out);
  lines("stderr:", run.err);
  return text;
}

// One newline in all, and that at the end, means exactly one complete line.
void ExpectOneErrorLine(const Outcome& run) {
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Returns 0 when the file cannot be examined, which FailingReads takes as a missing file.
ino_t Inode(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The extension comes without its dot: "out", 7 and "png" give out.0007.png.
std::string FrameName(const std::string& stem, int frame, const std::string& extension) {
  char number[16];
  std::snprintf(number, sizeof number, ".%04d.", frame);
  return stem + number + extension;
}

// Builds a small RGB display profile: a 128-byte header, a tag count, a table of 12-byte entries,
// then the tags' data. Numbers are big-endian, as ICC requires. Only the header's illuminant X
// varies between calls.
std::vector<std::uint8_t> IccProfile(std::uint32_t illuminantX) {
  std::vector<std::uint8_t> p(128, 0);
  const auto put32 = [&p](std::size_t at, std::uint32_t v) {
    // The profile grows as fields are written, so the table and the data need no size worked out
    // beforehand.
    if (p.size() < at + 4) p.resize(at + 4, 0);
    for (int i = 0; i < 4; ++i)
      p[at + static_cast<std::size_t>(i)] = std::uint8_t(v >> (24 - 8 * i));
  };
  const auto put4 = [&](std::size_t at, const char* s) {
    put32(at, std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
                  std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint8_t(s[3]));
  };
  put32(8, 0x02100000);  // version 2.1
  put4(12, "mntr");
  put4(16, "RGB ");
  put4(20, "XYZ ");
  put4(36, "acsp");
  put32(68, illuminantX);
  put32(72, 0x00010000);
  put32(76, 0x0000D32D);
  struct Tag {
    const char* signature;
    std::vector<std::uint32_t> body;  // after the type's own 8 bytes
    const char* type;
  };
  const std::vector<Tag> tags = {
      {"wtpt", {0xF6D6, 0x10000, 0xD32D}, "XYZ "}, {"rXYZ", {0x6FA2, 0x38F5, 0x0390}, "XYZ "},
      {"gXYZ", {0x6299, 0xB785, 0x18DA}, "XYZ "},  {"bXYZ", {0x24A0, 0x0F84, 0xB6CF}, "XYZ "},
      {"rTRC", {1, 0x02330000}, "curv"},           {"gTRC", {1, 0x02330000}, "curv"},
      {"bTRC", {1, 0x02330000}, "curv"},
  };
  put32(128, static_cast<std::uint32_t>(tags.size()));
  // The data starts after the table: with 7 tags at 132 + 84 = 216. Four XYZ tags of 20 bytes and
  // three curves of 16 then bring the profile to 344 bytes.
  std::size_t data = 132 + 12 * tags.size();
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const std::size_t size = 8 + 4 * tags[i].body.size();
    put4(132 + 12 * i, tags[i].signature);
    put32(132 + 12 * i + 4, static_cast<std::uint32_t>(data));
    put32(132 + 12 * i + 8, static_cast<std::uint32_t>(size));
    put4(data, tags[i].type);
    put32(data + 4, 0);
    for (std::size_t j = 0; j < tags[i].body.size(); ++j) put32(data + 8 + 4 * j, tags[i].body[j]);
    data += size;
  }
  // Written last, because the header's first field is the size of the whole profile, known only
  // once the tags are in.
  put32(0, static_cast<std::uint32_t>(p.size()));
  return p;
}

std::vector<std::string> FailingReads::Environment(const std::vector<std::string>& files,
                                                   const std::string& then, std::uint64_t after) {
  std::string inodes;
  for (const std::string& file : files) {
    // Files are identified by inode, so they must exist by now, and one replaced afterwards under
    // the same name would no longer match.
    const ino_t inode = Inode(file);
    if (inode == 0) ADD_FAILURE() << "no file " << file << " to hold the reads of";
    if (!inodes.empty()) inodes += ',';
    inodes += std::to_string(inode);
  }
  return {std::string("LD_PRELOAD=") + FAILING_READS_PRELOAD, "DUSKARA_FAIL_READ_INODE=" + inodes,
          "DUSKARA_FAIL_READ_AFTER=" + std::to_string(after), "DUSKARA_FAIL_READ_THEN=" + then};
}

// Sets the variables in the test's own process, where programs started during this object's life
// inherit them. The dynamic loader reads LD_PRELOAD at program start, so the running test itself
// is not affected.
FailingReads::FailingReads(const std::vector<std::string>& files, const std::string& then,
                           std::uint64_t after) {
  for (const std::string& entry : Environment(files, then, after)) {
    // Splits at the first equals sign, so any later one stays part of the value.
    const auto equals = entry.find('=');
    setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
  }
}

// Removes the variables rather than restoring earlier values, so two of these objects must not
// overlap.
FailingReads::~FailingReads() {
  for (const char* name : {"LD_PRELOAD", "DUSKARA_FAIL_READ_INODE", "DUSKARA_FAIL_READ_AFTER",
                           "DUSKARA_FAIL_READ_THEN"})
    unsetenv(name);
}

}  // namespace duskara::testing
